/*
 * Runs the server that a call agent connects to and passes on what it sends. Setup happens on a
 * detached thread and registers a root object whose handlers call the matching public methods. A
 * frame travels as a surface ID: sendVideoFrame looks the surface up, wraps it in a pixel buffer
 * and gives it to the sink, or to the track's input when no sink is set. mLock guards the
 * callbacks and setup flags, while the connection, count and recording states are atomics. The
 * recording wish outlives an agent, and stateChanged repeats it to the next one.
 */
#include "video/inputs/HVVideoFrameReceiver.h"

#include <chrono>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Surface.h"
#include "video/inputs/HVSkypeVideoInput.h"

namespace hv {

HVVideoFrameReceiver& HVVideoFrameReceiver::sharedConnectionServer() {
    // Made once and kept for the run; a second caller waits for the first.
    static HVVideoFrameReceiver* receiver = [] {
        // Never deleted, so the destructor does not run for the shared receiver and references to
        // it stay valid until the process ends.
        auto* made = new HVVideoFrameReceiver();
        made->setupDOServerConnection();
        return made;
    }();
    return *receiver;
}

HVVideoFrameReceiver::HVVideoFrameReceiver(std::string portFile)
    : mAgentServer({"could not bind to port for HVVideoFrameReceiver.", "bound to %d for HVVideoFrameReceiver",
                    "HVVideoFrameReceiver connection initialized", "HVVideoFrameReceiver connection died.",
                    "HVVideoFrameReceiver exception pinging skype %s"},
                   std::move(portFile), [this] { agentGone(); }, [this] { agentGone(); }) {}

HVVideoFrameReceiver::~HVVideoFrameReceiver() {
    {
        // The detached setup thread uses this object until it clears mSetupRunning, so destruction
        // has to wait for that.
        std::unique_lock<std::mutex> hold(mLock);
        mSetUp.wait(hold, [this] { return !mSetupRunning; });
    }
    // Shut down here, while the lock and callbacks still exist: mAgentServer is the first member
    // and would otherwise go last, after the fields its handlers use.
    mAgentServer.shutDown();
}

void HVVideoFrameReceiver::setController(Controller controller) {
    std::lock_guard<std::mutex> hold(mLock);
    mController = std::move(controller);
}

void HVVideoFrameReceiver::setFrameSink(FrameSink sink) {
    std::lock_guard<std::mutex> hold(mLock);
    mFrameSink = std::move(sink);
}

bool HVVideoFrameReceiver::serverSetup() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mServerSetup;
}

// The server is set up on a thread of its own, waited for a second at most:
// a setup that takes longer goes on alone, and whoever ends the receiver
// waits for it.
void HVVideoFrameReceiver::setupDOServerConnection() {
    std::unique_lock<std::mutex> hold(mLock);
    // Set before the thread starts, so a destructor that runs early still finds a setup to wait
    // for.
    mSetupRunning = true;
    std::thread([this] {
        setupDOServerConnectionOnThread();
        // Notifying under the lock keeps a waiting destructor from going on, and destroying the
        // condition variable, before notify_all has returned.
        std::lock_guard<std::mutex> done(mLock);
        mSetupRunning = false;
        mSetUp.notify_all();
    }).detach();
    // The wait gives up mLock, which the setup thread needs to set the flag. A failed setup leaves
    // mServerSetup false, so the full second passes.
    const bool setUp = mSetUp.wait_for(hold, std::chrono::seconds(1), [this] { return mServerSetup; });
    hold.unlock();
    if (setUp)
        HalvoLog("HVVideoFrameReceiver waited and now mServerSetup is true");
    else
        HalvoLog("HVVideoFrameReceiver problem: waiting one second and mServerSetup false");
}

void HVVideoFrameReceiver::setupDOServerConnectionOnThread() {
    HalvoLog("HVVideoFrameReceiver setupDOServerConnection");
    mAgentServer.setAgent(nullptr);
    if (!mAgentServer.setUp(makeRootObject())) return;
    std::lock_guard<std::mutex> hold(mLock);
    mServerSetup = true;
    mSetUp.notify_all();
}

std::shared_ptr<ipc::RootObject> HVVideoFrameReceiver::makeRootObject() {
    auto root = std::make_shared<ipc::RootObject>();
    ipc::RootObject& r = *root;
    r["agentConnected:"] = [this](const ipc::CallArgs& a) {
        agentConnected(a.proxy(0));
        return Value();
    };
    r["numParticipants:"] = [this](const ipc::CallArgs& a) {
        numParticipants(a.i32(0));
        return Value();
    };
    r["sendVideoFrame:track:timeStamp:"] = [this](const ipc::CallArgs& a) {
        sendVideoFrame(a.u32(0), a.i32(1), a.u64(2));
        return Value();
    };
    r["ping"] = [](const ipc::CallArgs&) { return Value(); };
    r["stateChanged"] = [this](const ipc::CallArgs&) {
        stateChanged();
        return Value();
    };
    return root;
}

bool HVVideoFrameReceiver::vxDisabled() const {
    std::lock_guard<std::mutex> hold(mLock);
    // Called with mLock held, so the callback must not come back to a method that takes it, such
    // as setController. Having no callback counts as not disabled.
    return mController.disableVXConnection && mController.disableVXConnection();
}

void HVVideoFrameReceiver::setSkypeConnected(bool connected) {
    // The exchange gives the old value in the same step, so one change posts once even when two
    // threads report it.
    if (mSkypeConnected.exchange(connected) != connected)
        NotificationCenter::defaultCenter().post(kHVSkypeConnectedChanged, nullptr);
}

void HVVideoFrameReceiver::setNumParticipants(std::int32_t count) {
    if (mNumParticipants.exchange(count) != count)
        NotificationCenter::defaultCenter().post(kHVNumParticipantsChanged, nullptr);
}

// --- The agent's messages ----------------------------------------------------------------

void HVVideoFrameReceiver::agentConnected(std::shared_ptr<ipc::NSDistantObject> agent) {
    const void* object = agent.get();
    if (mAgentServer.setAgent(std::move(agent)))
        HalvoLog("Weird, Already had a proxy object, but using new one instead.");
    HalvoLog("Skype connected to HVVideoFrameReceiver: %p.", object);
    // With VX disabled the agent is kept, but the connection is not announced.
    if (!vxDisabled()) setSkypeConnected(true);
    stateChanged();
}

void HVVideoFrameReceiver::numParticipants(std::int32_t count) {
    HalvoLog("Skype num participants: %d", count);
    if (!vxDisabled()) setNumParticipants(count);
}

void HVVideoFrameReceiver::sendVideoFrame(std::uint32_t surfaceID, std::int32_t track, std::uint64_t) {
    // Tracks run from 0 to 4; ID 0, a track out of range or a surface that is not found drops the
    // frame silently.
    if (surfaceID == 0 || track < 0 || track >= kMaxSkypeTracks) return;
    std::shared_ptr<media::Surface> surface = media::Surface::lookup(surfaceID);
    if (!surface) return;
    media::PixelBufferRef buffer = media::PixelBuffer::createWithSurface(surface);
    if (!buffer) return;
    FrameSink sink;
    {
        // Copied out so that the sink runs without mLock and may call the receiver itself.
        std::lock_guard<std::mutex> hold(mLock);
        sink = mFrameSink;
    }
    if (sink) {
        sink(track, buffer);
    } else if (auto input = HVSkypeVideoInput::skypeVideoInputForTrack(track)) {
        input->pixelFromSkype(buffer);
    }
}

void HVVideoFrameReceiver::stateChanged() {
    if (mRecording.load()) recordingWillStart();
}

// --- Upkeep ------------------------------------------------------------------------------

bool HVVideoFrameReceiver::isCallRunning() {
    if (!mSkypeConnected.load() || !mAgentServer.agent()) return false;
    const Value answer = mAgentServer.tellAgent("isCallRunning");
    // Only an object such as {"bool": true} means yes; an answer of another shape counts as no
    // call.
    return answer.is_object() && answer.contains("bool") && answer["bool"] == true;
}

void HVVideoFrameReceiver::recordingWillStart() {
    HalvoLog("HVVideoFrameReceiver recordingWillStart!");
    mRecording.store(true);
    mAgentServer.tellAgent("recordingWillStart", "HVVideoFrameReceiver recordingWillStart exception %s");
}

void HVVideoFrameReceiver::recordingWillStop() {
    // Cleared before the agent is told, so a stateChanged in between does not ask it to record
    // again.
    mRecording.store(false);
    HalvoLog("HVVideoFrameReceiver recordingWillStop!");
    mAgentServer.tellAgent("recordingWillStop", "HVVideoFrameReceiver recordingWillStop exception %s");
}

void HVVideoFrameReceiver::disableSkypeVXStuff() {
    HalvoLog("disableSkypeVXStuff");
    Controller controller;
    {
        std::lock_guard<std::mutex> hold(mLock);
        controller = mController;
    }
    if (controller.setDisableVXConnection) controller.setDisableVXConnection();
    setNumParticipants(0);
    setSkypeConnected(false);
}

// The agent went (its connection died or a ping failed). The guest inputs
// stay, showing the still image, and are not told: a new agent then takes
// over their call. Recording stays as the inputs asked, so an agent that
// connects while a guest input runs is asked to record at once.
void HVVideoFrameReceiver::agentGone() { mSkypeConnected.store(false); }

}  // namespace hv
