/*
 * Receives call audio from the agent and hands it to the engine through the controller's
 * callbacks. The agent can send samples in a message or write records into a shared ring, which a
 * copy thread empties about 60 times a second while recording is on. Starting and stopping set
 * mRecording and the condition of mLoopCondLock, where 0 lets the copy thread run and 1 parks it.
 * The same lock covers every reset of the ring, so the reset for a new recording comes before the
 * agent is told to begin.
 */
#include "engine/audio/HVHelperAVDOServer.h"

#include <chrono>

#include "foundation/HalvoLogger.h"

namespace hv {

namespace {
// Bounds one pass, so a ring that fills as fast as it is read cannot keep the thread from checking
// for the stop.
constexpr int kMaxRecordsPerPass = 5000;
// Integer division gives 16666 microseconds.
constexpr auto kPass = std::chrono::microseconds(1000000 / 60);
}  // namespace

HVHelperAVDOServer& HVHelperAVDOServer::sharedConnectionServer() {
    // The language runs this initialiser once even when several threads ask together, so there is
    // one server and one set-up.
    static HVHelperAVDOServer* server = [] {
        auto* made = new HVHelperAVDOServer();  // lives for the run: the copy thread never ends
        made->setupDOServerConnection();
        return made;
    }();
    return *server;
}

HVHelperAVDOServer::HVHelperAVDOServer(std::uint32_t queueSize, std::string portFile)
    : mAgentServer({"could not bind to port for HELPER AV.", "bound to %d for HELPER AV",
                    "AV HELPER DO  connection initialized", "AV HELPER  connection died.",
                    "HVHelperAVDOServer exception pinging skype %s"},
                   std::move(portFile), [this] { agentGone(); }, [this] { agentGone(); }),
      mQueueSize(queueSize) {
    // Started before the ring exists, which is why the code on this thread checks for a null
    // queue.
    mCopyThread = std::thread([this] { copyLoop(); });
}

HVHelperAVDOServer::~HVHelperAVDOServer() {
    // The agent side ends first, while the members that its callbacks use still exist.
    mAgentServer.shutDown();
    {
        std::lock_guard<std::mutex> hold(mLoopLock);
        mStop = true;
    }
    // The copy thread may sleep in either of two places: this wakes it from the pause between
    // passes, and setting condition 0 below frees it when parked. Leaving out either one could
    // delay the join or hang it.
    mLoopWake.notify_all();
    mLoopCondLock.lock();
    mLoopCondLock.unlockWithCondition(0);
    mCopyThread.join();
}

void HVHelperAVDOServer::setController(Controller controller) {
    std::lock_guard<std::mutex> hold(mControllerLock);
    // The set of callbacks is replaced whole and never changed in place, so a thread that already
    // holds the old one can finish its call with it.
    mController = std::make_shared<const Controller>(std::move(controller));
}

std::shared_ptr<const HVHelperAVDOServer::Controller> HVHelperAVDOServer::controller() const {
    std::lock_guard<std::mutex> hold(mControllerLock);
    return mController;
}

bool HVHelperAVDOServer::setupDOServerConnection() {
    HalvoLogDeferred("HVHelperAVDOServer setupDOServerConnection");
    mAgentServer.setAgent(nullptr);
    // The copy thread already runs and looks at the ring under the loop's lock.
    auto queue = QNHVSharedAudioDataQueue::queueWithName(std::nullopt, mQueueSize, true, true);
    // The ring is made before the lock is taken, so the copy thread is held up only for the swap.
    mLoopCondLock.lock();
    mAudioQueue = std::move(queue);
    const bool made = mAudioQueue != nullptr;
    mLoopCondLock.unlock();
    if (!made) {
        HalvoLog("HVHelperAVDOServer could not make the call-audio ring");
        return false;
    }
    // The agent can reach the server only after the ring is in place, so its question for the file
    // path finds one.
    return mAgentServer.setUp(makeRootObject());
}

std::shared_ptr<ipc::RootObject> HVHelperAVDOServer::makeRootObject() {
    auto root = std::make_shared<ipc::RootObject>();
    // The keys are the messages that the agent sends, and the indices count their arguments from
    // 0: for the audio message track, data, packets and start time are 0 to 3.
    ipc::RootObject& r = *root;
    r["agentConnected:"] = [this](const ipc::CallArgs& a) {
        agentConnected(a.proxy(0));
        return Value();
    };
    r["mappedAudioFilePath"] = [this](const ipc::CallArgs&) { return ipc::rpc::text(mappedAudioFilePath()); };
    r["setASBD:"] = [this](const ipc::CallArgs& a) {
        setASBD(a.asbd(0));
        return Value();
    };
    r["sendAudioDataForTrack:data:numPackets:startTime:"] = [this](const ipc::CallArgs& a) {
        return ipc::rpc::boolean(sendAudioDataForTrack(a.i32(0), a.data(1), a.i32(2), a.u64(3)));
    };
    r["log:"] = [](const ipc::CallArgs& a) {
        HalvoLog("avconferenced: %s", a.text(0).c_str());
        return Value();
    };
    // The reply carries nothing; that it comes at all is the answer.
    r["ping"] = [](const ipc::CallArgs&) { return Value(); };
    r["streaming"] = [this](const ipc::CallArgs&) { return ipc::rpc::boolean(streaming()); };
    r["stateChanged"] = [this](const ipc::CallArgs&) {
        stateChanged();
        return Value();
    };
    return root;
}

// --- The agent's messages ----------------------------------------------------------------

void HVHelperAVDOServer::agentConnected(std::shared_ptr<ipc::NSDistantObject> agent) {
    HalvoLog("Skype connected to audio proxy: %p.", static_cast<void*>(agent.get()));
    mAgentServer.setAgent(std::move(agent));
    auto c = controller();
    // A disabled connection keeps the agent but does not report it as connected. A missing
    // controller or callback counts as not disabled.
    mSkypeConnected.store(!(c && c->disableVXConnection && c->disableVXConnection()));
    // Asks the new agent to record at once if a recording was wanted before it came.
    stateChanged();
}

std::string HVHelperAVDOServer::mappedAudioFilePath() const { return mAudioQueue ? mAudioQueue->filePath() : ""; }

void HVHelperAVDOServer::setASBD(const audio::AudioStreamBasicDescription& format) {
    mASBD.store(format);
    HalvoLog("HVHelperAVDOServer setASBD sample rate: %d", int(format.mSampleRate));
}

// The frame count comes from the data and the format, not from the packet argument: 1920 bytes at
// 8 bytes per frame are 240 frames. Without a format the size per frame is 0, so the data is
// dropped before the division. The answer is true even then.
bool HVHelperAVDOServer::sendAudioDataForTrack(std::int32_t, const std::vector<std::uint8_t>& data, std::int32_t,
                                               std::uint64_t startTime) {
    const audio::AudioStreamBasicDescription format = mASBD.load();
    auto c = controller();
    if (!data.empty() && format.mBytesPerFrame != 0 && c && c->inputSkypeAudioData)
        c->inputSkypeAudioData(data.data(), std::uint32_t(data.size() / format.mBytesPerFrame), &format, startTime);
    return true;
}

void HVHelperAVDOServer::stateChanged() {
    HalvoLog("HVHelperAVDOServer stateChanged ");
    if (mRecording.load()) {
        HalvoLog("HVHelperAVDOServer Calling recordingWillStart from stateChanged ");
        // Goes through the full start, so the ring is emptied again before the agent is asked.
        recordingWillStart();
    }
}

bool HVHelperAVDOServer::streaming() const {
    auto c = controller();
    return c && c->running && c->running();
}

// --- Upkeep ------------------------------------------------------------------------------------

// The agent went (its connection died or a ping failed). Recording stays as
// the guest inputs asked, so an agent that connects while one runs is asked to
// record at once.
void HVHelperAVDOServer::agentGone() { mSkypeConnected.store(false); }

void HVHelperAVDOServer::streamingChanged(bool streaming) {
    if (!streaming) return;
    // Asking the agent and waiting happen on the server's own queue, never on
    // the thread that changed `streaming`.
    mQueue.async([this] {
        const Value started = mAgentServer.tellAgent("streamingStarted");
        // The reply may be empty or of another kind, so its shape is checked before the value is
        // read. Only an agent that says true causes the wait.
        if (started.is_object() && started.contains("bool") && started["bool"] == true) {
            HalvoLog("stopped recording, so wait 2 seconds");
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    });
}

// --- Recording and the copy thread ------------------------------------------------------------

void HVHelperAVDOServer::recordingWillStart() {
    // The copy thread empties the ring under the same lock while recording is stopped.
    mLoopCondLock.lock();
    // Old records are cleared before the flag goes up, so the new recording does not begin with
    // leftover sound.
    if (mAudioQueue) mAudioQueue->resetQueue();
    HalvoLog("avhelper recordingWillStart!");
    mRecording.store(true);
    // Condition 0 releases the copy thread if it is parked. The agent is told after the unlock, so
    // its reply is not awaited with the loop's lock held.
    mLoopCondLock.unlockWithCondition(0);
    mAgentServer.tellAgent("recordingWillStart");
}

void HVHelperAVDOServer::recordingWillStop() {
    // Lowered before the condition changes, so the copy thread, once it finishes its pass, goes to
    // the branch that empties the ring and parks.
    mRecording.store(false);
    mLoopCondLock.lock();
    mLoopCondLock.unlockWithCondition(1);
    HalvoLog("avhelper recordingWillStop!");
    mAgentServer.tellAgent("recordingWillStop");
}

void HVHelperAVDOServer::copyLoop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(mLoopLock);
            if (mStop) return;
        }
        if (mRecording.load()) {
            // Taken before the copying, so the work counts towards the period: a pass of 5 ms is
            // followed by a wait of about 11.7 ms, and one longer than the period by none.
            const auto start = std::chrono::steady_clock::now();
            grabAudioDataFromQueue();
            std::unique_lock<std::mutex> hold(mLoopLock);
            mLoopWake.wait_until(hold, start + kPass, [this] { return mStop; });
        } else {
            dropRecordsWhileStopped();
            // Sleeps here until a start or the destructor sets condition 0. The plain unlock
            // leaves the condition as it is, and the loop then looks at the stop flag again.
            mLoopCondLock.lockWhenCondition(0);
            mLoopCondLock.unlock();
        }
    }
}

// Empties the ring once recording has stopped. The check and the reset hold the
// loop's lock that recordingWillStart takes before the agent is told to record,
// so a restart that came meanwhile keeps the records of the new recording.
void HVHelperAVDOServer::dropRecordsWhileStopped() {
    mLoopCondLock.lock();
    // Looks at the flag again under the lock, because a start may have come since the loop chose
    // this branch.
    if (!mRecording.load() && mAudioQueue) mAudioQueue->resetQueue();
    mLoopCondLock.unlock();
}

void HVHelperAVDOServer::grabAudioDataFromQueue() {
    QNHVSharedAudioDataQueue* queue = mAudioQueue.get();
    if (!queue) return;
    auto c = controller();
    // One format serves the whole pass; a change by the agent takes effect with the next.
    const audio::AudioStreamBasicDescription format = mASBD.load();
    for (int i = 0; i < kMaxRecordsPerPass && !queue->queueEmpty(); ++i) {
        std::int32_t numBytes = 0, numPackets = 0;
        std::uint64_t timeStamp = 0;
        const std::uint8_t* data = queue->nextAudioPacket(&numBytes, &numPackets, &timeStamp, nullptr);
        if (!data) break;
        // Asked for each record, so disabling takes effect in the middle of a pass. The remaining
        // records are still read from the ring, but not handed on.
        const bool disabled = c && c->disableVXConnection && c->disableVXConnection();
        if (numBytes != 0 && !disabled && c && c->inputSkypeAudioData)
            c->inputSkypeAudioData(data, std::uint32_t(numPackets), &format, timeStamp);
    }
}

}  // namespace hv
