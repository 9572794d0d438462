// The tool windows (doubles that remember frames, levels and whether they are
// open) as the main window controller shows, toggles, arranges and raises
// them, and the scene keys of the main window on the real scene model.
#include "tests/support/AppSceneSwitching.h"

#include <gtest/gtest.h>

#include <QInputDevice>
#include <QKeyEvent>

#include "tests/support/AppControllerFixture.h"
#include "tests/support/AppFakeWindowControllers.h"

namespace hv::test {
namespace {

class ToolWindows : public AppControllerFixture {
protected:
    ToolWindows() : windows(*defaults) { services.toolWindows = &windows; }
    AppFakeWindowController& w(ToolWindow kind) { return windows[kind]; }
    std::vector<std::string> callsSinceClear() {
        std::vector<std::string> out;
        out.swap(windows.calls);
        return out;
    }
    AppFakeWindowControllers windows;
};

TEST_F(ToolWindows, ShowRemembersTogglesCloseOnlyWhatCanBeSeen) {
    ViewController& c = make();
    c.showOverlays();
    EXPECT_TRUE(w(ToolWindow::Overlays).open);
    EXPECT_TRUE(defaults->boolForKey("SHOW_Overlay"));
    c.showHideOverlayControls();
    EXPECT_FALSE(w(ToolWindow::Overlays).open);
    EXPECT_FALSE(defaults->boolForKey("SHOW_Overlay")) << "the window stores NO when it closes";

    // Open but wholly behind other windows: the toggle brings it forward.
    c.showSounds();
    w(ToolWindow::Sounds).covered = true;
    callsSinceClear();
    c.showHideSoundEffectsControls();
    EXPECT_EQ(callsSinceClear(), (std::vector<std::string>{"sounds orderFront"}));
    w(ToolWindow::Sounds).covered = false;
    c.showHideSoundEffectsControls();
    EXPECT_EQ(callsSinceClear(), (std::vector<std::string>{"sounds performClose"}));

    // Windows that prepare before they show; the effects toggle closes through hideEffectsControls.
    c.showHideAudioControls();
    c.showHideEffectsControls();
    c.showHideEffectsControls();
    EXPECT_EQ(callsSinceClear(), (std::vector<std::string>{"levels startMetering", "levels orderFront",
                                                           "effects maybeStartUpdatingPositionSelector",
                                                           "effects orderFront", "effects performClose"}));
    EXPECT_TRUE(defaults->boolForKey("SHOW_LEVELS"));
    EXPECT_FALSE(defaults->boolForKey("SHOW_EFFECTS"));

    // The scenes window takes the keyboard with the current scene selected.
    c.showScenes();
    EXPECT_EQ(callsSinceClear(),
              (std::vector<std::string>{"scenes selectCurrentScene", "scenes makeKeyAndOrderFront"}));
    EXPECT_TRUE(defaults->boolForKey("SHOW_Scene"));
}

TEST_F(ToolWindows, TheCommentsButtonHidesTheBubbleAndScrollsToTheNewest) {
    ViewController& c = make();
    view.commentBoxShown = true;
    c.showComments();
    EXPECT_TRUE(view.commentBoxShown) << "the menu leaves the bubble";
    EXPECT_EQ(callsSinceClear(), (std::vector<std::string>{"comments orderFront"}));
    c.showComments(true);
    EXPECT_FALSE(view.commentBoxShown);
    EXPECT_EQ(callsSinceClear(), (std::vector<std::string>{"comments orderFront", "comments scrollToEnd"}));
    EXPECT_TRUE(defaults->boolForKey("SHOW_COMMENTS"));

    // The comment button: with no comment yet it opens the window, else the bubble.
    defaults->setBool("COMMENT_NOTES", false);
    c.showCommentsButtonClicked();
    EXPECT_TRUE(defaults->boolForKey("COMMENT_NOTES"));
    EXPECT_EQ(view.commentBoxShows, 0);
    EXPECT_EQ(callsSinceClear(), (std::vector<std::string>{"comments orderFront", "comments scrollToEnd"}));
    c.setCommentTheText("Ana: hello");
    c.showCommentsButtonClicked();
    EXPECT_EQ(view.commentBoxShows, 1);
    EXPECT_TRUE(callsSinceClear().empty());
}

// An input's changed state reaches the effects window, and only it.
TEST_F(ToolWindows, AnInputsNewStateSetsUpTheEffectsControlsAgain) {
    ViewController& c = make();
    callsSinceClear();
    c.updateCamInfo();
    EXPECT_EQ(callsSinceClear(), (std::vector<std::string>{"effects setupControls"}));
}

TEST_F(ToolWindows, ShowAllLeavesOutTheBandwidthWindowHideAllClosesIt) {
    ViewController& c = make();
    c.showAllWindows(false);
    EXPECT_EQ(callsSinceClear(), (std::vector<std::string>{"overlays orderFront", "scenes makeKeyAndOrderFront",
                                                           "levels startMetering", "levels orderFront"}));
    c.showAllWindows();
    const std::vector<std::string> all = callsSinceClear();
    EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
              (std::vector<std::string>{"comments orderFront", "effects maybeStartUpdatingPositionSelector",
                                        "effects orderFront", "sounds orderFront"}));
    EXPECT_FALSE(w(ToolWindow::Bandwidth).open);
    c.showBandwidthWindowFromMenu();
    callsSinceClear();
    c.hideAllWindows();
    EXPECT_EQ(callsSinceClear(),
              (std::vector<std::string>{"overlays performClose", "scenes performClose", "sounds performClose",
                                        "effects performClose", "bandwidth performClose", "levels performClose",
                                        "comments performClose"}));
    for (const auto& [kind, window] : windows.windows) EXPECT_FALSE(window->open) << window->name;
}

TEST_F(ToolWindows, ArrangingOnASmallScreenClosesTheSoundEffects) {
    ViewController& c = make();
    // Origins at the lower left: the overlays window's bottom edge at y 300.
    w(ToolWindow::Overlays).defaultFrame = {1100, 300, 240, 400};
    struct Row {
        const char* screen;
        double soundsTop;
        bool closed;
    } rows[] = {{"small", 290, true}, {"just", 276, true}, {"roomy", 275, false}, {"large", 120, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screen);
        c.showAllWindows();
        c.showBandwidthWindow();
        w(ToolWindow::Sounds).defaultFrame = {1100, row.soundsTop - 200, 240, 200};
        callsSinceClear();
        c.arrangeAllWindows();
        EXPECT_EQ(w(ToolWindow::Sounds).open, !row.closed);
        EXPECT_FALSE(w(ToolWindow::Bandwidth).open);
        EXPECT_EQ(w(ToolWindow::Overlays).currentFrame.y, 300);
        const std::vector<std::string> calls = callsSinceClear();
        ASSERT_GE(calls.size(), 8u);
        EXPECT_EQ(calls[0], "scenes setToDefaultPosition");
        EXPECT_EQ(calls[7], "bandwidth performClose");
    }
}

// On a wide screen the main window goes in the gap between the scenes
// window's right edge and the comments window's left edge where they lie.
TEST_F(ToolWindows, ArrangingCentresTheMainWindowBetweenTheScenesAndCommentsWindows) {
    ViewController& c = make();
    struct Row {
        image::Rect screen, scenes, comments;
        double x;
    } rows[] = {{{0, 0, 1920, 1080}, {25, 719, 252, 336}, {1593, 100, 302, 425}, 277 + 658 - 498},
                {{0, 0, 2560, 1440}, {25, 1079, 252, 336}, {2233, 440, 302, 425}, 277 + 978 - 498}};
    for (const Row& row : rows) {
        view.screen = row.screen;
        w(ToolWindow::Scenes).defaultFrame = row.scenes;
        w(ToolWindow::Comments).defaultFrame = row.comments;
        c.showAllWindows(true);
        c.arrangeAllWindows();
        EXPECT_DOUBLE_EQ(view.mainFrame.x, row.x) << row.screen.width;
        EXPECT_DOUBLE_EQ(view.mainFrame.width, 997);
        // The tool windows are placed again once the main window has its place.
        EXPECT_EQ(callsSinceClear().back(), "comments setToDefaultPosition");
    }
}

TEST_F(ToolWindows, ArrangingOnANarrowScreenClosesTheCommentsAndHidesTheEffects) {
    ViewController& c = make();
    struct Row {
        const char* screen;
        image::Rect frame;
        bool narrow;
    } rows[] = {{"1280 points", {0, 0, 1280, 720}, true},
                {"1440 points", {0, 0, 1440, 900}, true},
                {"1500 points", {0, 0, 1500, 1000}, false},
                {"1920 points", {0, 0, 1920, 1080}, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screen);
        view.screen = row.frame;
        c.showAllWindows(true);
        ASSERT_TRUE(w(ToolWindow::Comments).open && w(ToolWindow::Effects).open);
        c.arrangeAllWindows();
        EXPECT_EQ(w(ToolWindow::Comments).open, !row.narrow);
        EXPECT_EQ(w(ToolWindow::Effects).open, !row.narrow);
        EXPECT_EQ(defaults->boolForKey("SHOW_COMMENTS"), !row.narrow);
        EXPECT_EQ(defaults->boolForKey("SHOW_EFFECTS"), !row.narrow);
        EXPECT_TRUE(w(ToolWindow::Overlays).open) << "the other windows stay";
    }
}

TEST(ToolWindowLevels, FloatWhileLiveWithTheSettingOrInFullScreen) {
    constexpr std::uint32_t floating = kFullScreenAuxiliary | kTransient | kCanJoinAllSpaces;
    for (int bits = 0; bits < 16; ++bits) {
        const bool topmost = bits & 1, live = bits & 2, stopping = bits & 4, fullScreen = bits & 8;
        SCOPED_TRACE(std::string(topmost ? "topmost " : "") + (live ? "live " : "") + (stopping ? "stopping " : "") +
                     (fullScreen ? "full screen" : ""));
        const HUDWindowLevel level = hudWindowLevel(19, topmost, live, stopping, fullScreen);
        const bool floats = (topmost && live && !stopping) || fullScreen;
        EXPECT_EQ(level.level, floats ? 19 : 0);
        EXPECT_EQ(level.set, floats ? floating : kManaged);
        EXPECT_EQ(level.cleared, floats ? kManaged : floating);
    }
    // Other levels are taken as they are.
    EXPECT_EQ(hudWindowLevel(0, true, true, false, true).level, 0);
    EXPECT_EQ(hudWindowLevel(0, true, true, false, true).set, kManaged);
    EXPECT_EQ(hudWindowLevel(3, false, false, false, false).level, 3);
    EXPECT_EQ(hudWindowLevel(3, false, false, false, false).set, floating);
}

TEST_F(ToolWindows, TheWindowsTakeTheLevelAndKeepTheirOtherBehaviourBits) {
    ViewController& c = make();
    for (auto& [kind, window] : windows.windows) window->behaviour = 2 | kManaged;
    defaults->setBool("WINDOWS_TOPMOST", true);
    c.setFullScreenMode(true);
    c.setHUDWindowLevels(19);
    for (auto& [kind, window] : windows.windows) {
        EXPECT_EQ(window->level, 19) << window->name;
        EXPECT_EQ(window->behaviour, 2u | kFullScreenAuxiliary | kTransient | kCanJoinAllSpaces) << window->name;
    }
    c.setFullScreenMode(false);
    c.setHUDWindowLevels(19);  // not live
    for (auto& [kind, window] : windows.windows) {
        EXPECT_EQ(window->level, 0) << window->name;
        EXPECT_EQ(window->behaviour, 2u | kManaged) << window->name;
    }
    c.setCollectionBehaviors(kTransient, true);
    EXPECT_EQ(w(ToolWindow::Comments).behaviour, 2u | kManaged | kTransient);
    c.setCollectionBehaviors(2, false);
    EXPECT_EQ(w(ToolWindow::Bandwidth).behaviour, kManaged | kTransient);
}

class SceneKeys : public AppSceneSwitchFixture {};

TEST_F(SceneKeys, PageDownAndPageUpChangeTheSceneWithAnyModifiers) {
    ViewController& c = build({"A", "B", "C"});
    // The events' own keyboard: without one Qt makes a primary keyboard that,
    // with no application to own it, is never freed.
    const QInputDevice keyboard(QStringLiteral("keyboard"), 1, QInputDevice::DeviceType::Keyboard);
    auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
        const QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, 0, 0, QString(), false, 1, &keyboard);
        const bool used = c.handleHotKeys(event);
        EXPECT_TRUE(waitFor([&] { return settled(); }));
        HVSceneRef current = scenes->currentScene();
        return std::make_pair(used, current ? current->title() : std::string());
    };
    EXPECT_EQ(press(Qt::Key_PageDown, Qt::NoModifier), std::make_pair(true, std::string("B")));
    EXPECT_EQ(press(Qt::Key_PageDown, Qt::ControlModifier), std::make_pair(true, std::string("C")));
    EXPECT_EQ(press(Qt::Key_PageUp, Qt::ShiftModifier | Qt::AltModifier), std::make_pair(true, std::string("B")));
    // No sound library: a plain key is not used.
    EXPECT_EQ(press(Qt::Key_1, Qt::ShiftModifier), std::make_pair(false, std::string("B")));
    EXPECT_EQ(press(Qt::Key_Down, Qt::NoModifier), std::make_pair(false, std::string("B")));
}

}  // namespace
}  // namespace hv::test
