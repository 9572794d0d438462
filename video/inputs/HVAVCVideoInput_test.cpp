#include "video/inputs/HVAVCVideoInput.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/foundation/Dispatch.h"
#include "video/inputs/HVVideoInputController.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

using avio::CaptureTestDevice;

class HVAVCVideoInputTest : public test::InputsControllerTest {
protected:
    std::shared_ptr<CaptureTestDevice> camera(std::vector<avio::CaptureTestDeviceConfiguration::Mode> modes,
                                              const std::string& id = "test:cam") {
        avio::CaptureTestDeviceConfiguration config;
        config.identity.uniqueID = id;
        config.modes = std::move(modes);
        auto device = CaptureTestDevice::create(config);
        discovery->registerTestDevice(device);
        return device;
    }

    std::shared_ptr<HVAVCVideoInput> onlyInput() {
        auto inputs = controller->videoInputs();
        return inputs.size() == 1 ? std::dynamic_pointer_cast<HVAVCVideoInput>(inputs[0]) : nullptr;
    }

    // Waits until the input's pending or current frame passes `check`.
    static bool waitForFrame(HVVideoInput& input, const std::function<bool(media::PixelBuffer&)>& check,
                             double seconds = 10.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            media::PixelBufferRef frame;
            {
                std::lock_guard<std::recursive_mutex> lock(input.imageLock());
                frame = input.imageBuffer_b() ? input.imageBuffer_b() : input.imageBuffer();
            }
            if (frame && check(*frame)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(HVAVCVideoInputTest, FramesOfRawAndMotionJpegCamerasReachTheControllerWhole) {
    struct Case {
        const char* name;
        uint32_t subtype;
        uint32_t delivered;
    };
    const std::vector<Case> cases = {
        {"yuvs", media::fourCC("yuvs"), media::fourCC("yuvs")},
        {"2vuy", media::fourCC("2vuy"), media::fourCC("2vuy")},
        {"motion JPEG", avio::kCaptureSubtype_MotionJPEG, media::kPixelFormat_32BGRA},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto device = camera({{tc.subtype, 320, 180, 30}}, std::string("test:") + tc.name);
        startController();
        auto input = onlyInput();
        ASSERT_TRUE(input);
        EXPECT_TRUE(input->running());
        EXPECT_EQ(input->saveName(), device->uniqueID());
        EXPECT_TRUE(input->matchesIdentifier(device->uniqueID()));
        // The cut frame is the next one the device makes (or the one after,
        // when it is making one right now).
        const uint64_t cut = device->framesGenerated() + 1;
        device->deliverShortFrameNext();
        // Every frame handed on after the cut one is whole (a short raw frame
        // never arrives; a cut JPEG arrives mended, and is behind us now).
        bool intact = false;
        EXPECT_TRUE(waitForFrame(*input, [&](media::PixelBuffer& frame) {
            auto number = CaptureTestDevice::readFrameNumber(frame);
            if (frame.pixelFormat() != tc.delivered || !number || *number < std::max<uint64_t>(3, cut + 1)) return false;
            intact = CaptureTestDevice::patternIntact(frame);
            return true;
        }));
        EXPECT_TRUE(intact);
        EXPECT_TRUE(input->newFrame());
        controller.reset();
        EXPECT_FALSE(input->running());
        discovery->unregisterTestDevice(device);
        DispatchQueue::drainMainQueue();
    }
}

TEST_F(HVAVCVideoInputTest, ADesktopCameraDeliversOnlyWhileACameraIsNeeded) {
    vc.cameraNeeded = false;
    camera({{media::fourCC("yuvs"), 320, 180, 30}});
    startController();
    auto input = onlyInput();
    ASSERT_TRUE(input);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(input->imageBuffer_b(), nullptr);
    EXPECT_FALSE(input->newFrame());
    vc.cameraNeeded = true;
    EXPECT_TRUE(waitForFrame(*input, [](media::PixelBuffer&) { return true; }));
}

// A camera whose capture does not start is said to the user once, by what
// the device gave as its reason: another program holds it, the user may not
// open it, or anything else.
TEST_F(HVAVCVideoInputTest, ACameraThatDoesNotStartIsSaidOnceByItsReason) {
    struct Case {
        int refusal;
        std::string said;
    };
    const std::vector<Case> cases = {
        {EBUSY,
         "Camera In Use: The camera \"Test Pattern Camera\" is in use by another program. Quit that program "
         "or stop its video, then pick the camera again."},
        {EACCES,
         "Halvo Vida Needs Camera Permission: Halvo Vida does not have permission to access your computer's "
         "camera \"Test Pattern Camera\". Ask your system's administrator to add your user to the \"video\" "
         "group, then log in again."},
        {EIO, "Camera Did Not Start: The camera \"Test Pattern Camera\" could not be started (: " +
                  std::string(std::strerror(EIO)) + ")."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        auto device = camera({{media::fourCC("yuvs"), 320, 180, 30}}, "test:refusing-" + std::to_string(c.refusal));
        device->setOpenRefusal(c.refusal);
        startController();
        const auto errors = [&] {
            std::lock_guard<std::mutex> lock(vc.mutex);
            return vc.errors;
        };
        // The camera is picked on the main queue.
        DispatchQueue::runMainQueueFor(10, [&] { return !errors().empty(); });
        ASSERT_FALSE(errors().empty()) << "nothing said";
        DispatchQueue::runMainQueueFor(0.3, [] { return false; });
        EXPECT_EQ(errors(), std::vector<std::string>{c.said});
        controller.reset();
        DispatchQueue::drainMainQueue();
        discovery->unregisterTestDevice(device);
        std::lock_guard<std::mutex> lock(vc.mutex);
        vc.errors.clear();
    }
}

TEST_F(HVAVCVideoInputTest, FormatAndRateFollowTheStreamSettings) {
    UserDefaults::standard().setInteger("STREAM_HEIGHT", 720);
    UserDefaults::standard().setInteger("FPS", 25);
    vc.cameraNeeded = false;
    auto device = camera({{media::fourCC("yuvs"), 640, 360, 30},
                          {media::fourCC("yuvs"), 1280, 720, 30},
                          {avio::kCaptureSubtype_MotionJPEG, 1280, 720, 30}});
    startController();
    auto input = onlyInput();
    ASSERT_TRUE(input);
    EXPECT_EQ(input->currentResolutionHeight(), 720);
    EXPECT_EQ(device->activeFormat().mediaSubtype, media::fourCC("yuvs"));
    EXPECT_EQ(device->activeFormat().height, 720);
    EXPECT_EQ(input->camInfoString(), "Resolution: 720p30");
    EXPECT_TRUE(input->hasMultipleConfigs());
    EXPECT_TRUE(input->hasMultipleSizes());
    EXPECT_FALSE(input->providesAudio());
    EXPECT_TRUE(input->fitToFill());
}

TEST_F(HVAVCVideoInputTest, CameraControlsMapOntoTheDevicesControls) {
    auto device = camera({{media::fourCC("yuvs"), 320, 180, 30}});
    UVCCameraControl control(device);
    // Focus 0–250: the middle is 125, and reads back as 0.5.
    EXPECT_TRUE(control.setFocus(0.5f));
    int64_t value = 0;
    ASSERT_TRUE(device->controlValue(avio::kCaptureControl_FocusAbsolute, value));
    EXPECT_EQ(value, 125);
    EXPECT_FLOAT_EQ(control.getFocus(), 0.5f);
    EXPECT_TRUE(control.setAutoFocus(false));
    EXPECT_FALSE(control.getAutoFocus());
    // Manual and aperture priority only: automatic exposure takes aperture priority.
    EXPECT_TRUE(control.hasAutoExposure());
    EXPECT_TRUE(control.setAutoExposure(true));
    ASSERT_TRUE(device->controlValue(avio::kCaptureControl_ExposureAuto, value));
    EXPECT_EQ(value, avio::kCaptureExposureAuto_AperturePriority);
    EXPECT_TRUE(control.getAutoExposure());
    EXPECT_TRUE(control.setAutoExposure(false));
    EXPECT_FALSE(control.getAutoExposure());
    // Brightness 0–255.
    EXPECT_TRUE(control.setBrightness(1.0f));
    ASSERT_TRUE(device->controlValue(avio::kCaptureControl_Brightness, value));
    EXPECT_EQ(value, 255);
    // A control the camera lacks fails and reads 0.
    EXPECT_FALSE(control.setGain(0.5f));
    EXPECT_FLOAT_EQ(control.getGain(), 0.0f);
    // A gone camera answers nothing.
    discovery->unregisterTestDevice(device);
    EXPECT_FALSE(control.setFocus(0.2f));
    // Only USB cameras (a location in the unique ID) get a control of their own.
    EXPECT_EQ(UVCCameraControl::getCameraControl(device), nullptr);
}

TEST_F(HVAVCVideoInputTest, RefusedDevicesGetNoInput) {
    camera({{media::fourCC("yuvs"), 320, 180, 30}});
    avio::CaptureTestDeviceConfiguration config;
    config.identity.uniqueID = "test:bm";
    config.identity.localizedName = "Intensity Shuttle";
    config.identity.manufacturer = "Blackmagic Design";
    discovery->registerTestDevice(CaptureTestDevice::create(config));
    startController();
    EXPECT_EQ(controller->videoInputs().size(), 1u);  // the earlier camera only
}

TEST_F(HVAVCVideoInputTest, RealCameraDeliversFrames) {
    const char* path = std::getenv("HV_TEST_V4L2_DEVICE");
    if (!path) GTEST_SKIP() << "HV_TEST_V4L2_DEVICE is not set: no camera to capture from on this machine";
    avio::CaptureDeviceRef device;
    for (const auto& candidate : avio::CaptureDeviceDiscovery::shared().devices())
        if (candidate->identity().path == path) device = candidate;
    ASSERT_TRUE(device) << path << " is not a capture device";
    startController();
    auto input = HVAVCVideoInput::initWithAVCaptureDevice(device);
    ASSERT_TRUE(input);
    input->setRunning(true);
    EXPECT_TRUE(waitForFrame(
        *input, [](media::PixelBuffer& f) { return f.width() > 0; }, 5.0));
    input->setRunning(false);
}

}  // namespace
}  // namespace hv
