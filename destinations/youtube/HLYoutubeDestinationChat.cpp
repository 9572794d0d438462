// The YouTube destination's live chat: polls at the service's rhythm, each
// poll asking for the page after the last one; messages merged by id into the
// comment store, those written since the previous poll shown one by one
// across the polling interval; paid messages announced once; avatars fetched once per
// author; the user's own messages posted; the viewer count.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include "destinations/comments/CommentRecords.h"
#include "destinations/youtube/HLYoutubeDestination.h"
#include "engine/destination/CommentWindow.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/mainthread/MainThread.h"

namespace hv {

using youtube::YouTubeCall;
using youtube::YouTubeReply;

double HLYoutubeDestination::now() const {
    if (mNow) return mNow();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void HLYoutubeDestination::setLastCommentCheck() { mLastCommentCheck = now(); }

void HLYoutubeDestination::checkStreamHealth() {
    static std::atomic<double> lastHealthCheck{0};
    const double checkTime = now();
    double last = lastHealthCheck.load();
    do {
        if (checkTime - last < 60.0) return;
    } while (!lastHealthCheck.compare_exchange_weak(last, checkTime));
    const std::optional<std::string> stream = lastStreamID();
    if (!stream || stream->empty()) return;
    mYouTube.service().execute(
        {"GET", "/liveStreams", {{"part", "id,status"}, {"id", *stream}}}, [](const YouTubeReply& reply) {
            if (reply.error) {
                HalvoLog("checkStreamHealth error %s\n%s", reply.error->message.c_str(), reply.error->reason.c_str());
                return;
            }
            const Value item = reply.firstItem();
            if (!item.is_object()) return;
            const Value health = item.value("status", Value::object()).value("healthStatus", Value::object());
            if (!health.is_object()) return;
            HalvoLog("healthStatus: %s", health.value("status", "").c_str());
            const Value issues = health.value("configurationIssues", Value::array());
            if (!issues.is_array()) return;
            for (const Value& issue : issues)
                if (issue.is_object())
                    HalvoLog("healthStatus ISSUE: %s (%s)", issue.value("reason", "").c_str(),
                             issue.value("description", "").c_str());
        });
    if (!mBroadcastID) return;
    mYouTube.service().execute({"GET", "/liveBroadcasts", {{"part", "id,status"}, {"id", *mBroadcastID}}},
                               [](const YouTubeReply& reply) {
                                   const Value item = reply.firstItem();
                                   const Value status =
                                       item.is_object() ? item.value("status", Value::object()) : Value::object();
                                   HalvoLog("lifeCycleStatus : %s",
                                            status.is_object() ? status.value("lifeCycleStatus", "").c_str() : "");
                               });
}

float HLYoutubeDestination::checkCommentsIntervalSeconds() {
    const double interval = mCheckInterval;
    return interval > 9.0 ? float(interval + 0.25) : 9.25f;
}

void HLYoutubeDestination::checkCommentsInterval() {
    checkViews();
    checkComments(false);
}

int HLYoutubeDestination::commentCount() { return mStore ? int(mStore->count()) : 0; }

void HLYoutubeDestination::clearComments() {
    HVDestination::clearComments();
    mAuthors.clear();
    ++*mTrickleRound;
    {
        std::lock_guard lock(mLock);
        mTrickling.clear();
    }
    if (mStore) mStore->clear();
}

void HLYoutubeDestination::checkComments(bool) {
    const std::optional<std::string> chat = liveChatID();
    if (!chat || chat->empty() || !mStore) return;
    checkStreamHealth();
    if (isPreviewing() || (viewController() && (viewController()->usingStreamKey() || viewController()->recordOnly())))
        return;
    const double checkTime = now();
    if (checkTime < mLastCommentCheck + mCheckInterval) {
        HalvoLog("not time yet");
        return;
    }
    YouTubeCall call{"GET",
                     "/liveChat/messages",
                     {{"liveChatId", *chat},
                      {"part", "snippet,authorDetails"},
                      {"maxResults", "2000"},
                      {"profileImageSize", "200"}}};
    {
        std::lock_guard lock(mLock);
        if (!mNextPageToken.empty()) call.query.emplace_back("pageToken", mNextPageToken);
    }
    mYouTube.service().execute(call, [this, chat = *chat, checkTime](const YouTubeReply& reply) {
        if (reply.json.is_object() && reply.json.value("pollingIntervalMillis", Value()).is_number())
            mCheckInterval = reply.json["pollingIntervalMillis"].get<double>() / 1000.0;
        if (reply.error) {
            HalvoLog("get comment error %s\n%s", reply.error->message.c_str(), reply.error->reason.c_str());
            if (reply.error->reason == "liveChatEnded") HalvoLog("the live chat has ended");
            return;
        }
        if (liveChatID() != chat) return;  // an answer about a chat that is no longer this broadcast's
        {
            std::lock_guard lock(mLock);
            const Value& next = reply.json.value("nextPageToken", Value());
            if (next.is_string()) mNextPageToken = next.get<std::string>();
        }
        if (!reply.json.contains("items")) return;
        mergeChat(reply.json["items"], true);
        mLastCommentCheck = checkTime;
    });
}

void HLYoutubeDestination::mergeChat(const Value& items, bool live) {
    if (!items.is_array() || !mStore) return;
    std::vector<youtube::ChatMessage> messages;
    std::vector<Value> listed, held;
    std::set<std::string> heldIDs;
    {
        std::lock_guard lock(mLock);
        for (const Value& item : items) {
            youtube::ChatMessage message = youtube::chatMessage(item, mAuthors);
            if (message.record.is_null()) continue;
            const std::string id = comments::commentID(message.record);
            if (mTrickling.count(id)) continue;  // held back already; shown in its turn
            if (live && message.published > mLastCommentCheck && !mStore->comment(id)) {
                mTrickling.insert(id);
                heldIDs.insert(id);
                held.push_back(message.record);
            } else {
                listed.push_back(message.record);
            }
            messages.push_back(std::move(message));
        }
    }
    const std::vector<std::string> added = mStore->addComments(listed);
    for (const youtube::ChatMessage& message : messages) {
        const std::string id = comments::commentID(message.record);
        const bool isNew = heldIDs.count(id) || std::find(added.begin(), added.end(), id) != added.end();
        if (live && isNew && message.paid != youtube::Paid::None) announcePaid(message);
        const std::string author = comments::authorID(message.record);
        if (message.avatarURL.empty()) continue;
        const QUrl url(QString::fromStdString(message.avatarURL));
        mainthread::runOrPost([this, author, url] {
            if (avatars().contains(author) || avatars().failed(author)) return;
            avatars().fetch(author, url, [this](const QImage&) {
                if (mStore) mStore->avatarsChanged();
            });
        });
    }
    if (!held.empty()) trickle(std::move(held));
}

void HLYoutubeDestination::trickle(std::vector<Value> records) {
    const double step = youtube::trickleStep(checkCommentsIntervalSeconds(), records.size());
    // Blocks of an earlier broadcast, or of a destination gone, show nothing.
    const std::weak_ptr<std::atomic<int>> rounds = mTrickleRound;
    const int round = *mTrickleRound;
    auto show = [this, rounds, round](const std::vector<Value>& batch) {
        const auto current = rounds.lock();
        if (!current || *current != round) return;
        {
            std::lock_guard lock(mLock);
            for (const Value& record : batch) mTrickling.erase(comments::commentID(record));
        }
        if (mHooks.running && !mHooks.running()) return;
        mStore->addComments(batch);
    };
    if (step <= 0) {
        DispatchQueue::main().async([show, records = std::move(records)] { show(records); });
        return;
    }
    for (std::size_t i = 0; i < records.size(); ++i)
        DispatchQueue::main().asyncAfter(double(i) * step, [show, record = records[i]] { show({record}); });
}

void HLYoutubeDestination::announcePaid(const youtube::ChatMessage& message) {
    const std::string name = comments::authorName(message.record);
    const std::optional<image::Color> colour = comments::colorFromJSON(message.record.value(comments::kColor, Value()));
    HalvoLog(message.paid == youtube::Paid::SuperSticker ? "Super sticker tier %d: %s" : "Super chat tier %d: %s",
             message.tier, message.record.value(comments::kMessage, "").c_str());
    if (mHooks.showNotification)
        mHooks.showNotification("You got a Super Chat from " + name + "!", message.displayText);
    mainthread::runOrPost([vc = viewController(), name, colour] {
        if (vc) vc->showJoinMessage("You got a Super Chat from " + name, colour.value_or(image::Color{0, 0, 0, 0}));
    });
}

void HLYoutubeDestination::postComment(const std::string& text) {
    const std::optional<std::string> chat = liveChatID();
    if (!chat || chat->empty()) return;
    YouTubeCall call{
        "POST", "/liveChat/messages", {{"part", "snippet,authorDetails"}}, youtube::chatInsertBody(*chat, text)};
    mYouTube.service().execute(call, [this](const YouTubeReply& reply) {
        if (reply.error) {
            HalvoLog("post comment error %s\n%s", reply.error->message.c_str(), reply.error->reason.c_str());
            return;
        }
        mergeChat(Value::array({reply.json}), false);
    });
}

void HLYoutubeDestination::checkViews() {
    if (!mBroadcastID) return;
    YouTubeCall call{"GET", "/videos", {{"part", "id,statistics,liveStreamingDetails"}, {"id", *mBroadcastID}}};
    mYouTube.service().execute(call, [this](const YouTubeReply& reply) {
        if (reply.error) {
            HalvoLog("check views error %s\n%s", reply.error->message.c_str(), reply.error->reason.c_str());
            return;
        }
        const Value video = reply.firstItem();
        if (!video.is_object()) return;
        // Counts come as text.
        const Value viewers = video.value("liveStreamingDetails", Value::object()).value("concurrentViewers", Value());
        Value count = nullptr;
        if (viewers.is_string() || viewers.is_number()) count = youtube::countOf(viewers);
        if (mHooks.setViewsButtonValue) mHooks.setViewsButtonValue(count);
        // The likes float up as thumbs (ten a poll at most) and make the reaction
        // summary; dislike counts are no longer given out.
        const Value statistics = video.value("statistics", Value::object());
        const std::int64_t likes = youtube::countOf(statistics.is_object() ? statistics.value("likeCount", Value()) : Value());
        const int rise = youtube::likeAnimations(mLikes.exchange(likes), likes);
        if (mHooks.makeReactionAnimation)
            for (int i = 0; i < rise; ++i) mHooks.makeReactionAnimation("👍");
        const std::string summary = youtube::reactionSummary(likes);
        const std::optional<std::string> reactions = summary.empty() ? std::nullopt : std::optional(summary);
        mainthread::runOrPost([vc = viewController(), reactions] {
            if (vc) vc->setReactionString(reactions);
            if (CommentWindow* window = CommentWindow::shared()) window->updateReactions(reactions);
        });
    });
}

}  // namespace hv
