// Capture sessions, discovery and device configuration, driven by the test
// pattern device (there is no camera on the build machines).
#include "platform/avio/CaptureSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/Wait.h"

namespace hv::avio {
namespace {

using namespace std::chrono_literals;

struct Received {
    media::PixelBufferRef buffer;
    media::MediaTime time;
    std::optional<uint32_t> number;
    bool intact = false;
};

// Collects what a session delivers.
class Collector {
public:
    void attach(CaptureSession& session) {
        session.setFrameHandler([this](const media::PixelBufferRef& buffer, const media::MediaTime& time) {
            Received r{buffer, time, CaptureTestDevice::readFrameNumber(*buffer),
                       CaptureTestDevice::patternIntact(*buffer)};
            if (onFrame) onFrame(r);
            std::lock_guard lock(mMutex);
            mFrames.push_back(std::move(r));
            mChanged.notify_all();
        });
        session.setErrorHandler([this](const std::string& message) {
            std::lock_guard lock(mMutex);
            mErrors.push_back(message);
            mChanged.notify_all();
        });
    }
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mFrames.size() >= count; });
    }
    bool waitForError(std::chrono::milliseconds timeout = 60s) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return !mErrors.empty(); });
    }
    std::vector<Received> frames() {
        std::lock_guard lock(mMutex);
        return mFrames;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mMutex);
        return mErrors;
    }
    std::function<void(const Received&)> onFrame;  // runs on the delivering thread

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Received> mFrames;
    std::vector<std::string> mErrors;
};

CaptureTestDeviceConfiguration configurationWith(uint32_t subtype, int width = 640, int height = 360, double fps = 30) {
    CaptureTestDeviceConfiguration configuration;
    configuration.modes = {{subtype, width, height, fps}};
    return configuration;
}

struct FormatCase {
    const char* name;
    uint32_t deviceSubtype;
    uint32_t deliveredFormat;
};

class CaptureSessionFormats : public ::testing::TestWithParam<FormatCase> {};

// One second at 30 fps: frames arrive whole, in order, with rising times, in the promised format.
TEST_P(CaptureSessionFormats, DeliversOneSecondOfFramesInOrderAndIntact) {
    auto device = CaptureTestDevice::create(configurationWith(GetParam().deviceSubtype));
    CaptureSession session(device);
    Collector collector;
    collector.attach(session);
    std::string error;
    ASSERT_TRUE(session.startRunning(&error)) << error;
    EXPECT_TRUE(session.isRunning());
    ASSERT_TRUE(collector.waitForFrames(30));  // a second's worth, however long a busy machine takes
    session.stopRunning();
    EXPECT_FALSE(session.isRunning());

    const auto frames = collector.frames();
    ASSERT_GE(frames.size(), 30u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Received& f = frames[i];
        EXPECT_EQ(f.buffer->pixelFormat(), GetParam().deliveredFormat);
        EXPECT_EQ(f.buffer->width(), 640);
        EXPECT_EQ(f.buffer->height(), 360);
        EXPECT_NE(f.buffer->surface(), nullptr) << "pool buffers are surface-backed";
        ASSERT_TRUE(f.number.has_value());
        EXPECT_TRUE(f.intact);
        if (i > 0) {
            EXPECT_GT(*f.number, *frames[i - 1].number);
            EXPECT_GT(f.time, frames[i - 1].time);
        }
    }
    // The device's clock paces frames 1/30 s apart on average.
    const double span = (frames.back().time - frames.front().time).seconds();
    const double perFrame = span / double(*frames.back().number - *frames.front().number);
    EXPECT_NEAR(perFrame, 1.0 / 30, 0.005);
    EXPECT_EQ(session.statistics().framesDelivered, frames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureSessionFormats,
    ::testing::Values(FormatCase{"yuvs", media::kPixelFormat_422YpCbCr8_yuvs, media::kPixelFormat_422YpCbCr8_yuvs},
                      FormatCase{"uyvy", media::kPixelFormat_422YpCbCr8, media::kPixelFormat_422YpCbCr8},
                      FormatCase{"nv12", media::kPixelFormat_420YpCbCr8BiPlanarVideoRange,
                                 media::kPixelFormat_420YpCbCr8BiPlanarVideoRange},
                      FormatCase{"mjpeg", kCaptureSubtype_MotionJPEG, media::kPixelFormat_32BGRA}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame with fewer bytes than its format needs is dropped, never read.
TEST(CaptureSession, DropsAShortFrameAndKeepsDelivering) {
    for (uint32_t subtype : {media::kPixelFormat_422YpCbCr8_yuvs, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange}) {
        SCOPED_TRACE(media::fourCCString(subtype));
        auto device = CaptureTestDevice::create(configurationWith(subtype));
        device->setWaitsForConsumer(true);  // only the short frame may go missing
        CaptureSession session(device);
        Collector collector;
        collector.attach(session);
        ASSERT_TRUE(session.startRunning());
        ASSERT_TRUE(collector.waitForFrames(3));
        device->deliverShortFrameNext();
        ASSERT_TRUE(collector.waitForFrames(collector.frames().size() + 4));
        session.stopRunning();

        EXPECT_EQ(session.statistics().framesDroppedShort, 1u);
        const auto frames = collector.frames();
        int gaps = 0;
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_TRUE(frames[i].intact);
            const uint32_t step = *frames[i].number - *frames[i - 1].number;
            if (step == 2) ++gaps;
            EXPECT_LE(step, 2u);
        }
        EXPECT_EQ(gaps, 1) << "exactly the short frame is missing";
    }
}

// A JPEG cut short is decoded as far as it goes (the rest mended grey) and
// delivered, never read past its end.
TEST(CaptureSession, AJpegFrameCutShortIsMendedAndDelivered) {
    auto device = CaptureTestDevice::create(configurationWith(kCaptureSubtype_MotionJPEG));
    device->setWaitsForConsumer(true);  // the cut frame is never replaced before it is read
    CaptureSession session(device);
    Collector collector;
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(2));
    // On a busy machine the decoder may still hold its full backlog when the
    // cut frame arrives, and then drops it as busy before reading it: cut
    // another one until one reaches the decoder.
    for (int attempt = 0; attempt < 20 && session.statistics().jpegFramesWithWarnings == 0; ++attempt) {
        const uint64_t busyBefore = session.statistics().jpegFramesDroppedBusy;
        device->deliverShortFrameNext();
        ASSERT_TRUE(collector.waitForFrames(collector.frames().size() + 4));
        if (session.statistics().jpegFramesWithWarnings == 0) {
            ASSERT_GT(session.statistics().jpegFramesDroppedBusy, busyBefore) << "the cut frame vanished unreported";
        }
    }
    session.stopRunning();
    const auto stats = session.statistics();
    EXPECT_EQ(stats.jpegFramesWithWarnings, 1u);
    EXPECT_EQ(stats.jpegFramesFailed, 0u);
    const auto frames = collector.frames();
    const auto damaged = std::count_if(frames.begin(), frames.end(), [](const Received& r) { return !r.intact; });
    EXPECT_EQ(damaged, 1) << "only the cut frame differs from its pattern";
}

// A frame whose header claims a picture larger than the stream (a broken or
// hostile camera) is dropped before anything of that size is allocated.
TEST(CaptureSession, AJpegPictureLargerThanTheStreamIsDropped) {
    auto device = CaptureTestDevice::create(configurationWith(kCaptureSubtype_MotionJPEG, 64, 48));
    CaptureSession session(device);
    Collector collector;
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(2));
    // A busy decoder drops a frame before reading it (a slow machine): the
    // large picture is sent again until one reaches the decoder.
    EXPECT_TRUE(test::waitUntil([&] {
        if (session.statistics().jpegFramesFailed > 0) return true;
        device->deliverPictureSizeNext(4096, 4096);
        collector.waitForFrames(collector.frames().size() + 4);
        return session.statistics().jpegFramesFailed > 0;
    })) << "no large picture reached the decoder; busy drops: " << session.statistics().jpegFramesDroppedBusy;
    ASSERT_TRUE(collector.waitForFrames(collector.frames().size() + 2));
    session.stopRunning();
    for (const Received& r : collector.frames()) {
        EXPECT_EQ(r.buffer->width(), 64);
        EXPECT_EQ(r.buffer->height(), 48);
    }
}

// A 4:2:0 frame of odd width: its chroma rows have a byte more than its luma
// rows, and the device's rows are only as wide as the luma. Every frame is
// delivered from within its own bytes (the sanitizer builds check the reads).
TEST(CaptureSession, AnOddWidthNv12FrameIsReadWithinItsBytes) {
    auto device =
        CaptureTestDevice::create(configurationWith(media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, 63, 36));
    CaptureSession session(device);
    Collector collector;
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(3));
    session.stopRunning();
    for (const Received& r : collector.frames()) {
        EXPECT_EQ(r.buffer->width(), 63);
        EXPECT_TRUE(r.intact);
    }
}

TEST(CaptureSession, ReportsALostDeviceAndStops) {
    auto device = CaptureTestDevice::create();
    CaptureSession session(device);
    Collector collector;
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(2));
    device->loseDeviceWhileStreaming();
    ASSERT_TRUE(collector.waitForError());
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(collector.errors().size(), 1u);
    const size_t delivered = collector.frames().size();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(collector.frames().size(), delivered);
    // A device that came back can be started again.
    ASSERT_TRUE(session.startRunning());
    EXPECT_TRUE(collector.waitForFrames(delivered + 2));
}

TEST(CaptureSession, StopEndsDeliveryAndStartResumesIt) {
    auto device = CaptureTestDevice::create(configurationWith(kCaptureSubtype_MotionJPEG));
    CaptureSession session(device);
    Collector collector;
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(3));
    session.stopRunning();
    const size_t afterStop = collector.frames().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(collector.frames().size(), afterStop) << "no frame after stopRunning() returned";
    ASSERT_TRUE(session.startRunning());
    EXPECT_TRUE(collector.waitForFrames(afterStop + 3));
}

TEST(CaptureSession, AHandlerMayStopTheSessionFromTheCaptureThread) {
    auto device = CaptureTestDevice::create();
    CaptureSession session(device);
    Collector collector;
    collector.onFrame = [&](const Received&) { session.stopRunning(); };
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(1));
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(collector.frames().size(), 1u);
    ASSERT_TRUE(session.startRunning());  // joins the ended thread and runs again
    EXPECT_TRUE(collector.waitForFrames(2));
}

// While the decoder is busy, at most three JPEG frames wait; the rest are dropped.
TEST(CaptureSession, KeepsAtMostThreeJpegFramesWaiting) {
    auto device = CaptureTestDevice::create(configurationWith(kCaptureSubtype_MotionJPEG, 640, 360, 60));
    device->setWaitsForConsumer(true);  // only the session drops frames here
    CaptureSession session(device);
    Collector collector;
    bool first = true;
    // The decode queue stalls on the first frame until the session has had to
    // drop frames, however slowly a busy machine captures them.
    collector.onFrame = [&](const Received&) {
        if (std::exchange(first, false))
            test::waitUntil([&] { return session.statistics().jpegFramesDroppedBusy > 10; });
    };
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(6));
    session.stopRunning();
    const auto stats = session.statistics();
    EXPECT_GT(stats.jpegFramesDroppedBusy, 10u);
    // The stalled frame and the two that waited behind it (three in flight), then a jump.
    const auto frames = collector.frames();
    EXPECT_EQ(*frames[2].number - *frames[0].number, 2u);
    EXPECT_GT(*frames[3].number - *frames[2].number, 10u);
}

TEST(CaptureSession, OpensTheDevicesActiveFormat) {
    CaptureTestDeviceConfiguration configuration;
    configuration.modes = {{media::kPixelFormat_422YpCbCr8_yuvs, 640, 360, 30},
                           {media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, 1280, 720, 15}};
    auto device = CaptureTestDevice::create(configuration);
    ASSERT_TRUE(device->setActiveFormat(device->formats()[1]));
    const auto& range = device->formats()[1].videoSupportedFrameRateRanges[0];
    EXPECT_EQ(device->activeVideoMinFrameDuration(), range.minFrameDuration) << "durations follow the format";
    CaptureSession session(device);
    Collector collector;
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(3));
    session.stopRunning();
    const auto frames = collector.frames();
    EXPECT_EQ(frames[0].buffer->width(), 1280);
    EXPECT_EQ(frames[0].buffer->pixelFormat(), media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    const double perFrame = (frames[2].time - frames[0].time).seconds() / (*frames[2].number - *frames[0].number);
    EXPECT_NEAR(perFrame, 1.0 / 15, 0.01);
}

TEST(CaptureDevice, RefusesFormatsAndDurationsItDoesNotOffer) {
    auto device = CaptureTestDevice::create();  // yuvs 640x360 at 30 fps only
    CaptureFormat other = device->formats()[0];
    other.width = 1920;
    EXPECT_FALSE(device->setActiveFormat(other));
    EXPECT_FALSE(device->setActiveVideoMinFrameDuration(media::MediaTime::make(1, 60)));
    EXPECT_FALSE(device->setActiveVideoMinFrameDuration(media::MediaTime::invalid()));
    EXPECT_TRUE(device->setActiveVideoMinFrameDuration(media::MediaTime::make(1, 30)));
    EXPECT_EQ(device->activeFormat().width, 640);
}

TEST(CaptureDevice, FocusExposureAndWhiteBalanceModesDriveTheControls) {
    auto device = CaptureTestDevice::create();
    int64_t value = -1;

    EXPECT_TRUE(device->isFocusModeSupported(CaptureFocusMode::Locked));
    EXPECT_TRUE(device->isFocusModeSupported(CaptureFocusMode::ContinuousAutoFocus));
    EXPECT_FALSE(device->isFocusModeSupported(CaptureFocusMode::AutoFocus));
    ASSERT_TRUE(device->setFocusMode(CaptureFocusMode::Locked));
    ASSERT_TRUE(device->controlValue(kCaptureControl_FocusAuto, value));
    EXPECT_EQ(value, 0);

    // The camera offers manual and aperture priority: continuous means aperture priority.
    EXPECT_TRUE(device->isExposureModeSupported(CaptureExposureMode::Locked));
    ASSERT_TRUE(device->setExposureMode(CaptureExposureMode::Locked));
    ASSERT_TRUE(device->controlValue(kCaptureControl_ExposureAuto, value));
    EXPECT_EQ(value, kCaptureExposureAuto_Manual);
    ASSERT_TRUE(device->setExposureMode(CaptureExposureMode::ContinuousAutoExposure));
    ASSERT_TRUE(device->controlValue(kCaptureControl_ExposureAuto, value));
    EXPECT_EQ(value, kCaptureExposureAuto_AperturePriority);

    ASSERT_TRUE(device->setWhiteBalanceMode(CaptureWhiteBalanceMode::Locked));
    ASSERT_TRUE(device->controlValue(kCaptureControl_AutoWhiteBalance, value));
    EXPECT_EQ(value, 0);

    auto focus = device->controlInfo(kCaptureControl_FocusAbsolute);
    ASSERT_TRUE(focus.has_value());
    EXPECT_EQ(focus->maximum, 250);
    EXPECT_FALSE(device->setControlValue(kCaptureControl_FocusAbsolute, 251));
    EXPECT_FALSE(device->setControlValue(kCaptureControl_ExposureAuto, kCaptureExposureAuto_Auto))
        << "a menu index the device does not offer";
}

// Registered test devices are listed and announced like plugged-in cameras,
// and only while registered.
TEST(CaptureDeviceDiscovery, RegisteringAndUnregisteringATestDeviceAnnouncesIt) {
    auto& discovery = CaptureDeviceDiscovery::shared();
    CaptureTestDeviceConfiguration configuration;
    configuration.identity.uniqueID = "test:discovery-1";
    auto device = CaptureTestDevice::create(configuration);
    EXPECT_EQ(discovery.deviceWithUniqueID("test:discovery-1"), nullptr);

    std::vector<std::pair<std::string, std::shared_ptr<void>>> seen;
    auto& center = NotificationCenter::defaultCenter();
    NotificationObservation connected(
        center, center.addObserver(kCaptureDeviceWasConnectedNotification, nullptr,
                                   [&](const Notification& n) { seen.emplace_back(n.name, n.object); }));
    NotificationObservation disconnected(
        center, center.addObserver(kCaptureDeviceWasDisconnectedNotification, nullptr,
                                   [&](const Notification& n) { seen.emplace_back(n.name, n.object); }));

    discovery.registerTestDevice(device);
    discovery.registerTestDevice(device);  // twice: still one device, one announcement
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, kCaptureDeviceWasConnectedNotification);
    EXPECT_EQ(seen[0].second.get(), device.get());
    EXPECT_EQ(discovery.deviceWithUniqueID("test:discovery-1"), device);
    EXPECT_EQ(discovery.defaultDevice(CaptureMediaType::Video) != nullptr, true);
    EXPECT_EQ(discovery.devicesWithMediaType(CaptureMediaType::Audio).size(), 0u);

    CaptureSession session(device);
    Collector collector;
    collector.attach(session);
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(collector.waitForFrames(1));

    discovery.unregisterTestDevice(device);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, kCaptureDeviceWasDisconnectedNotification);
    EXPECT_EQ(seen[1].second.get(), device.get());
    EXPECT_EQ(discovery.deviceWithUniqueID("test:discovery-1"), nullptr);
    EXPECT_FALSE(device->isConnected());
    // Its running session learns that the device has gone, and it cannot start again.
    EXPECT_TRUE(collector.waitForError());
    EXPECT_FALSE(session.isRunning());
    std::string error;
    EXPECT_FALSE(session.startRunning(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(device->controls().empty());
}

}  // namespace
}  // namespace hv::avio
