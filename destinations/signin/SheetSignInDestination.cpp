#include "destinations/signin/SheetSignInDestination.h"

#include <QNetworkAccessManager>

#include "destinations/common/SignInTokens.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Redactor.h"
#include "platform/net/NetworkAccess.h"
#include "platform/net/OAuthSignIn.h"

namespace hv {

namespace {

constexpr const char* kLoginUnsuccessful = "Login Unsuccessful";

bool hasToken(const Value& reply) {
    if (!reply.is_object()) return false;
    const auto found = reply.find(exchange::kToken);
    return found != reply.end() && found->is_string() && !found->get<std::string>().empty();
}

}  // namespace

SheetSignInDestination::SheetSignInDestination(DestinationViewController* viewController,
                                               const SheetSignInAccount& account, UserDefaults& defaults)
    : HVDestination(viewController, defaults),
      mNetwork(net::makeNetworkAccessManager()),
      mExchange(std::make_unique<HVExchangeService>(*mNetwork, *viewController, defaults)),
      mAccount(account) {}

SheetSignInDestination::~SheetSignInDestination() { *mAlive = false; }

void SheetSignInDestination::remember(const std::optional<std::string>& secret) {
    if (secret && !secret->empty()) rememberSecret(*secret);
}

// ---- Account ----

bool SheetSignInDestination::restoreAccount() {
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    const Value name = viewController()->accountPrefForKey(mAccount.userNamePref);
    const Value id = viewController()->accountPrefForKey(mAccount.userIDPref);
    const bool stored = name.is_string() && id.is_string();
    if (stored) {
        mUserName = name.get<std::string>();
        mUserID = id.get<std::string>();
        mAccessToken = Keystash::passwordForService(Keystash::kAccountService, mAccount.tokenAccount);
        mRefreshToken = Keystash::passwordForService(Keystash::kAccountService, mAccount.refreshAccount);
        remember(mAccessToken);
        remember(mRefreshToken);
        if (!mAccessToken || !mRefreshToken) {
            // Both tokens or none: an account without its refresh token is signed out.
            HalvoLog("%s: the stored account has no %s in the keychain", mAccount.platform,
                     mAccessToken ? "refresh token" : "token");
            mUserName.reset();
            mUserID.reset();
            mAccessToken.reset();
        }
    }
    mDoneSetup = true;
    return stored;
}

void SheetSignInDestination::saveLoginInfo() {
    viewController()->setAccountPref(mUserName ? Value(*mUserName) : Value(), mAccount.userNamePref);
    viewController()->setAccountPref(mUserID ? Value(*mUserID) : Value(), mAccount.userIDPref);
    keepInKeychain(mAccount.platform, mAccessToken, mAccount.tokenAccount);
    keepInKeychain(mAccount.platform, mRefreshToken, mAccount.refreshAccount);
}

void SheetSignInDestination::forgetAccount(bool full) {
    if (platformHooks().deleteSignInCookies) platformHooks().deleteSignInCookies();
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    mRefreshToken.reset();
    if (full) saveLoginInfo();
}

void SheetSignInDestination::deauthorize(bool full) {
    forgetAccount(full);
    viewController()->updateDestinationPopup();
    viewController()->setupButtonUI();
}

// ---- Sign-in ----

void SheetSignInDestination::doLogin() {
    if (!available()) return;  // nothing is sent
    const PlatformHooks& hooks = platformHooks();
    if (hooks.loginSheetShowing && hooks.loginSheetShowing()) return;
    HalvoLog("%s login: starting", mAccount.platform);
    mState = net::OAuthSignIn::shared().begin(mAccount.platform).state;
    const auto page = authorizePage(mState);
    if (!page) {
        net::OAuthSignIn::shared().cancel(mAccount.platform);
        mState.clear();
        HalvoLog("%s login: the maker's pages or the platform's sign-in host are not set", mAccount.platform);
        viewController()->generalErrorHappened(HVExchangeService::kUnableTitle, HVExchangeService::kNoServiceDetails);
        viewController()->loginDoneOrAborted();
        return;
    }
    mLastRedirect.clear();
    if (hooks.showLoginSheet) hooks.showLoginSheet(*page);
    viewController()->setupButtonUI();
}

std::optional<std::string> SheetSignInDestination::redirectCode(const std::string& address,
                                                                const std::string& /*state*/) const {
    return net::readSignInRedirect(address).code;
}

void SheetSignInDestination::handleAuthToken(const std::string& address) {
    if (address == mLastRedirect) return;  // the sheet may report one redirect twice
    mLastRedirect = address;
    const net::SignInRedirect read = net::readSignInRedirect(address);
    remember(read.code);
    // Only the state of this platform's own sign-in, still pending.
    const bool ours = !mState.empty() && read.state == mState;
    const std::optional<std::string> code = ours ? redirectCode(address, mState) : std::nullopt;
    remember(code);
    if (!code || code->empty() || !net::OAuthSignIn::shared().take(mState)) {
        // No code (the user refused), or not the state this sign-in sent.
        HalvoLog("%s login: the redirect carried no code or another state", mAccount.platform);
        viewController()->generalErrorHappened(kLoginUnsuccessful, kTryAgain);
        viewController()->hideWebViewWithError(1892);
        return;
    }
    mState.clear();
    HalvoLog("%s login: a code arrived", mAccount.platform);
    std::weak_ptr<bool> alive = mAlive;
    mExchange->exchangeCode(vidaScript, *code, [this, alive](const HVExchangeService::Reply& reply) {
        if (!alive.expired()) exchanged(reply);
    });
}

void SheetSignInDestination::exchanged(const HVExchangeService::Reply& reply) {
    if (reply.status != HVExchangeService::Status::Answered) return;  // the exchange service told the user
    if (!hasToken(reply.json) || reply.json.contains(exchange::kError)) {
        const Value error = reply.json.is_object() ? reply.json.value(exchange::kError, Value(0)) : Value(0);
        HalvoLog("%s login: the exchange answered with error %d", mAccount.platform,
                 error.is_number_integer() ? error.get<int>() : 0);
        viewController()->hideWebViewWithError(890);
        return;
    }
    takeTokenPair(reply.json, mAccessToken, mRefreshToken);
    signedIn();
}

void SheetSignInDestination::dismissLoginView(int code) {
    if (platformHooks().closeLoginSheet) platformHooks().closeLoginSheet();
    if (code == 0) return;
    net::OAuthSignIn::shared().cancel(mAccount.platform);
    mState.clear();
    viewController()->loginDoneOrAborted();
    if (!mUserID) deauthorize(true);
}

void SheetSignInDestination::hideWebViewWithError(int code) { viewController()->hideWebViewWithError(code); }

void SheetSignInDestination::startAfresh(bool seamless) {
    if (!seamless) clearComments();
    mTriedRefresh = false;
    if (!startNewStream(seamless)) {
        viewController()->hideWebViewWithError(5891);
        stop();
    }
}

// ---- Token refresh ----

void SheetSignInDestination::refreshTokens(std::function<void(Refresh)> then) {
    HalvoLog("%s: refreshing the token", mAccount.platform);
    std::weak_ptr<bool> alive = mAlive;
    mExchange->refreshToken(mAccount.refreshScript, mRefreshToken.value_or(""),
                            [this, alive, then = std::move(then)](const HVExchangeService::Reply& reply) {
                                if (alive.expired()) return;
                                if (reply.status != HVExchangeService::Status::Answered) {
                                    HalvoLog("%s: the token refresh got no reply", mAccount.platform);
                                    if (then) then(Refresh::Unreachable);
                                    return;
                                }
                                if (!hasToken(reply.json) || reply.json.contains(exchange::kError)) {
                                    HalvoLog("%s: the token refresh was refused", mAccount.platform);
                                    if (then) then(Refresh::Refused);
                                    return;
                                }
                                takeTokenPair(reply.json, mAccessToken, mRefreshToken);
                                saveLoginInfo();
                                if (then) then(Refresh::Refreshed);
                            });
}

void SheetSignInDestination::refreshOrSignOut(std::function<void(bool refreshed)> then) {
    refreshTokens([this, then = std::move(then)](Refresh outcome) {
        if (outcome != Refresh::Refreshed) {
            viewController()->generalErrorHappened("Unable to connect to " + streamName() + ".",
                                                   outcome == Refresh::Unreachable ? kTryAgain : kLogInAgain);
            viewController()->hideWebViewWithError(exchange::kUnreachableCloseCode);
            if (outcome == Refresh::Refused) deauthorize(true);
        }
        if (then) then(outcome == Refresh::Refreshed);
    });
}

}  // namespace hv
