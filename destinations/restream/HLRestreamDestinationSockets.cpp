// The Restream destination's two sockets while a broadcast runs: the updates
// socket's viewer counts, the chat socket's events as comment records (their
// pictures fetched first, kept in arrival order), the commenters' avatars
// badged with their platform's logo, and the release of new comments into the
// comments window in whole-second steps at each comment check.
//
// A socket that fails closes both and they open again 5 s later (after a
// token refresh when the upgrade was refused with 401); a socket the server
// closed closes both for the rest of the broadcast.
#include <QJsonDocument>
#include <QPainter>

#include "destinations/comments/CommentRecords.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/restream/HLRestreamDestination.h"
#include "destinations/restream/RestreamConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {

constexpr double kOpenDelay = 5.0;
const char* const kHearts[] = {"\U0001F49D", "\U0001F496", "\U0001F497", "\U0001F495"};

std::string pictureKey(const std::string& url) { return "restream-picture:" + url; }
std::string avatarSourceKey(const std::string& commenterID) { return "restream-avatar:" + commenterID; }

// The logo of the platform whose picture is built in (it is never downloaded).
QImage builtInLogo() {
    QImage logo(64, 64, QImage::Format_ARGB32_Premultiplied);
    logo.fill(QColor(0x18, 0x77, 0xf2));
    QPainter painter(&logo);
    painter.setPen(QPen(Qt::white, 9));
    painter.drawLine(QPointF(38, 54), QPointF(38, 22));
    painter.drawLine(QPointF(28, 34), QPointF(48, 34));
    return logo;
}

}  // namespace

// ---- Opening and closing ----

void HLRestreamDestination::startSSE() {
    if (mSSEStarted) return;
    mSSEStarted = true;
    const int generation = mSocketGeneration;
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().asyncAfter(kOpenDelay * mTimeScale, [this, alive, generation] {
        if (!alive.expired() && generation == mSocketGeneration) startWSS();
    });
}

void HLRestreamDestination::stopSSE() {
    mSSEStarted = false;
    ++mSocketGeneration;
    stopWSS();
}

void HLRestreamDestination::startWSS() {
    if (mUpdates || !mHooks.running || !mHooks.running() || !mAccessToken) return;
    const auto streaming = hostSetting(restream::HOST_RESTREAM_STREAMING, defaults());
    const auto chat = hostSetting(restream::HOST_RESTREAM_CHAT, defaults());
    if (!streaming || !chat) return HalvoLog("Restream: the sockets' hosts are not set");
    const auto make = [this] {
        return std::make_unique<net::WebSocketClient>(net::WebSocketClient::Handlers{
            [] { HalvoLog("The Restream websocket handshake is open"); },
            [this](const QString& text) { handleSocketText(text); },
            [this](const net::WebSocketFailure& failure) { socketFailed(failure); },
            [this](const net::WebSocketClose& close) { socketClosed(close); }});
    };
    mUpdates = make();
    mChat = make();
    mUpdates->open(restream::socketRequest(*streaming, *mAccessToken));
    mChat->open(restream::socketRequest(*chat, *mAccessToken));
}

void HLRestreamDestination::stopWSS() {
    // The clients are let go once the handler that may be running has returned.
    for (auto* socket : {&mUpdates, &mChat}) {
        if (!*socket) continue;
        (*socket)->close();
        DispatchQueue::main().async([gone = std::shared_ptr<net::WebSocketClient>(std::move(*socket))] {});
    }
}

void HLRestreamDestination::socketFailed(const net::WebSocketFailure& failure) {
    HalvoLog("The websocket handshake/connection failed with an error: %s (status %d)",
             failure.description.toStdString().c_str(), failure.httpStatus);
    stopWSS();
    if (!mSSEStarted || !mHooks.running || !mHooks.running()) return;
    mCommentsError = true;
    const int generation = mSocketGeneration;
    std::weak_ptr<bool> alive = mAlive;
    auto reopen = [this, alive, generation] {
        if (alive.expired() || generation != mSocketGeneration) return;
        DispatchQueue::main().asyncAfter(kOpenDelay * mTimeScale, [this, alive, generation] {
            if (!alive.expired() && generation == mSocketGeneration) startWSS();
        });
    };
    // A refused token: one refresh before the wait (signed out: no reconnection).
    if (failure.httpStatus == 401) refreshTokens([reopen](Refresh) { reopen(); });
    else reopen();
}

void HLRestreamDestination::socketClosed(const net::WebSocketClose& close) {
    HalvoLog("The websocket closed with code: %d, reason: %s, wasClean: %s", close.code,
             close.reason.toStdString().c_str(), close.clean ? "YES" : "NO");
    stopWSS();
}

// ---- Messages ----

void HLRestreamDestination::handleSocketText(const QString& text) {
    const std::string bytes = text.toStdString();
    const Value message = parseBoundedJson(bytes, kSocketMessageLimits, "A Restream chat message");
    if (message.is_discarded() || !message.is_object()) {
        HalvoLog("The websocket received bad JSON: %zu bytes", bytes.size());
        return;
    }
    const Value action = message.value("action", Value());
    if (action == "event") {
        handleChatMessage(message.value("payload", Value()));
        return;
    }
    // Restream's documents name no message for viewer counts (its updates
    // socket names updateIncoming and deleteIncoming, and says new actions and
    // fields come over time): a channel's count is taken from whichever
    // update carries a channel and its viewers, in the message or its payload.
    const Value* counts = &message;
    if (!message.contains("channelIdentifier") && message.contains("payload")) counts = &message["payload"];
    if (const auto total = mViewers.report(*counts)) {
        mHasViewers = true;
        if (mHooks.setViewsButtonValue) mHooks.setViewsButtonValue(Value(*total));
    }
}

void HLRestreamDestination::handleChatMessage(const Value& payload) {
    const auto event = restream::readChatEvent(payload);
    if (!event) return;
    using Kind = restream::ChatEvent::Kind;
    if (event->kind == Kind::SuperHeart) {
        viewController()->showJoinMessage(event->author + " sent a Super Heart! (" + std::to_string(event->coins) +
                                              " Coins)",
                                          event->colour);
        if (mHooks.makeReactionAnimation)
            for (const char* heart : kHearts) mHooks.makeReactionAnimation(heart, event->colour);
        return;
    }
    const bool firstTime = mKnownEvents.insert(event->id).second;
    if ((event->kind == Kind::SuperChat || event->kind == Kind::SuperSticker) && firstTime) {
        HalvoLog("Super chat tier %d", event->tier);
        if (mHooks.showNotification) mHooks.showNotification(event->author, event->ownText);
        viewController()->showJoinMessage("You got a Super Chat from " + event->author, event->colour);
    }
    eventWithPictures(*event);
}

void HLRestreamDestination::eventWithPictures(const restream::ChatEvent& event) {
    auto pending = std::make_shared<Pending>();
    mPending.push_back(pending);
    auto pictures = std::make_shared<restream::MessagePictures>();
    pictures->replaces.resize(event.replaces.size());
    std::vector<std::pair<std::string, QImage*>> wanted;
    for (std::size_t i = 0; i < event.replaces.size(); ++i) wanted.push_back({event.replaces[i].url, &pictures->replaces[i]});
    if (!event.linkURL.empty()) wanted.push_back({event.linkURL, &pictures->link});

    auto left = std::make_shared<std::size_t>(wanted.size());
    auto finish = [this, event, pending, pictures] {
        std::vector<std::string> skipped;
        const AttributedText message = restream::messageWithPictures(event, *pictures, &skipped);
        for (const std::string& range : skipped) HalvoLog("exception in restream reaplce stuff. %s", range.c_str());
        // Each attachment is named by its picture's key in the image cache.
        std::map<qint64, std::string> keys;
        for (std::size_t i = 0; i < event.replaces.size(); ++i)
            keys[pictures->replaces[i].cacheKey()] = pictureKey(event.replaces[i].url);
        if (!event.linkURL.empty()) keys[pictures->link.cacheKey()] = pictureKey(event.linkURL);
        const Value attributed = comments::attributedTextJSON(message, [&keys](const TextAttachmentRef& ref) {
            return ref ? keys[ref->image.cacheKey()] : std::string();
        });
        pending->record = restream::chatRecord(event, attributed);
        pending->ready = true;
        flushReadyComments();
        avatarStep(event);
    };
    if (wanted.empty()) return finish();
    std::weak_ptr<bool> alive = mAlive;
    for (const auto& [url, slot] : wanted)
        avatars().fetch(pictureKey(url), QUrl(QString::fromStdString(url)),
                        [alive, slot = slot, left, finish](const QImage& image) {
                            if (alive.expired()) return;
                            *slot = image;
                            if (--*left == 0) finish();
                        });
}

void HLRestreamDestination::flushReadyComments() {
    while (!mPending.empty() && mPending.front()->ready) {
        const Value record = mPending.front()->record;
        mPending.pop_front();
        const std::string id = comments::commentID(record);
        const bool known = mHeld.count(id) || mComments.comment(id);
        mHeld[id] = record;
        if (!known) mNewComments.push_back(id);
        mCommentsNeedUpdating = true;
    }
}

// ---- Avatars ----

void HLRestreamDestination::platformImage(const std::string& url, std::function<void(const QImage*, bool)> done) {
    if (auto found = mPlatformImages.find(url); found != mPlatformImages.end()) {
        done(found->second ? &*found->second : nullptr, !found->second);
        return;
    }
    mPlatformImages[url] = std::nullopt;  // loading; stays so after a failure
    std::weak_ptr<bool> alive = mAlive;
    avatars().fetch("restream-logo:" + url, QUrl(QString::fromStdString(url)), [this, alive, url, done](const QImage& logo) {
        if (alive.expired()) return;
        if (logo.isNull()) {
            HalvoLog("Didn't get image for a platform logo");
            return;  // the placeholder stays: not asked for again this run
        }
        HalvoLog("got platform image");
        mPlatformImages[url] = logo;
        done(&*mPlatformImages[url], false);
    });
}

void HLRestreamDestination::avatarStep(const restream::ChatEvent& event) {
    const auto logoURL = mPlatformImageURLs.find(event.platformID);
    if (event.platformID.empty() || logoURL == mPlatformImageURLs.end()) {
        mCommentsNeedUpdating = true;
        return;
    }
    std::weak_ptr<bool> alive = mAlive;
    platformImage(logoURL->second, [this, alive, event](const QImage* logo, bool loading) {
        if (loading) {
            // Its records still go out with the next release.
            HalvoLog("Need image for a commenter but already working on it");
            mCommentsNeedUpdating = true;
            return;
        }
        const QImage badge = logo ? *logo : QImage();
        const std::string commenter = event.commenterID;
        auto withAvatar = [this, alive, badge, commenter](const QImage& avatar) {
            if (alive.expired() || avatar.isNull()) return;
            avatars().insert(commenter, restream::badgedAvatar(avatar, badge));
            mCommentsNeedUpdating = true;
        };
        if (event.avatarURL.rfind("https://", 0) == 0) {
            avatars().fetch(avatarSourceKey(commenter), QUrl(QString::fromStdString(event.avatarURL)), withAvatar);
        } else if (event.platformID == "1" && !event.login.empty() && mHooks.twitchAvatar) {
            mHooks.twitchAvatar(event.login, withAvatar);
        } else if (!badge.isNull()) {
            avatars().insert(commenter, badge);
            mCommentsNeedUpdating = true;
        }
    });
}

// ---- Release ----

void HLRestreamDestination::updateComments() {
    if (!mCommentsNeedUpdating) return;
    mCommentsNeedUpdating = false;
    if (!mHooks.running || !mHooks.running()) return;
    if (mNewComments.empty()) {
        mComments.avatarsChanged();
        return;
    }
    const int step = restream::releaseStep(checkCommentsIntervalSeconds(), mNewComments.size());
    std::weak_ptr<bool> alive = mAlive;
    for (std::size_t n = 0; n < mNewComments.size(); ++n) {
        const std::string id = mNewComments[n];
        if (n == 0 || step == 0) {
            releaseComment(id);
            continue;
        }
        DispatchQueue::main().asyncAfter(double(n) * step * mTimeScale, [this, alive, id] {
            if (!alive.expired()) releaseComment(id);
        });
    }
    mNewComments.clear();
}

void HLRestreamDestination::releaseComment(const std::string& id) {
    if (!mHooks.running || !mHooks.running()) return;
    auto held = mHeld.find(id);
    if (held == mHeld.end()) return;
    const Value record = held->second;
    mHeld.erase(held);
    mComments.addComments({record});
}

void HLRestreamDestination::clearComments() {
    mPending.clear();
    mHeld.clear();
    mNewComments.clear();
    mKnownEvents.clear();
    mComments.clear();
    HVDestination::clearComments();
}

void HLRestreamDestination::setup() {
    vidaScript = exchange::kRestreamCodeScript;
    // The logo of platform 37 is built in.
    if (const auto web = hostSetting(restream::HOST_RESTREAM_WEB, defaults()))
        mPlatformImages[httpsURL(*web, "/img/api/platforms/platform-37.png")] = builtInLogo();
}

}  // namespace hv
