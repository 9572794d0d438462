#pragma once
// The call-guest video server: the call-recording agent (inside a video-call
// program) connects on loopback (port in ".hlive" of the private runtime
// folder) and sends each guest's frames as global surface IDs on tracks 0 to
// 4; the receiver hands them to the guest inputs (HVSkypeVideoInput). It
// also carries the agent's count of participants, from which the input
// registry adds and removes guest inputs, and asks the agent to record while
// a guest input runs.
//
// No such agent exists on Linux: the receiver waits for one for the whole run.
//
// "skypeConnected" and "numParticipants" changes are posted as the
// notifications below (object: none), after the value changed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/AgentServer.h"
#include "platform/media/PixelBuffer.h"

namespace hv {

inline constexpr const char* kHVSkypeConnectedChanged = "HVVideoFrameReceiver.skypeConnected";
inline constexpr const char* kHVNumParticipantsChanged = "HVVideoFrameReceiver.numParticipants";
inline constexpr int kMaxSkypeTracks = 5;

class HVVideoFrameReceiver {
public:
    // What the receiver needs of the main window controller.
    struct Controller {
        std::function<bool()> disableVXConnection;
        std::function<void()> setDisableVXConnection;
    };
    // Where guest frames go (the guest input of the track); by default the
    // track's HVSkypeVideoInput.
    using FrameSink = std::function<void(int track, const media::PixelBufferRef& buffer)>;

    // The single receiver; the first call makes it and waits (at most 1 s)
    // for its server to listen. Later calls, from any thread, just answer it.
    static HVVideoFrameReceiver& sharedConnectionServer();

    explicit HVVideoFrameReceiver(std::string portFile = ".hlive");
    ~HVVideoFrameReceiver();
    HVVideoFrameReceiver(const HVVideoFrameReceiver&) = delete;
    HVVideoFrameReceiver& operator=(const HVVideoFrameReceiver&) = delete;

    void setController(Controller controller);
    void setFrameSink(FrameSink sink);
    // Sets the server up on a thread of its own and waits for it (1 s at most).
    void setupDOServerConnection();
    bool serverSetup() const;
    std::uint16_t port() const { return mAgentServer.port(); }

    bool skypeConnected() const { return mSkypeConnected.load(); }
    std::int32_t numParticipants() const { return mNumParticipants.load(); }
    bool recording() const { return mRecording.load(); }
    // A call runs: an agent is connected and says so.
    bool isCallRunning();

    void recordingWillStart();
    void recordingWillStop();
    void disableSkypeVXStuff();
    void debugBreakConnection() { mAgentServer.debugBreakConnection(); }

    // Messages of the agent (also the root object's handlers).
    void agentConnected(std::shared_ptr<ipc::NSDistantObject> agent);
    void numParticipants(std::int32_t count);
    void sendVideoFrame(std::uint32_t surfaceID, std::int32_t track, std::uint64_t timeStamp);
    void stateChanged();

private:
    void setupDOServerConnectionOnThread();
    std::shared_ptr<ipc::RootObject> makeRootObject();
    bool vxDisabled() const;
    void setSkypeConnected(bool connected);
    void setNumParticipants(std::int32_t count);
    void agentGone();

    ipc::AgentServer mAgentServer;
    std::atomic<bool> mRecording{false};
    std::atomic<bool> mSkypeConnected{false};
    std::atomic<std::int32_t> mNumParticipants{0};
    mutable std::mutex mLock;  // guards the fields below
    std::condition_variable mSetUp;
    bool mServerSetup = false;
    Controller mController;
    FrameSink mFrameSink;
    bool mSetupRunning = false;  // the setup's thread has not ended yet
};

}  // namespace hv
