#include "destinations/restream/HLRestreamDestination.h"

#include <QNetworkAccessManager>
#include <QPainter>

#include "destinations/common/OAuthRedirect.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/restream/RestreamConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {

constexpr const char* kUnableToLogin = "Unable to Login";

const SheetSignInAccount kAccount{"Restream",
                                 restream::kUserNamePref,
                                 restream::kUserIDPref,
                                 restream::kTokenAccount,
                                 restream::kRefreshAccount,
                                 exchange::kRestreamRefreshScript};

std::string jsonString(const Value& json, const char* key) {
    if (!json.is_object()) return {};
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

HLRestreamDestination::HLRestreamDestination(DestinationViewController* viewController, RestreamHooks hooks,
                                             UserDefaults& defaults)
    : SheetSignInDestination(viewController, kAccount, defaults),
      mHooks(std::move(hooks)),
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

// ---- Set-up and account ----

void HLRestreamDestination::destinationSelected() {
    if (mHooks.setFieldMaxLength) mHooks.setFieldMaxLength(100);
    setupLogin();
}

void HLRestreamDestination::setupLogin() {
    const bool stored = restoreAccount();
    if (loggedIn()) getPlatformImageURLs();
    if (stored) viewController()->setupButtonUI();
}

// ---- Sign-in ----

std::optional<QUrl> HLRestreamDestination::authorizePage(const std::string& state) const {
    return restream::authorizeURL(defaults(), state);
}

std::string HLRestreamDestination::moreInfoURL() {
    const auto web = hostSetting(restream::HOST_RESTREAM_WEB, defaults());
    return web ? httpsURL(*web, "/") : std::string();
}

bool HLRestreamDestination::isSignInRedirect(const QUrl& url) const { return restream::isRedirect(url, defaults()); }

std::optional<std::string> HLRestreamDestination::redirectCode(const std::string& address,
                                                               const std::string& state) const {
    // Only on the registered page itself, with the state this sign-in sent.
    const auto redirect = restream::redirectURI(defaults());
    return redirect ? hv::redirectCode(address, *redirect, state) : std::nullopt;
}

void HLRestreamDestination::signedIn() {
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

// ---- Going live ----

bool HLRestreamDestination::startWithTitle(const std::string& /*title*/, const std::string& /*desc*/, bool seamless) {
    mCommentsError = false;
    startAfresh(seamless);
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
        refreshOrSignOut([this, seamless](bool refreshed) {
            if (refreshed) startNewStream(seamless);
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
