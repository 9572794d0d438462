#include "ui/windows/BandwidthWindowController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "engine/rtmp/BandwidthController.h"
#include "ui/windows/HVGraphView.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/BandwidthFakes.h"
#include "tests/support/BandwidthWindowFakes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "engine/SettingsKeys.h"

namespace hv {
namespace {

std::string text(const QLabel* label) { return label->text().toStdString(); }

// The graph's drawing colours as a pixel shows them over the dark background.
enum class Ink { Background, White, Red, Orange, Purple, Green, Yellow, Other };

const char* inkName(Ink ink) {
    switch (ink) {
    case Ink::Background:
        return "background";
    case Ink::White:
        return "white";
    case Ink::Red:
        return "red";
    case Ink::Orange:
        return "orange";
    case Ink::Purple:
        return "purple";
    case Ink::Green:
        return "green";
    case Ink::Yellow:
        return "yellow";
    default:
        return "other";
    }
}

Ink inkAt(const QImage& image, int x, int row) {
    const QColor c = image.pixelColor(x, row);
    const int r = c.red(), g = c.green(), b = c.blue();
    if (r < 40 && g < 40 && b < 40) return Ink::Background;
    if (r > 150 && g > 150 && b > 150) return Ink::White;
    if (r > 100 && g > 100 && b < 60) return Ink::Yellow;
    if (g > 100 && r < 60 && b < 60) return Ink::Green;
    if (r > 100 && g < 40 && b < 40) return Ink::Red;
    if (r > 100 && g > 50 && g < r - 40 && b < 40) return Ink::Orange;
    if (r > 50 && b > 50 && g < 30 && std::abs(r - b) < 25) return Ink::Purple;
    return Ink::Other;
}

void PrintTo(Ink ink, std::ostream* out) { *out << inkName(ink); }

std::string describe(const QImage& image, int x, int row) {
    const QColor c = image.pixelColor(x, row);
    return std::string(inkName(inkAt(image, x, row))) + " (" + std::to_string(c.red()) + "," +
           std::to_string(c.green()) + "," + std::to_string(c.blue()) + ") at " + std::to_string(x) + "," +
           std::to_string(row);
}

// A bandwidth window on its own user defaults, with a monitor on a clock the
// test moves and a fake engine behind it.
class BandwidthWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::bandwidthQtApp(); }

    void SetUp() override {
        monitor->setEngine(engine);
        controller = BandwidthWindowController::create(&viewController, defaults, monitor);
        HVWindowController::setFinishedLoadingWindows([this] { return finishedLoading; });
    }
    void TearDown() override {
        HVWindowController::setFinishedLoadingWindows(nullptr);
        controller.reset();
        DispatchQueue::drainMainQueue();
    }

    void sentAt(double t, int64_t bytes) {
        clock = t;
        monitor->sentBytes(bytes);
    }
    void queuedAt(double t, int64_t bytes) {
        clock = t;
        monitor->queuedBytes(bytes);
    }
    // Pumps until the alpha animations have finished.
    bool settleAlpha(double alpha) {
        return test::pumpBandwidthUntil([&] { return std::abs(controller->labelAlpha() - alpha) < 1e-6; },
                                        test::kGenerousSeconds);
    }
    // The graph as a draw now leaves it, with the x position at `xTime`.
    QImage drawGraph(int xTime) {
        controller->setXTime(xTime);
        return controller->graphView()->grab().toImage();
    }

    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    double clock = 100.0;
    std::shared_ptr<BandwidthController> monitor = std::make_shared<BandwidthController>([this] { return clock; });
    std::shared_ptr<test::FakeBandwidthEngine> engine = std::make_shared<test::FakeBandwidthEngine>();
    test::RecordingBandwidthViewController viewController;
    std::shared_ptr<BandwidthWindowController> controller;
    bool finishedLoading = false;
};

// ---- The figures -----------------------------------------------------------------

TEST_F(BandwidthWindow, ShowsTheMonitorsFiguresWhileAStreamRunsAndDimsThemAfter) {
    controller->loadWindow();
    EXPECT_EQ(controller->mainBandwidthController(), monitor);
    for (QLabel* label : {controller->target(), controller->required(), controller->bandwidthBandwidth(),
                          controller->averageBandwidth(), controller->requiredBandwidth(),
                          controller->momentaryBandwidth(), controller->momentaryRequiredBandwidth()}) {
        EXPECT_EQ(text(label), "--");
    }
    ASSERT_TRUE(settleAlpha(0.3)) << "a window with no stream shows its labels dimmed";
    EXPECT_FALSE(controller->isUpdating());

    // The transport connected: the monitor starts the window with it.
    clock = 10.0;
    monitor->startUpdating();
    ASSERT_TRUE(test::pumpBandwidthUntil([&] { return controller->isUpdating(); }, test::kGenerousSeconds));
    ASSERT_TRUE(settleAlpha(1.0));

    engine->current = 375000;
    sentAt(10.0, 156250);
    sentAt(11.0, 156250);
    queuedAt(10.0, 250000);
    queuedAt(11.0, 250000);
    monitor->showBufferSize(2500000);
    clock = 12.0;
    monitor->updateValues();
    controller->updateBar();

    EXPECT_EQ(text(controller->bandwidthBandwidth()), "2.50 Mbps");  // rolling sent
    EXPECT_EQ(text(controller->required()), "4.00 Mbps");            // rolling queued
    EXPECT_EQ(text(controller->averageBandwidth()), "1.25 Mbps");
    EXPECT_EQ(text(controller->requiredBandwidth()), "2.00 Mbps");
    EXPECT_EQ(text(controller->momentaryBandwidth()), "2.50 Mbps");
    EXPECT_EQ(text(controller->momentaryRequiredBandwidth()), "4.00 Mbps");
    EXPECT_EQ(text(controller->target()), "3.00 Mbps");
    EXPECT_EQ(text(controller->bandwidth()), "2.5 MB / 8.0 s");
    EXPECT_EQ(controller->level()->value(), 50) << "5 s of stream buffered, of a 10 s bar";

    // A picture of the running window for a person to look at.
    controller->showBandwidthWindow();
    for (int x = 1; x <= 200; ++x) {
        const double t = 12.0 + x * 0.1;
        sentAt(t, static_cast<int64_t>(30000 + 12000 * std::sin(x / 6.0)));
        queuedAt(t, static_cast<int64_t>(34000 + 9000 * std::sin(x / 9.0)));
        monitor->updateValues();
        controller->setXTime(x);
        controller->graphView()->grab();  // one draw per tick, as the timer would ask
    }
    controller->updateBar();
    const QString png = QString::fromStdString((dir / "bandwidth_window.png").string());
    ASSERT_TRUE(controller->window()->grab().save(png));
    test::keepArtifact(png.toStdString());

    // The connection ended: the final figures stay, dimmed; the level bar empties.
    monitor->stopUpdating();
    ASSERT_TRUE(test::pumpBandwidthUntil([&] { return !controller->isUpdating(); }, test::kGenerousSeconds));
    ASSERT_TRUE(settleAlpha(0.3));
    EXPECT_EQ(controller->level()->value(), 0);
    EXPECT_NE(text(controller->bandwidthBandwidth()), "--");
    EXPECT_TRUE(text(controller->bandwidth()).ends_with("/ 0.0 s")) << text(controller->bandwidth());
}

TEST_F(BandwidthWindow, StartingTwiceKeepsTheRunningGraphAndStoppingEndsTheTicks) {
    controller->loadWindow();
    controller->startUpdating();
    ASSERT_TRUE(controller->isUpdating());
    // The timer ticks by itself.
    ASSERT_TRUE(test::pumpBandwidthUntil([&] { return controller->xTime() >= 3; }, test::kGenerousSeconds));

    controller->setXTime(42);
    controller->startUpdating();
    EXPECT_EQ(controller->xTime(), 42) << "a second start while updating restarted the graph";

    controller->stopUpdating();
    EXPECT_FALSE(controller->isUpdating());
    test::pumpBandwidthUntil(nullptr, 0.35);
    EXPECT_EQ(controller->xTime(), 42) << "the graph kept moving after the stream stopped";

    controller->startUpdating();
    EXPECT_EQ(controller->xTime(), 0);
    controller->stopUpdating();
}

TEST_F(BandwidthWindow, StartAndStopFromAnotherThreadRunOnTheMainQueue) {
    controller->loadWindow();
    std::thread([&] { controller->startUpdating(); }).join();
    EXPECT_FALSE(controller->isUpdating()) << "the work must wait for the main queue";
    ASSERT_TRUE(test::pumpBandwidthUntil([&] { return controller->isUpdating(); }, test::kGenerousSeconds));

    std::thread([&] { controller->stopUpdating(); }).join();
    EXPECT_TRUE(controller->isUpdating());
    ASSERT_TRUE(test::pumpBandwidthUntil([&] { return !controller->isUpdating(); }, test::kGenerousSeconds));
}

// ---- The graph -------------------------------------------------------------------

TEST(BandwidthGraphRules, ScaleAndMarkerColours) {
    EXPECT_DOUBLE_EQ(HVGraphView::yForRate(625000, 200), 110.0);
    EXPECT_DOUBLE_EQ(HVGraphView::yForRate(0, 200), 10.0);
    EXPECT_DOUBLE_EQ(HVGraphView::yForRate(1250000, 150), 160.0);
    struct Case {
        long long bytes;
        QColor color;
    } cases[] = {
        {0, Qt::green}, {1000000, Qt::green}, {1000001, Qt::yellow}, {5000000, Qt::yellow}, {5000001, Qt::red}};
    for (const Case& c : cases) {
        QColor expected = c.color;
        expected.setAlphaF(0.5f);
        EXPECT_EQ(HVGraphView::markerColor(c.bytes), expected) << c.bytes;
    }
}

// The four series at heights on pixel rows: momentary sent 253,125 B/s (y 50.5),
// rolling queued 503,125 (y 90.5), rolling sent 625,000 (y 110, between two rows),
// momentary queued 878,125 (y 150.5), on the 300 x 200 graph.
class BandwidthGraph : public BandwidthWindow {
protected:
    void SetUp() override {
        BandwidthWindow::SetUp();
        controller->loadWindow();
        controller->startUpdating();
        ASSERT_TRUE(settleAlpha(1.0));
        ASSERT_EQ(controller->graphView()->size(), QSize(300, 200));
        setRates(253125, 503125, 625000, 878125);
    }
    void TearDown() override {
        controller->stopUpdating();
        BandwidthWindow::TearDown();
    }
    void setRates(int64_t momentarySent, float rollingQueued, float rollingSent, int64_t momentaryQueued) {
        // Far enough after any earlier samples that they leave the rolling window.
        const double t = clock + 100;
        sentAt(t, momentarySent);
        sentAt(t + 1, 0);
        queuedAt(t, momentaryQueued);
        queuedAt(t + 1, 0);
        monitor->updateValues();
        monitor->setRollingBandwidthRequired(rollingQueued);
        monitor->setRollingBandwidthUsed(rollingSent);
    }
};

TEST_F(BandwidthGraph, DrawsEachSeriesInItsColourAtItsHeight) {
    drawGraph(0);
    const QImage image = drawGraph(200);
    struct Case {
        const char* what;
        int row;
        Ink ink;
    } cases[] = {
        {"momentary sent", 149, Ink::White},
        {"rolling queued", 109, Ink::Red},
        {"rolling sent above y 110", 89, Ink::Orange},
        {"rolling sent below y 110", 90, Ink::Orange},
        {"momentary queued", 49, Ink::Purple},
        {"nothing between the lines", 70, Ink::Background},
        {"nothing above the top line", 20, Ink::Background},
    };
    for (const Case& c : cases) {
        for (int x : {50, 150, 195})
            EXPECT_EQ(inkAt(image, x, c.row), c.ink) << c.what << ": " << describe(image, x, c.row);
    }
    EXPECT_EQ(inkAt(image, 250, 149), Ink::Background)
        << "a line drawn beyond the x position: " << describe(image, 250, 149);
}

TEST_F(BandwidthGraph, TheMarkerShowsTheFillOfTheSendRing) {
    struct Case {
        long long bytes;
        Ink ink;
    } cases[] = {{1000000, Ink::Green}, {1000001, Ink::Yellow}, {5000001, Ink::Red}};
    int xTime = 100;
    for (const Case& c : cases) {
        monitor->showBufferSize(c.bytes);
        const QImage image = drawGraph(xTime);
        EXPECT_EQ(inkAt(image, xTime, 180), c.ink) << c.bytes << ": " << describe(image, xTime, 180);
        EXPECT_EQ(inkAt(image, xTime + 3, 180), Ink::Background) << describe(image, xTime + 3, 180);
        xTime += 20;
    }
}

TEST_F(BandwidthGraph, AHiddenWindowKeepsCountingAndTheNextDrawJoinsTheGap) {
    drawGraph(0);
    ASSERT_FALSE(controller->window()->isVisible());
    for (int i = 0; i < 100; ++i) controller->updateBar();
    EXPECT_EQ(controller->xTime(), 100);

    // The rolling queued rate rises from y 90.5 to y 130.5 while nothing was drawn.
    monitor->setRollingBandwidthRequired(753125);
    const QImage image = controller->graphView()->grab().toImage();
    // One straight segment from (0, 90.5) to (100, 130.5): y 100.5 (row 99) at x 25, y 120.5 (row 79) at x 75.
    EXPECT_EQ(inkAt(image, 25, 99), Ink::Red) << describe(image, 25, 99);
    EXPECT_EQ(inkAt(image, 75, 79), Ink::Red) << describe(image, 75, 79);
    EXPECT_EQ(inkAt(image, 75, 109), Ink::Background) << "not one straight segment: " << describe(image, 75, 109);
}

TEST_F(BandwidthGraph, WrapsPastTheRightEdgeAndStartsAgainAtTheLeft) {
    drawGraph(0);
    drawGraph(300);
    EXPECT_EQ(controller->xTime(), 300) << "the right edge itself does not wrap";
    QImage image = drawGraph(301);
    EXPECT_EQ(controller->xTime(), 0);
    EXPECT_EQ(inkAt(image, 250, 109), Ink::Red) << describe(image, 250, 109);

    // The next lines start at the left edge at the last heights.
    setRates(253125, 503125, 625000, 878125);
    monitor->setRollingBandwidthRequired(753125);  // y 130.5
    image = drawGraph(40);
    EXPECT_EQ(inkAt(image, 250, 109), Ink::Background) << "the old lines were kept: " << describe(image, 250, 109);
    // From (0, 90.5) to (40, 130.5): y 100.5 (row 99) at x 10.
    EXPECT_EQ(inkAt(image, 10, 99), Ink::Red)
        << "the new line does not start at the old height: " << describe(image, 10, 99);
    EXPECT_EQ(inkAt(image, 20, 149), Ink::White) << describe(image, 20, 149);
}

// ---- The window ------------------------------------------------------------------

TEST_F(BandwidthWindow, ShowBandwidthRulesTheWindowAtStartUpAndClosingClearsIt) {
    struct Case {
        const char* stored;  // nullptr: never set
        bool shown;
    } cases[] = {{nullptr, false}, {"NO", false}, {"YES", true}};
    for (const Case& c : cases) {
        test::TempDir caseDir;
        UserDefaults caseDefaults{caseDir / "defaults.json"};
        if (c.stored)
            caseDefaults.setBool(kShowBandwidthKey, std::string(c.stored) == "YES");
        auto window = BandwidthWindowController::create(&viewController, caseDefaults);
        window->loadWindow();
        window->showIfWanted();
        EXPECT_EQ(window->window()->isVisible(), c.shown) << (c.stored ? c.stored : "absent");
    }

    controller->showBandwidthWindow();
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_TRUE(defaults.boolForKey("SHOW_BANDWIDTH"));
    EXPECT_FALSE(controller->window()->isActiveWindow()) << "showing the window took the keyboard";

    controller->window()->close();
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_TRUE(defaults.hasStoredValue("SHOW_BANDWIDTH"));
    EXPECT_FALSE(defaults.boolForKey("SHOW_BANDWIDTH"));
}

TEST_F(BandwidthWindow, HidesWhileTheApplicationIsInactiveUntilAStreamStarts) {
    controller->showBandwidthWindow();
    controller->applicationActiveChanged(false);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_TRUE(defaults.boolForKey("SHOW_BANDWIDTH")) << "hiding is not closing";
    controller->applicationActiveChanged(true);
    EXPECT_TRUE(controller->window()->isVisible());

    controller->isStreaming(true);
    controller->applicationActiveChanged(false);
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(BandwidthWindow, RemembersItsPlaceUnderItsPositionKey) {
    controller->showBandwidthWindow();
    QCoreApplication::processEvents();
    finishedLoading = true;
    controller->window()->move(210, 160);
    QCoreApplication::processEvents();
    EXPECT_EQ(defaults.stringForKey("POSITION_FOR_Bandwidth"), "{210, 160}");

    auto nextRun = BandwidthWindowController::create(&viewController, defaults);
    nextRun->loadWindow();
    EXPECT_EQ(nextRun->window()->pos(), QPoint(210, 160));
}

TEST_F(BandwidthWindow, KeysItDoesNotUseGoToTheHotKeyHandler) {
    controller->showBandwidthWindow();
    QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QCoreApplication::sendEvent(controller->window(), &pageDown);
    EXPECT_TRUE(pageDown.isAccepted());
    viewController.answer = false;
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    QCoreApplication::sendEvent(controller->window(), &letter);
    EXPECT_EQ(viewController.keys, (std::vector<int>{Qt::Key_PageDown, Qt::Key_A}));
}

}  // namespace
}  // namespace hv
