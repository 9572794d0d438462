#pragma once
// The audience of a Facebook live video: its comments and reactions polled
// from Graph, merged into a store by comment id, the commenters' pictures
// fetched, and once a second (the display tick, main thread) the new ones
// pushed to the comments window, the latest-comment bubble and, while
// recording, the caption file. Also the reaction summary, the viewer count,
// likes and posts.
//
// A comment created after the last poll started waits for the next tick;
// one created before goes straight into the list. A poll that needs
// pictures releases its comments once the last picture download ended (the
// picture fetcher's caps end each within seconds).
//
// Every request carries the Graph version setting, the token in its header;
// an id put into a path is percent-encoded as one segment. Pictures are
// asked without a token.
//
// Two event streams may run beside the polls, opened 10 s after startSSE on
// the live-streaming host: the live comments (merged like a poll's) and the
// live reactions (the summary and the floating emoji). Whether the platform
// still serves them is unsure, so a stream refused before it opened is only
// logged; reactions are polled until the reaction stream has opened, and
// again once it failed. A comment stream that fails after it had opened
// tears both down and opens them again 10 s later.
//
// With the studio's simulation switches on, sample comments, reactions and
// viewer counts (FacebookSimulation) take the place of the platform's.
//
// Polls run on background threads (the comment-polling thread); the tick,
// the streams, picture fetches and pushes on the main thread. The store is
// guarded by one lock.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QImage>

class QNetworkAccessManager;

#include "platform/foundation/WorkGate.h"
#include "destinations/facebook/FacebookGraph.h"
#include "destinations/facebook/FacebookSimulation.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace hv {

class DestinationViewController;
class ImageFetcher;
namespace net {
class SseClient;
}

namespace facebook {

struct FacebookCommentHooks {
    // Viewer count for the views button (a number, or null to keep it).
    std::function<void(const Value& count)> setViewsButtonValue{};
    // One floating emoji in the comments window.
    std::function<void(const std::string& emoji)> makeReactionAnimation{};
    // The studio's test switches (simulated viewers and comments; simulated
    // comments) and whether the broadcast has run more than 5 s. Any thread.
    std::function<bool()> simulationMode{}, simulationCommentsMode{}, someTimeElapsed{};
};

class FacebookComments {
public:
    struct Source {
        // The token of likes, posts and the event streams; none: none of them.
        std::function<std::optional<std::string>()> token;
        // The token the comment and reaction polls use (when unset, `token`);
        // none: no poll.
        std::function<std::optional<std::string>()> pollToken;
        // The live video's id (empty when none).
        std::function<std::string()> videoID;
        // The studio runs a broadcast of this destination that is not a preview
        // (not a stream key, not record-only).
        std::function<bool()> mayPoll;
        std::function<ImageFetcher&()> avatars;
        // The event streams may open (the permission to read the account's videos).
        std::function<bool()> mayOpenStreams;
        // The manager the event streams run on (main thread).
        std::function<QNetworkAccessManager&()> network;
        std::function<double()> now;  // seconds since 1970
    };

    FacebookComments(DestinationViewController* controller, FacebookGraph& graph, UserDefaults& defaults,
                     Source source);
    ~FacebookComments();

    void setHooks(FacebookCommentHooks hooks) { mHooks = std::move(hooks); }

    // One poll: comments, and reactions with `reactions`. From the main
    // thread it moves to a background queue.
    void checkComments(bool reactions);
    // The comment-polling thread's turn: comments, reactions until the
    // reaction stream has opened, the viewer count.
    void checkCommentsInterval();
    void checkViews();
    // The merge of fetched records; `pollTime` 0 for a record that came alone.
    void processComments(const Value& items, double pollTime);
    // The display tick (main thread).
    void updateComments();
    // The display tick, and the event streams 10 s later (main thread).
    void startSSE();
    void stopSSE();
    // Opens the two event streams now (what the 10 s timer fires).
    void startStreams();
    bool commentStreamWorked() const { return mCommentSSEWorked; }
    bool reactionStreamWorked() const { return mReactionSSEWorked; }
    void clearComments();
    void setLastCommentCheck(double seconds) { mLastCommentCheck = seconds; }

    void likeComment(const Value& record, bool like);
    void postComment(const std::string& text);
    // Merges one sample comment (the simulation).
    void addComment();

    enum class Polled { No, Yes };
    void updateReactions(const Value& records, Polled polled = Polled::No);
    void updateReactionsWithStream(const Value& items);
    // Whether a turn of the polling thread also polls reactions: until the
    // reaction stream has opened, and again once it failed.
    bool pollsReactions() const { return !mReactionStreamOpen; }

    int commentCount() const;
    Value comments() const;
    std::vector<std::string> order() const;
    std::string reactionString() const;
    // Who reacted, as the last reactions poll read them (`id`, `name`, `type`);
    // the reaction stream tells totals only and leaves them.
    Value reactionRecords() const;

    // "/<id>" with the id percent-encoded as one path segment.
    static std::string segment(const std::string& id);

private:
    void fetchAvatars(const std::vector<std::string>& authors);
    void avatarDone(const std::string& author);
    void pushStore();
    void setComment(const std::string& commentID);
    void showSummary(const std::string& summary, Polled polled = Polled::No);
    void closeStreams();
    void commentStreamEvent(const std::string& data);
    void reactionStreamEvent(const std::string& data);
    void commentStreamFailed(const std::string& why);
    std::optional<Value> fetch(const std::string& path, const QueryFields& query, const std::string& token);
    bool hookSays(const std::function<bool()>& hook) const { return hook && hook(); }

    DestinationViewController* mController;
    FacebookGraph& mGraph;
    UserDefaults& mDefaults;
    Source mSource;
    FacebookCommentHooks mHooks;

    mutable std::recursive_mutex mCommentOrder;  // the store
    Value mComments = Value::object();
    std::vector<std::string> mListComments, mNewComments;
    bool mNewCommentsAreHere = false;
    std::set<std::string> mPendingAvatars;
    std::atomic<double> mLastCommentCheck{0};

    mutable std::mutex mReactionLock;
    std::string mReactionString;
    Value mReactionRecords = Value::array();
    std::map<std::string, long> mLastReactionDict;
    std::atomic<bool> mReactionStreamOpen{false};

    std::mutex mSimulationLock;
    FacebookSimulation mSimulation;

    std::unique_ptr<DispatchTimer> mProcessingTimer;
    // The pending stream start (0: none); a later start or a stop outdates it.
    unsigned mSSEStartTimer = 0, mSSEStartCount = 0;
    double mSSEStartTime = 0;
    std::unique_ptr<net::SseClient> mCommentSSE, mReactionSSE;
    bool mCommentSSEWorked = false, mReactionSSEWorked = false;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    // Work on the global queue holds a pass while it uses this object; the
    // destructor waits for it.
    std::shared_ptr<WorkGate> mGate = std::make_shared<WorkGate>();
};

}  // namespace facebook
}  // namespace hv
