// The real studio on a desktop's screen (1920 × 1080 and 1366 × 768, the
// peers' window manager, a fresh home), driven by X input only: clicks, a
// double-click and a drag on the blank preview leave the studio in front with
// the keyboard (Ctrl+N then opens the text editor); the editor's Add, clicked
// by the pointer, puts the typed text in the Overlays window and the program
// picture; every window comes back at the place and size it was left. While
// live, a click on the preview shows no control window; with another
// program in front it shows, covering none of the main window. At the
// second start the windows put back leave the keyboard with the main window.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QImage>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SizedStudioTest.h"

namespace hv::test {
namespace {

std::string rectText(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// A pixel of drawn text or a selected row on the list's white.
bool marked(QRgb c) { return qGray(c) < 200; }
// The bands of rows of `area` that hold marks: the lines drawn there. With
// `textOnly`, rows marked across most of the width (a frame's edge, a
// selected row) count as none.
int linesIn(const QImage& shot, const QRect& area, bool textOnly = false) {
    int lines = 0;
    bool inLine = false;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        int marks = 0;
        for (int x = inside.left(); x <= inside.right(); ++x) marks += marked(shot.pixel(x, y)) ? 1 : 0;
        const bool line = marks >= 3 && (!textOnly || marks < inside.width() * 6 / 10);
        lines += line && !inLine ? 1 : 0;
        inLine = line;
    }
    return lines;
}
int brightIn(const QImage& shot, const QRect& area) {
    int bright = 0;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) bright += qGray(shot.pixel(x, y)) > 200 ? 1 : 0;
    return bright;
}

class StudioInFront : public OnDesktopScreens {
protected:
    void TearDown() override {
        if (other) other->kill(SIGTERM);
        OnDesktopScreens::TearDown();
    }

    static std::string listed(const std::map<std::string, QRect>& windows) {
        std::ostringstream all;
        for (const auto& [title, frame] : windows) all << title << " " << rectText(frame) << "\n";
        return all.str();
    }

    // The window holding the X server's input focus.
    std::string focusedWindow() {
        std::string id = run({"xdotool", "getwindowfocus"}).standardOutput;
        if (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }
    // Keys go to the window that holds the input focus: waits until `target`
    // holds it, bringing it to the front while it does not.
    bool focusOn(const std::string& target) {
        return waitUntil([&] {
            if (focusedWindow() == target) return true;
            activate(target);
            return focusedWindow() == target;
        });
    }

    // A point of the blank preview: the middle, a third down the main window.
    QPoint previewPoint() {
        const QRect g = geometryOf(window);
        return {g.left() + g.width() / 2, g.top() + g.height() / 3};
    }
    // Once the main window's frame holds still for two looks in a row.
    QRect settledMainFrame() {
        QRect last, now;
        int still = 0;
        waitUntil([&] {
            now = frameOf(window);
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 2;
        });
        return now;
    }
    // The terms' OK by the pointer: the right of the two buttons at their bottom right.
    void acceptTermsByPointer() {
        const std::string terms = waitForWindow("Terms of Use");
        ASSERT_FALSE(terms.empty()) << log();
        const QRect sheet = geometryOf(terms);
        ASSERT_TRUE(waitUntil([&] {
            if (windowNamed("Terms of Use").empty()) return true;
            clickAt(QPoint(sheet.right() - 55, sheet.bottom() - 30));
            return waitUntil([&] { return windowNamed("Terms of Use").empty(); }, 5);
        })) << "the terms stay up after clicks on their OK";
    }
    // A drag by X input from `from` by `by`, in steps.
    void drag(QPoint from, QPoint by) {
        run({"xdotool", "mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y())});
        run({"xdotool", "mousedown", "1"});
        for (int step = 1; step <= 6; ++step) {
            const QPoint at = from + by * step / 6;
            run({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
        }
        run({"xdotool", "mouseup", "1"});
    }
    // Ctrl+N opens the text editor: sent to the main window, which must hold
    // the keyboard already (the X input focus and the studio's active window).
    std::string newTextByKey() {
        const StudioFocus focus = studioFocus();
        EXPECT_TRUE(focusedWindow() == window && focus.active == window)
            << "the main window lost the keyboard to " << focus.describe(focusedWindow());
        pressKeys(
            window, {"ctrl+n"}, [&] { return !windowNamed("Text").empty(); }, "Ctrl+N (new text)");
        return windowNamed("Text");
    }
    // The editor's buttons at its bottom right: Add (Save), with Cancel left of it.
    QPoint editorButton(const std::string& editor, bool add) {
        const QRect g = geometryOf(editor);
        return {g.right() - (add ? 52 : 138), g.bottom() - 22};
    }

    std::unique_ptr<ChildProcess> other;
};

TEST_P(StudioInFront, AClickOnThePreviewKeepsTheKeysTheEditorsAddShowsTheTextAndWindowsComeBackAsLeft) {
    startStudio();
    ASSERT_NO_FATAL_FAILURE(acceptTermsByPointer());
    settledWindows({"Halvo Vida", "Audio Mixer", "Scenes", "Overlays"});
    const std::string overlays = windowNamed("Overlays");
    ASSERT_FALSE(overlays.empty());
    // The list's rows, and the strip above its buttons where "No Overlays" shows.
    auto listArea = [&] {
        const QRect g = geometryOf(overlays);
        return QRect(g.left() + 10, g.top() + 10, g.width() - 20, g.height() - 80);
    };
    auto noItemsArea = [&] {
        const QRect g = geometryOf(overlays);
        return QRect(g.left() + 10, g.bottom() - 52, g.width() - 20, 20);
    };
    const QImage empty = screenshot("overlays-window-empty");
    EXPECT_EQ(linesIn(empty, listArea()), 0) << "sections shown with \"No Overlays\"";
    EXPECT_EQ(linesIn(empty, noItemsArea(), true), 1) << "no \"No Overlays\" under an empty list";

    // A click, a double-click and a drag on the blank preview.
    const std::size_t inactive = logCount("appBecameInactive");
    ASSERT_TRUE(focusOn(window));
    clickAt(previewPoint());
    run({"xdotool", "click", "--repeat", "2", "1"});
    const QRect before = frameOf(window);
    drag(previewPoint(), QPoint(40, 20));
    // The window follows the pointer from where the drag began to move it.
    EXPECT_NE(settledMainFrame().topLeft(), before.topLeft()) << "the drag did not move the window";
    // Keys reach the studio: Ctrl+N, sent without bringing anything forward, opens the editor.
    const std::string editor = newTextByKey();
    screenshot("after-ctrl-n");
    ASSERT_FALSE(editor.empty()) << "Ctrl+N after clicks on the preview opened no text editor\n" << log();
    EXPECT_EQ(logCount("appBecameInactive"), inactive) << "the studio counted itself in the background";

    // The field holds "Text", selected: typing replaces it. Add by the pointer.
    Typing replacing;
    replacing.shows = "HHHH";
    ASSERT_NO_FATAL_FAILURE(typeInto(editor, "HHHH", replacing));
    clickAt(editorButton(editor, true));
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Text").empty(); })) << "the editor stays up after Add";
    const QRect g = geometryOf(window);
    const QRect middle(g.left() + g.width() / 4, g.top() + g.height() / 3, g.width() / 2, g.height() / 3);
    const PictureLook program = settledShot(
        [&] { return screenshot(); },
        [&](const QImage& p) { return brightIn(p, middle) > 50 && linesIn(p, listArea()) >= 3; }, "text-added");
    EXPECT_GT(brightIn(program.picture, middle), 50) << "no white text in the program picture";
    // White letters, not a white area.
    EXPECT_LT(brightIn(program.picture, middle), middle.width() * middle.height() / 4);
    EXPECT_GE(linesIn(program.picture, listArea()), 3) << "the Overlays window lists no new overlay under its sections";
    EXPECT_EQ(linesIn(program.picture, noItemsArea(), true), 0) << "\"No Overlays\" stays beside an overlay";

    // The mixer moved by the user; every window as it is left.
    const std::string mixer = windowNamed("Audio Mixer");
    ASSERT_FALSE(mixer.empty());
    const QRect mixerFrame = frameOf(mixer);
    drag(QPoint(mixerFrame.left() + 60, mixerFrame.top() + 8), QPoint(-30, 12));
    const std::map<std::string, QRect> left = settledWindows({"Halvo Vida", "Audio Mixer", "Scenes", "Overlays"});
    ASSERT_NE(left.at("Audio Mixer"), mixerFrame) << "the mixer did not move";
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        window, {"ctrl+q"}, [&] { return windowNamed("Halvo Vida").empty(); }, "Ctrl+Q (quit)"));
    const auto status = studio->wait(60);
    ASSERT_TRUE(status) << "the studio does not quit";
    EXPECT_EQ(exitCodeOf(*status), 0);

    startStudio();
    const std::map<std::string, QRect> again = settledWindows({"Halvo Vida", "Audio Mixer", "Scenes", "Overlays"});
    screenshot("second-start");
    // The tool windows put back at start leave the keyboard with the main window.
    const StudioFocus atStart = studioFocus();
    EXPECT_TRUE(focusedWindow() == window && atStart.active == window)
        << "at start the keyboard went to " << atStart.describe(focusedWindow());
    for (const auto& [title, frame] : left) {
        ASSERT_TRUE(again.count(title)) << title << " does not come back:\n" << listed(again);
        EXPECT_EQ(again.at(title), frame)
            << title << " left as " << rectText(frame) << ", back as " << rectText(again.at(title));
        EXPECT_TRUE(screen.contains(again.at(title))) << title << " lies off the screen: " << rectText(again.at(title));
    }
}

TEST_P(StudioInFront, WhileLiveAClickOnThePreviewShowsNoControlWindowAnotherProgramInFrontShowsItClear) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    if (!rtmp) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::mt19937 random(std::random_device{}());
    startStudio();
    ASSERT_NO_FATAL_FAILURE(acceptTermsByPointer());
    ASSERT_NO_FATAL_FAILURE(enterStreamKey(*rtmp, "front" + std::to_string(random() % 1000000000)));
    ASSERT_NO_FATAL_FAILURE(goVida());

    const std::size_t inactive = logCount("appBecameInactive");
    ASSERT_TRUE(focusOn(window));
    clickAt(previewPoint());
    // The keyboard still reaches the studio, and no control window came meanwhile.
    const std::string editor = newTextByKey();
    ASSERT_FALSE(editor.empty()) << "Ctrl+N after a click on the preview opened no text editor\n" << log();
    EXPECT_TRUE(windowNamed("Controls").empty()) << "the control window shows with the studio in front";
    EXPECT_EQ(logCount("appBecameInactive"), inactive);
    clickAt(editorButton(editor, false));
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Text").empty(); })) << "the editor stays up after Cancel";

    // Another program in front: the control window shows, over none of the main window.
    other = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/xmessage", "-title", "elsewhere", "-geometry", "+0+0", "another program"},
        ChildOptions{env});
    const std::string message = waitForWindow("elsewhere", 30);
    ASSERT_FALSE(message.empty()) << "the other program shows no window";
    ASSERT_TRUE(focusOn(message));
    const std::string controls = waitForWindow("Controls", 30);
    screenshot("control-window");
    ASSERT_FALSE(controls.empty()) << "no control window with another program in front\n" << log();
    const QRect controlsFrame = frameOf(controls), mainFrame = frameOf(window);
    EXPECT_FALSE(controlsFrame.intersects(mainFrame))
        << "the control window " << rectText(controlsFrame) << " covers the main window " << rectText(mainFrame);
    EXPECT_TRUE(screen.contains(controlsFrame)) << rectText(controlsFrame);
    EXPECT_NE(focusedWindow(), controls) << "the control window took the keyboard";
    // The studio in front again: it goes.
    ASSERT_TRUE(focusOn(window));
    EXPECT_TRUE(waitUntil([&] { return windowNamed("Controls").empty(); })) << "the control window stays";
}

INSTANTIATE_ON_DESKTOP_SCREENS(StudioInFront);

}  // namespace
}  // namespace hv::test
