#pragma once
// The YouTube sign-in and its tokens.
//
// Signing in goes through the user's own browser: the authorize address (with
// a fresh state and a PKCE S256 challenge) is handed to the browser seam, and
// a loopback receiver on 127.0.0.1 takes the one redirect that carries that
// state and a code. The code, the verifier, the same redirect address and the
// client's id and secret go in the token request's body. What the token
// endpoint answers is kept: the refresh token and the id token's e-mail
// address in the keyring (service "HalvoVida", item named by the account id),
// the access token in memory only.
//
// Access tokens are handed out fresh: one expiring within 60 s is refreshed
// first; requests that arrive while a refresh runs wait for that one refresh.
// A refresh the token endpoint refuses hands its JSON to every waiter.
//
// Main thread only (the network replies arrive there).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

class QNetworkAccessManager;

namespace hv::net {
class SignInReceiver;
}

namespace hv::youtube {

// What a token request ended with.
struct TokenOutcome {
    std::optional<std::string> accessToken;
    Value refusal;          // the token endpoint's JSON when it refused ({"error":"invalid_grant",...})
    std::string errorText;  // a transport failure's description
};

class YouTubeAccount {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using OpenBrowser = std::function<void(const QUrl& address)>;
    static constexpr std::chrono::seconds kRefreshMargin{60};
    static constexpr std::chrono::minutes kSignInDeadline{10};

    // `keychainName` names the keyring item (the account id; none: nothing is kept).
    YouTubeAccount(UserDefaults& defaults, OpenBrowser openBrowser,
                   std::function<std::optional<std::string>()> keychainName, Clock clock = {});
    ~YouTubeAccount();
    YouTubeAccount(const YouTubeAccount&) = delete;
    YouTubeAccount& operator=(const YouTubeAccount&) = delete;

    // Reads the kept sign-in (moving the legacy item to the account's name
    // once); true when one can authorise.
    bool restore();
    bool canAuthorize() const { return mRefreshToken.has_value(); }
    const std::optional<std::string>& email() const { return mEmail; }

    // Opens the browser on the authorize page; `done` gets nothing on
    // success, else why not ("cancelled", "deadline", the refusal the
    // redirect carried such as "access_denied", the token endpoint's error).
    void signIn(std::function<void(std::optional<std::string> failure)> done);
    bool signingIn() const { return mReceiver != nullptr; }
    // How long a sign-in waits for its redirect (kSignInDeadline unless a test shortens it).
    void setSignInDeadline(std::chrono::milliseconds deadline) { mSignInDeadline = deadline; }
    // The waiting sheet's Cancel: the receiver stops, `done` hears "cancelled".
    void cancelSignIn();
    // The loopback address the pending sign-in waits on (empty when none).
    std::string pendingRedirectUri() const;

    // A fresh access token, or the refusal.
    void withAccessToken(std::function<void(const TokenOutcome&)> done);
    // The token a request was refused with (401): the next one is refreshed.
    void invalidateAccessToken(const std::string& refused);

    // Forgets the tokens in memory; the keyring item stays.
    void softLogout();
    // Removes the keyring item and revokes the refresh token at the platform.
    void logout();
    // The OAuth client signed in with: YOUTUBE_CLIENT_ID, else the studio's own.
    std::string clientID() const;

private:
    void exchange(const std::string& code, const std::string& verifier, const std::string& redirectUri);
    void finishSignIn(std::optional<std::string> failure);
    void refresh();
    void postForm(const char* path, const std::vector<std::pair<std::string, std::string>>& fields,
                  std::function<void(int status, const Value& json, const std::string& errorText)> done);
    void tookTokens(const Value& json);
    void save();
    std::chrono::steady_clock::time_point now() const { return mClock ? mClock() : std::chrono::steady_clock::now(); }
    std::string clientSecret() const;

    UserDefaults& mDefaults;
    OpenBrowser mOpenBrowser;
    std::function<std::optional<std::string>()> mKeychainName;
    Clock mClock;
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    std::unique_ptr<net::SignInReceiver> mReceiver;
    std::chrono::milliseconds mSignInDeadline = kSignInDeadline;
    std::function<void(std::optional<std::string>)> mSignInDone;
    std::optional<std::string> mRefreshToken, mAccessToken, mEmail;
    std::chrono::steady_clock::time_point mExpiry{};
    bool mRefreshing = false;
    std::vector<std::function<void(const TokenOutcome&)>> mWaiting;
};

// The e-mail address an id token (a JWT) names; none when it names none.
std::optional<std::string> emailOfIdToken(const std::string& idToken);

}  // namespace hv::youtube
