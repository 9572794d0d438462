// A new user's first start of the real studio on a desktop's screen (1920 ×
// 1080 and 1366 × 768, under the peers' window manager, a private home and no
// settings written by hand): the terms' OK takes the pointer's click, every
// window lies on the screen, the main window shows its menu bar and the
// destination pop-up; dragged by its title bar, half off the screen and back,
// and after a menu opened and closed, it shows what lay under the pointer's
// way again; the next start puts the windows back where the user left them.
// A destination's sign-in sheet, opened and cancelled, leaves the main window
// painting what a drag and a closed menu uncover as well.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SizedStudioTest.h"

namespace hv::test {
namespace {

std::string text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// Dark text on the menu bar's light background.
int inkIn(const QImage& shot, const QRect& area) {
    int ink = 0;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ink += qGray(shot.pixel(x, y)) < 90 ? 1 : 0;
    return ink;
}
int lightIn(const QImage& shot, const QRect& area) {
    int light = 0;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) light += qGray(shot.pixel(x, y)) > 180 ? 1 : 0;
    return light;
}
// The share of the pixels of `area` that differ between two pictures.
double differing(const QImage& a, const QImage& b, const QRect& area) {
    const QRect inside = area.intersected(a.rect()).intersected(b.rect());
    int differ = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differ +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60;
        }
    return inside.isEmpty() ? 1.0 : double(differ) / (inside.width() * inside.height());
}

// The real studio on a display of its own of screenSize(), under the peers'
// window manager, with a private home.
class StudioOnAScreen : public SizedStudioTest {
protected:
    // The frame window the window manager put the window in.
    std::string frameWindowOf(const std::string& id) {
        const std::string tree = run({"xwininfo", "-tree", "-id", id}).standardOutput;
        const auto at = tree.find("Parent window id: ");
        if (at == std::string::npos) return "";
        return std::to_string(std::stoul(tree.substr(at + 18), nullptr, 16));
    }
    // A drag of the window's title bar by X input, by `by`, from a point of
    // the title bar that the pointer finds on top and can reach on both ends;
    // answers the frame's place once it holds still.
    QPoint dragTitleBar(const std::string& id, QPoint by) {
        const QRect frame = frameOf(id), inside = geometryOf(id);
        const int titleY = frame.top() + (inside.top() - frame.top()) / 2;
        const std::string frameWindow = "WINDOW=" + frameWindowOf(id) + "\n";
        const QRect reach = screen.adjusted(1, 1, -1, -1);
        std::optional<QPoint> grip;
        for (int x = frame.right() - 90; x > frame.left() + 30 && !grip; x -= 40) {
            const QPoint from(x, titleY);
            if (!reach.contains(from) || !reach.contains(from + by)) continue;
            run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(titleY)});
            if (run({"xdotool", "getmouselocation", "--shell"}).standardOutput.find(frameWindow) != std::string::npos)
                grip = from;
        }
        if (!grip) {
            ADD_FAILURE() << "no point of the title bar of " << text(frame) << " to drag by " << by.x() << ","
                          << by.y();
            return frame.topLeft();
        }
        run({"xdotool", "mousemove", "--sync", std::to_string(grip->x()), std::to_string(grip->y())});
        run({"xdotool", "mousedown", "1"});
        for (int step = 1; step <= 8; ++step) {
            const QPoint at = *grip + by * step / 8;
            run({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
        }
        run({"xdotool", "mouseup", "1"});
        QPoint last(-100000, -100000);
        int still = 0;
        waitUntil([&] {
            const QPoint now = frameOf(id).topLeft();
            still = now == last && now != frame.topLeft() ? still + 1 : 0;
            last = now;
            return still >= 2;
        });
        return last;
    }
    // The main window's first menu title, in the menu bar's left end.
    QRect firstMenuTitle() {
        const QRect g = geometryOf(window);
        return QRect(g.left() + 2, g.top() + 2, 90, 16);
    }
    bool menuBarShown(const QImage& picture) {
        const QRect title = firstMenuTitle();
        return screen.contains(title) && inkIn(picture, title) > 20 && lightIn(picture, title) > title.width() * 4;
    }

    // Dragged by its title bar half off the screen's left edge and back to
    // another place: the part that was off the screen shows the menu bar.
    void expectADragOffTheScreenAndBackPainted(const std::string& artifact) {
        const QRect placed = frameOf(window);
        const QPoint off = dragTitleBar(window, QPoint(-placed.left() - 300, 0));
        ASSERT_LT(off.x(), -100) << "the drag did not take the window off the screen's edge";
        const QPoint back = dragTitleBar(window, placed.topLeft() + QPoint(40, 30) - off);
        ASSERT_GE(back.x(), 0);
        EXPECT_TRUE(
            settledShot([&] { return screenshot(); }, [&](const QImage& p) { return menuBarShown(p); }, artifact).held)
            << "the menu bar's part that was off the screen is not painted again";
    }
    // A menu opened over the preview and closed: the preview shows the
    // program again where the menu lay.
    void expectAClosedMenuPaintedOver(const std::string& artifact) {
        const QImage before = frontShot();
        std::set<std::string> shownBefore;
        for (const auto& [id, name] : visibleWindows()) shownBefore.insert(id);
        clickIn(window, 25, 10);
        std::string menuWindow;
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& [id, name] : visibleWindows())
                if (!shownBefore.count(id)) menuWindow = id;
            return !menuWindow.empty();
        })) << "no menu after a click on the first menu title";
        const QRect underMenu = geometryOf(menuWindow).intersected(geometryOf(window));
        ASSERT_GT(underMenu.height(), 40) << "the menu lies beside the main window";
        EXPECT_GT(differing(before, screenshot(artifact + "-open"), underMenu), 0.2) << "the menu does not show";
        ASSERT_NO_FATAL_FAILURE(pressKeysInMenu(
            {"Escape"}, [&] { return visibleWindows().count(menuWindow) == 0; }, "Escape on the open menu"));
        ASSERT_TRUE(waitUntil([&] { return visibleWindows().count(menuWindow) == 0; })) << "the menu stays open";
        EXPECT_TRUE(settledShot([&] { return screenshot(); },
                                [&](const QImage& p) { return differing(before, p, underMenu) < 0.05; }, artifact)
                        .held)
            << "the closed menu's pixels stay over " << text(underMenu);
    }
};

class StudioFirstStart : public StudioOnAScreen, public ::testing::WithParamInterface<QSize> {
protected:
    QSize screenSize() const override { return GetParam(); }
};

TEST_P(StudioFirstStart, ItsWindowsLieOnTheScreenShowWhatTheyHoldAndComeBackWhereTheUserLeftThem) {
    startStudio();
    const std::string terms = waitForWindow("Terms of Use");
    ASSERT_FALSE(terms.empty()) << log();
    // Every window the start shows, the terms included, once they hold still.
    std::map<std::string, QRect> windows = settledWindows({"Terms of Use", "Audio Mixer", "Scenes", "Overlays"}, true);
    std::ostringstream all;
    for (const auto& [name, frame] : windows) all << name << " " << text(frame) << "\n";
    for (const auto& [name, frame] : windows)
        EXPECT_TRUE(screen.contains(frame)) << name << " lies off the screen:\n" << all.str();
    // The terms' OK (the right of the two buttons at the bottom right) takes
    // the pointer's click: no tool window lies over it.
    const QRect sheet = geometryOf(terms);
    const QPoint ok(sheet.right() - 25 - 30, sheet.bottom() - 20 - 10);
    run({"xdotool", "mousemove", "--sync", std::to_string(ok.x()), std::to_string(ok.y())});
    const std::string under = run({"xdotool", "getmouselocation", "--shell"}).standardOutput;
    screenshot("first-start-terms");
    EXPECT_NE(under.find("WINDOW=" + frameWindowOf(terms) + "\n"), std::string::npos)
        << "the pointer over the terms' OK is over another window: " << under << all.str();
    run({"xdotool", "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Terms of Use").empty(); }))
        << "the terms stay up after a click on their OK\n"
        << all.str();

    // The menu bar's first title and the destination pop-up show where they are.
    ASSERT_TRUE(settledShot([&] { return screenshot(); }, [&](const QImage& p) { return menuBarShown(p); },
                            "first-start-menu-bar")
                    .held)
        << "no menu title at " << text(firstMenuTitle());
    const QRect stack = waitForMenusStack();
    keepShot("first-start-destination");
    ASSERT_FALSE(stack.isNull()) << "no destination pop-up";
    EXPECT_TRUE(screen.contains(stack)) << text(stack);
    EXPECT_TRUE(geometryOf(window).contains(stack)) << text(stack);

    ASSERT_NO_FATAL_FAILURE(expectADragOffTheScreenAndBackPainted("dragged-menu-bar"));
    ASSERT_NO_FATAL_FAILURE(expectAClosedMenuPaintedOver("menu-closed"));

    // The user's places for the next start: the main window's and the mixer's.
    const std::string mixer = windowNamed("Audio Mixer");
    ASSERT_FALSE(mixer.empty());
    dragTitleBar(mixer, QPoint(-40, -15));
    const QRect mainLeft = frameOf(window), mixerLeft = frameOf(mixer);
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        window, {"ctrl+q"}, [&] { return windowNamed("Halvo Vida").empty(); }, "Ctrl+Q (quit)"));
    const auto status = studio->wait(60);
    ASSERT_TRUE(status) << "the studio does not quit";
    EXPECT_EQ(exitCodeOf(*status), 0) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0) << "\n"
                                      << log().substr(log().size() > 3000 ? log().size() - 3000 : 0);

    startStudio();
    std::map<std::string, QRect> again = settledWindows({"Audio Mixer"}, true);
    EXPECT_EQ(frameOf(window), mainLeft) << text(frameOf(window)) << " " << text(mainLeft);
    const std::string mixerAgain = windowNamed("Audio Mixer");
    ASSERT_FALSE(mixerAgain.empty()) << "the mixer the user left open does not show";
    // A tool window keeps its place; its size is the one it is made with.
    EXPECT_EQ(frameOf(mixerAgain).topLeft(), mixerLeft.topLeft())
        << text(frameOf(mixerAgain)) << " " << text(mixerLeft);
    for (const auto& [name, frame] : again) EXPECT_TRUE(screen.contains(frame)) << name << " " << text(frame);
    screenshot("second-start");
}

INSTANTIATE_ON_DESKTOP_SCREENS(StudioFirstStart);

// The sign-in sheet of a destination, opened by the main button's Login on
// the fake's sign-in page and cancelled with its Done, leaves the main window
// painting what a drag off the screen and back and a closed menu uncover.
class StudioSignInSheetClosed : public StudioOnAScreen {
protected:
    QSize screenSize() const override { return {1366, 768}; }
    void TearDown() override {
        StudioOnAScreen::TearDown();
        fake.reset();
    }
    // Restream's sign-in page on a fake that serves it only as Restream
    // does: to a code request of the registered application.
    std::string startSignInPage() {
        const std::filesystem::path script = home / "sign-in.json";
        std::ofstream(script) << R"({"routes": [{"method": "GET", "path": "/login",
            "query_contains": "response_type=code&client_id=b2d8e413-6c0a-47f9-a25b-9d3f71c08e4a&redirect_uri=",
            "content_type": "text/html", "body": "<html><body><h1>Sign in to Restream</h1></body></html>"}]})";
        fake = std::make_unique<ChildProcess>(
            std::vector<std::string>{HV_FAKE_PLATFORM_PROGRAM, script.string(), fakeLog().string()}, ChildOptions{env});
        if (!fake->readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30)) return "";
        return "localhost:" + std::to_string(std::stoi(fake->output().substr(5)));
    }
    std::filesystem::path fakeLog() const { return home / "sign-in-requests.jsonl"; }

    std::unique_ptr<ChildProcess> fake;
};

TEST_F(StudioSignInSheetClosed, LeavesTheMainWindowPaintingWhatAMoveOrAClosedMenuUncovers) {
    const std::string host = startSignInPage();
    ASSERT_FALSE(host.empty()) << "the fake sign-in page did not start";
    program = HV_STUDIO_TWIN_PROGRAM;
    writeStudioSettings({{"last_dest", "RESTREAM"},
                         {"HOST_RESTREAM_API", host},
                         {"HOST_RESTREAM_WEB", host},
                         {"HOST_MAKER_WEB", host},
                         {"HOST_EXCHANGE", host}});
    startStudio();
    waitForLog("main button: \"Login\"");
    std::set<std::string> shownBefore;
    for (const auto& [id, name] : visibleWindows()) shownBefore.insert(id);
    const std::vector<QRect> login = waitForBoxes(isThatBlue, 1);
    ASSERT_FALSE(login.empty());
    clickAt(login.front().center());
    std::string sheet;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& [id, name] : visibleWindows())
            if (!shownBefore.count(id) && geometryOf(id).height() > 300) sheet = id;
        return !sheet.empty();
    })) << "no sign-in sheet after a click on Login\n"
        << log();
    ASSERT_TRUE(waitUntil([&] { return readFileText(fakeLog()).find("/login") != std::string::npos; }))
        << "the sheet did not ask for the sign-in page";
    const QRect g = geometryOf(sheet);
    EXPECT_TRUE(geometryOf(window).intersects(g)) << "the sheet lies beside the main window: " << text(g);
    screenshot("sign-in-sheet");
    // Done, at the sheet's bottom right.
    clickAt(QPoint(g.right() - 30, g.bottom() - 20));
    ASSERT_TRUE(waitUntil([&] { return visibleWindows().count(sheet) == 0; })) << "the sheet stays up";
    waitForLog("main button: \"Login\"");

    ASSERT_NO_FATAL_FAILURE(expectADragOffTheScreenAndBackPainted("sheet-closed-dragged-menu-bar"));
    ASSERT_NO_FATAL_FAILURE(expectAClosedMenuPaintedOver("sheet-closed-menu-closed"));
}

}  // namespace
}  // namespace hv::test
