// The program outputs on the controller: the sharing window through a real
// child process that keeps what it reads, the virtual camera and NDI sender
// through doubles of their clients, the monitors' menus and the indicator.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "app/controller/ViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/Surface.h"
#include "tests/support/AppFakeOutputs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 1920x1080 program frame on a global surface, as the engine renders it for the outputs.
media::PixelBufferRef programFrame() {
    media::PixelBufferAttributes attributes;
    attributes.width = 1920, attributes.height = 1080;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    attributes.globalSurface = true;
    return media::PixelBuffer::create(attributes);
}

// Ended and reaped, or a zombie nobody has reaped yet.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    stat >> id >> name >> state;
    return state == "Z";
}

class ViewControllerOutputs : public ::testing::Test {
protected:
    ViewControllerOutputs() : defaults(std::make_unique<UserDefaults>(dir / "defaults.json")), services(*defaults) {
        defaults->setWritesCoalesced(true);
        view.windowFrame = {100.9, 50.2, 1280, 720};
    }
    ~ViewControllerOutputs() override { controller.reset(); }

    ViewController& make() {
        ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = &services;
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        controller = std::make_unique<ViewController>(env);
        return *controller;
    }
    // The sharing window is a shell that notes each start and keeps what it reads.
    void recordSharingWindow() {
        services.sharingProgram = {"/bin/sh", "-c", "echo started >> \"$1\"; exec cat >> \"$0\"",
                                   (dir / "lines").string(), (dir / "starts").string()};
    }
    std::string lines() { return readAll(dir / "lines"); }
    pid_t sharingChild() {
        auto pipe = services.lastSharingPipe.lock();
        return pipe ? pipe->pid() : -1;
    }
    // Frames handed over on a thread of their own, as the render queue does.
    void renderFrames(const std::vector<media::PixelBufferRef>& frames) {
        std::thread render([&] {
            for (const auto& frame : frames) controller->sendFrameToSharing(frame);
        });
        render.join();
    }

    TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    AppFakeOutputServices services;
    AppFakeOutputView view;
    ManualRunLoop loop;
    NotificationCenter center;
    std::unique_ptr<ViewController> controller;
};

std::string surfaceLineOf(const media::PixelBufferRef& frame) {
    return "S:" + std::to_string(frame->surface()->id()) + "\n";
}

TEST_F(ViewControllerOutputs, SharingPipeAnnouncesTheFrameFirstFollowsTheWindowAndEndsWithQuit) {
    recordSharingWindow();
    make().sharingWindowOnPicked();
    EXPECT_TRUE(defaults->boolForKey("sharingOutputSetting"));
    const pid_t child = sharingChild();
    ASSERT_GT(child, 0);
    EXPECT_EQ(view.frontOrders, 1);  // the main window stays above the sharing window

    const auto first = programFrame(), second = programFrame(), late = programFrame();
    ASSERT_TRUE(first && second && late);
    renderFrames({first, second});
    view.windowFrame = {300, 40, 1280, 720};
    controller->windowMoved();
    view.windowFrame = {300, 40, 960, 540};
    controller->windowResized();
    controller->sharingWindowOffPicked();
    EXPECT_FALSE(defaults->boolForKey("sharingOutputSetting"));
    EXPECT_FALSE(controller->sharingWindowRunning());
    renderFrames({late});  // after "Q:": written nowhere
    controller->windowMoved();

    ASSERT_TRUE(waitUntil([&] { return processGone(child); })) << "the child did not end at the end of its input";
    EXPECT_EQ(lines(), "P:100x50x1280x720\n" + surfaceLineOf(first) + surfaceLineOf(second) +
                           "P:300x40x1280x720\nP:300x40x960x540\nQ:\n");
    EXPECT_EQ(readAll(dir / "starts"), "started\n");
}

TEST_F(ViewControllerOutputs, TurningTheSharingWindowOnTwiceStartsOneChild) {
    recordSharingWindow();
    make().sharingWindowOnPicked();
    controller->sharingWindowOnPicked();
    controller->setSharingWindowSetting(true);
    EXPECT_EQ(services.count("launchSharingWindow"), 1);
    const pid_t child = sharingChild();
    controller->sharingWindowOffPicked();
    ASSERT_TRUE(waitUntil([&] { return processGone(child); }));
    EXPECT_EQ(readAll(dir / "starts"), "started\n");
    EXPECT_EQ(lines(), "P:100x50x1280x720\nQ:\n");
}

TEST_F(ViewControllerOutputs, AKilledSharingChildLeavesWritesIgnoredAndIsNotStartedAgain) {
    recordSharingWindow();
    make().sharingWindowOnPicked();
    const pid_t child = sharingChild();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitUntil([&] { return lines() == "P:100x50x1280x720\n"; }));  // it runs and reads
    ::kill(child, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return processGone(child); }));

    // The studio goes on: frames, moves and the final line are dropped.
    renderFrames({programFrame(), programFrame()});
    controller->windowMoved();
    EXPECT_FALSE(services.lastSharingPipe.lock()->writeLine("S:1\n"));
    EXPECT_TRUE(controller->sharingWindowSetting());
    EXPECT_EQ(services.count("launchSharingWindow"), 1);
    controller->sharingWindowOffPicked();
    EXPECT_FALSE(controller->sharingWindowRunning());
    // Off and on again starts a new child.
    controller->sharingWindowOnPicked();
    EXPECT_EQ(services.count("launchSharingWindow"), 2);
    EXPECT_TRUE(controller->sharingWindowRunning()) << sharingChild();
    EXPECT_TRUE(waitUntil([&] { return readAll(dir / "starts") == "started\nstarted\n"; })) << readAll(dir / "starts");
}

TEST_F(ViewControllerOutputs, ASharingWindowThatCannotStartTurnsTheSettingOff) {
    services.sharingProgram = {(dir / "no-such-program").string()};
    make().sharingWindowOnPicked();
    EXPECT_FALSE(controller->sharingWindowSetting());
    EXPECT_FALSE(defaults->boolForKey("sharingOutputSetting"));
    EXPECT_FALSE(controller->sharingWindowRunning());
    EXPECT_TRUE(view.menus[OutputMenuKind::Sharing][kSharingOff].checked);
}

}  // namespace
}  // namespace hv::test
