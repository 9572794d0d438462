// The windows a first start (or Arrange) places, on the screens users have:
// the tool windows at their places by the screen's edges, the main window in
// the gap between the scenes and comments windows (the controller's default
// placement, read from their frames), then the tool windows kept clear of it.
// Every frame lies on the visible area and no tool window lies over the main
// window, whose menu bar, bar and dialogs it would cover.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/controller/ViewController.h"
#include "app/shell/WindowPlaces.h"

namespace hv::test {
namespace {

std::string text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// The window manager's decorations and the main window's rows above and below
// its preview, as the studio has them under the tests' window manager.
const QMargins kDecorations(1, 20, 1, 5);
constexpr int kRowsAbove = 22, kRowsBelow = 55;

struct Tool {
    ToolWindow kind;
    QSize size, minimum;  // inside the decorations
    ToolWindow above;     // the window it goes below (itself: none)
};
// The sizes the windows are made with and their smallest.
const Tool kTools[] = {
    {ToolWindow::Scenes, {250, 311}, {180, 150}, ToolWindow::Scenes},
    {ToolWindow::Overlays, {250, 311}, {180, 150}, ToolWindow::Scenes},
    {ToolWindow::AudioLevels, {300, 420}, {190, 300}, ToolWindow::AudioLevels},
    {ToolWindow::Effects, {300, 484}, {250, 400}, ToolWindow::Effects},
    {ToolWindow::Sounds, {250, 311}, {180, 150}, ToolWindow::Sounds},
    {ToolWindow::Comments, {300, 400}, {220, 200}, ToolWindow::Effects},
};

// Bottom-left origin on `screen`, as the controller reads frames.
image::Rect controllerFrame(const QRect& r, const QRect& screen) {
    return {double(r.x()), double(screen.height() - r.y() - r.height()), double(r.width()), double(r.height())};
}

struct Arranged {
    std::map<ToolWindow, QRect> tools;
    QRect main;
};

Arranged arrange(const QRect& screen, const QRect& area) {
    Arranged a;
    const auto placeTools = [&](const QRect& main) {
        for (const Tool& t : kTools) {
            const int aboveHeight = t.above == t.kind ? 0 : a.tools[t.above].height();
            const QSize minimum = t.minimum.grownBy(kDecorations);
            QRect frame =
                keptOnArea(toolWindowPlace(t.kind, area, t.size.grownBy(kDecorations), aboveHeight), minimum, area);
            a.tools[t.kind] = keptOnArea(
                keptClearOf(frame, minimum.width(), main, area, !goesLeftOfTheMainWindow(t.kind)), minimum, area);
        }
    };
    // Centred first, as Arrange does, then at the default placement.
    const QRect centred(area.center().x() - 498, area.center().y() - 280, 997, 561 + kRowsAbove + kRowsBelow);
    placeTools(centred.marginsAdded(kDecorations));
    const MainWindowPlacement placement = ViewController::placementForScreen(
        {0, 0, double(screen.width()), double(screen.height())}, controllerFrame(area, screen),
        controllerFrame(a.tools[ToolWindow::Scenes], screen), controllerFrame(a.tools[ToolWindow::Comments], screen),
        16.0f / 9.0f);
    const image::Rect& p = placement.frame;
    const QRect inside(int(p.x), int(screen.height() - p.y - p.height) - kRowsAbove, int(p.width),
                       int(p.height) + kRowsAbove + kRowsBelow);
    a.main = keptOnArea(inside.marginsAdded(kDecorations), QSize(640, 480), area);
    if (placement.closeComments) a.tools.erase(ToolWindow::Comments);
    placeTools(a.main);
    if (placement.closeComments) a.tools.erase(ToolWindow::Comments);
    return a;
}

TEST(WindowPlaces, EveryWindowOfAnArrangeLiesOnTheScreenAndNoToolWindowOverTheMainWindow) {
    struct Screen {
        QRect screen, area;  // the visible area: a panel may take an edge
    };
    const Screen screens[] = {
        {{0, 0, 1366, 768}, {0, 0, 1366, 768}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {{0, 0, 1920, 1080}, {0, 32, 1920, 1048}},
        {{0, 0, 2560, 1440}, {0, 0, 2560, 1440}},
    };
    for (const Screen& s : screens) {
        const Arranged a = arrange(s.screen, s.area);
        const std::string on = text(s.area);
        EXPECT_TRUE(s.area.contains(a.main)) << on << ": main window " << text(a.main);
        for (const auto& [kind, frame] : a.tools) {
            EXPECT_TRUE(s.area.contains(frame)) << on << ": tool window " << int(kind) << " " << text(frame);
            EXPECT_FALSE(frame.intersects(a.main)) << on << ": tool window " << int(kind) << " " << text(frame)
                                                   << " over the main window " << text(a.main);
        }
        // The wide layout centres the main window between the columns.
        if (s.screen.width() > 1500) {
            const int left = a.tools.at(ToolWindow::Scenes).right() + 1,
                      right = a.tools.at(ToolWindow::Comments).left();
            EXPECT_LE(std::abs((a.main.left() - left) - (right - a.main.right() - 1)), 4) << on << " " << text(a.main);
        }
    }
}

TEST(WindowPlaces, AWindowBesideTheMainWindowNarrowsToTheRoomButNoFurther) {
    const QRect area(0, 0, 1366, 768), main(300, 150, 792, 600);
    // 266 points to the right of the main window and its gap.
    EXPECT_EQ(keptClearOf({1041, 300, 302, 445}, 200, main, area, true), QRect(1100, 300, 266, 445));
    // Too narrow there, wide enough on the left.
    EXPECT_EQ(keptClearOf({1041, 300, 302, 445}, 280, main, area, true), QRect(0, 300, 292, 445));
    // Clear of it: stays.
    EXPECT_EQ(keptClearOf({25, 25, 252, 336}, 200, main, area, false), QRect(25, 25, 252, 336));
    // Off the area and larger than it.
    EXPECT_EQ(keptOnArea({-497, 900, 300, 900}, {200, 300}, area), QRect(0, 0, 300, 768));
}

// The control window beside the main window: clear of it and on the screen,
// its shape kept, shrunk only as the room asks.
TEST(WindowPlaces, TheControlWindowGoesWhereItCoversNoneOfTheMainWindow) {
    struct Case {
        QRect area, main, current;
        QRect expected;  // empty: any place clear of the main window, of the same shape
    };
    const QSize size(500, 281);
    const Case cases[] = {
        // Room on the right: whole, at the strip's top right.
        {{0, 0, 1920, 1080}, {300, 200, 999, 663}, {}, {1395, 25, 500, 281}},
        // Less room there than the whole: shrunk to the strip.
        {{0, 0, 1920, 1080}, {436, 200, 999, 663}, {}, {1460, 25, 435, 244}},
        // No strip holds it whole: the widest, shrunk.
        {{0, 0, 1366, 768}, {299, 199, 792, 546}, {}, {}},
        // Where the user left it, clear: it stays.
        {{0, 0, 1920, 1080}, {300, 200, 999, 663}, {1380, 790, 500, 281}, {1380, 790, 500, 281}},
        // Left over the main window since: it moves.
        {{0, 0, 1920, 1080}, {300, 200, 999, 663}, {500, 300, 500, 281}, {1395, 25, 500, 281}},
    };
    for (const Case& c : cases) {
        const QRect place = placeClearOf(c.current.isNull() ? size : c.current.size(), c.main, c.area, c.current);
        const std::string on = text(c.area) + " " + text(c.main);
        EXPECT_FALSE(place.intersects(c.main)) << on << " " << text(place);
        EXPECT_TRUE(c.area.contains(place)) << on << " " << text(place);
        EXPECT_GE(place.width(), kSmallestClearWidth) << on;
        EXPECT_LE(std::abs(place.width() * 281 - place.height() * 500), 500) << on << " " << text(place);
        if (!c.expected.isNull()) EXPECT_EQ(place, c.expected) << on << " " << text(place);
    }
}

}  // namespace
}  // namespace hv::test
