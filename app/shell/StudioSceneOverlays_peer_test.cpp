// The overlays of the scene on air after changes that leave scenes and come
// back, in the running studio: each of two scenes holds a stopwatch that
// starts by itself at the start of a broadcast. Scenes picked from the menu
// bar by the pointer (A, B, A, B: the two overlay lists swap roles at every
// change, so B is on air in the list that first held A), then a new text
// overlay from the Overlays menu's editor goes into scene B, on air and in its
// saved overlays; then Record: the stopwatch of the scene on air starts again,
// the other scene's is not on air.
#include <gtest/gtest.h>

#include <cmath>

#include <QPushButton>

#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/RunningStudio.h"
#include "ui/windows/HVTextBoxWindowController.h"

namespace hv::test {
namespace {

constexpr const char* kComingBackA = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kComingBackB = "bbbbbbbb-2222-4222-8222-222222222222";
constexpr const char* kStopwatchA = "aaaaaaaa-3333-4333-8333-333333333333";
constexpr const char* kStopwatchB = "bbbbbbbb-3333-4333-8333-333333333333";

// A stopwatch overlay that starts by itself when a broadcast starts.
Value selfStartingStopwatch(const std::string& uuid) {
    TextAttributes font;
    font.fontName = "DejaVu Sans";
    font.fontSize = 72;
    font.color = {1, 1, 1, 1};
    HVOverlayRef watch = HVOverlay::initWithText(AttributedText::fromUtf8("0:00.00", font), image::Color{0, 0, 1, 1}, 0);
    watch->setIsCountdown(true);
    watch->setCountdownType("up");
    watch->setMovieAutoPlays(true);
    Value record = watch->dictionary();
    record["UUID"] = uuid;
    record["Point"] = "{640, 360}";
    record["Scale"] = 1;
    record["Visible"] = true;
    return record;
}

// The overlays saved with the scene of `uuid`.
std::size_t savedOverlays(const std::string& uuid) {
    const Value scene = UserDefaults::standard().objectForKey("SCENE_" + uuid);
    return scene.is_object() && scene.contains("OVERLAYS") && scene["OVERLAYS"].is_array() ? scene["OVERLAYS"].size() : 0;
}

// The overlay of `uuid` in the list on air, or none.
HVOverlayRef stopwatchOnAir(const std::string& uuid) {
    OverlayController* program = OverlayController::programOverlayController();
    if (!program) return nullptr;
    for (const HVOutlineItemRef& item : OverlayController::getAllOverlays(program->savedItems()))
        if (item->uuid() == uuid) return std::dynamic_pointer_cast<HVOverlay>(item);
    return nullptr;
}

class StudioSceneOverlays : public RunningStudio {
protected:
    void SetUp() override {
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        if (const auto pulse = peerVariable("HV_TEST_PULSE_SERVER")) setenv("PULSE_SERVER", pulse->c_str(), 1);
        // Written as the studio writes its settings (a text overlay's record holds binary values).
        const std::filesystem::path file = home / ".config/HalvoVida/defaults.json";
        std::filesystem::create_directories(file.parent_path());
        UserDefaults defaults(file);
        defaults.setObject("EULA_AGREED", true);
        defaults.setObject("DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08);
        defaults.setObject("SHOW_LEVELS", false);
        defaults.setObject("SCENES",
                           Value::array({{{"UUID", kComingBackA}, {"title", "Scene A"}, {"Children", Value::array()}},
                                         {{"UUID", kComingBackB}, {"title", "Scene B"}, {"Children", Value::array()}}}));
        defaults.setObject("CURRENT_SCENE", kComingBackA);
        defaults.setObject(std::string("SCENE_") + kComingBackA, Value{{"OVERLAYS", Value::array({selfStartingStopwatch(kStopwatchA)})}});
        defaults.setObject(std::string("SCENE_") + kComingBackB, Value{{"OVERLAYS", Value::array({selfStartingStopwatch(kStopwatchB)})}});
        defaults.synchronize();
    }

    // Scenes ▸ `title` by the pointer, until the scene is on air and its change is over.
    void pick(MainWindow& window, const char* title, const char* uuid) {
        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Scenes", title));
        QMenu* scenes = window.findChild<QMenu*>("sceneMenu");
        ASSERT_TRUE(pumpUntil([&] {
            if (UserDefaults::standard().stringForKey("CURRENT_SCENE") != std::optional<std::string>(uuid)) return false;
            for (QAction* action : scenes->actions())
                if (action->text() == title) return action->isChecked() && stopwatchOnAir(uuid == kComingBackA ? kStopwatchA : kStopwatchB);
            return false;
        })) << title << " did not come on air";
    }
};

TEST_F(StudioSceneOverlays, TheSceneOnAirAfterLeavingAndComingBackTakesNewOverlaysAndAutoPlaysItsOwn) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(pumpUntil([] { return stopwatchOnAir(kStopwatchA) != nullptr; })) << "scene A's stopwatch is not on air";
        ASSERT_NO_FATAL_FAILURE(pick(window, "Scene B", kComingBackB));
        ASSERT_NO_FATAL_FAILURE(pick(window, "Scene A", kComingBackA));
        ASSERT_NO_FATAL_FAILURE(pick(window, "Scene B", kComingBackB));
        EXPECT_FALSE(stopwatchOnAir(kStopwatchA)) << "scene A's overlays are on air with B";
        ASSERT_TRUE(stopwatchOnAir(kStopwatchB));

        // Overlays ▸ New Text Overlay..., a text typed and added: it goes into scene B.
        OverlayController* program = OverlayController::programOverlayController();
        const std::size_t shown = OverlayController::getAllOverlays(program->savedItems()).size();
        // The window made wide enough for every menu title.
        ASSERT_TRUE(xdotoolWhileRunning({"windowsize", "--sync", QString::number(window.winId()), "1240", "600"}));
        ASSERT_TRUE(pumpUntil([&] { return window.width() >= 1200; }));
        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Overlays", "New Text Overlay..."));
        HVTextBoxWindowController* editor = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            editor = topLevel<HVTextBoxWindowController>();
            return editor && editor->isVisible();
        })) << "no text editor";
        ASSERT_NO_FATAL_FAILURE(typeInto(editor->findChild<QWidget*>("field"), "the editor's text", "ON AIR",
                                         {.shows = "ON AIR"}));
        QPushButton* add = nullptr;
        for (QPushButton* button : editor->findChildren<QPushButton*>())
            if (button->text() == "Add") add = button;
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(add, "the editor's Add"));
        ASSERT_TRUE(pumpUntil([&] { return savedOverlays(kComingBackB) == 2; })) << "the text is not saved with scene B";
        EXPECT_EQ(OverlayController::programOverlayController(), program);
        EXPECT_EQ(OverlayController::getAllOverlays(program->savedItems()).size(), shown + 1)
            << "the text is not in the list on air";
        EXPECT_EQ(savedOverlays(kComingBackA), 1u) << "scene A got the text";

        // The start of the recording starts the stopwatch on air again from
        // zero (its start counts whole seconds: pressed in a later one).
        const double changed = stopwatchOnAir(kStopwatchB)->startTime();
        ASSERT_TRUE(pumpUntil([&] { return std::floor(HVOverlay::timeIntervalSinceReferenceDate()) > changed; }));
        const double pressed = std::floor(HVOverlay::timeIntervalSinceReferenceDate());
        ASSERT_NO_FATAL_FAILURE(pressMainButton(window));  // Record
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << studioLog();
        ASSERT_TRUE(pumpUntil([&] {
            HVOverlayRef watch = stopwatchOnAir(kStopwatchB);
            return watch && watch->movieIsPlaying() && watch->startTime() >= pressed;
        })) << "scene B's stopwatch did not start again with the recording";
        EXPECT_FALSE(stopwatchOnAir(kStopwatchA));
    });
}

}  // namespace
}  // namespace hv::test
