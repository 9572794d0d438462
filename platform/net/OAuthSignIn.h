#pragma once
// The sign-in hand-off of the platforms' authorization-code sign-ins.
//
// A destination that sends the user to a platform's authorize page first
// begins a pending sign-in: a fresh `state` (32 random bytes, base64url) and a
// PKCE verifier whose S256 challenge goes with the authorize request. The
// redirect that comes back (through the studio's URL handler or a loopback
// receiver) is taken only when it carries a `code` and the `state` of a
// sign-in still pending: take(state) succeeds once, and never after the
// sign-in's deadline (10 minutes). Everything else is dropped, so no other
// program can sign the studio in to an account of its choosing.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hv::net {

// `count` random bytes from the system's generator, base64url without padding.
std::string randomBase64Url(size_t count);
// The PKCE S256 challenge of `verifier`: base64url(SHA-256(verifier)), no padding.
std::string pkceChallenge(std::string_view verifier);

struct PendingSignIn {
    std::string platform;  // who began it ("Twitch", "Restream", ...)
    std::string state;
    std::string verifier;   // the PKCE code verifier; the challenge is pkceChallenge(verifier)
    std::string challenge;  // sent with the authorize request
    std::chrono::steady_clock::time_point deadline;
    // Called by whoever takes the redirect, with its code (on the main thread
    // when the taker runs there).
    std::function<void(const std::string& code, const PendingSignIn& signIn)> completion;
};

class OAuthSignIn {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::minutes kDeadline{10};

    explicit OAuthSignIn(Clock clock = {});
    // The studio's one set of pending sign-ins.
    static OAuthSignIn& shared();

    // A new pending sign-in of `platform`; a platform's earlier one is dropped.
    PendingSignIn begin(const std::string& platform,
                        std::function<void(const std::string& code, const PendingSignIn& signIn)> completion = {});
    // The pending sign-in with this state, removed; none when there is no such
    // sign-in, it was taken before, or its deadline passed.
    std::optional<PendingSignIn> take(std::string_view state);
    // Drops the platform's pending sign-in (the user closed the sheet).
    void cancel(const std::string& platform);
    bool hasPending(const std::string& platform);
    // Replaces the clock deadlines are read from (tests; empty: the steady clock).
    void setClock(Clock clock);

private:
    void dropExpiredLocked();

    Clock mClock;
    std::mutex mLock;
    std::map<std::string, PendingSignIn> mPending;  // by platform
};

// What a redirect URL carries, read from its query (and its fragment, where
// some platforms put it). Values are percent-decoded.
struct SignInRedirect {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;  // the platform's refusal ("access_denied"), as it wrote it
    bool carriesToken = false;  // "access_token=" anywhere: the studio never takes tokens from a URL
};
SignInRedirect readSignInRedirect(const std::string& url);

}  // namespace hv::net
