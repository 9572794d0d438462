#include "destinations/twitch/HLTwitchDestination.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QUrlQuery>

#include "destinations/common/SignInTokens.h"
#include "destinations/common/JsonRequest.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/twitch/TwitchConstants.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Redactor.h"
#include "platform/net/NetworkAccess.h"
#include "platform/net/OAuthSignIn.h"

namespace hv {

namespace {

constexpr const char* kPlatform = "Twitch";
constexpr const char* kLoginUnsuccessful = "Login Unsuccessful";
constexpr const char* kUnableToLogin = "Unable to Login";
constexpr const char* kUnableTwitch = "Unable to connect to Twitch.";
constexpr const char* kLogInAgain = "Please try logging in again.";
constexpr const char* kNoIngest = "An error occurred.";
constexpr const char* kTwoFactor =
    "You will need to turn on two-factor authentication for your Twitch account to enable streaming.";
constexpr const char* kTryLoggingIn = "Try logging in again and contact support if the problem continues.";
constexpr const char* kTwoFactorHelp =
    "https://help.twitch.tv/s/article/two-factor-authentication-with-authy?language=en_US";

std::string encoded(const std::string& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

std::string jsonString(const Value& json, const char* key) {
    if (!json.is_object()) return {};
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

HLTwitchDestination::HLTwitchDestination(DestinationViewController* viewController, TwitchHooks hooks,
                                         UserDefaults& defaults)
    : HVDestination(viewController, defaults),
      mHooks(std::move(hooks)),
      mNetwork(net::makeNetworkAccessManager()),
      mExchange(std::make_unique<HVExchangeService>(*mNetwork, *viewController, defaults)),
      mComments(viewController, [this](const std::string& id) { return avatars().image(id); }) {}

HLTwitchDestination::~HLTwitchDestination() {
    *mAlive = false;
    mChat.reset();
}

// ---- Requests ----

void HLTwitchDestination::send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                               Done done) {
    sendJsonRequest(*mNetwork, request, verb, body, mAlive, std::move(done));
}

void HLTwitchDestination::helix(const QByteArray& verb, const std::string& pathAndQuery, const QByteArray& body,
                                Done done) {
    QNetworkRequest request = twitch::helixRequest(pathAndQuery, mAccessToken.value_or(""), defaults());
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    send(request, verb, body, std::move(done));
}

void HLTwitchDestination::remember(const std::optional<std::string>& secret) {
    if (secret && !secret->empty()) rememberSecret(*secret);
}

// ---- Set-up and account ----

void HLTwitchDestination::setup() {
    vidaScript = exchange::kTwitchCodeScript;
    mDesc.clear();
}

void HLTwitchDestination::destinationSelected() {
    if (mHooks.setFieldMaxLength) mHooks.setFieldMaxLength(100);
    setupLogin();
}

void HLTwitchDestination::setupLogin() {
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    const Value name = viewController()->accountPrefForKey(twitch::kUserNamePref);
    const Value id = viewController()->accountPrefForKey(twitch::kUserIDPref);
    if (name.is_string() && id.is_string()) {
        mUserName = name.get<std::string>();
        mUserID = id.get<std::string>();
        mAccessToken = Keystash::passwordForService(Keystash::kAccountService, twitch::kTokenAccount);
        mRefreshToken = Keystash::passwordForService(Keystash::kAccountService, twitch::kRefreshAccount);
        remember(mAccessToken);
        remember(mRefreshToken);
        if (!mAccessToken || !mRefreshToken) {
            HalvoLog("Twitch: the stored account has no %s in the keychain", mAccessToken ? "refresh token" : "token");
            mUserName.reset();
            mUserID.reset();
            mAccessToken.reset();
        }
    }
    mDoneSetup = true;
    if (mAccessToken) getLoginName();
    viewController()->setupButtonUI();
}

void HLTwitchDestination::saveLoginInfo() {
    viewController()->setAccountPref(mUserName ? Value(*mUserName) : Value(), twitch::kUserNamePref);
    viewController()->setAccountPref(mUserID ? Value(*mUserID) : Value(), twitch::kUserIDPref);
    keepInKeychain(kPlatform, mAccessToken, twitch::kTokenAccount);
    keepInKeychain(kPlatform, mRefreshToken, twitch::kRefreshAccount);
}

void HLTwitchDestination::deauthorize(bool full) {
    if (mHooks.deleteSignInCookies) mHooks.deleteSignInCookies();
    mUserName.reset();
    mUserID.reset();
    mAccessToken.reset();
    mRefreshToken.reset();
    mChannelID.clear();
    mChannelName.clear();
    if (full) saveLoginInfo();
    viewController()->updateDestinationPopup();
    viewController()->setupButtonUI();
}

// ---- Sign-in ----

void HLTwitchDestination::doLogin() {
    if (mHooks.loginSheetShowing && mHooks.loginSheetShowing()) return;
    const net::PendingSignIn signIn = net::OAuthSignIn::shared().begin(kPlatform);
    const auto page = twitch::authorizeURL(defaults(), signIn.state);
    if (!page) {
        net::OAuthSignIn::shared().cancel(kPlatform);
        HalvoLog("Twitch login: the maker's pages or Twitch's sign-in host are not set");
        viewController()->generalErrorHappened(HVExchangeService::kUnableTitle, HVExchangeService::kNoServiceDetails);
        viewController()->loginDoneOrAborted();
        return;
    }
    mLastRedirect.clear();
    if (mHooks.showLoginSheet) mHooks.showLoginSheet(*page);
    viewController()->setupButtonUI();
}

bool HLTwitchDestination::isSignInRedirect(const QUrl& url) const { return twitch::isRedirect(url, defaults()); }

void HLTwitchDestination::handleAuthToken(const std::string& address) {
    if (address == mLastRedirect) return;  // the sheet may report one redirect twice
    mLastRedirect = address;
    const net::SignInRedirect redirect = net::readSignInRedirect(address);
    remember(redirect.code);
    std::optional<net::PendingSignIn> signIn;
    if (redirect.code && redirect.state) signIn = net::OAuthSignIn::shared().take(*redirect.state);
    if (!signIn) {
        // No code (the user refused), or not the state this sign-in sent.
        HalvoLog("Twitch login: the redirect carried no code or another state");
        viewController()->generalErrorHappened(kLoginUnsuccessful, kTryAgain);
        viewController()->hideWebViewWithError(1892);
        return;
    }
    HalvoLog("Twitch login: a code arrived");
    std::weak_ptr<bool> alive = mAlive;
    mExchange->exchangeCode(vidaScript, *redirect.code, [this, alive](const HVExchangeService::Reply& reply) {
        if (!alive.expired()) exchanged(reply);
    });
}

void HLTwitchDestination::exchanged(const HVExchangeService::Reply& reply) {
    if (reply.status != HVExchangeService::Status::Answered) return;  // the exchange service told the user
    const std::string token = jsonString(reply.json, exchange::kToken);
    if (!reply.json.is_object() || reply.json.contains(exchange::kError) || token.empty()) {
        HalvoLog("Twitch login: the exchange answered with an error");
        viewController()->hideWebViewWithError(890);
        return;
    }
    takeTokenPair(reply.json, mAccessToken, mRefreshToken);
    getLoginName();
}

void HLTwitchDestination::getLoginName() {
    const bool signingIn = !loggedIn();
    helix("GET", twitch::kUsersPath, {}, [this, signingIn](const Answer& answer) {
        const auto user = twitch::readUser(answer.json);
        if (user) {
            const bool wasKnown = loggedIn();
            mUserID = user->login;
            mUserName = user->displayName;
            mChannelID = user->id;
            saveLoginInfo();
            if (!wasKnown && mHooks.displayInlineWelcomeMessage)
                mHooks.displayInlineWelcomeMessage("You're now ready to go live on Twitch!", "Get Started");
            if (!user->profileImageURL.empty()) getProfilePhoto(user->profileImageURL);
        } else {
            HalvoLog("Twitch: the account request %s", answer.replied ? "gave no account" : "got no reply");
            if (signingIn) viewController()->generalErrorHappened(kUnableToLogin, kTryAgain);
        }
        if (signingIn) viewController()->loginDoneOrAborted();
        // The details row (the description field) follows the Go Vida button.
        viewController()->updateDestinationPopup();
        viewController()->setupButtonUI();
    });
}

void HLTwitchDestination::getProfilePhoto(const std::string& url) {
    if (!mUserID) return;
    avatars().fetch(*mUserID, QUrl(QString::fromStdString(url)), [](const QImage& image) {
        if (image.isNull()) HalvoLog("Twitch: the profile picture could not be read");
    });
}

void HLTwitchDestination::dismissLoginView(int code) {
    if (mHooks.closeLoginSheet) mHooks.closeLoginSheet();
    if (code == 0) return;
    net::OAuthSignIn::shared().cancel(kPlatform);
    viewController()->loginDoneOrAborted();
    if (!mUserID) deauthorize(true);
}

void HLTwitchDestination::hideWebViewWithError(int code) { viewController()->hideWebViewWithError(code); }

void HLTwitchDestination::refreshToken(std::function<void()> then) {
    HalvoLog("Twitch: refreshing the token");
    std::weak_ptr<bool> alive = mAlive;
    mExchange->refreshToken(exchange::kTwitchRefreshScript, mRefreshToken.value_or(""),
                            [this, alive, then = std::move(then)](const HVExchangeService::Reply& reply) {
                                if (alive.expired()) return;
                                if (reply.status != HVExchangeService::Status::Answered) {
                                    viewController()->generalErrorHappened(kUnableTwitch, kTryAgain);
                                    viewController()->hideWebViewWithError(exchange::kUnreachableCloseCode);
                                    return;
                                }
                                const std::string token = jsonString(reply.json, exchange::kToken);
                                if (reply.json.contains(exchange::kError) || token.empty()) {
                                    HalvoLog("Twitch: the token refresh was refused");
                                    viewController()->generalErrorHappened(kUnableTwitch, kLogInAgain);
                                    viewController()->hideWebViewWithError(exchange::kUnreachableCloseCode);
                                    deauthorize(true);
                                    return;
                                }
                                takeTokenPair(reply.json, mAccessToken, mRefreshToken);
                                saveLoginInfo();
                                if (then) then();
                            });
}

// ---- Going live ----

bool HLTwitchDestination::startWithTitle(const std::string& /*title: none here*/, const std::string& desc,
                                         bool seamless) {
    mDesc = desc;
    if (!seamless) clearComments();
    mTriedRefresh = false;
    startNewStream(seamless);
    return true;
}

bool HLTwitchDestination::startNewStream(bool seamless) {
    HalvoLog("Twitch: starting for %s", mUserID.value_or("nobody").c_str());
    if (!mAccessToken) {
        stop();
        return false;
    }
    send(twitch::ingestsRequest(defaults()), "GET", {}, [this, seamless](const Answer& answer) {
        if (!answer.replied) return startFailed(answer.error);
        chooseIngestThenChannel(seamless, answer.json);
    });
    return true;
}

void HLTwitchDestination::startFailed(const std::string& details) {
    viewController()->generalErrorHappened(kStartTitle, details);
    stop();
}

void HLTwitchDestination::chooseIngestThenChannel(bool seamless, const Value& reply) {
    const auto ingest = twitch::chooseIngest(reply);
    if (!ingest) {
        HalvoLog("Twitch: no usable ingest server in the list");
        return startFailed(kNoIngest);
    }
    readChannel(seamless, *ingest);
}

void HLTwitchDestination::readChannel(bool seamless, const twitch::Ingest& ingest) {
    helix("GET", twitch::kUsersPath, {}, [this, seamless, ingest](const Answer& answer) {
        if (!answer.replied) return startFailed(answer.error);
        const auto user = twitch::readUser(answer.json);
        if (!user) return noStreamKey(seamless, twitch::errorMessage(answer.json));
        mChannelID = user->id;
        mChannelName = QString::fromStdString(user->login).toLower().toStdString();
        readStreamKey(seamless, ingest);
    });
}

void HLTwitchDestination::readStreamKey(bool seamless, const twitch::Ingest& ingest) {
    helix("GET", std::string(twitch::kStreamKeyPath) + "?broadcaster_id=" + encoded(mChannelID), {},
          [this, seamless, ingest](const Answer& answer) {
              if (!answer.replied) return startFailed(answer.error);
              const twitch::StreamKeyReply key = twitch::readStreamKey(answer.json);
              remember(key.key);
              if (!key.key) return noStreamKey(seamless, key.message);
              setTitleThenStart(seamless, ingest, *key.key);
          });
}

void HLTwitchDestination::noStreamKey(bool seamless, const std::string& message) {
    if (!mTriedRefresh) {
        mTriedRefresh = true;
        refreshToken([this, seamless] { startNewStream(seamless); });
        return;
    }
    viewController()->hideWebViewWithError(123);
    stop();
    if (twitch::notAllowedToBroadcast(message)) {
        if (mHooks.linkErrorHappened) mHooks.linkErrorHappened(kStartTitle, kTwoFactor, "More Info...", kTwoFactorHelp);
    } else {
        viewController()->generalErrorHappened(kStartTitle, kTryLoggingIn);
    }
}

void HLTwitchDestination::setTitleThenStart(bool seamless, const twitch::Ingest& ingest, const std::string& key) {
    auto start = [this, seamless, ingest, key] {
        if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(twitch::streamDictionary(ingest, key), false, seamless);
        std::weak_ptr<bool> alive = mAlive;
        DispatchQueue::main().asyncAfter(3.0, [this, alive] {
            if (!alive.expired()) setupCopyLink();
        });
    };
    const auto body = twitch::titleBody(mDesc);
    if (!body) return start();  // Helix refuses an empty title: the channel keeps its own
    helix("PATCH", std::string(twitch::kChannelsPath) + "?broadcaster_id=" + encoded(mChannelID), *body,
          [this, start](const Answer& answer) {
              if (!answer.replied) return startFailed(answer.error);
              if (!answer.ok()) {
                  const std::string message = twitch::errorMessage(answer.json);
                  HalvoLog("Twitch: the title was refused with status %d", answer.status);
                  return startFailed(message.empty() ? kNoIngest : message);
              }
              start();
          });
}

void HLTwitchDestination::checkCommentsInterval() {
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().async([this, alive] {
        if (!alive.expired()) checkViews();
    });
}

void HLTwitchDestination::checkViews() {
    if (mChannelID.empty()) return;
    helix("GET", std::string(twitch::kStreamsPath) + "?user_id=" + encoded(mChannelID), {}, [this](const Answer& answer) {
        // A failed poll is only logged: the broadcast goes on.
        if (!answer.replied) return HalvoLog("Twitch: the viewer count got no reply: %s", answer.error.c_str());
        const auto count = twitch::readViewerCount(answer.json);
        if (!count) return HalvoLog("Twitch: no viewer count (status %d)", answer.status);
        if (mHooks.setViewsButtonValue) mHooks.setViewsButtonValue(Value(*count));
    });
}

// ---- Copy link ----

void HLTwitchDestination::setupCopyLink() {
    const auto web = hostSetting(twitch::HOST_TWITCH_WEB, defaults());
    mStreamPageURL = web && mUserName ? httpsURL(*web, "/" + encoded(*mUserName)) : std::string();
    if (mHooks.updateCopyLinkMenus) mHooks.updateCopyLinkMenus();
}

void HLTwitchDestination::copyPostURLPicked() {
    if (!mStreamPageURL.empty() && mHooks.copyToClipboard) mHooks.copyToClipboard(mStreamPageURL);
}

void HLTwitchDestination::viewOnWebPicked() {
    if (!mStreamPageURL.empty() && mHooks.openURL) mHooks.openURL(mStreamPageURL);
}

QImage HLTwitchDestination::startButtonIcon() {
    // A white speech bubble on Twitch's purple, drawn once.
    static const QImage icon = [] {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x91, 0x46, 0xff));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, 64, 64), 12, 12);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(14, 12, 36, 30));
        painter.drawPolygon(QPolygonF({QPointF(20, 42), QPointF(32, 42), QPointF(20, 54)}));
        painter.setBrush(QColor(0x91, 0x46, 0xff));
        painter.drawRect(QRectF(26, 20, 4, 12));
        painter.drawRect(QRectF(38, 20, 4, 12));
        return image;
    }();
    return icon;
}

}  // namespace hv
