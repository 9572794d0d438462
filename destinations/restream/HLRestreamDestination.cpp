#include "destinations/restream/HLRestreamDestination.h"

#include <QNetworkAccessManager>
#include <QPainter>

#include "destinations/common/SignInTokens.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/restream/RestreamConstants.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Redactor.h"
#include "platform/net/NetworkAccess.h"
#include "platform/net/OAuthSignIn.h"

namespace hv {

namespace {

constexpr const char* kPlatform = "Restream";
constexpr const char* kLoginUnsuccessful = "Login Unsuccessful";
constexpr const char* kUnableToLogin = "Unable to Login";
constexpr const char* kLogInAgain = "Please try logging in again.";

std::string jsonString(const Value& json, const char* key) {
    if (!json.is_object()) return {};
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

HLRestreamDestination::HLRestreamDestination(DestinationViewController* viewController, RestreamHooks hooks,
                                             UserDefaults& defaults)
    : HVDestination(viewController, defaults),
      mHooks(std::move(hooks)),
      mNetwork(net::makeNetworkAccessManager()),
      mExchange(std::make_unique<HVExchangeService>(*mNetwork, *viewController, defaults)),
      mComments(viewController, [this](const std::string& id) { return avatars().image(id); }) {}

HLRestreamDestination::~HLRestreamDestination() {
    *mAlive = false;
    mUpdates.reset();
    mChat.reset();
}

std::string HLRestreamDestination::destinationName() { return restream::displayName(defaults()); }

// ---- Requests ----

void HLRestreamDestination::get(const std::string& path, bool withToken, bool jsonContent, Done done) {
    const auto token = withToken ? mAccessToken.value_or("") : std::optional<std::string>();
    sendJsonRequest(*mNetwork, restream::apiRequest(path, token, jsonContent, defaults()), "GET", {}, mAlive,
                std::move(done));
}

void HLRestreamDestination::remember(const std::optional<std::string>& secret) {
    if (secret && !secret->empty()) rememberSecret(*secret);
}

// ---- Set-up and account ----

void HLRestreamDestination::destinationSelected() {
    if (mHooks.setFieldMaxLength) mHooks.setFieldMaxLength(100);
    setupLogin();
}

void HLRestreamDestination::setupLogin() {
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    const Value name = viewController()->accountPrefForKey(restream::kUserNamePref);
    const Value id = viewController()->accountPrefForKey(restream::kUserIDPref);
    const bool stored = name.is_string() && id.is_string();
    if (stored) {
        mUserName = name.get<std::string>();
        mUserID = id.get<std::string>();
        mAccessToken = Keystash::passwordForService(Keystash::kAccountService, restream::kTokenAccount);
        mRefreshToken = Keystash::passwordForService(Keystash::kAccountService, restream::kRefreshAccount);
        remember(mAccessToken);
        remember(mRefreshToken);
        if (!mAccessToken || !mRefreshToken) {
            // Both tokens or none: an account without its refresh token is signed out.
            HalvoLog("Restream: the stored account has no %s in the keychain", mAccessToken ? "refresh token" : "token");
            mUserName.reset();
            mUserID.reset();
            mAccessToken.reset();
        } else {
            getPlatformImageURLs();
        }
    }
    mDoneSetup = true;
    if (stored) viewController()->setupButtonUI();
}

void HLRestreamDestination::saveLoginInfo() {
    viewController()->setAccountPref(mUserName ? Value(*mUserName) : Value(), restream::kUserNamePref);
    viewController()->setAccountPref(mUserID ? Value(*mUserID) : Value(), restream::kUserIDPref);
    keepInKeychain(kPlatform, mAccessToken, restream::kTokenAccount);
    keepInKeychain(kPlatform, mRefreshToken, restream::kRefreshAccount);
}

void HLRestreamDestination::deauthorize(bool full) {
    if (mHooks.deleteSignInCookies) mHooks.deleteSignInCookies();
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    mRefreshToken.reset();
    if (full) saveLoginInfo();
    viewController()->updateDestinationPopup();
    viewController()->setupButtonUI();
}

// ---- Sign-in ----

void HLRestreamDestination::doLogin() {
    if (mHooks.loginSheetShowing && mHooks.loginSheetShowing()) return;
    HalvoLog("starting Restream login");
    const net::PendingSignIn signIn = net::OAuthSignIn::shared().begin(kPlatform);
    const auto page = restream::authorizeURL(defaults(), signIn.state);
    if (!page) {
        net::OAuthSignIn::shared().cancel(kPlatform);
        HalvoLog("Restream login: the maker's pages or Restream's API host are not set");
        viewController()->generalErrorHappened(HVExchangeService::kUnableTitle, HVExchangeService::kNoServiceDetails);
        viewController()->loginDoneOrAborted();
        return;
    }
    mLastRedirect.clear();
    if (mHooks.showLoginSheet) mHooks.showLoginSheet(*page);
    viewController()->setupButtonUI();
}

bool HLRestreamDestination::isSignInRedirect(const QUrl& url) const { return restream::isRedirect(url, defaults()); }

void HLRestreamDestination::handleAuthToken(const std::string& address) {
    if (address == mLastRedirect) return;  // the sheet may report one redirect twice
    mLastRedirect = address;
    const auto redirect = restream::redirectURI(defaults());
    const auto code = redirect ? restream::redirectCode(address, *redirect) : std::nullopt;
    remember(code);
    const net::SignInRedirect read = net::readSignInRedirect(address);
    std::optional<net::PendingSignIn> signIn;
    if (code && read.state) signIn = net::OAuthSignIn::shared().take(*read.state);
    if (!signIn) {
        // No code (the user refused), or not the state this sign-in sent.
        HalvoLog("Restream login: the redirect carried no code or another state");
        viewController()->generalErrorHappened(kLoginUnsuccessful, kTryAgain);
        viewController()->hideWebViewWithError(1892);
        return;
    }
    HalvoLog("Restream login: a code arrived");
    std::weak_ptr<bool> alive = mAlive;
    mExchange->exchangeCode(vidaScript, *code, [this, alive](const HVExchangeService::Reply& reply) {
        if (!alive.expired()) exchanged(reply);
    });
}

void HLRestreamDestination::exchanged(const HVExchangeService::Reply& reply) {
    if (reply.status != HVExchangeService::Status::Answered) return;  // the exchange service told the user
    if (!reply.json.is_object() || reply.json.contains(exchange::kError) ||
        jsonString(reply.json, exchange::kToken).empty()) {
        const Value error = reply.json.is_object() ? reply.json.value(exchange::kError, Value(0)) : Value(0);
        HalvoLog("err code returned from server: %d", error.is_number() ? error.get<int>() : 0);
        viewController()->hideWebViewWithError(890);
        return;
    }
    takeTokenPair(reply.json, mAccessToken, mRefreshToken);
    getPlatformImageURLs();
    getLoginName();
}

void HLRestreamDestination::getLoginName() {
    get(restream::kProfilePath, true, true, [this](const Answer& answer) {
        if (!answer.replied) {
            HalvoLog("Restream: the profile request got no reply: %s", answer.error.c_str());
            viewController()->generalErrorHappened(kUnableToLogin, kTryAgain);
        } else if (answer.json.is_null()) {
            HalvoLog("Restream me request no keys");
            viewController()->generalErrorHappened(kUnableToLogin, kTryAgain);
        } else {
            const std::string email = jsonString(answer.json, "email");
            if (!email.empty()) {
                mUserID = email;
                mUserName = email;
                saveLoginInfo();
                if (mHooks.displayInlineWelcomeMessage)
                    mHooks.displayInlineWelcomeMessage("You're now ready to go live on " + destinationName() + "!",
                                                       "Get Started");
            } else {
                viewController()->generalErrorHappened(kUnableToLogin, kTryAgain);
            }
        }
        viewController()->loginDoneOrAborted();
        viewController()->updateDestinationPopup();
        viewController()->setupButtonUI();
    });
}

void HLRestreamDestination::getPlatformImageURLs() {
    get(restream::kPlatformsPath, false, true, [this](const Answer& answer) {
        if (!answer.json.is_array()) return HalvoLog("Restream: no platform list (status %d)", answer.status);
        mPlatformImageURLs = restream::platformImageURLs(answer.json);
    });
}

void HLRestreamDestination::dismissLoginView(int code) {
    if (mHooks.closeLoginSheet) mHooks.closeLoginSheet();
    if (code == 0) return;
    net::OAuthSignIn::shared().cancel(kPlatform);
    viewController()->loginDoneOrAborted();
    if (!mUserID) deauthorize(true);
}

void HLRestreamDestination::hideWebViewWithError(int code) { viewController()->hideWebViewWithError(code); }

void HLRestreamDestination::refreshTokens(std::function<void(Refresh)> then) {
    HalvoLog("refreshing token");
    std::weak_ptr<bool> alive = mAlive;
    mExchange->refreshToken(exchange::kRestreamRefreshScript, mRefreshToken.value_or(""),
                            [this, alive, then = std::move(then)](const HVExchangeService::Reply& reply) {
                                if (alive.expired()) return;
                                if (reply.status != HVExchangeService::Status::Answered) {
                                    HalvoLog("Restream: the token refresh got no reply");
                                    if (then) then(Refresh::Unreachable);
                                    return;
                                }
                                if (reply.json.contains(exchange::kError) ||
                                    jsonString(reply.json, exchange::kToken).empty()) {
                                    HalvoLog("Restream: the token refresh was refused");
                                    if (then) then(Refresh::Refused);
                                    return;
                                }
                                takeTokenPair(reply.json, mAccessToken, mRefreshToken);
                                saveLoginInfo();
                                if (then) then(Refresh::Refreshed);
                            });
}

// ---- Going live ----

bool HLRestreamDestination::startWithTitle(const std::string& /*title*/, const std::string& /*desc*/, bool seamless) {
    mCommentsError = false;
    if (!seamless) clearComments();
    mTriedRefresh = false;
    if (!startNewStream(seamless)) {
        viewController()->hideWebViewWithError(5891);
        stop();
    }
    return true;
}

bool HLRestreamDestination::startNewStream(bool seamless) {
    HalvoLog("Restream: starting for %s (seamless %d)", mUserID.value_or("nobody").c_str(), int(seamless));
    if (!seamless) {
        mViewers.clear();
        mHasViewers = false;
    }
    HalvoLog("going to post to Restream");
    if (!mAccessToken) {
        stop();
        return false;
    }
    get(restream::kServersPath, false, false, [this, seamless](const Answer& answer) {
        if (!answer.replied) return startFailed(answer.error);
        readIngest(seamless, restream::serverMap(answer.json));
    });
    return true;
}

void HLRestreamDestination::startFailed(const std::string& details) {
    viewController()->generalErrorHappened(kStartTitle, details);
    stop();
}

void HLRestreamDestination::triedAndFailed() {
    viewController()->hideWebViewWithError(123);
    stop();
    viewController()->generalErrorHappened(kStartTitle, kTryLoggingIn);
}

void HLRestreamDestination::readIngest(bool seamless, std::map<std::string, std::string> servers) {
    get(restream::kIngestPath, true, false, [this, seamless, servers](const Answer& answer) {
        if (!answer.replied) return startFailed(answer.error);
        const auto ingest = restream::ingestID(answer.json);
        if (ingest) return readStreamKey(seamless, servers, *ingest);
        if (mTriedRefresh) return triedAndFailed();
        mTriedRefresh = true;
        refreshTokens([this, seamless](Refresh outcome) {
            if (outcome == Refresh::Refreshed) {
                startNewStream(seamless);
                return;
            }
            const std::string title = "Unable to connect to " + destinationName() + ".";
            viewController()->generalErrorHappened(title, outcome == Refresh::Unreachable ? kTryAgain : kLogInAgain);
            viewController()->hideWebViewWithError(exchange::kUnreachableCloseCode);
            // A refused refresh: the user signs in again.
            if (outcome == Refresh::Refused) deauthorize(true);
        });
    });
}

void HLRestreamDestination::readStreamKey(bool seamless, const std::map<std::string, std::string>& servers,
                                          const std::string& ingest) {
    get(restream::kStreamKeyPath, true, false, [this, seamless, servers, ingest](const Answer& answer) {
        if (!answer.replied) return startFailed(answer.error);
        const auto key = restream::streamKey(answer.json);
        remember(key);
        const auto url = key ? restream::streamURL(servers, ingest, *key) : std::nullopt;
        if (!url) {
            HalvoLog("Restream: %s", key ? "the ingest is not in the server list" : "no stream key");
            return triedAndFailed();
        }
        if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(Value{{"stream_url", *url}}, false, seamless);
        std::weak_ptr<bool> alive = mAlive;
        DispatchQueue::main().asyncAfter(3.0 * mTimeScale, [this, alive] {
            if (!alive.expired()) setupCopyLink();
        });
    });
}

void HLRestreamDestination::checkCommentsInterval() {
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().async([this, alive] {
        if (!alive.expired()) updateComments();
    });
}

// ---- Copy link and pages ----

void HLRestreamDestination::setupCopyLink() {
    get(restream::kChannelsPath, true, true, [this](const Answer& channels) {
        if (!channels.json.is_array()) return HalvoLog("Restream: no channel list (status %d)", channels.status);
        get(restream::kPlatformsPath, false, true, [this, list = channels.json](const Answer& platforms) {
            const auto pages = restream::channelPages(list, platforms.json);
            if (!pages) return HalvoLog("Restream: no platform list for the channels (status %d)", platforms.status);
            mStreamPageURLs = pages->pages;
            mEmbedURLs = pages->embeds;
            if (mHooks.updateCopyLinkMenus) mHooks.updateCopyLinkMenus();
        });
    });
}

void HLRestreamDestination::viewOnWebPicked() {
    if (!mStreamPageURLs.is_object() || !mHooks.openURL) return;
    for (const auto& [url, name] : mStreamPageURLs.items())
        if (url.rfind("https://", 0) == 0) mHooks.openURL(url);
}

QImage HLRestreamDestination::startButtonIcon() {
    // Two white arrows leaving a point, on Restream's blue, drawn once.
    static const QImage icon = [] {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x10, 0x6f, 0xf2));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, 64, 64), 12, 12);
        painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(16, 32), QPointF(48, 18));
        painter.drawLine(QPointF(16, 32), QPointF(48, 46));
        return image;
    }();
    return icon;
}

}  // namespace hv
