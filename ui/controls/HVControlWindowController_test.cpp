// The floating control window on Qt's offscreen platform: its size from the
// aspect and the remembered width, the remembered width itself, the two-step
// End, and the controls shown and hidden around the pointer.
#include "ui/controls/HVControlWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/controls/ControlWindowViewController.h"
#include "ui/controls/HalvoVidaButton.h"

#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

// Stands in for the main window's side: each command is appended to calls by name, so a test can
// compare both which commands arrived and their order. The two flags give the answers the
// controller gets when it asks whether the program is previewing or only recording, and a test may
// change them between clicks.
class RecordingControls : public ControlWindowViewController {
public:
    bool previewing = false, recording = false;
    std::vector<std::string> calls;
    void camPicked() override { calls.push_back("camPicked"); }
    void screenPicked() override { calls.push_back("screenPicked"); }
    void videoButtonPicked() override { calls.push_back("videoButtonPicked"); }
    void loginLogout() override { calls.push_back("loginLogout"); }
    void activateMainWindow() override { calls.push_back("activateMainWindow"); }
    bool isPreviewing() override { return previewing; }
    bool recordOnly() override { return recording; }
};

// Gives each test its own controller, settings file and call record, so a width stored by one test
// can't reach another.
class ControlWindow : public ::testing::Test {
protected:
    // Runs before the first fixture is built, because the controller member belongs to a widget
    // window and Qt needs its application object before any widget exists.
    static void SetUpTestSuite() { offscreenQtApp(); }
    void SetUp() override {
        // The pointer far away from where the window opens.
        QCursor::setPos(5000, 5000);
    }
    // Timers and posted events run only while Qt processes events, so each poll gives them up to
    // 20 ms before it asks whether the condition holds.
    bool pump(const std::function<bool()>& done) {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            },
            kGenerousSeconds);
    }

    // The order of these members matters: the settings path is taken from home, and the controller
    // keeps references to main and defaults. Being declared last, the controller is destroyed
    // first, while both still exist.
    TempDir home;
    UserDefaults defaults{(home / "defaults.json").string()};
    RecordingControls main;
    HVControlWindowController controller{main, defaults};
};

// Widths are first brought inside the aspect's limits and the height follows from the result. For
// 16:9, 900 becomes 500 and 500 / 1.778 = 281.25 gives 281; 100 becomes 221 and gives 124. At 1:1
// the largest width is 281.25, which stays fractional while the height is cut to 281.
TEST_F(ControlWindow, SizeFollowsTheAspectWithinItsLimits) {
    struct Case {
        float aspect;
        double width;
        QSizeF size;
    } cases[] = {
        {16.0f / 9, 400, {400, 225}},  // single-precision division, truncated
        {16.0f / 9, 221, {221, 124}},
        {16.0f / 9, 900, {500, 281}},
        {16.0f / 9, 100, {221, 124}},
        {1.0f, 400, {281.25, 281}},
        {1.0f, 100, {221, 221}},
        // A stored width past the tall limits is brought inside them before
        // the height is computed: not 400 × 711.
        {9.0f / 16, 400, {281.25, 500}},
        {9.0f / 16, 230, {230, 408}},
        {9.0f / 16, 100, {221, 392}},
    };
    for (const Case& c : cases) {
        const QSizeF size = HVControlWindowController::sizeForAspect(c.aspect, c.width);
        EXPECT_EQ(size, c.size) << c.aspect << " " << c.width;
        const auto limits = HVControlWindowController::limitsForAspect(c.aspect);
        // Only the maximum height and the minimum width are compared, since truncation can put a
        // height just under its minimum.
        EXPECT_LE(size.height(), limits.maximum.height());
        EXPECT_GE(size.width(), limits.minimum.width());
    }
    // Limits keep their fraction: 221 / 0.5625 = 392.888..., whereas the size for the same width
    // has height 392.
    EXPECT_NEAR(HVControlWindowController::limitsForAspect(9.0f / 16).minimum.height(), 392.888, 0.001);
}

TEST_F(ControlWindow, TheWindowTakesTheStoredWidthAndStoresItsWidthWhenResized) {
    defaults.setDouble("CONTROLS_WIDTH", 400);
    controller.setAspect(16.0f / 9);
    EXPECT_EQ(controller.window()->size(), QSize(400, 225));
    // The stored 400 is too wide for 9:16, so the size is 281.25 x 500, which the window holds as
    // whole pixels, 281 x 500.
    controller.setAspect(9.0f / 16);
    EXPECT_EQ(controller.window()->size(), QSize(281, 500));
    controller.setAspect(16.0f / 9);
    controller.showTheWindow();
    // The width wins over the requested height: 300 / 1.778 = 168.75, and the window ends at 169,
    // rounded here rather than truncated as in sizeForAspect.
    controller.window()->resize(300, 300);  // the user drags its edge: the aspect holds
    EXPECT_TRUE(pump([&] { return controller.window()->size() == QSize(300, 169); }))
        << controller.window()->width() << " x " << controller.window()->height();
    EXPECT_EQ(defaults.doubleForKey("CONTROLS_WIDTH"), 300);
}

// Walks one controller through the three titles of a pressed or waiting End button, so the steps
// depend on each other: the question must be closed again before the next case starts.
TEST_F(ControlWindow, EndAsksOnceUnlessPreviewing) {
    controller.setAspect(16.0f / 9);
    controller.showTheWindow();
    HalvoVidaButton* end = controller.endButton();
    EXPECT_EQ(end->title(), "Finish");
    QTest::mouseClick(end, Qt::LeftButton);
    EXPECT_TRUE(main.calls.empty()) << "the first press only asks";
    EXPECT_TRUE(HVControlWindowController::shown(controller.cancelEndButton()));
    EXPECT_EQ(end->title(), "End Broadcast");
    // Hiding the controls keeps End while it asks.
    controller.hideControls();
    EXPECT_TRUE(HVControlWindowController::shown(end));
    EXPECT_FALSE(HVControlWindowController::shown(controller.grayThing()));
    QTest::mouseClick(end, Qt::LeftButton);
    // The order is part of the check: the main window is brought forward before the command that
    // ends the broadcast is sent.
    EXPECT_EQ(main.calls, (std::vector<std::string>{"activateMainWindow", "loginLogout"}));
    EXPECT_FALSE(HVControlWindowController::shown(controller.cancelEndButton()));

    // Record-only asks about the recording; Cancel and closing restore the title.
    main.calls.clear();
    main.recording = true;
    // The controls were hidden above, so they are brought back before End is pressed again.
    controller.showControls();
    QTest::mouseClick(end, Qt::LeftButton);
    EXPECT_EQ(end->title(), "End Recording");
    QTest::mouseClick(controller.cancelEndButton(), Qt::LeftButton);
    EXPECT_EQ(end->title(), "Finish");
    QTest::mouseClick(end, Qt::LeftButton);
    // Closing while End still asks counts as a cancel: the title goes back and no command is sent.
    controller.closeTheWindow();
    EXPECT_EQ(end->title(), "Finish");
    EXPECT_FALSE(HVControlWindowController::shown(controller.cancelEndButton()));
    EXPECT_TRUE(main.calls.empty());

    // Previewing: one press ends at once.
    main.previewing = true;
    // The flag is set before the window is shown again, and the title checked next already
    // reflects it.
    controller.showTheWindow();
    EXPECT_EQ(end->title(), "Stop");
    QTest::mouseClick(end, Qt::LeftButton);
    EXPECT_EQ(main.calls, (std::vector<std::string>{"activateMainWindow", "loginLogout"}));
}

TEST_F(ControlWindow, ControlsHideAfterOpeningWithThePointerAwayAndOpeningAgainChangesNothing) {
    controller.setAspect(16.0f / 9);
    controller.showTheWindow();
    EXPECT_TRUE(HVControlWindowController::shown(controller.grayThing()));
    EXPECT_TRUE(controller.hideTimerPending());
    // Nothing calls hideControls here; the pending timer does the hiding, after kHideDelayMs (1400
    // ms), while the pointer is away.
    EXPECT_TRUE(pump([&] { return !HVControlWindowController::shown(controller.grayThing()); }));
    EXPECT_FALSE(HVControlWindowController::shown(controller.cornerThing()));
    EXPECT_FALSE(HVControlWindowController::shown(controller.endButton()));
    controller.showTheWindow();
    EXPECT_FALSE(controller.hideTimerPending()) << "a visible window was opened again";
    EXPECT_FALSE(HVControlWindowController::shown(controller.grayThing()));

    // With the pointer over the window the controls stay.
    QCursor::setPos(controller.window()->mapToGlobal(QPoint(20, 20)));
    // maybeHideControls is called directly instead of waiting for the timer, so the outcome rests
    // on the pointer position alone.
    controller.showControls();
    controller.maybeHideControls();
    EXPECT_TRUE(HVControlWindowController::shown(controller.grayThing()));
}

TEST_F(ControlWindow, SourceButtonsShowTheCurrentSourceAndSendTheirCommands) {
    controller.setAspect(16.0f / 9);
    for (int source : {0, 1, 2}) {
        // For source 1 the screen button gets 1.0 and the other two 0.5. Both values are exact in
        // binary, so they can be compared for equality.
        controller.updateSourceButtons(source);
        const QPushButton* buttons[] = {controller.camButton(), controller.screenButton(), controller.videoButton()};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(HVControlWindowController::alphaOf(buttons[i]), i == source ? 1.0 : 0.5) << source << i;
    }
    controller.showTheWindow();
    // Source 2 was set last, so the camera and screen buttons are dimmed here, yet their clicks
    // still send commands.
    QTest::mouseClick(controller.camButton(), Qt::LeftButton);
    QTest::mouseClick(controller.screenButton(), Qt::LeftButton);
    QTest::mouseClick(controller.videoButton(), Qt::LeftButton);
    EXPECT_EQ(main.calls, (std::vector<std::string>{"camPicked", "screenPicked", "videoButtonPicked"}));
}

}  // namespace
}  // namespace hv::test
