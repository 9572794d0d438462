// The Periscope destination's chat: one WebSocket per running broadcast,
// opened 3 s after startSSE with the token in its Authorization header. Chat
// messages become comment records painted in their colours; hearts and Super
// Hearts count into the reaction summary and float over the comments window;
// viewers joining and Super Hearts are noted on the stage; the viewer count
// goes to the views button. The user's own messages go out on the socket.
//
// A socket that fails or closes is let go and the main window is refreshed;
// while the broadcast runs the refresh calls startSSE, which opens it again
// 3 s later.
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

#include "destinations/comments/CommentRecords.h"
#include "destinations/periscope/HLPeriscopeDestination.h"
#include "destinations/periscope/PeriscopeChat.h"
#include "destinations/periscope/PeriscopeConstants.h"
#include "engine/destination/CommentWindow.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {

constexpr double kOpenDelay = 3.0;
constexpr const char* kHeart = "\U0001F495";
const std::vector<const char*> kSuperHearts = {"\U0001F49D", "\U0001F496", "\U0001F497", "\U0001F495"};

std::string freshID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

}  // namespace

// ---- Opening and closing ----

void HLPeriscopeDestination::startSSE() {
    if (mSSEArmed) return;
    mSSEArmed = true;
    const int generation = mSocketGeneration;
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().asyncAfter(kOpenDelay * mTimeScale, [this, alive, generation] {
        if (!alive.expired() && generation == mSocketGeneration) _startSSE();
    });
}

void HLPeriscopeDestination::_startSSE() {
    if (mSocket) return;
    const auto host = hostSetting(periscope::HOST_PERISCOPE_CHAT, defaults());
    if (!host || !mBroadcastID || !mAccessToken) {
        HalvoLog("Periscope chat: no %s", !host ? "chat host" : !mBroadcastID ? "broadcast" : "token");
        return;
    }
    const std::string path = std::string(periscope::kChatConnectPath) +
                             QUrl::toPercentEncoding(QString::fromStdString(*mBroadcastID)).toStdString();
    QNetworkRequest request(QUrl(QString::fromStdString(wssURL(*host, path)), QUrl::StrictMode));
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(*mAccessToken));
    mSocket = std::make_unique<net::WebSocketClient>(net::WebSocketClient::Handlers{
        [this] {
            HalvoLog("The websocket handshake is open");
            mHearts = 0;
            viewController()->setupButtonUI();
        },
        [this](const QString& text) { handleSocketText(text); },
        [this](const net::WebSocketFailure& failure) {
            HalvoLog("The websocket handshake/connection failed with an error: %s (status %d)",
                     failure.description.toStdString().c_str(), failure.httpStatus);
            socketEnded();
        },
        [this](const net::WebSocketClose& close) {
            HalvoLog("The websocket closed with code: %d, reason: %s, wasClean: %s", close.code,
                     close.reason.toStdString().c_str(), close.clean ? "YES" : "NO");
            socketEnded();
        }});
    mSocket->open(request);
}

void HLPeriscopeDestination::stopSSE() {
    mSSEArmed = false;
    ++mSocketGeneration;
    if (!mSocket) return;
    mSocket->close();
    // The client is let go once the handler that may be running has returned.
    DispatchQueue::main().async([gone = std::shared_ptr<net::WebSocketClient>(std::move(mSocket))] {});
}

void HLPeriscopeDestination::socketEnded() {
    stopSSE();
    viewController()->setupButtonUI();
}

// ---- Messages ----

void HLPeriscopeDestination::handleSocketText(const QString& text) {
    const std::string bytes = text.toStdString();
    const Value message = parseBoundedJson(bytes, kSocketMessageLimits, "A Periscope chat message");
    if (message.is_discarded() || !message.is_object()) {
        HalvoLog("The websocket received bad JSON: %zu bytes", bytes.size());
        return;
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        HalvoLog("The websocket received a message with no type");
        return;
    }
    const std::string kind = type->get<std::string>();
    if (kind == "heart") {
        ++mHearts;
        heartDisplay({kHeart}, periscope::messageColor(message));
    } else if (kind == "viewer_count") {
        if (const auto count = periscope::viewerCount(message); count && mHooks.setViewsButtonValue)
            mHooks.setViewsButtonValue(Value(*count));
    } else if (kind == "join") {
        const auto note = periscope::joinNote(message);
        HalvoLog("%s Joined", note ? periscope::senderName(message).c_str() : "someone unnamed");
        if (note) viewController()->showJoinMessage(*note, periscope::messageColor(message));
    } else if (kind == "chat") {
        chatMessage(message);
    } else if (kind == "super_heart") {
        const image::Color colour = periscope::messageColor(message);
        viewController()->showJoinMessage(periscope::superHeartNote(message), colour);
        ++mHearts;
        heartDisplay(kSuperHearts, colour);
    } else if (kind == "error") {
        HalvoLog("The websocket received an error message");
    }
}

void HLPeriscopeDestination::chatMessage(const Value& message) {
    const auto record = periscope::chatRecord(message);
    if (!record) return HalvoLog("Periscope chat: a message without an id was dropped");
    // A known id replaces its record in place; a new one joins the end.
    if (!mComments.replaceComment(*record)) mComments.addComments({*record});
    const std::string sender = comments::authorID(*record);
    const std::string address = periscope::avatarAddress(message);
    if (address.empty() || sender.empty() || avatars().contains(sender) || avatars().failed(sender)) return;
    std::weak_ptr<bool> alive = mAlive;
    avatars().fetch(sender, QUrl(QString::fromStdString(address)), [this, alive](const QImage& image) {
        if (alive.expired()) return;
        if (image.isNull()) return HalvoLog("Periscope chat: Didn't get an avatar");
        mComments.avatarsChanged();  // the rows and the bubble take the picture
    });
}

std::string HLPeriscopeDestination::reactionSummaryString() {
    const std::string summary = periscope::reactionSummary(mHearts);
    viewController()->setReactionString(summary.empty() ? std::nullopt : std::optional(summary));
    return summary;
}

void HLPeriscopeDestination::heartDisplay(const std::vector<const char*>& emoji, image::Color colour) {
    const std::string summary = reactionSummaryString();
    if (CommentWindow* window = CommentWindow::shared())
        window->updateReactions(summary.empty() ? std::nullopt : std::optional(summary));
    if (mHooks.makeReactionAnimation)
        for (const char* one : emoji) mHooks.makeReactionAnimation(one, colour);
    if (mHooks.setViewsButtonValue) mHooks.setViewsButtonValue(Value());
}

// ---- Posting and clearing ----

void HLPeriscopeDestination::postComment(const std::string& text) {
    if (!mSocket || !mSocket->isOpen()) return;
    if (!mSocket->sendText(QString::fromStdString(periscope::chatPost(text)))) return;
    mComments.addComments({Value{{comments::kID, freshID()},
                                 {comments::kFrom, {{"id", mUserID.value_or("")}, {"name", mUserName.value_or("")}}},
                                 {comments::kMessage, text}}});
}

void HLPeriscopeDestination::clearComments() {
    // The heart count goes on: it starts again only when a socket opens.
    mComments.clear();
    HVDestination::clearComments();
}

}  // namespace hv
