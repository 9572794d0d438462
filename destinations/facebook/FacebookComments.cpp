#include "destinations/facebook/FacebookComments.h"

#include <algorithm>
#include <chrono>

#include <QUrl>

#include "destinations/comments/CommentRecords.h"
#include "destinations/comments/CommentRows.h"
#include "destinations/comments/PlaceholderImages.h"
#include "engine/destination/ImageFetcher.h"
#include "platform/net/SseClient.h"
#include "engine/destination/CommentWindow.h"
#include "engine/destination/DestinationViewController.h"
#include "foundation/HalvoLogger.h"

namespace hv::facebook {
namespace {

constexpr const char* kCommentFields = "can_like,user_likes,created_time,message,from";
constexpr const char* kStreamCommentFields = "can_like,created_time,message,from,id";
constexpr auto kStreamStartDelay = std::chrono::seconds(10);

bool numericID(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           id.find_first_not_of('0') != std::string::npos;
}

double createdTime(const Value& record) {
    const Value time = record.value(comments::kCreatedTime, Value());
    if (!time.is_string()) return 0;
    return parseGraphDate(time.get<std::string>()).value_or(0);
}

}  // namespace

FacebookComments::FacebookComments(DestinationViewController* controller, FacebookGraph& graph,
                                   UserDefaults& defaults, Source source)
    : mController(controller), mGraph(graph), mDefaults(defaults), mSource(std::move(source)) {}

FacebookComments::~FacebookComments() {
    mGate->close();
    *mAlive = false;
    if (mProcessingTimer) mProcessingTimer->cancel();
}

std::string FacebookComments::segment(const std::string& id) {
    return "/" + QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
}

std::optional<Value> FacebookComments::fetch(const std::string& path, const QueryFields& query,
                                             const std::string& token) {
    const auto url = graphURL(mDefaults, path, query);
    if (!url) return std::nullopt;
    const PagedRead read = mGraph.getDataFromFacebook(*url, token, true);
    return read.items;
}

// ---- Polls ----

void FacebookComments::checkComments(bool reactions) {
    if (FacebookGraph::onMainThread()) {
        DispatchQueue::global().async([this, gate = mGate, reactions] {
            if (WorkGate::Pass pass = WorkGate::enter(gate)) checkComments(reactions);
        });
        return;
    }
    const auto& pollToken = mSource.pollToken ? mSource.pollToken : mSource.token;
    const std::optional<std::string> token = pollToken ? pollToken() : std::nullopt;
    if (!token || !mSource.mayPoll || !mSource.mayPoll()) return;
    const std::string video = mSource.videoID ? mSource.videoID() : "";
    const bool simulated = hookSays(mHooks.simulationMode);
    std::optional<Value> items;
    double pollTime = 0;
    if (hookSays(mHooks.simulationCommentsMode)) {
        std::lock_guard<std::mutex> hold(mSimulationLock);
        items = mSimulation.testComments(mSource.now());
    } else {
        if (!numericID(video)) return;
        pollTime = mSource.now();
        const auto started = std::chrono::steady_clock::now();
        items = fetch(segment(video) + "/comments", {{"fields", kCommentFields}}, *token);
        HalvoLog("comment check took %f seconds",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!items) return;
    }
    // The reaction stream may have opened while this poll waited its turn:
    // what it delivers is not asked for again.
    if ((reactions && pollsReactions()) || simulated) {
        std::optional<Value> records;
        if (simulated) {
            std::lock_guard<std::mutex> hold(mSimulationLock);
            records = mSimulation.testReactions(hookSays(mHooks.someTimeElapsed));
        } else {
            records = fetch(segment(video) + "/reactions", {}, *token);
        }
        if (!records) return;
        updateReactions(*records, Polled::Yes);
    }
    processComments(*items, pollTime);
}

void FacebookComments::checkCommentsInterval() {
    checkComments(pollsReactions());
    checkViews();
}

void FacebookComments::checkViews() {
    if (FacebookGraph::onMainThread()) {
        DispatchQueue::global().async([this, gate = mGate] {
            if (WorkGate::Pass pass = WorkGate::enter(gate)) checkViews();
        });
        return;
    }
    const std::optional<std::string> token = mSource.token ? mSource.token() : std::nullopt;
    if (!token) return;
    if (hookSays(mHooks.simulationMode)) {
        long long views = 0;
        {
            std::lock_guard<std::mutex> hold(mSimulationLock);
            views = mSimulation.testViews(hookSays(mHooks.someTimeElapsed));
        }
        if (mHooks.setViewsButtonValue) mHooks.setViewsButtonValue(Value(views));
        return;
    }
    const std::string video = mSource.videoID ? mSource.videoID() : "";
    if (!numericID(video)) return;
    const auto url = graphURL(mDefaults, segment(video), {{"fields", "live_views"}});
    if (!url) return;
    const GraphReply reply = mGraph.sendSynchronousRequest({"GET", *url, *token});
    const Value views = reply.json.is_object() ? reply.json.value("live_views", Value()) : Value();
    if (!views.is_number() || !mHooks.setViewsButtonValue) return;
    mHooks.setViewsButtonValue(Value(static_cast<long long>(views.get<double>())));
}

// ---- The merge and the display tick ----

void FacebookComments::processComments(const Value& items, double pollTime) {
    if (!items.is_array()) return;
    std::vector<std::string> fetchNow;
    bool release = false;
    const bool simulatedPictures = hookSays(mHooks.simulationCommentsMode);
    {
        std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
        for (const Value& item : items) {
            if (!item.is_object()) continue;
            const std::string id = comments::commentID(item);
            if (id.empty() || item.value(comments::kType, "") == std::string(comments::kNoReaction)) continue;
            const bool hasFrom = item.contains(comments::kFrom);
            if (!hasFrom && mComments.contains(id) && mComments[id].contains(comments::kFrom)) continue;
            // The polls do not say whether the user likes a comment: a like
            // made here stays until a record that says so comes.
            Value merged = item;
            if (!item.contains(comments::kUserLikes) && mComments.contains(id) &&
                mComments[id].contains(comments::kUserLikes))
                merged[comments::kUserLikes] = mComments[id][comments::kUserLikes];
            mComments[id] = merged;
            if (createdTime(item) > mLastCommentCheck) {
                if (std::find(mNewComments.begin(), mNewComments.end(), id) == mNewComments.end())
                    mNewComments.push_back(id);
            } else if (std::find(mListComments.begin(), mListComments.end(), id) == mListComments.end()) {
                mListComments.push_back(id);
            }
            const std::string author = comments::authorID(item);
            if (!hasFrom || author.empty() || !mSource.avatars || mSource.avatars().contains(author)) continue;
            if (simulatedPictures && author.ends_with("jpg")) {
                // A sample person: the built-in picture of that name.
                const QImage picture = comments::builtInPicture(author);
                mSource.avatars().insert(author, picture.isNull() ? comments::placeholderAvatar(
                                                                        comments::kBubblePlaceholderImage)
                                                                  : picture);
            } else if (!mSource.avatars().failed(author) && !mPendingAvatars.count(author)) {
                mPendingAvatars.insert(author);
                fetchNow.push_back(author);
            }
        }
        if (pollTime != 0) mLastCommentCheck = pollTime;
        release = mPendingAvatars.empty();
        if (release) mNewCommentsAreHere = true;
    }
    if (!fetchNow.empty()) fetchAvatars(fetchNow);
}

void FacebookComments::fetchAvatars(const std::vector<std::string>& authors) {
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(mAlive), authors] {
        if (alive.expired()) return;
        for (const std::string& author : authors) {
            const auto url = graphURL(mDefaults, segment(author) + "/picture", {{"height", "300"}, {"width", "300"}});
            if (!url) {
                avatarDone(author);
                continue;
            }
            mSource.avatars().fetch(author, *url, [this, alive, author](const QImage& image) {
                if (alive.expired()) return;
                if (!image.isNull()) {
                    HalvoLog("got image for %s", author.c_str());
                } else {
                    const std::string why = mSource.avatars().failure(author);
                    if (why.find("picture") != std::string::npos)
                        HalvoLog("image alloc failed for %s", author.c_str());
                    else
                        HalvoLog("Didn't get image for %s (%s)", author.c_str(), why.c_str());
                }
                avatarDone(author);
            });
        }
    });
}

void FacebookComments::avatarDone(const std::string& author) {
    std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
    mPendingAvatars.erase(author);
    if (mPendingAvatars.empty()) mNewCommentsAreHere = true;
}

void FacebookComments::updateComments() {
    if (!mSource.mayPoll || !mSource.mayPoll()) return;
    std::vector<std::string> shown;
    {
        std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
        if (!mNewCommentsAreHere) return;
        mNewCommentsAreHere = false;
        for (const std::string& id : mNewComments) {
            if (std::find(mListComments.begin(), mListComments.end(), id) != mListComments.end()) {
                HalvoLog("Already have %s", id.c_str());
                continue;
            }
            mListComments.push_back(id);
            shown.push_back(id);
            if (mController && mController->recordEnabled()) mController->addCommentToSRT(mComments[id]);
        }
        mNewComments.clear();
    }
    pushStore();
    if (!shown.empty()) setComment(shown.back());
}

void FacebookComments::pushStore() {
    Value snapshot;
    std::vector<std::string> order;
    {
        std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
        snapshot = mComments;
        order = mListComments;
    }
    if (CommentWindow* window = CommentWindow::shared()) window->setComments(snapshot, order);
}

void FacebookComments::setComment(const std::string& commentID) {
    if (!mController) return;
    Value record;
    std::size_t count = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
        count = mListComments.size();
        if (!mComments.contains(commentID)) return;
        record = mComments[commentID];
    }
    mController->setComment(comments::bubbleLabel(count));
    std::string name = comments::authorName(record);
    if (name.empty() && record.contains(comments::kFrom)) name = record.value(comments::kName, "");
    std::string text = comments::messageText(record);
    if (text.empty()) text = comments::facebookEmoji(record.value(comments::kType, ""));
    name = comments::shownText(name);
    text = comments::shownText(text);
    if (name.empty() && text.empty()) return;
    mController->setCommentTheText(name.empty() ? text : name + "\n" + text);
    std::string author = comments::authorID(record);
    if (author.empty()) author = commentID;
    const QImage avatar = mSource.avatars ? mSource.avatars().image(author) : QImage();
    mController->setCommentTheImage(avatar.isNull() ? comments::placeholderAvatar(comments::kBubblePlaceholderImage)
                                                    : avatar);
    mController->commitComment();
}

void FacebookComments::startSSE() {
    if (!mProcessingTimer) {
        mProcessingTimer = std::make_unique<DispatchTimer>(
            DispatchQueue::main(), std::chrono::seconds(1), std::chrono::milliseconds(100),
            [this, alive = std::weak_ptr<bool>(mAlive)] {
                if (!alive.expired()) updateComments();
            });
        mProcessingTimer->start();
    }
    if (mSSEStartTimer) return;
    mSSEStartTimer = ++mSSEStartCount;
    DispatchQueue::main().asyncAfter(kStreamStartDelay, [this, alive = std::weak_ptr<bool>(mAlive),
                                                         start = mSSEStartTimer] {
        if (alive.expired() || mSSEStartTimer != start) return;
        mSSEStartTimer = 0;
        startStreams();
    });
}

void FacebookComments::stopSSE() {
    if (mProcessingTimer) {
        mProcessingTimer->cancel();
        mProcessingTimer.reset();
    }
    mSSEStartTimer = 0;
    closeStreams();
}

void FacebookComments::closeStreams() {
    if (mCommentSSE) {
        HalvoLog("stopping comments sse");
        mCommentSSE.reset();
    }
    if (mReactionSSE) {
        HalvoLog("stopping reactions sse");
        mReactionSSE.reset();
    }
    mReactionStreamOpen = false;
}

// ---- The event streams ----

void FacebookComments::startStreams() {
    const std::optional<std::string> token = mSource.token ? mSource.token() : std::nullopt;
    if (mCommentSSE || !token || !mSource.mayPoll || !mSource.mayPoll() || !mSource.network ||
        (mSource.mayOpenStreams && !mSource.mayOpenStreams()))
        return;
    mSSEStartTime = mSource.now();
    checkComments(true);
    const std::string video = mSource.videoID ? mSource.videoID() : "";
    if (hookSays(mHooks.simulationCommentsMode) || !numericID(video)) return;
    const auto comments = streamingURL(mDefaults, segment(video) + "/live_comments",
                                       {{"comment_rate", "one_hundred_per_second"}, {"fields", kStreamCommentFields}});
    const auto reactions = streamingURL(mDefaults, segment(video) + "/live_reactions");
    if (!comments || !reactions) return;
    HalvoLog("starting sse");
    QNetworkRequest request;
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(*token));

    net::SseClient::Handlers onComments;
    onComments.opened = [this] {
        HalvoLog("live_comments READYSTATE: %d", int(net::SseClient::Open));
        mCommentSSEWorked = true;
    };
    onComments.event = [this](const net::SseEvent& event) { commentStreamEvent(event.data); };
    onComments.error = [this](const std::string& why) { commentStreamFailed(why); };
    mCommentSSE = std::make_unique<net::SseClient>(mSource.network(), std::move(onComments));

    net::SseClient::Handlers onReactions;
    onReactions.opened = [this] {
        HalvoLog("live_reactions READYSTATE: %d", int(net::SseClient::Open));
        mReactionSSEWorked = true;
        mReactionStreamOpen = true;
    };
    onReactions.event = [this](const net::SseEvent& event) { reactionStreamEvent(event.data); };
    onReactions.error = [this](const std::string& why) {
        HalvoLog("live_reactions ERROR: %s", why.c_str());
        mReactionStreamOpen = false;  // polled again
    };
    mReactionSSE = std::make_unique<net::SseClient>(mSource.network(), std::move(onReactions));

    mCommentSSE->open(*comments, request);
    mReactionSSE->open(*reactions, request);
    HalvoLog("live_comments READYSTATE: %d", int(mCommentSSE->readyState()));
    HalvoLog("live_reactions READYSTATE: %d", int(mReactionSSE->readyState()));
}

void FacebookComments::commentStreamFailed(const std::string& why) {
    HalvoLog("live_comments ERROR: %s", why.c_str());
    if (!mCommentSSEWorked) return;  // refused before it opened: the polls go on
    // Not from inside the client's own handler: it is torn down here.
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(mAlive)] {
        if (alive.expired()) return;
        HalvoLog("live_comments TRY AGAIN");
        stopSSE();
        startSSE();
    });
}

void FacebookComments::commentStreamEvent(const std::string& data) {
    const Value parsed = Value::parse(data, nullptr, false);
    if (parsed.is_discarded()) {
        HalvoLog("error parsing comments SSE: %zu bytes that are not JSON", data.size());
        return;
    }
    if (!parsed.is_object()) {
        HalvoLog("comments SSE returned something unexpected: %s", parsed.type_name());
        return;
    }
    if (parsed.contains(comments::kMessage)) processComments(Value::array({parsed}), 0);
}

void FacebookComments::reactionStreamEvent(const std::string& data) {
    const Value parsed = Value::parse(data, nullptr, false);
    if (parsed.is_discarded()) {
        HalvoLog("error parsing reaction SSE: %zu bytes that are not JSON", data.size());
        return;
    }
    if (!parsed.is_object() || !parsed.contains("reaction_stream")) {
        HalvoLog("reaction SSE returned something unexpected: %s", parsed.type_name());
        return;
    }
    updateReactionsWithStream(parsed["reaction_stream"]);
}

void FacebookComments::clearComments() {
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(mAlive)] {
        if (alive.expired()) return;
        updateReactions(Value::array());
        mCommentSSEWorked = mReactionSSEWorked = false;
        {
            std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
            mComments = Value::object();
            mListComments.clear();
            mNewComments.clear();
            mNewCommentsAreHere = false;
        }
        pushStore();
        if (CommentWindow* window = CommentWindow::shared()) window->scrollToEnd();
    });
}

int FacebookComments::commentCount() const {
    std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
    return int(mListComments.size());
}

Value FacebookComments::comments() const {
    std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
    return mComments;
}

std::vector<std::string> FacebookComments::order() const {
    std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
    return mListComments;
}

// ---- Reactions ----

void FacebookComments::updateReactions(const Value& records, Polled polled) {
    std::vector<std::pair<std::string, long>> counts;
    Value kept = Value::array();
    if (records.is_array())
        for (const Value& record : records) {
            const std::string type = record.is_object() ? record.value(comments::kType, "") : "";
            if (type.empty() || type == comments::kNoReaction) continue;
            kept.push_back(record);
            auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == type; });
            if (found == counts.end()) counts.push_back({type, 1});
            else ++found->second;
        }
    if (!(polled == Polled::Yes && !pollsReactions())) {
        std::lock_guard<std::mutex> hold(mReactionLock);
        mReactionRecords = std::move(kept);
    }
    showSummary(comments::reactionSummary(counts), polled);
}

Value FacebookComments::reactionRecords() const {
    std::lock_guard<std::mutex> hold(mReactionLock);
    return mReactionRecords;
}

void FacebookComments::updateReactionsWithStream(const Value& items) {
    std::vector<std::pair<std::string, long>> counts;
    if (items.is_array())
        for (const Value& item : items)
            if (item.is_object() && item.value("key", Value()).is_string() && item.value("value", Value()).is_number())
                counts.push_back({item["key"].get<std::string>(), long(item["value"].get<double>())});
    showSummary(comments::reactionSummary(counts));
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(mAlive), counts] {
        if (alive.expired()) return;
        for (const auto& [type, total] : counts) {
            const std::string emoji = comments::facebookEmoji(type);
            long previous = 0;
            {
                std::lock_guard<std::mutex> hold(mReactionLock);
                previous = mLastReactionDict.count(emoji) ? mLastReactionDict[emoji] : 0;
                if (previous < total) mLastReactionDict[emoji] = total;
            }
            for (int i = comments::floatingCount(previous, total); i > 0; --i)
                if (mHooks.makeReactionAnimation) mHooks.makeReactionAnimation(emoji);
        }
    });
}

// A poll asked before the reaction stream opened may answer after the stream's
// totals: once the stream runs, its totals are the fresher ones and a polled
// summary is dropped (checked again on the main queue, where the stream reports).
void FacebookComments::showSummary(const std::string& summary, Polled polled) {
    const auto stale = [this, polled] { return polled == Polled::Yes && !pollsReactions(); };
    if (stale()) return;
    {
        std::lock_guard<std::mutex> hold(mReactionLock);
        mReactionString = summary;
    }
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(mAlive), summary, stale] {
        if (alive.expired() || stale()) return;
        if (mController) mController->setReactionString(summary.empty() ? std::nullopt : std::optional(summary));
        if (CommentWindow* window = CommentWindow::shared())
            window->updateReactions(summary.empty() ? std::nullopt : std::optional(summary));
    });
}

std::string FacebookComments::reactionString() const {
    std::lock_guard<std::mutex> hold(mReactionLock);
    return mReactionString;
}

// ---- Likes and posts ----

void FacebookComments::likeComment(const Value& record, bool like) {
    const std::optional<std::string> token = mSource.token ? mSource.token() : std::nullopt;
    const std::string id = comments::commentID(record);
    if (!token || id.empty()) return;
    Value before;
    {
        std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
        if (!mComments.contains(id)) return;
        before = mComments[id];
        Value changed = before;
        if (like) changed[comments::kUserLikes] = 1;
        else changed.erase(comments::kUserLikes);
        mComments[id] = changed;
    }
    pushStore();
    const auto url = graphURL(mDefaults, segment(id) + "/likes");
    if (!url) return;
    GraphRequest request{like ? "POST" : "DELETE", *url, *token};
    DispatchQueue::global().async([this, gate = mGate, alive = std::weak_ptr<bool>(mAlive), request, id, before] {
        const WorkGate::Pass pass = WorkGate::enter(gate);
        if (!pass) return;
        const GraphReply reply = mGraph.sendSynchronousRequest(request);
        const bool success = reply.answered && reply.httpStatus >= 200 && reply.httpStatus < 300 &&
                             !(reply.json.is_object() && reply.json.contains("error"));
        if (reply.answered) HalvoLog("like response: %d", reply.httpStatus);
        else HalvoLog("like request returned nil %d", reply.transportError);
        if (success) return;
        // Refused: the record and its row go back.
        DispatchQueue::main().async([this, alive, id, before] {
            if (alive.expired()) return;
            {
                std::lock_guard<std::recursive_mutex> hold(mCommentOrder);
                mComments[id] = before;
            }
            pushStore();
        });
    });
}

void FacebookComments::addComment() {
    Value comment;
    {
        std::lock_guard<std::mutex> hold(mSimulationLock);
        comment = mSimulation.oneComment(mSource.now());
    }
    processComments(Value::array({comment}), 0);
}

void FacebookComments::postComment(const std::string& text) {
    const std::optional<std::string> token = mSource.token ? mSource.token() : std::nullopt;
    const std::string video = mSource.videoID ? mSource.videoID() : "";
    if (!token || video.empty() || text.empty()) return;
    const auto url = graphURL(mDefaults, segment(video) + "/comments");
    if (!url) return;
    GraphRequest request{"POST", *url, *token};
    request.body = "message=" + QUrl::toPercentEncoding(QString::fromStdString(text));
    request.contentType = "application/x-www-form-urlencoded";
    DispatchQueue::global().async([this, gate = mGate, request] {
        const WorkGate::Pass pass = WorkGate::enter(gate);
        if (!pass) return;
        const GraphReply reply = mGraph.sendSynchronousRequest(request);
        if (reply.answered) HalvoLog("add comment response: %d", reply.httpStatus);
        else HalvoLog("add comment request returned nil %d", reply.transportError);
    });
}

}  // namespace hv::facebook
