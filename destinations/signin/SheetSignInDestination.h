#pragma once
// SheetSignInDestination: what the platforms that sign in through the web
// sheet share. The platform's authorize page opens in the sheet with a fresh
// state; the redirect that comes back is taken once, only with that state;
// its code is exchanged for an access and a refresh token through the maker's
// exchange service; the tokens live in the keychain (service "HalvoVida") and
// the account's name and id in the account preferences. A refused token is
// refreshed through the same service, and a refused refresh signs the user out.
//
// A platform names its account's places (SheetSignInAccount), its authorize
// page and the code its redirect carries, and reads the account once the
// tokens are held (signedIn); everything else about going live is its own.
//
// Main thread: every call and every request's completion.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "destinations/common/PlatformHooks.h"
#include "destinations/exchange/HVExchangeService.h"
#include "engine/destination/HVDestination.h"

class QNetworkAccessManager;

namespace hv {

// Where a platform keeps its sign-in.
struct SheetSignInAccount {
    const char* platform;        // the pending sign-in's name and the logs' ("Twitch")
    const char* userNamePref;    // account preferences
    const char* userIDPref;
    const char* tokenAccount;    // keychain accounts of service "HalvoVida"
    const char* refreshAccount;
    const char* refreshScript;   // the exchange service's refresh script
};

class SheetSignInDestination : public HVDestination {
public:
    static constexpr const char* kStartTitle = "Unable To Start Streaming";
    static constexpr const char* kTryAgain = "Please try again and contact support if the problem continues.";
    static constexpr const char* kTryLoggingIn = "Try logging in again and contact support if the problem continues.";
    static constexpr const char* kLogInAgain = "Please try logging in again.";

    SheetSignInDestination(DestinationViewController* viewController, const SheetSignInAccount& account,
                           UserDefaults& defaults);
    ~SheetSignInDestination() override;

    // ---- Account ----
    void saveLoginInfo();
    void deauthorize(bool full) override;
    bool loggedIn() override { return mAccessToken && mUserName && mUserID; }
    bool loginProcessCompleted() override { return loggedIn(); }
    std::string loginName() override { return mUserName.value_or(""); }
    std::optional<std::string> userID() const { return mUserID; }
    bool readyToShowLoginButton() override { return mDoneSetup; }
    bool readyToShowGoVidaButton() override { return mAccessToken.has_value(); }
    bool respondsToDeauthorize() const override { return true; }
    bool hasLogin() override { return true; }

    // ---- Sign-in ----
    void doLogin() override;
    // Whether `url` is the sign-in's redirect (for the sheet's request watcher).
    virtual bool isSignInRedirect(const QUrl& url) const = 0;
    // The redirect the sheet caught (the whole address).
    void handleAuthToken(const std::string& address);
    void dismissLoginView(int code) override;
    void hideWebViewWithError(int code) override;

    // A new token pair from the refresh token (a reply without a refresh
    // token keeps the old one); `then` once it is stored, or with why not.
    enum class Refresh { Refreshed, Refused, Unreachable };
    void refreshTokens(std::function<void(Refresh)> then);

protected:
    // The platform's hooks, seen as the members every platform shares.
    virtual PlatformHooks& platformHooks() = 0;
    // The authorize page for a sign-in with this state; none while a host it needs is not set.
    virtual std::optional<QUrl> authorizePage(const std::string& state) const = 0;
    // The code a redirect carries (its state is checked already); none when it
    // is another page. By default the query's "code".
    virtual std::optional<std::string> redirectCode(const std::string& address, const std::string& state) const;
    // The tokens are held: the platform reads the account.
    virtual void signedIn() = 0;

    // Reads the stored account: its name and id, and both tokens from the
    // keychain (an account missing either token is signed out). Whether the
    // account preferences held an account.
    bool restoreAccount();
    // Forgets the account and its cookies; a full sign-out forgets the stored one too.
    void forgetAccount(bool full);
    // refreshTokens, telling the user why not (a refused refresh signs out).
    void refreshOrSignOut(std::function<void(bool refreshed)> then);
    // The platform's start chain; false when it cannot begin (it stopped already).
    virtual bool startNewStream(bool seamless) = 0;
    // A new start: the comments cleared unless seamless, one token refresh
    // allowed again, and a start that cannot begin closing the sheet (5891).
    void startAfresh(bool seamless);
    void remember(const std::optional<std::string>& secret);
    const SheetSignInAccount& account() const { return mAccount; }

    std::unique_ptr<QNetworkAccessManager> mNetwork;
    std::unique_ptr<HVExchangeService> mExchange;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    std::optional<std::string> mUserID, mUserName, mAccessToken, mRefreshToken;
    bool mTriedRefresh = false;

private:
    void exchanged(const HVExchangeService::Reply& reply);

    SheetSignInAccount mAccount;
    std::string mState;  // of the sign-in in progress
    std::string mLastRedirect;
};

}  // namespace hv
