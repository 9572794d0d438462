#include "video/inputs/HVAVCVideoInput.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "foundation/HalvoLogger.h"
#include "foundation/SystemHelpers.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "video/inputs/HVAVCVideoInputDeviceRules.h"
#include "video/inputs/HVAVCVideoInputFormatChoice.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/inputs/InputsViewController.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

constexpr int kJpegWindow = 150;
constexpr double kJpegDropRatioLimit = 0.2;

bool bytesHoldRow(const media::PixelBuffer& frame, size_t plane, const media::FormatLayout& layout) {
    const media::PlaneLayout& p = layout.planes[plane];
    return frame.bytesPerRowOfPlane(plane) >= size_t(p.width) * size_t(p.bytesPerElement) &&
           frame.heightOfPlane(plane) >= p.height;
}

}  // namespace

std::shared_ptr<HVAVCVideoInput> HVAVCVideoInput::initWithAVCaptureDevice(const avio::CaptureDeviceRef& device) {
    if (!device) return nullptr;
    if (!device->hasMediaType(avio::CaptureMediaType::Video) && !device->hasMediaType(avio::CaptureMediaType::Muxed))
        return nullptr;
    // Camera permission is the node's: a device listed was opened, and one the
    // user may not open is never listed (the studio says it is missing).
    if (!InputsViewController::sharedController()) return nullptr;
    if (HVAVCVideoInputDeviceRules::refusesDevice(device->manufacturer(), device->localizedName(), device->modelID())) {
        HalvoLog("HVAVCVideoInput refusing %s", device->localizedName().c_str());
        return nullptr;
    }
    auto input = std::make_shared<HVAVCVideoInput>(device);
    input->createOutput();
    // Start (when offered in the switcher) and load the saved settings.
    input->setRunning(input->includeInSwitcher() && !input->hidden());
    input->loadEffectsSettings();
    return input;
}

HVAVCVideoInput::HVAVCVideoInput(avio::CaptureDeviceRef device)
    : mCaptureDevice(std::move(device)), mCameraSession(std::make_unique<avio::CaptureSession>(mCaptureDevice)) {
    setMuxed(mCaptureDevice->hasMediaType(avio::CaptureMediaType::Muxed));
    auto controller = HVVideoInputController::sharedController();
    const std::string localized = mCaptureDevice->localizedName();
    setName(controller ? controller->uniqueName(localized) : localized);
    setManufacturer(mCaptureDevice->manufacturer());
    setSaveName(mCaptureDevice->uniqueID());
    mIsLogitechC910 = HVAVCVideoInputDeviceRules::isLogitechC910(mCaptureDevice->uniqueID());
    mIsSnapCamera = HVAVCVideoInputDeviceRules::isSnapCamera(localized);
    mIsLogitech = HVAVCVideoInputDeviceRules::isLogitech(mCaptureDevice->uniqueID());
    setHasManualFocus(mCaptureDevice->isFocusModeSupported(avio::CaptureFocusMode::Locked) &&
                      mCaptureDevice->isFocusModeSupported(avio::CaptureFocusMode::ContinuousAutoFocus));
    if (hasManualFocus()) mCameraControl = UVCCameraControl::getCameraControl(mCaptureDevice);
    setDefaultAVCaptureDevice(controller && mCaptureDevice == controller->defaultVideoDevice());
    setMaxResolution(UserDefaults::standard().boolForKey(settingsKey(input_keys::kMaxResolution)));
}

HVAVCVideoInput::~HVAVCVideoInput() {
    mCameraSession->stopRunning();
    HVVideoInput::setRunning(false);
}

void HVAVCVideoInput::createOutput() {
    mIsIOSDevice.store(iOSDevice());
    std::weak_ptr<HVVideoInput> weakSelf = weak_from_this();
    std::lock_guard<std::recursive_mutex> lock(mConfigurationLock);
    mCameraSession->setFrameHandler([weakSelf](const media::PixelBufferRef& frame, const media::MediaTime&) {
        auto self = weakSelf.lock();
        if (!self) return;
        static_cast<HVAVCVideoInput&>(*self).captureOutput(frame);
        // The session must not be destroyed from its own handler: a last
        // reference is let go on the main queue instead.
        if (self.use_count() == 1) DispatchQueue::main().async([self] {});
    });
    mCameraSession->setErrorHandler([weakSelf](const std::string& message) {
        if (auto self = weakSelf.lock())
            HalvoLog("HVAVCVideoInput %s capture stopped: %s", self->name().c_str(), message.c_str());
    });
}

bool HVAVCVideoInput::frameFitsBuffer(const media::PixelBuffer& frame) {
    media::FormatLayout layout;
    if (!media::layoutForFormat(frame.pixelFormat(), frame.width(), frame.height(), layout)) return false;
    if (frame.planeCount() != layout.planeCount) return false;
    for (size_t plane = 0; plane < layout.planeCount; ++plane) {
        if (!frame.baseAddressOfPlane(plane) || !bytesHoldRow(frame, plane, layout)) return false;
    }
    return true;
}

void HVAVCVideoInput::captureOutput(const media::PixelBufferRef& frame) {
    if (!frame || !running()) return;
    const bool wanted = isIOSDevice() || [] {
        auto vc = InputsViewController::sharedController();
        return vc && vc->needCameraOn();
    }();
    if (!wanted) return;
    if (!frameFitsBuffer(*frame)) {
        if (mFramesRefused.fetch_add(1) % 30 == 0)
            HalvoLog("HVAVCVideoInput %s: frame %dx%d does not fit its buffer, dropped", name().c_str(), frame->width(),
                     frame->height());
        return;
    }
    if (isIOSDevice()) frame->setAttachment("IOS", true, media::AttachmentMode::ShouldPropagate);
    if (mCaptureDevice->activeFormat().isMotionJPEG()) trackJpegDrops();
    if (auto controller = HVVideoInputController::sharedController())
        controller->captureVideo(nullptr, frame, nullptr, shared_from_this());
}

void HVAVCVideoInput::trackJpegDrops() {
    const avio::CaptureSession::Statistics stats = mCameraSession->statistics();
    bool downgrade = false;
    {
        std::lock_guard<std::mutex> lock(mJpegWindowLock);
        const uint64_t delivered = stats.framesDelivered - mWindowDelivered;
        const uint64_t dropped = stats.jpegFramesDroppedBusy - mWindowDropped;
        const uint64_t received = delivered + dropped;
        if (received < uint64_t(kJpegWindow - 1)) return;
        const double ratio = double(dropped) / double(received);
        if (ratio > kJpegDropRatioLimit) {
            HalvoLog("HVAVCVideoInput percentDropped: %f", ratio);
            downgrade = !mDowngradedStreamSize.exchange(true);
        }
        mWindowDelivered = stats.framesDelivered;
        mWindowDropped = stats.jpegFramesDroppedBusy;
    }
    if (downgrade) {
        std::weak_ptr<HVVideoInput> weakSelf = weak_from_this();
        DispatchQueue::main().async([weakSelf] {
            if (auto self = weakSelf.lock()) self->configureCameraFrameRate();
        });
    }
}

void HVAVCVideoInput::configureCameraFrameRate() {
    std::lock_guard<std::recursive_mutex> lock(mConfigurationLock);
    mCameraSession->stopRunning();
    UserDefaults& defaults = UserDefaults::standard();
    float camFPS = float(defaults.integerForKey(kFPSKey));
    if (camFPS <= 0) camFPS = 30;
    int32_t streamHeight = int32_t(defaults.integerForKey(kStreamHeightKey));
    if (streamHeight <= 0) streamHeight = 720;
    const int32_t target = HVAVCVideoInputFormatChoice::targetHeight(streamHeight, mIsLogitechC910, maxResolution(),
                                                                     downgradedStreamSize());
    std::string error;
    if (!mCaptureDevice->lockForConfiguration(&error)) {
        HalvoLog("HVAVCVideoInput %s: cannot configure the device: %s", name().c_str(), error.c_str());
        if (running()) mCameraSession->startRunning();
        return;
    }
    HVAVCVideoInputFormatChoice choice(mCaptureDevice->formats());
    mHasMultipleConfigs.store(choice.hasMultipleConfigs());
    setHasMultipleSizes(choice.checkForMultipleHeights());
    std::optional<HVAVCVideoInputFormatChoice::Choice> chosen = choice.choose(camFPS, target);
    setMaxResolutionHeight(choice.maxResolutionHeight());
    mCamFPS.store(camFPS);
    bool applied = false;
    if (chosen) {
        applied = mCaptureDevice->setActiveFormat(chosen->format) &&
                  mCaptureDevice->setActiveVideoMinFrameDuration(chosen->range.minFrameDuration) &&
                  mCaptureDevice->setActiveVideoMaxFrameDuration(chosen->range.minFrameDuration);
        if (applied) {
            setCurrentResolutionHeight(chosen->format.height);
            setCurrentMinFPS(float(chosen->range.maxFrameRate));
            setCurrentMaxFPS(float(chosen->range.maxFrameRate));
            setFormatName(chosen->format.description());
            HalvoLog("Setting %s to: %d,  %f - %f %s", name().c_str(), chosen->format.height,
                     chosen->range.minFrameRate, chosen->range.maxFrameRate, chosen->format.description().c_str());
        }
    }
    if (!applied) {
        const avio::CaptureFormat active = mCaptureDevice->activeFormat();
        setCurrentResolutionHeight(active.height);
        const double longest = mCaptureDevice->activeVideoMaxFrameDuration().seconds();
        const double shortest = mCaptureDevice->activeVideoMinFrameDuration().seconds();
        setCurrentMinFPS(longest > 0 ? float(1.0 / longest) : 0.0f);
        setCurrentMaxFPS(shortest > 0 ? float(1.0 / shortest) : 0.0f);
        HalvoLog("Couldn't set a frame rate for %s, for %f FPS and height %d", name().c_str(), camFPS, active.height);
    }
    if (running()) {
        std::string startError;
        if (!mCameraSession->startRunning(&startError)) {
            HalvoLog("HVAVCVideoInput %s: capture did not start: %s", name().c_str(), startError.c_str());
            // Said once per start, however often the format is chosen again meanwhile.
            const StartFailure failure = startFailure(name(), startError);
            auto vc = InputsViewController::sharedController();
            if (vc && !mStartFailureShown.exchange(true)) vc->presentError(failure.title, failure.details);
        }
    }
    mCaptureDevice->unlockForConfiguration();
}

HVAVCVideoInput::StartFailure HVAVCVideoInput::startFailure(const std::string& deviceName, const std::string& reason) {
    const auto said = [&](int error) { return reason.find(std::strerror(error)) != std::string::npos; };
    if (said(EBUSY))
        return {"Camera In Use", "The camera \"" + deviceName +
                                     "\" is in use by another program. Quit that program or stop its video, then "
                                     "pick the camera again."};
    if (said(EACCES) || said(EPERM))
        return {"Halvo Vida Needs Camera Permission",
                "Halvo Vida does not have permission to access your computer's camera \"" + deviceName +
                    "\". Ask your system's administrator to add your user to the \"video\" group, then log in "
                    "again."};
    return {"Camera Did Not Start", "The camera \"" + deviceName + "\" could not be started (" + reason + ")."};
}

void HVAVCVideoInput::setRunning(bool shouldRun) {
    const bool wasRunning = running();
    {
        std::lock_guard<std::recursive_mutex> lock(mConfigurationLock);
        if (shouldRun && !wasRunning) {
            // The base marks the input running first, so the configuration starts the session.
            HVVideoInput::setRunning(true);
            mStartFailureShown = false;  // each start that fails is said once
            resetPixelFormat();
            configureCameraFrameRate();
            if (hasManualFocus()) setFocusMode();
        } else if (!shouldRun && wasRunning) {
            mCameraSession->stopRunning();
            HalvoLog("HVAVCVideoInput stop running");
            HVVideoInput::setRunning(false);
        }
    }
    if (shouldRun != wasRunning) {
        DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(kDevicesChangedNotification); });
    }
}

bool HVAVCVideoInput::matchesIdentifier(const std::string& identifier) {
    return identifier == mCaptureDevice->uniqueID();
}

bool HVAVCVideoInput::providesAudio() {
    return mCaptureDevice->hasMediaType(avio::CaptureMediaType::Muxed) ||
           mCaptureDevice->hasMediaType(avio::CaptureMediaType::Audio);
}

bool HVAVCVideoInput::hidden() {
    if (!mIsSnapCamera) return HVVideoInput::hidden();
    if (hideUnlessAppRunning("Snap Camera")) return true;
    // Asked under the registry lock: the switch happens on the main queue,
    // since stopping waits for a capture thread that may want that lock.
    const bool wanted = includeInSwitcher();
    if (wanted != running()) {
        std::weak_ptr<HVVideoInput> weakSelf = weak_from_this();
        DispatchQueue::main().async([weakSelf, wanted] {
            if (auto self = weakSelf.lock()) self->setRunning(wanted);
        });
    }
    return false;
}

bool HVAVCVideoInput::iOSDevice() { return HVAVCVideoInputDeviceRules::isIOSDevice(mCaptureDevice->modelID()); }

std::string HVAVCVideoInput::camInfoString() {
    if (std::optional<std::string> text =
            HVAVCVideoInputFormatChoice::camInfoString(currentResolutionHeight(), currentMinFPS(), currentMaxFPS()))
        return *text;
    return HVVideoInput::camInfoString();
}

std::optional<ResolutionSheet> HVAVCVideoInput::resolutionSheet(const std::string& deviceName,
                                                                bool hasMultipleConfigs, bool recordOnly) {
    if (deviceName.rfind("Cam Link", 0) == 0)
        return ResolutionSheet{"Resolution Settings Detected Automatically",
                               deviceName + " detects resolution and framerate automatically based on the HDMI "
                                            "signal received."};
    if (!hasMultipleConfigs) return std::nullopt;
    return ResolutionSheet{"Camera Settings Are Configured Automatically For This Input",
                           std::string("Halvo Vida will configure this camera automatically based on the ") +
                               (recordOnly ? "recording's" : "broadcast's") + " resolution and framerate.",
                           true};
}

void HVAVCVideoInput::resLabelClicked() {
    auto vc = InputsViewController::sharedController();
    if (!vc) return;
    if (auto sheet = resolutionSheet(mCaptureDevice->localizedName(), hasMultipleConfigs(), vc->recordOnly()))
        vc->presentResolutionSheet(*sheet);
}

void HVAVCVideoInput::lockExposureAndFocus(bool lock) {
    HalvoLog("lockExposureAndFocus: %s %d", saveName().c_str(), int(lock));
    if (HVAVCVideoInputDeviceRules::ignoresLocks(mCaptureDevice->localizedName())) return;
    const int mode = lock ? 0 : 2;
    std::string error;
    auto configure = [&](const char* what, bool supported, const std::function<bool()>& set) {
        if (!supported) return;
        if (!mCaptureDevice->lockForConfiguration(&error)) {
            HalvoLog("error locking or unlocking device for %s %s", what, error.c_str());
            return;
        }
        set();
        mCaptureDevice->unlockForConfiguration();
    };
    const auto focus = avio::CaptureFocusMode(mode);
    const auto exposure = avio::CaptureExposureMode(mode);
    const auto balance = avio::CaptureWhiteBalanceMode(mode);
    configure("focus", mCaptureDevice->isFocusModeSupported(focus),
              [&] { return mCaptureDevice->setFocusMode(focus); });
    configure("exposure", mCaptureDevice->isExposureModeSupported(exposure),
              [&] { return mCaptureDevice->setExposureMode(exposure); });
    configure("whitebalance", mCaptureDevice->isWhiteBalanceModeSupported(balance),
              [&] { return mCaptureDevice->setWhiteBalanceMode(balance); });
}

void HVAVCVideoInput::setFocusMode() {
    if (!mCameraControl) return;
    if (manualFocus() && mCaptureDevice->isFocusModeSupported(avio::CaptureFocusMode::Locked)) {
        mCameraControl->setAutoFocus(false);
    } else if (!manualFocus() && mCaptureDevice->isFocusModeSupported(avio::CaptureFocusMode::ContinuousAutoFocus)) {
        mCameraControl->setAutoFocus(true);
    }
}

void HVAVCVideoInput::setManualFocus(bool on) {
    HVVideoInput::setManualFocus(on);
    setFocusMode();
}

void HVAVCVideoInput::setManualFocusLevel(float level) {
    HVVideoInput::setManualFocusLevel(level);
    if (manualFocus() && mCameraControl) mCameraControl->setFocus(level * 0.5f + 0.5f);
}

float HVAVCVideoInput::grabManualFocusLevel() {
    return mCameraControl ? (mCameraControl->getFocus() - 0.5f) * 2.0f : 0.0f;
}

std::string HVAVCVideoInput::description() {
    char text[64];
    snprintf(text, sizeof text, "<HVAVCVideoInput: 0x%llx> ", (unsigned long long)(uintptr_t)this);
    return text + name();
}

bool HVAVCVideoInput::appRunning(const std::string& processName) {
    pid_t pids[3];
    unsigned int count = 0;
    GetPIDsForProcessName(processName.c_str(), pids, 3, &count);
    return count >= 1;
}

}  // namespace hv
