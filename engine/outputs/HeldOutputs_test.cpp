// The outputs and captures whose components this system does not have answer
// as "not installed": nothing is made, connected or started, installing fails,
// and the first check of a run says what is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/audio/HVHelperAVDOServer.h"
#include "engine/audio/QNHVSharedMemory.h"
#include "engine/outputs/HVAppVideoController.h"
#include "engine/outputs/HVNDIOutput.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace hv;
namespace fs = std::filesystem;

// Gives each test a log of its own in a temporary state folder. The variable is set before the
// logger is built so that the log file lands there.
class HeldOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        logger = std::make_shared<HalvoLogger>(true, false);
        HalvoLogger::setDefaultLogger(logger);
    }
    void TearDown() override {
        HalvoLogger::setDefaultLogger(nullptr);
        unsetenv("XDG_STATE_HOME");
    }
    // Flushes first, since lines still buffered in the logger would be missing from the file.
    std::string logText() {
        logger->flush();
        std::ifstream in(logger->logFilePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    test::TempDir state;
    std::shared_ptr<HalvoLogger> logger;
};

TEST_F(HeldOutputs, VirtualCameraAndNDIReadAsNotInstalled) {
    HVAppVideoController video;
    EXPECT_FALSE(video.latestComponentsInstalled(true));
    EXPECT_NE(video.installComponents(), 0);
    video.startWithSize(1920, 1080);
    EXPECT_FALSE(video.connected());
    auto frame = media::PixelBuffer::create(16, 16, media::kPixelFormat_32BGRA);
    // The weak reference does not keep the frame alive. With the only strong one moved into
    // sendFrame, it expires only if the controller kept no copy.
    std::weak_ptr<media::PixelBuffer> watch = frame;
    video.sendFrame(std::move(frame));
    EXPECT_TRUE(watch.expired()) << "a frame handed in must be released when it cannot be sent";
    // Without the NDI runtime: no sender, said once however often one is asked for.
    EXPECT_FALSE(HVNDIOutput::runtimeInstalled());
    // Two requests with different heights both give none, and the log is then searched for a
    // single message between them.
    EXPECT_EQ(HVNDIOutput::initWithHeight(720, {44100, 8, 2}), nullptr);
    EXPECT_EQ(HVNDIOutput::initWithHeight(1080, {44100, 8, 2}), nullptr);
    const std::string text = logText();
    const std::string said = "HVNDIOutput: NDI is not installed";
    ASSERT_NE(text.find(said), std::string::npos);
    // The second search starts one character after the first hit, so it finds only a repeat.
    EXPECT_EQ(text.find(said, text.find(said) + 1), std::string::npos) << "said more than once";
    EXPECT_NE(logText().find("Virtual cam component is missing"), std::string::npos);
    EXPECT_FALSE(HVHelperAVDOServer::sharedConnectionServer().skypeConnected());
}

TEST_F(HeldOutputs, CallAudioRingFilesAreCleanedUp) {
    test::TempDir runtime;
    // Set before tempFolder is asked for, so that the ring files are made and deleted under the
    // test's own folder.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const fs::path folder = QNHVSharedMemory::tempFolder();
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "ring1") << "x";
    std::ofstream(folder / "ring2") << "y";
    const fs::path outside = runtime / "keep";
    std::ofstream(outside) << "z";
    fs::create_symlink(outside, folder / "link");
    // The three are ring1, ring2 and the link itself; the subfolder is neither counted nor
    // removed.
    EXPECT_EQ(QNHVSharedMemory::cleanupTempFiles(), 3);
    EXPECT_FALSE(fs::exists(folder / "ring1"));
    // Removing the link must not follow it: the file it points to lies outside the folder and has
    // to survive.
    EXPECT_TRUE(fs::exists(outside)) << "a link's target was deleted";
    EXPECT_TRUE(fs::exists(folder / "sub"));
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
