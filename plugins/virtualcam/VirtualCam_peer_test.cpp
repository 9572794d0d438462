// The camera publisher on the peers' PipeWire, fed by the real assistant and
// a fake studio (a copy of the assistant's test peer at the studio's path):
// no node until the camera is first switched on, then exactly one with the
// camera's class, role and name, which a PipeWire client (GStreamer's
// pipewiresrc) negotiates as NV12 1920×1080 at 30/1 and reads frames from;
// switching off leaves the node. Numbered frames read by a PipeWire client
// of our own arrive in order, with times in whole frames and counted
// sequence numbers; the studio hears when that client starts and stops
// reading.
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Process.h"
#include "platform/ipc/XPCListener.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/VirtualCameraNodes.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

class VirtualCamOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_PIPEWIRE_RUNTIME_DIR");
        mPipeWire = *test::peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR");
        ::setenv("XDG_RUNTIME_DIR", mHome.path().c_str(), 1);
        ::setenv("PIPEWIRE_RUNTIME_DIR", mPipeWire.c_str(), 1);
        fs::create_directories(mHome / "app");
        fs::copy_file(HV_VIDEOOUT_PEER_PROGRAM, mHome / "app" / "halvovida");
        ::chmod((mHome / "app" / "halvovida").c_str(), 0755);
        mAssistant = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{HV_VIDEOOUT_PROGRAM, "--app", (mHome / "app" / "halvovida").string()});
        ASSERT_TRUE(test::waitUntil([] {
            return fs::exists(ipc::XPCListener::socketForService("com.halvo.HalvoVidaVideoOutAssistant2"));
        }));
        mCamera = std::make_unique<test::ChildProcess>(std::vector<std::string>{HV_VIRTUALCAM_PROGRAM});
        ::mkfifo((mHome / "commands").c_str(), 0600);
        mStudio = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{(mHome / "app" / "halvovida").string(), (mHome / "commands").string()});
        mCommands.open(mHome / "commands");
        ASSERT_TRUE(mStudio->readUntil([](const std::string& out) { return out.find("ready\n") != std::string::npos; },
                                       test::kGenerousSeconds));
    }
    void TearDown() override {
        if (mFeeding.joinable()) mFeeding.join();
    }

    // The feeding thread and the test tell at the same time: one whole line each.
    void tell(const std::string& command) {
        std::lock_guard<std::mutex> hold(mCommandsLock);
        mCommands << command << std::endl;
    }
    // How many camera nodes PipeWire lists.
    int cameraNodes() {
        ProcessOptions options;
        options.extraEnvironment = {"PIPEWIRE_RUNTIME_DIR=" + mPipeWire};
        options.timeoutSeconds = 30;
        return test::virtualCameraNodes(runProcess({"pw-dump"}, options).standardOutput);
    }
    // Frames at about 30 a second for `seconds`, numbered from `first`.
    void feed(int first, double seconds) {
        mFeeding = std::thread([this, first, seconds] {
            for (int i = 0; i < int(seconds * 30); ++i) {
                tell("frame " + std::to_string(first + i));
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
    }

    test::TempDir mHome;
    std::string mPipeWire;
    std::unique_ptr<test::ChildProcess> mAssistant, mCamera, mStudio;
    std::mutex mCommandsLock;
    std::ofstream mCommands;
    std::thread mFeeding;
};

TEST_F(VirtualCamOnPipeWire, PublishedAtTheFirstSwitchOnAndReadByAPipeWireClient) {
    tell("connect");
    // The publisher has connected and heard "off": still no node.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(cameraNodes(), 0);
    tell("visible 1 1920 1080");
    ASSERT_TRUE(test::waitUntil([&] { return cameraNodes() == 1; })) << "no camera node";

    feed(1, 10);
    ProcessOptions options;
    options.extraEnvironment = {"PIPEWIRE_RUNTIME_DIR=" + mPipeWire};
    options.timeoutSeconds = 60;
    const ProcessResult read = runProcess({"gst-launch-1.0", "-v", "pipewiresrc", "target-object=halvovida-virtualcam",
                                           "num-buffers=20", "!", "video/x-raw,format=NV12", "!", "fakesink"},
                                          options);
    EXPECT_NE(read.standardOutput.find("format=(string)NV12, width=(int)1920, height=(int)1080, "
                                       "framerate=(fraction)30/1"),
              std::string::npos)
        << read.standardOutput << read.standardError;
    EXPECT_NE(read.standardOutput.find("Got EOS"), std::string::npos) << "fewer than 20 frames arrived";

    tell("visible 0 0 0");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(cameraNodes(), 1) << "switching off took the camera away";
}

// One frame as the test's PipeWire client printed it.
struct SeenFrame {
    unsigned long long seq = 0;
    long long pts = 0;
    unsigned number = 0;
};

std::vector<SeenFrame> framesIn(const std::string& output) {
    std::vector<SeenFrame> frames;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        SeenFrame f;
        int r = 0, g = 0, b = 0;
        if (std::sscanf(line.c_str(), "frame seq=%llu pts=%lld rgb=%d,%d,%d number=%u", &f.seq, &f.pts, &r, &g, &b,
                        &f.number) == 6)
            frames.push_back(f);
    }
    return frames;
}

TEST_F(VirtualCamOnPipeWire, NumberedFramesArriveInOrderInWholeFrameSteps) {
    tell("connect");
    tell("visible 1 1920 1080");
    ASSERT_TRUE(test::waitUntil([&] { return cameraNodes() == 1; })) << "no camera node";
    test::ChildProcess consumer({test::helperProgram("PipeWireConsumer_testhelper").string(), "halvovida-virtualcam",
                                 "90", "30"});
    ASSERT_TRUE(consumer.readUntil([](const std::string& out) { return out.find("format ") != std::string::npos; },
                                   test::kGenerousSeconds))
        << consumer.output();
    EXPECT_NE(consumer.output().find("format NV12 1920x1080 30/1 matrix=bt709 transfer=bt709 primaries=bt709 "
                                     "range=16-235\n"),
              std::string::npos)
        << consumer.output();

    // The studio hears that an app reads the camera.
    EXPECT_TRUE(mStudio->readUntil(
        [](const std::string& out) { return out.find("setWatched 1\n") != std::string::npos; },
        test::kGenerousSeconds))
        << mStudio->output();
    const std::size_t whileRead = mStudio->output().size();

    // Three seconds of frames numbered 1 to 90, 30 a second.
    feed(1, 3);
    mFeeding.join();
    consumer.readUntil([](const std::string& out) { return out.find("done ") != std::string::npos; },
                       test::kGenerousSeconds * 2);
    const std::vector<SeenFrame> frames = framesIn(consumer.output());
    EXPECT_GT(frames.size(), 45u) << consumer.output();
    constexpr double kFrameNanos = 1e9 / 30;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i) + " number " + std::to_string(frames[i].number));
        EXPECT_GE(frames[i].number, 1u);
        EXPECT_LE(frames[i].number, 90u);
        const double steps = double(frames[i].pts) / kFrameNanos;
        EXPECT_NEAR(steps, std::round(steps), 1e-6) << "not a whole 1/30 s: " << frames[i].pts;
        if (i == 0) continue;
        EXPECT_GT(frames[i].number, frames[i - 1].number) << "an older frame after a newer";
        EXPECT_GT(frames[i].pts, frames[i - 1].pts);
        EXPECT_GT(frames[i].seq, frames[i - 1].seq);
    }
    // The app gone, the studio hears that nobody reads the camera.
    consumer.wait(test::kGenerousSeconds);
    EXPECT_TRUE(mStudio->readUntil(
        [&](const std::string& out) { return out.find("setWatched 0\n", whileRead) != std::string::npos; },
        test::kGenerousSeconds))
        << mStudio->output();
}

}  // namespace
}  // namespace hv
