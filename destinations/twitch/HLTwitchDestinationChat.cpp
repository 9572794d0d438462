// The Twitch destination's chat: one WebSocket to the chat server while a
// broadcast runs, its lines, the records of its messages (kept in arrival
// order until their emote pictures arrived or failed) and the user's posts.
#include <map>

#include <QNetworkRequest>
#include <QUuid>

#include "destinations/comments/CommentRecords.h"
#include "destinations/twitch/HLTwitchDestination.h"
#include "destinations/twitch/TwitchConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {

constexpr double kEmoteHeight = 24;

std::string freshID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

std::string emoteKey(const QString& id) { return "twitch-emote:" + id.toStdString(); }

QUrl emoteURL(const QString& id, const UserDefaults& defaults) {
    const auto host = hostSetting(twitch::HOST_TWITCH_STATIC, defaults);
    if (!host) return {};
    const QString path = "/emoticons/v2/" + QString::fromLatin1(QUrl::toPercentEncoding(id)) + "/default/dark/2.0";
    return QUrl(QString::fromStdString(httpsURL(*host, path.toStdString())), QUrl::StrictMode);
}

}  // namespace

void HLTwitchDestination::startSSE() {
    if (mChat || mReconnectPending) return;
    if (!mHooks.running || !mHooks.running() || !mAccessToken) return;
    const auto host = hostSetting(twitch::HOST_TWITCH_CHAT, defaults());
    if (!host) return;
    mChatWanted = true;
    mChatWelcomed = false;
    mChat = std::make_unique<net::WebSocketClient>(net::WebSocketClient::Handlers{
        [this] { chatOpened(); }, [this](const QString& frame) { chatText(frame); },
        [this](const net::WebSocketFailure& failure) {
            chatEnded("failed (status " + std::to_string(failure.httpStatus) + ")");
        },
        [this](const net::WebSocketClose& close) {
            chatEnded("closed with " + std::to_string(close.code) + " " + close.reason.toStdString() +
                      (close.clean ? " (clean)" : ""));
        }});
    mChat->open(QNetworkRequest(QUrl(QString::fromStdString(wssURL(*host, "/")))));
}

void HLTwitchDestination::stopSSE() {
    mChatWanted = false;
    mReconnectPending = false;
    ++mChatGeneration;
    mChatWelcomed = false;
    if (mChat) mChat->close();
    mChat.reset();
}

void HLTwitchDestination::chatOpened() {
    mSpacing.opened();
    // The capabilities first, so that every message of the channel comes with its tags.
    for (const QString& cap : twitch::capabilityLines()) send(cap);
    send(twitch::passLine(mAccessToken.value_or("")));
    send(twitch::nickLine(QString::fromStdString(mUserID.value_or(""))));
    viewController()->setupButtonUI();
}

void HLTwitchDestination::send(const QString& line) {
    if (mChat) mChat->sendText(twitch::endedLine(line));
}

void HLTwitchDestination::chatEnded(const std::string& why) {
    HalvoLog("Twitch chat %s", why.c_str());
    // The client is let go once its handler has returned.
    DispatchQueue::main().async([chat = std::shared_ptr<net::WebSocketClient>(std::move(mChat))] {});
    mChatWelcomed = false;
    viewController()->setupButtonUI();
    if (!mChatWanted) return;
    const int waitMs = mSpacing.ended();
    mReconnectPending = true;
    const int generation = mChatGeneration;
    std::weak_ptr<bool> alive = mAlive;
    DispatchQueue::main().asyncAfter(waitMs * mReconnectionScale / 1000.0, [this, alive, generation] {
        if (alive.expired() || generation != mChatGeneration) return;
        mReconnectPending = false;
        startSSE();
    });
}

void HLTwitchDestination::chatText(const QString& frame) {
    for (const QString& line : twitch::linesOfFrame(frame)) chatLine(line);
}

void HLTwitchDestination::chatLine(const QString& line) {
    switch (twitch::classifyLine(line)) {
    case twitch::ChatLine::Ping:
        send(twitch::pongLine());
        return;
    case twitch::ChatLine::Reconnect:
        HalvoLog("Twitch chat: the server asks for a new connection");
        return;
    case twitch::ChatLine::LoginFailed:
        if (mTriedRefresh) {
            HalvoLog("IRC login failed");
            return;
        }
        mTriedRefresh = true;
        refreshToken([this] {
            send(twitch::passLine(mAccessToken.value_or("")));
            send(twitch::nickLine(QString::fromStdString(mUserID.value_or(""))));
        });
        return;
    case twitch::ChatLine::Welcome:
        mChatWelcomed = true;
        viewController()->setupButtonUI();
        send(twitch::joinLine(QString::fromStdString(mChannelName)));
        return;
    case twitch::ChatLine::Other:
        if (const auto message = twitch::readChatMessage(line)) chatMessage(*message);
        return;
    }
}

void HLTwitchDestination::chatMessage(const twitch::ChatMessage& message) {
    for (const QString& skipped : message.skippedEmotes)
        HalvoLog("Twitch chat: emote range %s skipped", skipped.toStdString().c_str());
    auto pending = std::make_shared<Pending>();
    pending->record = {{comments::kID, freshID()},
                       {comments::kNotRound, true},
                       {comments::kFrom, {{"id", message.login.toStdString()},
                                          {"name", message.displayName.toStdString()}}},
                       {comments::kMessage, message.text.trimmed().toStdString()}};
    pending->picturesLeft = int(message.emotes.size());
    mPending.push_back(pending);

    // The text with each emote's characters replaced by its picture, from the
    // last place to the first so that earlier places stay where they are.
    auto text = std::make_shared<AttributedText>(utf16FromUtf8(message.text.toStdString()), TextAttributes{});
    auto places = std::make_shared<std::vector<twitch::EmotePlace>>(message.emotes);
    auto pictures = std::make_shared<std::vector<QImage>>(message.emotes.size());
    auto finish = [this, pending, text, places, pictures] {
        AttributedText result;
        std::map<const TextAttachment*, std::string> keys;
        const std::u16string_view whole(text->string());
        std::size_t at = 0;
        for (std::size_t i = 0; i < places->size(); ++i) {
            const auto& place = (*places)[i];
            result.append(whole.substr(at, size_t(place.start) - at), TextAttributes{});
            const QImage& picture = (*pictures)[i];
            if (picture.isNull()) {
                result.append(whole.substr(size_t(place.start), size_t(place.length)), TextAttributes{});
            } else {
                auto attachment = std::make_shared<TextAttachment>();
                attachment->image = picture;
                attachment->bounds = {picture.width() * kEmoteHeight / picture.height(), kEmoteHeight};
                keys[attachment.get()] = emoteKey(place.id);
                result.append(std::u16string(1, kAttachmentCharacter), TextAttributes{});
                result.setAttachment(result.length() - 1, attachment);
            }
            at = size_t(place.start + place.length);
        }
        result.append(whole.substr(at), TextAttributes{});
        pending->record[comments::kAttrMessage] = comments::attributedTextJSON(
            result, [&keys](const TextAttachmentRef& ref) { return ref ? keys[ref.get()] : std::string(); });
        pending->ready = true;
        flushReadyComments();
    };
    if (places->empty()) return finish();
    for (std::size_t i = 0; i < places->size(); ++i) {
        const QString id = (*places)[i].id;
        std::weak_ptr<bool> alive = mAlive;
        avatars().fetch(emoteKey(id), emoteURL(id, defaults()), [alive, pending, pictures, i, finish](const QImage& image) {
            if (alive.expired()) return;
            (*pictures)[i] = image;
            if (--pending->picturesLeft == 0) finish();
        });
    }
}

void HLTwitchDestination::flushReadyComments() {
    std::vector<Value> ready;
    while (!mPending.empty() && mPending.front()->ready) {
        ready.push_back(mPending.front()->record);
        mPending.pop_front();
    }
    if (!ready.empty()) mComments.addComments(ready);
    // The senders' pictures, for the rows and the bubble.
    for (const Value& record : ready) {
        const std::string login = comments::authorID(record);
        if (login.empty() || avatars().contains(login) || avatars().failed(login)) continue;
        avatarForUser(login, [this, alive = std::weak_ptr<bool>(mAlive)](const QImage& image) {
            if (!alive.expired() && !image.isNull()) mComments.avatarsChanged();
        });
    }
}

Value HLTwitchDestination::ownRecord(const std::string& text) {
    return {{comments::kID, freshID()},
            {comments::kNotRound, true},
            {comments::kFrom, {{"id", mUserID.value_or("")}, {"name", mUserName.value_or("")}}},
            {comments::kMessage, text}};
}

void HLTwitchDestination::postComment(const std::string& text) {
    if (!mChat || !mChat->isOpen()) return;
    const auto line = twitch::postLine(QString::fromStdString(mChannelName), QString::fromStdString(text));
    if (!line) {
        HalvoLog("Twitch chat: a post holding a line end was refused");
        return;
    }
    send(*line);
    // After the messages still waiting for their pictures.
    mPending.push_back(std::make_shared<Pending>(Pending{ownRecord(text), 0, true}));
    flushReadyComments();
}

void HLTwitchDestination::clearComments() {
    mPending.clear();
    mComments.clear();
    HVDestination::clearComments();
}

void HLTwitchDestination::avatarForUser(const std::string& login, std::function<void(const QImage&)> done) {
    if (!mAccessToken) {
        if (done) done(QImage());
        return;
    }
    helix("GET", std::string(twitch::kUsersPath) + "?login=" + QUrl::toPercentEncoding(QString::fromStdString(login)).toStdString(),
          {}, [this, login, done](const Answer& answer) {
              const auto user = twitch::readUser(answer.json);
              if (!user || user->profileImageURL.empty()) {
                  HalvoLog("Twitch: no profile picture for a chat user");
                  if (done) done(QImage());
                  return;
              }
              avatars().fetch(login, QUrl(QString::fromStdString(user->profileImageURL)), done);
          });
}

}  // namespace hv
