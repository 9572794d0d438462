// Against a real camera: set HV_TEST_V4L2_DEVICE=/dev/videoN to run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <mutex>

#include "platform/avio/CaptureSession.h"
#include "platform/avio/V4L2Device.h"

namespace hv::avio {
namespace {

using namespace std::chrono_literals;

// Returns null in two distinct cases: with skipReason filled when no camera was named, and with
// skipReason left empty once a failure has been recorded. Callers tell them apart by that string
// and do the skipping themselves, because GTEST_SKIP returns from the function it stands in.
std::shared_ptr<V4L2CaptureDevice> deviceUnderTest(std::string& skipReason) {
    const char* path = std::getenv("HV_TEST_V4L2_DEVICE");
    if (!path || !*path) {
        skipReason = "HV_TEST_V4L2_DEVICE is not set (e.g. /dev/video0): no camera to test against";
        return nullptr;
    }
    std::string whyNot;
    auto device = V4L2CaptureDevice::probe(path, "/sys", &whyNot);
    // ADD_FAILURE rather than an ASSERT, which gtest allows only in functions returning void.
    if (!device) ADD_FAILURE() << path << " is not a usable capture device: " << whyNot;
    return device;
}

TEST(CaptureV4L2, DescribesTheDevice) {
    std::string skip;
    auto device = deviceUnderTest(skip);
    if (!device) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        return;
    }
    EXPECT_FALSE(device->uniqueID().empty());
    EXPECT_FALSE(device->localizedName().empty());
    ASSERT_FALSE(device->formats().empty());
    for (const auto& format : device->formats()) {
        std::printf("%s\n", format.description().c_str());
        EXPECT_GT(format.width, 0);
        EXPECT_GT(format.height, 0);
    }
    if (device->transport() == "usb") {
        // Four hex digits for each id: 0x12ab and 0x34 give "12ab0034", eight characters and the
        // terminator.
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x%04x", device->vendorID(), device->productID());
        EXPECT_NE(device->uniqueID().find(ids), std::string::npos) << device->uniqueID();
    }
    for (const auto& control : device->controls()) {
        int64_t value = 0;
        // A button control only triggers an action and has no value to read.
        if (control.type == CaptureControlInfo::Type::Button) continue;
        EXPECT_TRUE(device->controlValue(control.id, value) || control.inactive) << control.name;
    }
}

TEST(CaptureV4L2, StreamsEachFormatKind) {
    std::string skip;
    auto device = deviceUnderTest(skip);
    if (!device) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        return;
    }
    // The first format of each subtype the device offers.
    std::vector<CaptureFormat> chosen;
    for (const auto& format : device->formats()) {
        bool seen = false;
        for (const auto& c : chosen) seen = seen || c.mediaSubtype == format.mediaSubtype;
        if (!seen) chosen.push_back(format);
    }
    for (const auto& format : chosen) {
        SCOPED_TRACE(format.description());
        ASSERT_TRUE(device->setActiveFormat(format));
        CaptureSession session(device);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<media::MediaTime> times;
        media::PixelBufferRef last;
        session.setFrameHandler([&](const media::PixelBufferRef& buffer, const media::MediaTime& time) {
            std::lock_guard lock(mutex);
            times.push_back(time);
            last = buffer;
            changed.notify_all();
        });
        std::string error;
        ASSERT_TRUE(session.startRunning(&error)) << error;
        {
            std::unique_lock lock(mutex);
            // EXPECT lets the test go on to stop the session and check what did arrive: four
            // frames in five seconds fail here, yet their order is still compared. The lock ends
            // with this block, so a handler waiting for the mutex can finish while stopRunning
            // runs.
            EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return times.size() >= 10; }));
        }
        session.stopRunning();
        std::lock_guard lock(mutex);
        // The handler sets times and last together, so a non-empty list also means last was
        // assigned before it is dereferenced below.
        ASSERT_FALSE(times.empty());
        for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
        EXPECT_EQ(last->width(), format.width);
        EXPECT_EQ(last->height(), format.height);
        // Motion JPEG comes out decoded as BGRA; other subtypes arrive in their own pixel format.
        EXPECT_EQ(last->pixelFormat(), format.isMotionJPEG() ? media::kPixelFormat_32BGRA : format.mediaSubtype);
    }
}

}  // namespace
}  // namespace hv::avio
