// The YouTube broadcast's moves between statuses once its stream is active:
// a broadcast still "ready" goes to "testing" first, then (unless it is a
// preview) to "live". The waits are timers on "ytqueue" (reads 2 s apart:
// at most 6 for the active stream, 15 for "testing"), so nothing sleeps and
// other replies, the chat's among them, keep arriving. One move at a time.
// From the active stream of a move to testing until 8 s after the wait for
// "testing", the studio holds back an End; it stops when the hold ends.
#include <QDateTime>

#include "destinations/youtube/HLYoutubeDestination.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

using youtube::YouTubeCall;
using youtube::YouTubeReply;

namespace {
// The counts include the first read, which goes out at once, so there is one wait fewer than
// reads: six reads for the active stream hold about 10 s of waiting, fifteen for testing about 28
// s, plus the time the requests take.
constexpr double kPollSeconds = 2.0;
constexpr int kActiveReads = 6;
constexpr int kStatusReads = 15;
constexpr double kHoldAfterTestingSeconds = 8.0;

// A lifeCycleStatus that is absent or not a string comes back as an empty string, so the callers
// can compare plain strings and leave the JSON types alone.
std::string statusOf(const Value& broadcast) {
    const Value status = broadcast.value("status", Value::object()).value("lifeCycleStatus", Value());
    return status.is_string() ? status.get<std::string>() : "";
}
}  // namespace

void HLYoutubeDestination::transitionToVidaOnceActive(const std::string& broadcastID) {
    transitionTo(youtube::kStatusLive, broadcastID);
}

void HLYoutubeDestination::transitionToTestingOnceActive(const std::string& broadcastID) {
    transitionTo(youtube::kStatusTesting, broadcastID);
}

// Taken by value because the reply may turn a move to live into a move to testing; the changed
// value is what the later steps carry on.
void HLYoutubeDestination::transitionTo(std::string requested, const std::string& id) {
    HalvoLog("transition %s to %s mode once active", id.c_str(), requested.c_str());
    // The exchange claims the one move in a single step, so two callers can't both get past it.
    // Whatever path ends the move has to clear the flag again, or later moves would be turned away
    // here.
    if (mTransitionRunning.exchange(true)) {
        HalvoLog("transition thread already running");
        return;
    }
    mYouTube.service().execute(
        {"GET", "/liveBroadcasts", {{"part", "id,status,contentDetails"}, {"id", id}}},
        [this, requested, id](const YouTubeReply& reply) mutable {
            const Value broadcast = reply.firstItem();
            if (reply.error || !broadcast.is_object()) {
                HalvoLog("broadcast not found for transition to %s", requested.c_str());
                mTransitionRunning = false;
                return;
            }
            const std::string status = statusOf(broadcast);
            HalvoLog("broadcast for transition status is %s", status.c_str());
            // A ready broadcast asked to go live takes the testing step first. The live half
            // follows in waitForTesting, which asks for it itself once the wait is over and
            // nothing holds it back.
            if (requested == youtube::kStatusLive && status == youtube::kStatusReady)
                requested = youtube::kStatusTesting;
            // Testing is entered from ready alone, live from testing or the state just before it.
            // A broadcast that is already live or complete therefore ends here with a log line and
            // no request to move it.
            const bool allowed = requested == youtube::kStatusTesting
                                     ? status == youtube::kStatusReady
                                     : status == youtube::kStatusTesting || status == youtube::kStatusTestStarting;
            if (!allowed) {
                HalvoLog("broadcast for transition is not in a status to move from, it's %s", status.c_str());
                mTransitionRunning = false;
                return;
            }
            const Value stream = broadcast.value("contentDetails", Value::object()).value("boundStreamId", Value());
            waitForActiveStream(requested, id, stream.is_string() ? stream.get<std::string>() : "", 1);
        });
}

void HLYoutubeDestination::waitForActiveStream(const std::string& requested, const std::string& id,
                                               const std::string& streamID, int attempt) {
    // The flag taken in transitionTo stays set across the reads and timers that follow, as this
    // method queues itself again with attempt + 1 until the stream is active or the reads run out.
    HalvoLog("checking for active...");
    mYouTube.service().execute(
        {"GET", "/liveStreams", {{"part", "id,status"}, {"id", streamID}}},
        [this, requested, id, streamID, attempt](const YouTubeReply& reply) {
            const Value stream = reply.firstItem();
            const Value status =
                stream.is_object() ? stream.value("status", Value::object()).value("streamStatus", Value()) : Value();
            if (!reply.error && status == "active") {
                HalvoLog("stream active");
                // Without a running hook the studio counts as going; with one it must be running
                // and not stopping. A studio that stopped while the read was under way drops the
                // move quietly.
                const bool stillGoing =
                    !mHooks.running || (mHooks.running() && !(mHooks.stopping && mHooks.stopping()));
                if (!stillGoing) {
                    mTransitionRunning = false;
                    return;
                }
                // The hold has to begin before the request goes out, or an End could slip in
                // between the request and the status that confirms it. waitForTesting starts the
                // release when its wait ends, however it ends.
                if (requested == youtube::kStatusTesting) holdEnd();
                // For testing, the answer to this request isn't taken as proof of the change: the
                // status is read back until it shows, and the flag stays set meanwhile.
                updateStatus(requested, id, [this, requested, id](bool) {
                    if (requested == youtube::kStatusTesting) {
                        waitForTesting(id, 1);
                        return;
                    }
                    mTransitionRunning = false;
                    releaseEndAfterAFewSeconds();
                });
                return;
            }
            // An error or an absent stream ends the wait at once; a stream that is merely inactive
            // is read again until the attempt number reaches 6.
            if (reply.error || !stream.is_object() || attempt >= kActiveReads) {
                HalvoLog("checking for active timed out or failed");
                mTransitionRunning = false;
                const bool stillGoing =
                    !mHooks.running || (mHooks.running() && !(mHooks.stopping && mHooks.stopping()));
                // A studio that has stopped gets no sheet. The text names the step in hand, so a
                // move to live that began from ready reports testing mode here.
                if (stillGoing)
                    showError("Error Changing Broadcast Status",
                              "An error occurred transitioning the broadcast to " + requested + " mode.");
                return;
            }
            HalvoLog("stream not active yet");
            mYouTube.service().queue().asyncAfter(kPollSeconds, [this, requested, id, streamID, attempt] {
                waitForActiveStream(requested, id, streamID, attempt + 1);
            });
        });
}

void HLYoutubeDestination::waitForTesting(const std::string& id, int attempt) {
    HalvoLog("checking status...");
    mYouTube.service().execute({"GET", "/liveBroadcasts", {{"part", "id,status"}, {"id", id}}},
                               [this, id, attempt](const YouTubeReply& reply) {
                                   const std::string status = statusOf(reply.firstItem());
                                   if (status == youtube::kStatusTesting || reply.error || attempt >= kStatusReads) {
                                       if (status == youtube::kStatusTesting)
                                           HalvoLog("status testing achieved");
                                       else
                                           HalvoLog("checking for status timed out or failed");
                                       // The 8 s start counting here, before the move to live is
                                       // asked, so that request still goes out while the End is
                                       // held.
                                       releaseEndAfterAFewSeconds();
                                       // Any one of these leaves the broadcast in testing: the
                                       // studio is starting, is stopping, or no longer runs. A
                                       // hook that isn't set raises no objection.
                                       const bool asked = (mHooks.starting && mHooks.starting()) ||
                                                          (mHooks.stopping && mHooks.stopping()) ||
                                                          (mHooks.running && !mHooks.running());
                                       if (isPreviewing() || asked) {
                                           mTransitionRunning = false;
                                           return;
                                       }
                                       HalvoLog("changing to live now that it's changed to testing");
                                       updateStatus(youtube::kStatusLive, id,
                                                    [this](bool) { mTransitionRunning = false; });
                                       return;
                                   }
                                   mYouTube.service().queue().asyncAfter(
                                       kPollSeconds, [this, id, attempt] { waitForTesting(id, attempt + 1); });
                               });
}

void HLYoutubeDestination::holdEnd() {
    if (mHooks.setWaitingForYouTube) mHooks.setWaitingForYouTube(true);
}

void HLYoutubeDestination::releaseEndAfterAFewSeconds() {
    // The hook outlives the destination in the block, which runs on the main queue.
    DispatchQueue::main().asyncAfter(kHoldAfterTestingSeconds, [release = mHooks.setWaitingForYouTube] {
        if (release) release(false);
    });
}

// A start still ahead makes it a preview: with one 600 s from now waitForTesting stops at testing,
// while no start, or one already past, lets it go on to live.
bool HLYoutubeDestination::isPreviewing() {
    const std::optional<double> start = vidaStartTime();
    return start && *start > double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;  // seconds since 1970
}

void HLYoutubeDestination::updateStatus(const std::string& status, const std::string& id,
                                        std::function<void(bool)> done) {
    HalvoLog("updating %s status to %s", id.c_str(), status.c_str());
    YouTubeCall call{
        "POST", "/liveBroadcasts/transition", {{"broadcastStatus", status}, {"id", id}, {"part", "id,status"}}};
    // The done handler runs on failure as well as success, because the callers clear the running
    // flag or begin the next wait inside it.
    mYouTube.service().execute(call, [this, status, done](const YouTubeReply& reply) {
        // A redundant transition means the broadcast is already where it was asked to go, so it is
        // neither logged as an error nor shown.
        if (reply.error && reply.error->reason != "redundantTransition") {
            HalvoLog("update status to %s error %s\n%s", status.c_str(), reply.error->message.c_str(),
                     reply.error->reason.c_str());
            // A failed move to testing is logged without a sheet, as the status reads still follow
            // it.
            if (status == youtube::kStatusLive)
                showError("Error Changing Broadcast Status",
                          "An error occurred transitioning the broadcast to live mode.");
        }
        done(!reply.error);
    });
}

}  // namespace hv
