// The camera publisher on the peers' PipeWire, fed by the real assistant and
// a fake studio (a copy of the assistant's test peer at the studio's path):
// no node until the camera is first switched on, then exactly one with the
// camera's class, role and name, which a PipeWire client (GStreamer's
// pipewiresrc) negotiates as NV12 1920×1080 at 30/1 and reads frames from;
// switching off leaves the node.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Process.h"
#include "platform/ipc/XPCListener.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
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

    void tell(const std::string& command) { mCommands << command << std::endl; }
    // How many camera nodes PipeWire lists.
    int cameraNodes() {
        ProcessOptions options;
        options.extraEnvironment = {"PIPEWIRE_RUNTIME_DIR=" + mPipeWire};
        options.timeoutSeconds = 30;
        const std::string dump = runProcess({"pw-dump"}, options).standardOutput;
        int nodes = 0;
        for (std::size_t at = dump.find("\"node.name\": \"halvovida-virtualcam\""); at != std::string::npos;
             at = dump.find("\"node.name\": \"halvovida-virtualcam\"", at + 1))
            ++nodes;
        if (nodes > 0) {
            EXPECT_NE(dump.find("\"media.class\": \"Video/Source\""), std::string::npos);
            EXPECT_NE(dump.find("\"media.role\": \"Camera\""), std::string::npos);
            EXPECT_NE(dump.find("\"node.description\": \"Halvo Vida Virtual Cam\""), std::string::npos);
        }
        return nodes;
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

}  // namespace
}  // namespace hv
