// The overlays of the scene on air after changes that leave scenes and come
// back, in the running studio: each of two scenes holds a stopwatch that
// starts by itself at the start of a broadcast. Scenes picked from the menu
// bar by the pointer (A, B, A, B: the two overlay lists swap roles at every
// change, so B is on air in the list that first held A), then a new text
// overlay from the Overlays menu's editor goes into scene B, on air and in its
// saved overlays; then Record: the stopwatch of the scene on air starts again,
// the other scenes' are not on air. Then the same after the scene on air is
// deleted.
#include <gtest/gtest.h>

#include <cmath>

#include <QMessageBox>
#include <QPushButton>

#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/RunningStudio.h"
#include "ui/windows/HVTextBoxWindowController.h"

namespace hv::test {
namespace {

// Three scenes, each with a stopwatch of its own.
struct ComingBackScene {
    const char* title;
    const char* uuid;
    const char* stopwatch;
};
constexpr ComingBackScene kComingBack[] = {
    {"Scene A", "aaaaaaaa-1111-4111-8111-111111111111", "aaaaaaaa-3333-4333-8333-333333333333"},
    {"Scene B", "bbbbbbbb-2222-4222-8222-222222222222", "bbbbbbbb-3333-4333-8333-333333333333"},
    {"Scene C", "cccccccc-2222-4222-8222-222222222222", "cccccccc-3333-4333-8333-333333333333"},
};
constexpr const ComingBackScene& kComingBackA = kComingBack[0];
constexpr const ComingBackScene& kComingBackB = kComingBack[1];
constexpr const ComingBackScene& kComingBackC = kComingBack[2];

// A stopwatch overlay that starts by itself when a broadcast starts.
Value selfStartingStopwatch(const std::string& uuid) {
    TextAttributes font;
    font.fontName = "DejaVu Sans";
    font.fontSize = 72;
    font.color = {1, 1, 1, 1};
    HVOverlayRef watch =
        HVOverlay::initWithText(AttributedText::fromUtf8("0:00.00", font), image::Color{0, 0, 1, 1}, 0);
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
    return scene.is_object() && scene.contains("OVERLAYS") && scene["OVERLAYS"].is_array() ? scene["OVERLAYS"].size()
                                                                                           : 0;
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
        Value scenes = Value::array();
        for (const ComingBackScene& scene : kComingBack) {
            scenes.push_back({{"UUID", scene.uuid}, {"title", scene.title}, {"Children", Value::array()}});
            defaults.setObject(std::string("SCENE_") + scene.uuid,
                               Value{{"OVERLAYS", Value::array({selfStartingStopwatch(scene.stopwatch)})}});
        }
        defaults.setObject("SCENES", scenes);
        defaults.setObject("CURRENT_SCENE", kComingBackA.uuid);
        defaults.synchronize();
    }

    // Scenes ▸ the scene's title by the pointer, until it is on air and its change is over.
    void pick(MainWindow& window, const ComingBackScene& scene) {
        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Scenes", scene.title));
        ASSERT_NO_FATAL_FAILURE(waitOnAir(window, scene));
    }
    void waitOnAir(MainWindow& window, const ComingBackScene& scene) {
        QMenu* scenes = window.findChild<QMenu*>("sceneMenu");
        ASSERT_TRUE(pumpUntil([&] {
            if (UserDefaults::standard().stringForKey("CURRENT_SCENE") != std::optional<std::string>(scene.uuid))
                return false;
            for (QAction* action : scenes->actions())
                if (action->text() == scene.title) return action->isChecked() && stopwatchOnAir(scene.stopwatch);
            return false;
        })) << scene.title
            << " did not come on air";
        for (const ComingBackScene& other : kComingBack)
            if (&other != &scene)
                EXPECT_FALSE(stopwatchOnAir(other.stopwatch)) << other.title << "'s overlays are on air";
    }

    // Overlays ▸ New Text Overlay..., a text typed and added: it goes into
    // `onAir`, in the list on air and in its saved overlays, and no other scene.
    void addTextTo(MainWindow& window, const ComingBackScene& onAir) {
        OverlayController* program = OverlayController::programOverlayController();
        ASSERT_TRUE(program);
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
        ASSERT_NO_FATAL_FAILURE(
            typeInto(editor->findChild<QWidget*>("field"), "the editor's text", "ON AIR", {.shows = "ON AIR"}));
        QPushButton* add = nullptr;
        for (QPushButton* button : editor->findChildren<QPushButton*>())
            if (button->text() == "Add") add = button;
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(add, "the editor's Add"));
        ASSERT_TRUE(pumpUntil([&] { return savedOverlays(onAir.uuid) == 2; }))
            << "the text is not saved with " << onAir.title;
        EXPECT_EQ(OverlayController::programOverlayController(), program);
        EXPECT_EQ(OverlayController::getAllOverlays(program->savedItems()).size(), shown + 1)
            << "the text is not in the list on air";
        for (const ComingBackScene& other : kComingBack)
            if (&other != &onAir && savedOverlays(other.uuid) > 0)
                EXPECT_EQ(savedOverlays(other.uuid), 1u) << other.title << " got the text";
    }

    // Record: the start of the recording starts the stopwatch of `onAir` again
    // from zero (its start counts whole seconds: pressed in a later one).
    void recordRestartsTheStopwatchOf(MainWindow& window, ViewController& controller, const ComingBackScene& onAir) {
        const double changed = stopwatchOnAir(onAir.stopwatch)->startTime();
        ASSERT_TRUE(pumpUntil([&] { return std::floor(HVOverlay::timeIntervalSinceReferenceDate()) > changed; }));
        const double pressed = std::floor(HVOverlay::timeIntervalSinceReferenceDate());
        ASSERT_NO_FATAL_FAILURE(pressMainButton(window));  // Record
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << studioLog();
        ASSERT_TRUE(pumpUntil([&] {
            HVOverlayRef watch = stopwatchOnAir(onAir.stopwatch);
            return watch && watch->movieIsPlaying() && watch->startTime() >= pressed;
        })) << onAir.title
            << "'s stopwatch did not start again with the recording";
    }
};

TEST_F(StudioSceneOverlays, TheSceneOnAirAfterLeavingAndComingBackTakesNewOverlaysAndAutoPlaysItsOwn) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_NO_FATAL_FAILURE(waitOnAir(window, kComingBackA));
        ASSERT_NO_FATAL_FAILURE(pick(window, kComingBackB));
        ASSERT_NO_FATAL_FAILURE(pick(window, kComingBackA));
        ASSERT_NO_FATAL_FAILURE(pick(window, kComingBackB));
        ASSERT_NO_FATAL_FAILURE(addTextTo(window, kComingBackB));
        ASSERT_NO_FATAL_FAILURE(recordRestartsTheStopwatchOf(window, controller, kComingBackB));
    });
}

// The scene on air deleted from the Scenes window (trash and Delete by the
// pointer) after A, B, C: the studio puts another scene on air, whose overlays
// then take the new text and start with the recording.
TEST_F(StudioSceneOverlays, AfterTheSceneOnAirIsDeletedTheNextOneTakesNewOverlaysAndAutoPlaysItsOwn) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_NO_FATAL_FAILURE(waitOnAir(window, kComingBackA));
        ASSERT_NO_FATAL_FAILURE(pick(window, kComingBackB));
        ASSERT_NO_FATAL_FAILURE(pick(window, kComingBackC));
        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Scenes", "Show Scenes Window"));
        QWidget* scenesWindow = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "Scenes") scenesWindow = w;
            return scenesWindow != nullptr;
        })) << "no Scenes window";
        auto* trash = scenesWindow->findChild<QPushButton*>("trashButton");
        ASSERT_TRUE(trash);
        ASSERT_TRUE(pumpUntil([&] { return trash->isEnabled(); })) << "the scene on air is not selected";
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(trash, "the Scenes window's trash"));
        QMessageBox* ask = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            ask = scenesWindow->findChild<QMessageBox*>("deleteScenes");
            return ask && ask->isVisible();
        })) << "no question";
        EXPECT_EQ(ask->informativeText().toStdString(), "Do you want to delete \"Scene C\"?");
        QAbstractButton* remove = nullptr;
        for (QAbstractButton* b : ask->buttons())
            if (b->text() == "Delete") remove = b;
        ASSERT_TRUE(remove);
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(remove, "Delete"));
        ASSERT_TRUE(pumpUntil([] {
            return UserDefaults::standard().stringForKey("CURRENT_SCENE") !=
                   std::optional<std::string>(kComingBackC.uuid);
        })) << "scene C stays on air";
        const std::optional<std::string> now = UserDefaults::standard().stringForKey("CURRENT_SCENE");
        const ComingBackScene& onAir =
            now == std::optional<std::string>(kComingBackB.uuid) ? kComingBackB : kComingBackA;
        ASSERT_NO_FATAL_FAILURE(waitOnAir(window, onAir));
        ASSERT_NO_FATAL_FAILURE(addTextTo(window, onAir));
        ASSERT_NO_FATAL_FAILURE(recordRestartsTheStopwatchOf(window, controller, onAir));
    });
}

}  // namespace
}  // namespace hv::test
