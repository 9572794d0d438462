#pragma once
// The video input of a capture device (a camera, a capture stick presenting
// itself as a camera): it owns a capture session, chooses the device format
// and frame rate from the stream settings, and hands every frame the session
// delivers (raw YUV as it came, motion JPEG decoded to BGRA by the session)
// to the controller. Cameras that can focus manually get a UVCCameraControl.
//
// Frames arrive on the session's capture thread or its decode queue; the
// "DevicesChanged" notification and the downgrade reconfiguration run on the
// main queue.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/avio/CaptureDevice.h"
#include "platform/avio/CaptureSession.h"
#include "video/inputs/HVVideoInput.h"
#include "video/inputs/InputsViewController.h"
#include "video/inputs/UVCCameraControl.h"

namespace hv {

inline constexpr const char* kDevicesChangedNotification = "DevicesChanged";

class HVAVCVideoInput : public HVVideoInput {
public:
    // The input of a device, or none when the device is refused (no video,
    // no permission, a device the rules refuse).
    static std::shared_ptr<HVAVCVideoInput> initWithAVCaptureDevice(const avio::CaptureDeviceRef& device);
    ~HVAVCVideoInput() override;

    const avio::CaptureDeviceRef& captureDevice() const { return mCaptureDevice; }
    avio::CaptureSession& cameraSession() { return *mCameraSession; }
    UVCCameraControl* cameraControl() { return mCameraControl.get(); }
    float camFPS() const { return mCamFPS.load(); }
    bool isLogitech() const { return mIsLogitech; }
    bool isLogitechC910() const { return mIsLogitechC910; }
    bool isSnapCamera() const { return mIsSnapCamera; }
    bool downgradedStreamSize() const { return mDowngradedStreamSize.load(); }
    bool isIOSDevice() const { return mIsIOSDevice.load(); }
    bool hasMultipleConfigs() const { return mHasMultipleConfigs.load(); }

    // (Re)builds the frame output of the session.
    void createOutput();
    void resetPixelFormat() { createOutput(); }
    void configureCameraFrameRate() override;

    // One frame from the session; wrapped frames are checked against their buffer first.
    void captureOutput(const media::PixelBufferRef& frame);
    // Frames of a size their buffer cannot hold are refused (true when the frame is whole).
    static bool frameFitsBuffer(const media::PixelBuffer& frame);

    // HVVideoInput.
    void setRunning(bool running) override;
    bool matchesIdentifier(const std::string& identifier) override;
    bool providesAudio() override;
    bool hidden() override;
    bool fitToFill() override { return !iOSDevice(); }
    bool iOSDevice() override;
    std::string camInfoString() override;
    void resLabelClicked() override;
    // The sheet for a device of that name: a "Cam Link" detects its format
    // itself; another device only has a sheet when it offers several formats,
    // which the studio picks for the broadcast (or the recording).
    static std::optional<ResolutionSheet> resolutionSheet(const std::string& deviceName, bool hasMultipleConfigs,
                                                          bool recordOnly);
    // What the user is told when the device's capture does not start, by the
    // reason the device gave: another program holds it, the user may not
    // open it, or anything else.
    struct StartFailure {
        std::string title, details;
    };
    static StartFailure startFailure(const std::string& deviceName, const std::string& reason);
    void lockExposureAndFocus(bool lock) override;
    void setFocusMode() override;
    void setManualFocus(bool on) override;
    void setManualFocusLevel(float level) override;
    float grabManualFocusLevel();
    std::string description() override;

    // True while a process of the user with that name runs.
    static bool appRunning(const std::string& processName);
    // False while a process of that name runs, true otherwise.
    static bool hideUnlessAppRunning(const std::string& processName) { return !appRunning(processName); }

    explicit HVAVCVideoInput(avio::CaptureDeviceRef device);

private:
    void trackJpegDrops();

    avio::CaptureDeviceRef mCaptureDevice;
    std::unique_ptr<avio::CaptureSession> mCameraSession;
    std::unique_ptr<UVCCameraControl> mCameraControl;
    std::recursive_mutex mConfigurationLock;  // session start/stop and format choice
    std::atomic<bool> mStartFailureShown{false};
    std::atomic<float> mCamFPS{30};
    bool mIsLogitech = false;
    bool mIsLogitechC910 = false;
    bool mIsSnapCamera = false;
    std::atomic<bool> mDowngradedStreamSize{false};
    std::atomic<bool> mIsIOSDevice{false};
    std::atomic<bool> mHasMultipleConfigs{false};
    std::atomic<uint64_t> mFramesRefused{0};
    // Motion-JPEG window: session counts at the window's start.
    std::mutex mJpegWindowLock;
    uint64_t mWindowDelivered = 0;
    uint64_t mWindowDropped = 0;
};

}  // namespace hv
