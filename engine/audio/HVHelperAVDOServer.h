#pragma once
// The call-audio server: the call-recording agent (inside a video-call
// program) connects on loopback (port in ".hlive2" of the private runtime
// folder), maps the ring file this server made and writes the call's audio
// into it; a copy thread drains the ring 60 times a second while recording is
// on and hands each block to the call-guest bus (bus 3) through the main
// window controller. The agent may also send single blocks over the
// connection. The call-guest video inputs switch recording on and off.
//
// No such agent exists on Linux: the server waits for one for the whole run.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/audio/QNHVSharedMemory.h"
#include "platform/audio/AudioTypes.h"
#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ipc/AgentServer.h"

namespace hv {

inline constexpr std::uint32_t kCallAudioQueueSize = 104857600;

class HVHelperAVDOServer {
public:
    // What the server needs of the main window controller.
    struct Controller {
        std::function<bool()> disableVXConnection;
        // A broadcast or recording runs.
        std::function<bool()> running;
        std::function<void(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription* format,
                           std::uint64_t hostTime)>
            inputSkypeAudioData;
    };

    // The single server of the run, made and set up on first use.
    static HVHelperAVDOServer& sharedConnectionServer();

    // A server not yet set up; `queueSize` is the ring's nominal size.
    explicit HVHelperAVDOServer(std::uint32_t queueSize = kCallAudioQueueSize, std::string portFile = ".hlive2");
    ~HVHelperAVDOServer();
    HVHelperAVDOServer(const HVHelperAVDOServer&) = delete;
    HVHelperAVDOServer& operator=(const HVHelperAVDOServer&) = delete;

    void setController(Controller controller);
    // Makes the ring and vends the server; false (logged) when either fails.
    bool setupDOServerConnection();
    std::uint16_t port() const { return mAgentServer.port(); }

    bool skypeConnected() const { return mSkypeConnected.load(); }
    bool recording() const { return mRecording.load(); }
    QNHVSharedAudioDataQueue* audioQueue() const { return mAudioQueue.get(); }

    // Called by the call-guest video inputs.
    void recordingWillStart();
    void recordingWillStop();
    // The main window controller's `streaming` changed.
    void streamingChanged(bool streaming);
    void debugBreakConnection() { mAgentServer.debugBreakConnection(); }

    // Messages of the agent (also the root object's handlers).
    void agentConnected(std::shared_ptr<ipc::NSDistantObject> agent);
    std::string mappedAudioFilePath() const;
    void setASBD(const audio::AudioStreamBasicDescription& format);
    bool sendAudioDataForTrack(std::int32_t track, const std::vector<std::uint8_t>& data, std::int32_t numPackets,
                               std::uint64_t startTime);
    void stateChanged();
    bool streaming() const;

    // One drain of the ring (what each pass of the copy thread does).
    void grabAudioDataFromQueue();

private:
    std::shared_ptr<ipc::RootObject> makeRootObject();
    std::shared_ptr<const Controller> controller() const;
    void copyLoop();
    void dropRecordsWhileStopped();
    void agentGone();

    ipc::AgentServer mAgentServer;
    std::unique_ptr<QNHVSharedAudioDataQueue> mAudioQueue;
    std::uint32_t mQueueSize;
    std::atomic<bool> mRecording{false};
    std::atomic<bool> mSkypeConnected{false};
    audio::AtomicStreamFormat mASBD;
    mutable std::mutex mControllerLock;
    std::shared_ptr<const Controller> mController;

    ConditionLock mLoopCondLock{1};
    std::mutex mLoopLock;  // the copy thread's timed waits
    std::condition_variable mLoopWake;
    bool mStop = false;
    std::thread mCopyThread;
    DispatchQueue mQueue{"com.halvo.callaudio"};
};

}  // namespace hv
