#include "destinations/twitch/HLTwitchDestination.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QUrlQuery>

#include "destinations/common/JsonRequest.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/twitch/TwitchConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {

constexpr const char* kUnableToLogin = "Unable to Login";
constexpr const char* kNoIngest = "An error occurred.";
constexpr const char* kTwoFactor =
    "You will need to turn on two-factor authentication for your Twitch account to enable streaming.";
constexpr const char* kTwoFactorHelp =
    "https://help.twitch.tv/s/article/two-factor-authentication-with-authy?language=en_US";

std::string encoded(const std::string& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

const SheetSignInAccount kAccount{"Twitch",
                                 twitch::kUserNamePref,
                                 twitch::kUserIDPref,
                                 twitch::kTokenAccount,
                                 twitch::kRefreshAccount,
                                 exchange::kTwitchRefreshScript};

}  // namespace

HLTwitchDestination::HLTwitchDestination(DestinationViewController* viewController, TwitchHooks hooks,
                                         UserDefaults& defaults)
    : SheetSignInDestination(viewController, kAccount, defaults),
      mHooks(std::move(hooks)),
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
    restoreAccount();
    if (mAccessToken) validateToken([this] { getLoginName(); });
    viewController()->setupButtonUI();
}

void HLTwitchDestination::deauthorize(bool full) {
    ++mValidation;
    // Log Out revokes the token at Twitch too (its refresh token goes with it).
    if (full && mAccessToken)
        send(twitch::revokeRequest(defaults()), "POST", twitch::revokeForm(*mAccessToken, defaults()),
             [](const Answer& answer) { HalvoLog("Twitch: the revocation answered %d", answer.status); });
    mChannelID.clear();
    mChannelName.clear();
    SheetSignInDestination::deauthorize(full);
}

void HLTwitchDestination::signedIn() {
    validateToken([this] { getLoginName(); });
}

// ---- The token check ----

void HLTwitchDestination::validateToken(std::function<void()> then) {
    if (!mAccessToken) return;
    const int check = ++mValidation;
    send(twitch::validateRequest(*mAccessToken, defaults()), "GET", {}, [this, check, then](const Answer& answer) {
        if (check != mValidation) return;  // signed out, or checked again since
        const twitch::TokenCheck outcome = twitch::tokenCheck(answer.replied, answer.status);
        if (outcome == twitch::TokenCheck::Refused) {
            HalvoLog("Twitch: the token check refused the token");
            refreshOrSignOut([this, then](bool refreshed) {
                if (!refreshed) return;
                scheduleValidation();
                if (then) then();
            });
            return;
        }
        if (outcome == twitch::TokenCheck::Unknown)
            HalvoLog("Twitch: the token could not be checked (%s)",
                     answer.replied ? ("status " + std::to_string(answer.status)).c_str() : answer.error.c_str());
        scheduleValidation();
        if (then) then();
    });
}

void HLTwitchDestination::scheduleValidation() {
    const int check = mValidation;
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().asyncAfter(mValidationInterval, [this, alive, check] {
        if (!alive.expired() && check == mValidation) validateToken();
    });
}

// ---- Sign-in ----

std::optional<QUrl> HLTwitchDestination::authorizePage(const std::string& state) const {
    return twitch::authorizeURL(defaults(), state);
}

bool HLTwitchDestination::isSignInRedirect(const QUrl& url) const { return twitch::isRedirect(url, defaults()); }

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

void HLTwitchDestination::refreshToken(std::function<void()> then) {
    refreshOrSignOut([then = std::move(then)](bool refreshed) {
        if (refreshed && then) then();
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
    // The channel page is named by the login: a display name may be in
    // another script (Get Users gives both).
    mStreamPageURL = web && mUserID ? httpsURL(*web, "/" + encoded(*mUserID)) : std::string();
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
