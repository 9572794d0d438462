#pragma once
// Photo cameras: the browser's USB cameras become inputs through the delegate
// (the video input controller), and their live view runs in the DSLR service
// (halvovida-dslr, beside the studio's program), which this controller starts
// at the first camera start with one end of a socket pair as its descriptor 3.
// The service's pictures arrive as global surfaces and go to the delegate as
// pixel buffers.
//
// Starting a camera: the start is sent with the camera's own name. A reply of
// 0 ends the attempts (the camera runs); −111 ends them at once; any other
// result is a counted failure, tried again 2 s later, and the second counted
// failure stops the camera at the service. A stop (or a new start) ends the
// attempts of the start before it.
//
// The connection: while it exists a ping thread pings the service every 1 s.
// When it breaks (the service ended or crashed) it is forgotten and the
// delegate hears state −999 "XPC Process Error" for "N/A"; the next start
// makes a new connection and a new service.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/imagecapture/PhotoCameraBrowser.h"
#include "platform/ipc/XPCPeer.h"
#include "platform/media/PixelBuffer.h"

namespace hv {

class HVDSLRControllerDelegate {
public:
    virtual ~HVDSLRControllerDelegate() = default;
    virtual void addCamera(const imagecapture::PhotoCameraDevice& device) = 0;
    virtual void removeCamera(const imagecapture::PhotoCameraDevice& device) = 0;
    virtual void pixelBuffer(const media::PixelBufferRef& buffer, const std::string& camID) = 0;
    virtual void statusChanged(const std::string& message, int32_t state, const std::string& camID) = 0;
};

class HVDSLRController : public std::enable_shared_from_this<HVDSLRController>,
                         public imagecapture::PhotoCameraBrowserDelegate {
public:
    static constexpr int32_t kNoFurtherStarts = -111;
    static constexpr int32_t kConnectionFailed = -999;

    // What follows a start reply.
    enum class StartStep { Running, TryAgain, GiveUp, End };
    struct StartDecision {
        StartStep step;
        int32_t failures;  // counted failures after this reply
    };
    static StartDecision afterStartReply(int32_t result, int32_t failuresBefore);
    // What the delegate does with a state from the service.
    enum class StatusAction { Ignore, RestartAllAfterOneSecond, RestartCameraAfterTwoSeconds };
    static StatusAction actionForState(int32_t state);

    // The controller of `browser`'s cameras for `delegate`; browsing starts with startBrowsing().
    static std::shared_ptr<HVDSLRController> make(HVDSLRControllerDelegate* delegate,
                                                  imagecapture::PhotoCameraBrowser& browser,
                                                  std::string serviceProgram);
    ~HVDSLRController() override;
    // halvovida-dslr beside this process's program.
    static std::string defaultServiceProgram();
    static std::string combinedUUIDForDevice(const imagecapture::PhotoCameraDevice& device);

    // Cameras present are announced from now on, until shutdown().
    void startBrowsing();
    void startXPC();
    void startCamID(const std::string& camID);
    void doStartCamID(const std::string& camID, uint64_t attempt);
    void stopCamID(const std::string& camID);
    // Stops browsing and ends the service; nothing reaches the delegate after.
    void shutdown();
    // The service's process, or -1.
    pid_t servicePid();

    // The browser's side.
    void deviceBrowserDidAddDevice(const imagecapture::PhotoCameraDevice& device) override;
    void deviceBrowserDidRemoveDevice(const imagecapture::PhotoCameraDevice& device) override;
    void deviceDidBecomeReady(const imagecapture::PhotoCameraDevice& device);

private:
    HVDSLRController(HVDSLRControllerDelegate* delegate, imagecapture::PhotoCameraBrowser& browser,
                     std::string serviceProgram)
        : mDelegate(delegate), mBrowser(browser), mServiceProgram(std::move(serviceProgram)) {}
    void handle(ipc::XPCPeer& from, ipc::XPCMessage& message);
    void captured(ipc::XPCPeer& from, const ipc::XPCMessage& message);
    void xpcConnectionErrored(const std::shared_ptr<ipc::XPCPeer>& connection);
    void startReplied(const std::string& camID, uint64_t attempt, const std::optional<ipc::XPCReply>& reply);
    std::shared_ptr<ipc::XPCPeer> connection();
    void pingThread(std::weak_ptr<ipc::XPCPeer> connection);
    // Runs `work` with the delegate unless shut down; shutdown() waits for it.
    void withDelegate(const std::function<void(HVDSLRControllerDelegate&)>& work);

    std::recursive_mutex mDelegateLock;  // held while the delegate is called
    HVDSLRControllerDelegate* mDelegate;
    std::mutex mLock;  // guards the fields below
    imagecapture::PhotoCameraBrowser& mBrowser;
    std::string mServiceProgram;
    std::shared_ptr<ipc::XPCPeer> theConnection;
    pid_t mServicePid = -1;
    std::map<std::string, int32_t> startFailures;        // by camera id, since its last startCamID
    std::map<std::string, uint64_t> mAttempts;           // by camera id: the current run of attempts
    std::map<std::string, bool> camStats;                // first frame seen since the last start
    std::map<std::string, imagecapture::PhotoCameraDevice> mDevices;  // announced cameras by id
    bool mShutDown = false;
    std::condition_variable mPingWake;
    std::thread mPing;
};

}  // namespace hv
