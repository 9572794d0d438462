#pragma once
// The loopback receiver of a sign-in redirect: listens on 127.0.0.1 at a port
// the system picks, takes one GET of its path that carries the expected state
// and a code, answers it with a short page and stops listening. A request for
// another path, with another or no state, or without a code is answered 400 and
// changes nothing. At the deadline it stops listening without a code.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;

namespace hv::net {

class SignInReceiver {
public:
    // `path` begins with "/"; `done` is called once, with the code or (at the
    // deadline) with none, on the thread the receiver lives on.
    SignInReceiver(std::string path, std::string state, std::chrono::milliseconds deadline,
                   std::function<void(std::optional<std::string> code)> done);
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
