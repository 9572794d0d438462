#pragma once
// The loopback receiver of a sign-in redirect: listens on 127.0.0.1 at a port
// the system picks, takes one GET of its path that carries the expected state
// and either a code or the platform's refusal ("error=access_denied"), answers
// it with a short page and stops listening. A request for another path, with
// another or no state, or with neither a code nor an error is answered 400 and
// changes nothing. At the deadline it stops listening with neither.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;

namespace hv::net {

// How a sign-in's redirect ended: a code, a refusal, or (at the deadline) neither.
struct SignInAnswer {
    std::optional<std::string> code;
    // The platform's error, letters, digits, '.', '_' and '-' only (at most 64;
    // "refused" when none of it is left): it is safe to log and show.
    std::optional<std::string> refusal;
};

class SignInReceiver {
public:
    // `path` begins with "/"; `done` is called once, on the thread the receiver lives on.
    SignInReceiver(std::string path, std::string state, std::chrono::milliseconds deadline,
                   std::function<void(SignInAnswer answer)> done);
    ~SignInReceiver();
    SignInReceiver(const SignInReceiver&) = delete;
    SignInReceiver& operator=(const SignInReceiver&) = delete;

    // Starts listening; false when no port could be had.
    bool listen();
    bool isListening() const;
    // "http://127.0.0.1:<port><path>", the redirect address the authorize request names.
    std::string redirectUri() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace hv::net
