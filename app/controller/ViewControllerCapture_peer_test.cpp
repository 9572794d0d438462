// The screen source end to end under the test X server: a window of another
// program, in a known colour, reaches the program picture through the real
// screen grabber, the controller's screen frame provider and the real engine,
// as the main picture and, swapped, as the inset over a camera.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include "app/controller/EngineCapture.h"
#include "tests/support/WindowlessEngineCapture.h"
#include "app/controller/ViewController.h"
#include "platform/foundation/Process.h"
#include "tests/support/AppFakeServices.h"
#include "tests/support/CompositorFakeSceneController.h"
#include "tests/support/EngineTestFixture.h"
#include "tests/support/ScreenTestWindows.h"
#include "tests/support/Wait.h"
#include "tests/support/LiveFakes.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/screen/ScreenGrabController.h"

namespace hv {
namespace {

constexpr uint32_t kGreenWindow = 0x00FF00;
const test::CompositorColour kGreen{0, 255, 0, 255};

class ViewControllerScreenSource : public test::RTMPEngineTest {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_DISPLAY");
        RTMPEngineTest::SetUp();
        defaults->setBool("SHOW_CURSOR", false);
        // The shared window belongs to another program: a sleeping child.
        other = spawnProcess({"sleep", "60"});
        ASSERT_GT(other, 0);
        windows.make(0, 0, 1280, 720, kGreenWindow, "Green window", uint32_t(other));
        windows.settle();

        makeEngine();
        engine->setPIPSettings(pip, false);
        EngineCapture::Objects objects;
        objects.engine = engine.get();
        objects.defaults = defaults.get();
        capture = std::make_unique<test::WindowlessEngineCapture>(objects);
        capture->createScreenGrabbers();
        services = std::make_unique<test::AppFakeServices>(*defaults);
        ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = services.get();
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        env.capture = capture.get();
        env.live = &liveDouble;
        env.session = &sessionDouble;
        vc = std::make_unique<ViewController>(env);
        vc->setPipSettings(pip);
        ScreenGrabViewController::setSharedController(vc.get());
        CompositorViewController::setSharedController(vc.get());  // the inset's size follows the render size
    }
    void TearDown() override {
        if (vc) {
            ScreenGrabViewController::setSharedController(nullptr);
            CompositorViewController::setSharedController(nullptr);
            capture->turnOffScreenGrabbing(false);
        }
        capture.reset();
        vc.reset();
        if (other > 0) {
            kill(other, SIGKILL);
            waitpid(other, nullptr, 0);
        }
        if (engine) RTMPEngineTest::TearDown();
    }

    // Renders until the program shows `colour` at (x, y).
    bool programShows(int x, int y, test::CompositorColour colour) {
        return test::waitUntil([&] {
            engine->render();
            return lastShown().width > 0 && lastShown().near(x, y, colour, 8);
        });
    }

    // Where the green pixels of the last picture lie (every fourth pixel counted).
    std::string describeGreen() {
        const test::CompositorPixels p = lastShown();
        int green = 0, minX = p.width, minY = p.height, maxX = -1, maxY = -1;
        for (int y = 0; y < p.height; y += 4)
            for (int x = 0; x < p.width; x += 4)
                if (p.near(x, y, kGreen, 8)) {
                    ++green;
                    minX = std::min(minX, x), minY = std::min(minY, y);
                    maxX = std::max(maxX, x), maxY = std::max(maxY, y);
                }
        return std::to_string(green) + " green samples in (" + std::to_string(minX) + ", " + std::to_string(minY) +
               ") - (" + std::to_string(maxX) + ", " + std::to_string(maxY) + "); centre " + p.describe(640, 360);
    }

    std::shared_ptr<HVPIPSettings> pip = std::make_shared<HVPIPSettings>();
    pid_t other = -1;
    test::CompositorFakeSceneController scenes;
    test::ScreenTestWindows windows;
    std::unique_ptr<test::WindowlessEngineCapture> capture;
    std::unique_ptr<test::AppFakeServices> services;
    test::AppFakeView view;
    test::ManualRunLoop loop;
    NotificationCenter center;
    test::RecordingLiveServices liveDouble;
    test::RecordingSessionServices sessionDouble;
    std::unique_ptr<ViewController> vc;
};

TEST_F(ViewControllerScreenSource, TheScreenSourceShowsTheWindowAndSwappedPutsItInTheInset) {
    show(test::compositorSolid(64, 36, test::kCompositorRed));  // the camera
    engine->setSourceMode(1);
    vc->setCurrentSource(1);
    vc->figureOutCaptureSessions();
    ASSERT_TRUE(capture->grabber(false)->grabTheScreen()) << "the program grabber runs on the screen source";
    EXPECT_FALSE(capture->grabber(true)->grabTheScreen());
    ASSERT_TRUE(programShows(640, 360, kGreen)) << lastShown().describe(640, 360);
    EXPECT_TRUE(lastShown().near(40, 40, kGreen, 8)) << lastShown().describe(40, 40);

    // Swapped: the camera fills the picture, the screen is the inset.
    pip->setPercentage(0.25f);
    pip->setAspect(16.0f / 9.0f);
    pip->setLocation({0.025f, 0.71f});
    pip->setScreenPIP(true);
    pip->setScreenSwapped(true);
    vc->updatePIPVisibleForTransition(false);
    // The camera keeps handing its frames in as the main picture.
    ASSERT_TRUE(test::waitUntil([&] {
        show(test::compositorSolid(64, 36, test::kCompositorRed));
        engine->render();
        const test::CompositorPixels p = lastShown();
        int green = 0;
        for (int y = 0; y < p.height; y += 4)
            for (int x = 0; x < p.width; x += 4) green += p.near(x, y, kGreen, 8);
        // The inset: a quarter of the height at 16:9, 320 x 180 of 1280 x 720.
        return p.near(640, 360, test::kCompositorRed, 8) && green * 16 > 320 * 180 * 8 / 10 &&
               green * 16 < 320 * 180 * 12 / 10;
    })) << "the window shows as a 320 x 180 inset over the camera: "
        << describeGreen();

    // Leaving the screen stops its grabber.
    vc->setCurrentSource(0);
    vc->figureOutCaptureSessions();
    EXPECT_FALSE(capture->grabber(false)->grabTheScreen());
}

}  // namespace
}  // namespace hv
