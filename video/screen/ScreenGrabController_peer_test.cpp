// The screen grabber against a real X server (Xvfb of tools/peers, 1280x720):
// windows of another program are captured whole, as an application, or as one
// window, and frames come out three shots late.
#include "video/screen/ScreenGrabController.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/foundation/Process.h"
#include "tests/support/CompositorFakeSceneController.h"
#include "tests/support/ScreenTestWindows.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {
namespace {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

// Stands in for the main window controller and registers itself for as long as it lives.
// Unregistering waits until no reference is held, so a loop still inside a call cannot be left
// with a dead object.
class FakeViewController : public ScreenGrabViewController {
public:
    FakeViewController() { setSharedController(this); }
    ~FakeViewController() override { setSharedController(nullptr); }
    // When the loop is running this is called on its thread, which makes lastFrame that thread's
    // to write.
    void grabScreen(ScreenGrabController& grabber) override { lastFrame = grabber.grabScreenShot(); }
    bool checkCanRecordScreenWithMessage() override { return true; }
    bool resetZoom() override { return reset; }
    void setResetZoom(bool r) override { reset = r; }
    bool active() override { return false; }
    bool adjustingCursorSize() override { return false; }
    bool powerSaveMode() override { return false; }
    void maybeShowTheControls() override {}
    std::shared_ptr<HVPIPSettings> pipSettings() override { return nullptr; }
    std::shared_ptr<HVPIPSettings> pipSettingsForTransition() override { return nullptr; }
    bool reset = false;
    media::PixelBufferRef lastFrame;
};

// Registered the same way as the view controller. Its 16:9 aspect equals that of the 1280x720
// display, so a whole-display shot gets neither bars nor cropping and frame coordinates equal
// screen coordinates.
class FakeEngine : public ScreenGrabEngine {
public:
    FakeEngine() { setSharedEngine(this); }
    ~FakeEngine() override { setSharedEngine(nullptr); }
    void setScreenDepth(int depth, bool) override { screenDepth = depth; }
    void resetZoom() override { ++zoomResets; }
    float aspect() override { return 16.0f / 9.0f; }
    int screenDepth = 0;
    int zoomResets = 0;
};

// Returns the pixel as 0xRRGGBB, the form of kRed and kBlue. Bytes lie in memory as blue, green,
// red, and the fourth is ignored. Rows are stepped by bytesPerRow because they may be longer than
// width times 4. The buffer must be locked by the caller.
uint32_t rgbAt(const media::PixelBufferRef& b, int x, int y) {
    const uint8_t* p = b->baseAddress() + size_t(y) * b->bytesPerRow() + size_t(x) * 4;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// The grabber is a local of each test, so it is gone before the fakes, settings and windows it
// works with are destroyed.
class ScreenGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_DISPLAY");
        // The captured windows belong to another program: a sleeping child.
        other = spawnProcess({"sleep", "30"});
        // The pid labels the test windows, so nothing further makes sense without a running child.
        ASSERT_GT(other, 0);
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        // Must be set before a grabber is built, since the constructor reads the settings. A drawn
        // pointer could cover one of the pixels compared below.
        defaults->setBool("SHOW_CURSOR", false);
    }
    void TearDown() override {
        // SetUp can end before the child exists, leaving other at -1, and kill with -1 would
        // signal every process the user may signal. The waitpid reaps the killed child.
        if (other > 0) {
            kill(other, SIGKILL);
            waitpid(other, nullptr, 0);
        }
    }
    // Four shots: the fourth hands out the first.
    media::PixelBufferRef shoot(ScreenGrabController& grabber) {
        media::PixelBufferRef frame;
        for (int i = 0; i < 4; ++i) {
            frame = grabber.grabScreenShot();
            if (i < 3) {
                EXPECT_FALSE(frame) << "shot " << i << " came out early";
            }
        }
        return frame;
    }

    // Declared before defaults so that the directory outlives the settings file kept in it.
    test::TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    pid_t other = -1;
    test::CompositorFakeSceneController scenes;
    FakeViewController viewController;
    FakeEngine engine;
    test::ScreenTestWindows windows;
};

// The scene names no application, so the whole display is shot. The loop stays parked, and the
// shots are taken on the test's own thread.
TEST_F(ScreenGrabTest, WholeDisplayShowsEveryWindowOfOtherPrograms) {
    windows.make(100, 100, 300, 200, kRed, "Red window", uint32_t(other));
    windows.make(600, 300, 300, 200, kBlue, "Blue window", uint32_t(other));
    windows.settle();
    ScreenGrabController grabber(false, *defaults);
    auto frame = shoot(grabber);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 1280);
    EXPECT_EQ(frame->height(), 720);
    frame->lockBaseAddress(true);
    EXPECT_EQ(rgbAt(frame, 150, 150), kRed);
    EXPECT_EQ(rgbAt(frame, 700, 400), kBlue);
    // This point lies outside both windows and shows the bare black background.
    EXPECT_EQ(rgbAt(frame, 1000, 100), 0u);
    frame->unlockBaseAddress(true);
    EXPECT_EQ(engine.screenDepth, 1);
    EXPECT_EQ(grabber.gotApps(), 1);
    EXPECT_EQ(scenes.currentScene.value("WHICH_DISPLAY_INDEX", -1), 0) << "the display is written back";
}

// The windows overlap from (250,150) to (400,300), which lets the test tell a capture of the
// window itself from a copy of the visible screen.
TEST_F(ScreenGrabTest, OneWindowOfAnApplicationIsZoomedToAndTheOtherLeftOut) {
    windows.make(100, 100, 300, 200, kRed, "Red window", uint32_t(other));
    windows.make(250, 150, 300, 200, kBlue, "Blue window", uint32_t(other));
    windows.settle();
    // The name is that of the child process. Both keys must be in the scene before the grabber is
    // built, because the constructor looks the application up.
    scenes.currentScene["SHARE_APP"] = "sleep";
    scenes.currentScene["SHARE_WINDOW"] = "Red window";
    ScreenGrabController grabber(false, *defaults);
    ASSERT_TRUE(grabber.singleApp()) << "the application was found by its name";
    EXPECT_NE(grabber.windowID(), 0u);
    EXPECT_TRUE(scenes.currentScene.contains("SHARE_WINDOW_ID")) << "the window number is remembered";
    EXPECT_EQ(scenes.currentScene.value("ZOOM_APPS", false), true);

    auto frame = shoot(grabber);
    ASSERT_TRUE(frame);
    // The red window plus a 20-point margin, widened to 16:9 around its centre.
    EXPECT_EQ(frame->height(), 240);
    // 240 * 16 / 9 is 426.67, cut to 426.
    EXPECT_EQ(frame->width(), 426);
    frame->lockBaseAddress(true);
    // Window (100,100) lands at (100 − selection x, 100 − 80); the selection
    // starts at trunc(80 − (426 − 340) / 2) = 37.
    EXPECT_EQ(rgbAt(frame, 120 - 37, 40), kRed);
    // Frame point (263,200) is screen point (300,280), inside both windows, where the blue one was
    // made later.
    EXPECT_EQ(rgbAt(frame, 300 - 37, 200), kRed) << "the part under the other window is captured too";
    // Screen point (42,85) is in the added border, which stays black.
    EXPECT_EQ(rgbAt(frame, 5, 5), 0u);
    frame->unlockBaseAddress(true);
}

TEST_F(ScreenGrabTest, TheLoopHandsShotsToTheMainWindowControllerAndStops) {
    windows.make(100, 100, 300, 200, kRed, "Red window", uint32_t(other));
    windows.settle();
    ScreenGrabController grabber(false, *defaults);
    // Set before the loop is released, so the request is already pending on its first pass.
    viewController.reset = true;
    grabber.waitForOn();
    EXPECT_TRUE(test::waitUntil([&] { return grabber.gotFrame(); }));
    EXPECT_EQ(engine.zoomResets, 1) << "a pending zoom reset is passed on once";
    grabber.turnOffScreenGrabbing();
    // The loop stops on its own thread, so the flag is polled rather than checked once.
    EXPECT_TRUE(test::waitUntil([&] { return !grabber.gotFrame(); }));
}

}  // namespace
}  // namespace hv
