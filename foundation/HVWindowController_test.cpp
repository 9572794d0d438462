/*
 * Tests window placement in two layers: first the static rules with plain numbers, then
 * controllers around real widgets on Qt's offscreen platform. The widget tests share a fixture
 * that gives each test its own defaults file and a flag behind the finished-loading query. They
 * put text into the defaults, load or move a window, let pending events run, and compare the
 * window's position with the stored text. Saving through events stays shut until a test sets the
 * flag.
 */
#include "foundation/HVWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "tests/support/TestEnv.h"

namespace hv {
namespace {

// Placement rule ----------------------------------------------------------------

struct PlacementCase {
    // Printed when the case fails, to tell the table's rows apart.
    const char* what;
    QPointF saved;
    double windowWidth;
    bool restored;
};

// A wide main screen, a taller one to its right (top edges aligned), one above the main one.
const std::vector<QRectF> kScreens = {
    QRectF(0, 0, 1920, 1080),
    QRectF(1920, 0, 1280, 1024),
    QRectF(0, -900, 1600, 900),
};

TEST(HVWindowControllerPlacement, SavedPointGoesBackOnlyWhenTheTopStripLiesOnAScreen) {
    // The edge cases differ by one unit. A 400 wide strip at x = -399 ends at 1 and overlaps the
    // main screen; at -400 it ends at 0 and only touches. At y = -901 the strip ends at -900,
    // where the upper screen begins. The point (2000, 1050) lies right of the main screen's 1920
    // and below the second screen's 1024.
    const PlacementCase cases[] = {
        {"inside the main screen", {100, 200}, 400, true},
        {"on the second screen", {2500, 500}, 400, true},
        {"on the screen above", {100, -800}, 400, true},
        {"strip only partly on the main screen", {-399, 100}, 400, true},
        {"strip reaching the main screen from the right edge", {1919, 1070}, 400, true},
        {"strip touching the main screen's left edge only", {-400, 100}, 400, false},
        {"strip just below the main screen", {100, 1080}, 400, false},
        {"below the second screen, right of the main one", {2000, 1050}, 300, false},
        {"strip just above the upper screen", {100, -901}, 400, false},
        {"a display that is no longer attached", {5000, 3000}, 400, false},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(HVWindowController::savedPointIsOnScreen(c.saved, c.windowWidth, kScreens), c.restored) << c.what;
    }
    // With an empty list the loop finds no overlap, so the answer is false.
    EXPECT_FALSE(HVWindowController::savedPointIsOnScreen({10, 10}, 400, {})) << "no screens at all";
}

TEST(HVWindowControllerPlacement, DefaultPositionCentresInTheVisibleFrame) {
    // x is (1920 - 400) / 2 = 760; y is 25 + (1055 - 300) / 2 = 402.5, so the frame's own offset
    // counts and halves are kept.
    EXPECT_EQ(HVWindowController::defaultTopLeft(QRectF(0, 25, 1920, 1055), QSizeF(400, 300)), QPointF(760, 402.5));
    EXPECT_EQ(HVWindowController::defaultTopLeft(QRectF(1920, 0, 1280, 1024), QSizeF(1280, 1024)), QPointF(1920, 0));
    // A window larger than the screen is centred too: its corner lies before the frame's.
    EXPECT_EQ(HVWindowController::defaultTopLeft(QRectF(0, 0, 800, 600), QSizeF(1000, 700)), QPointF(-100, -50));
}

TEST(HVWindowControllerPlacement, KeyFollowsTheAutosaveName) {
    EXPECT_EQ(HVWindowController::windowKeyForAutosaveName("Effects"), "POSITION_FOR_Effects");
    EXPECT_EQ(HVWindowController::windowKeyForAutosaveName("main_window"), "POSITION_FOR_MainWindow");
    // This name takes the ordinary prefix path, yet ends at the same key as "main_window".
    EXPECT_EQ(HVWindowController::windowKeyForAutosaveName("MainWindow"), "POSITION_FOR_MainWindow");
}

TEST(HVWindowControllerPlacement, PointTextRoundTrips) {
    EXPECT_EQ(HVWindowController::stringFromPoint({100, 200}), "{100, 200}");
    EXPECT_EQ(HVWindowController::stringFromPoint({-12.5, 0}), "{-12.5, 0}");
    for (const QPointF p : {QPointF(100, 200), QPointF(-12.5, 3.25), QPointF(0, -900)}) {
        EXPECT_EQ(HVWindowController::pointFromString(HVWindowController::stringFromPoint(p)), p);
    }
    // White space is allowed around each symbol and number, and at both ends.
    EXPECT_EQ(HVWindowController::pointFromString(" { 7 ,-8 } "), QPointF(7, -8));
    // Covers missing numbers, missing braces, letters, trailing text, and "nan", which parses as a
    // number but is refused as not finite.
    for (const char* bad : {"", "{}", "{1}", "{1, }", "1, 2", "{1, 2", "{a, 2}", "{1, 2} x", "{nan, 2}"}) {
        EXPECT_FALSE(HVWindowController::pointFromString(bad)) << bad;
    }
}

// Real windows on Qt's offscreen platform -----------------------------------------

QApplication& application() {
    // QApplication keeps referring to argc and argv, so they must live as long as it does; hence
    // the statics.
    static int argc = 1;
    static char name[] = "HVWindowController_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Must be set before the constructor runs, since that is when Qt picks its platform
        // plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Each test gets a fresh fixture, so the flag starts as false and the defaults file is its own.
// Controllers hold a reference to mDefaults and must not outlive the test.
class HVWindowControllerWindow : public ::testing::Test {
protected:
    // A QWidget cannot be created before the QApplication exists.
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        HVWindowController::setFinishedLoadingWindows([this] { return mFinishedLoading; });
    }
    // The query is process-wide and captures this fixture, so it has to be removed before the
    // fixture goes away.
    void TearDown() override { HVWindowController::setFinishedLoadingWindows(nullptr); }

    // A controller for a 300 x 200 window named `autosaveName`, not yet loaded.
    std::unique_ptr<HVWindowController> makeController(const std::string& autosaveName) {
        auto controller = std::make_unique<HVWindowController>(mDefaults);
        auto window = std::make_unique<QWidget>();
        window->resize(300, 200);
        // Done before setWindow installs the event filter, so this set-up does not reach the
        // controller. (40, 30) marks a window that was not moved.
        window->move(40, 30);
        controller->setWindow(std::move(window));
        controller->setWindowFrameAutosaveName(autosaveName);
        return controller;
    }

    // Delivers pending window events, so that the controller's saves have run before a check.
    static void settle() { QCoreApplication::processEvents(); }

    std::string stored(const std::string& key) const { return mDefaults.stringForKey(key); }

    // Declared before mDefaults, whose file path is built from it.
    test::TempDir mDir;
    UserDefaults mDefaults{mDir / "defaults.json"};
    bool mFinishedLoading = false;
};

TEST_F(HVWindowControllerWindow, RestoresASavedPointOnAScreenExactly) {
    // The second point puts a 300 wide window 250 left of the screen, leaving 50 of its top strip
    // on it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The second point lies mostly left of the screen: only its top strip's end touches it.
    for (const QPoint saved : {QPoint(100, 150), QPoint(screen.left() - 250, 10)}) {
        mDefaults.setString("POSITION_FOR_Effects", HVWindowController::stringFromPoint(saved));
        auto controller = makeController("Effects");
        controller->windowDidLoad();
        EXPECT_EQ(controller->window()->pos(), saved);
        // Loading is unfinished and the window hidden, so restoring leaves the stored text as it
        // was.
        EXPECT_EQ(stored("POSITION_FOR_Effects"), HVWindowController::stringFromPoint(saved));
    }
}

TEST_F(HVWindowControllerWindow, PointOnADetachedDisplayIsCentredAndStoredAtOnce) {
    mDefaults.setString("POSITION_FOR_Comments", "{5000, 4000}");
    auto controller = makeController("Comments");
    controller->windowDidLoad();  // still loading: only the forced save may store

    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centred(visible.x() + (visible.width() - 300) / 2, visible.y() + (visible.height() - 200) / 2);
    EXPECT_EQ(controller->window()->pos(), centred);
    EXPECT_EQ(stored("POSITION_FOR_Comments"), HVWindowController::stringFromPoint(centred));
}

TEST_F(HVWindowControllerWindow, WithoutASavedPointTheWindowStaysAndNothingIsStored) {
    // "Mixer" has no stored value and "Sounds" an unreadable one; placeWindow returns early for
    // both, without centring or saving.
    mDefaults.setString("POSITION_FOR_Sounds", "not a point");
    for (const char* name : {"Mixer", "Sounds"}) {
        auto controller = makeController(name);
        controller->windowDidLoad();
        EXPECT_EQ(controller->window()->pos(), QPoint(40, 30)) << name;
    }
    EXPECT_FALSE(mDefaults.hasStoredValue("POSITION_FOR_Mixer"));
    EXPECT_EQ(stored("POSITION_FOR_Sounds"), "not a point");
}

TEST_F(HVWindowControllerWindow, MovesAreStoredOnlyOnceWindowsHaveLoaded) {
    mDefaults.setString("POSITION_FOR_Overlay", "{100, 150}");
    auto controller = makeController("Overlay");
    controller->windowDidLoad();
    QWidget* window = controller->window();
    window->show();
    // Lets the events of showing pass while the flag is still false, so they store nothing.
    settle();

    window->move(220, 180);  // start-up arranging
    settle();
    EXPECT_EQ(window->pos(), QPoint(220, 180));
    EXPECT_EQ(stored("POSITION_FOR_Overlay"), "{100, 150}") << "a start-up move replaced the previous run's point";

    // The query reads the flag at each event, so the next move is stored without any further call.
    mFinishedLoading = true;
    window->move(230, 190);
    settle();
    EXPECT_EQ(stored("POSITION_FOR_Overlay"), "{230, 190}");

    // Overwrites the point saved by the move, so that the final check can pass only if the resize
    // stores it again.
    mDefaults.setString("POSITION_FOR_Overlay", "{0, 0}");
    window->resize(420, 260);
    settle();
    EXPECT_EQ(stored("POSITION_FOR_Overlay"), "{230, 190}") << "a resize must store the top-left point again";
}

TEST_F(HVWindowControllerWindow, MainWindowNamesShareOneKey) {
    mFinishedLoading = true;
    auto fromInterfaceFile = makeController("main_window");
    // Shown before the move, because an unforced save skips a hidden window.
    fromInterfaceFile->window()->show();
    fromInterfaceFile->window()->move(150, 120);
    settle();
    EXPECT_EQ(stored("POSITION_FOR_MainWindow"), "{150, 120}");

    // A second controller under the other name finds the point that the first one stored.
    auto renamed = makeController("MainWindow");
    renamed->windowDidLoad();
    EXPECT_EQ(renamed->window()->pos(), QPoint(150, 120));
}

}  // namespace
}  // namespace hv
