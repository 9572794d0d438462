// Other programs' video on the peers' PipeWire: the directory lists a
// program's stream (not a camera device, not the studio's own virtual
// camera) and forgets it when the program ends; the client reads its frames
// in each format a program may offer, with the colours the program sent.
#include "platform/avio/SharedVideo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "tests/support/SharedVideoPublisher.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::avio {
namespace {

class SharedVideoOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_PIPEWIRE_RUNTIME_DIR");
        ::setenv("PIPEWIRE_RUNTIME_DIR", test::peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR")->c_str(), 1);
    }
    static std::string appOf(const Value& record) { return record.value(kSharedVideoAppNameKey, std::string()); }
    static bool listed(SharedVideoDirectory& directory, const std::string& app) {
        for (const Value& record : directory.servers())
            if (appOf(record) == app) return true;
        return false;
    }
};

TEST_F(SharedVideoOnPipeWire, AProgramsStreamIsListedUntilItEndsButCamerasAndOurOwnCameraAreNot) {
    SharedVideoDirectory directory;
    std::mutex mutex;
    std::vector<std::string> came, went;
    directory.addObserver([&](const std::vector<Value>& added, const std::vector<Value>& removed) {
        std::lock_guard<std::mutex> hold(mutex);
        for (const Value& r : added) came.push_back(appOf(r));
        for (const Value& r : removed) went.push_back(appOf(r));
    });
    auto program = test::publishSharedVideo({.applicationName = "Colours"});
    auto device = test::publishSharedVideo({.applicationName = "Device", .extraProperties = {"device.api=v4l2", "device.id=3"}});
    auto ours = test::publishSharedVideo({.applicationName = "Ours", .extraProperties = {"node.name=halvovida-virtualcam"}});
    ASSERT_TRUE(test::waitUntil([&] { return listed(directory, "Colours"); })) << "the program's stream is not listed";
    // The other two were published at the same time; give them as long again.
    EXPECT_FALSE(test::waitUntil([&] { return listed(directory, "Device") || listed(directory, "Ours"); }, 2));
    program->kill(SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return !listed(directory, "Colours"); })) << "the ended program stays listed";
    // The observers hear of a change just after the list holds it.
    const auto heardOfTheEnd = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return !went.empty();
    };
    ASSERT_TRUE(test::waitUntil(heardOfTheEnd)) << "no observer heard that the program ended";
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(came, std::vector<std::string>{"Colours"});
    EXPECT_EQ(went, std::vector<std::string>{"Colours"});
}

TEST_F(SharedVideoOnPipeWire, FramesOfEveryFormatArriveInTheProgramsColour) {
    // Red, green and blue all different, so a swapped order shows. HD, which
    // the publisher converts to Y'CbCr with BT.709 as we read it.
    const unsigned argb = 0xff30c060;
    for (const char* format : {"BGRx", "BGRA", "RGBx", "RGBA", "NV12", "I420", "YUY2"}) {
        SCOPED_TRACE(format);
        std::mutex mutex;
        media::PixelBufferRef seen;
        bool seenAlphaUnset = false;
        codec::PixelTransfer transfer;
        const std::string app = std::string("Fmt") + format;
        SharedVideoDirectory directory;
        auto program = test::publishSharedVideo(
            {.applicationName = app, .argb = argb, .format = format, .width = 1280, .height = 720});
        const auto died = [&] { return program->wait(0).has_value(); };
        std::string serial;
        ASSERT_TRUE(test::waitUntil([&] {
            for (const Value& r : directory.servers())
                if (appOf(r) == app) serial = r.value(kSharedVideoUUIDKey, std::string());
            return !serial.empty() || died();
        }));
        ASSERT_FALSE(serial.empty()) << "the publisher died before its stream was listed";
        SharedVideoClient client(serial, [&](const codec::PlanarImage& frame, bool alphaUnset) {
            std::lock_guard<std::mutex> hold(mutex);
            if (seen) return;
            auto bgra = media::PixelBuffer::create(frame.width, frame.height, media::kPixelFormat_32BGRA);
            bgra->lockBaseAddress();
            if (transfer.transfer(frame, codec::PixelTransfer::imageOf(*bgra))) seen = bgra;
            bgra->unlockBaseAddress();
            seenAlphaUnset = alphaUnset;
        });
        ASSERT_TRUE(client.start());
        const bool delivered = test::waitUntil([&] {
            std::lock_guard<std::mutex> hold(mutex);
            return seen != nullptr || died();
        });
        client.stop();
        ASSERT_TRUE(delivered) << "no frame from a running publisher";
        std::lock_guard<std::mutex> hold(mutex);
        ASSERT_TRUE(seen) << "the publisher died before a frame came";
        EXPECT_EQ(seen->width(), 1280);
        EXPECT_EQ(seen->height(), 720);
        seen->lockBaseAddress(true);
        const uint8_t* px = seen->baseAddress() + 360 * seen->bytesPerRow() + 640 * 4;
        EXPECT_NEAR(px[2], 0x30, 12) << "red";
        EXPECT_NEAR(px[1], 0xc0, 12) << "green";
        EXPECT_NEAR(px[0], 0x60, 12) << "blue";
        seen->unlockBaseAddress(true);
        EXPECT_EQ(seenAlphaUnset, std::string(format).back() == 'x');
    }
}

}  // namespace
}  // namespace hv::avio
