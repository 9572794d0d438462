// Scene changes in the running studio under Xvfb, driven by the display's
// pointer: scene A is blank (black), scene B shows a blue camera and has a
// long tone as its scene sound. Scenes ▸ Transition sets the transition of the
// scene on air, which is the one a change away from that scene runs (seen in
// the program's pictures during the change); Halvo Vida ▸ Stop Current Sound
// silences the scene sound that a change into B started; the scene-sound
// bubble's cross takes the sound off B, and a later change into B plays
// nothing.
#include "tests/support/RunningStudio.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include "scenes/sounds/HVSound.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "tests/support/SoundsFakes.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

constexpr const char* kSceneChangesB = "22222222-2222-4222-8222-222222222222";
constexpr const char* kSceneChangesTone = "55555555-5555-4555-8555-555555555555";

// What a picture of the program shows: the blank scene's black, the camera's
// blue, or something between them (a dissolve's dark blue, a moving band).
struct ProgramLook {
    double black = 0, blue = 0;
    double between() const { return 1 - black - blue; }
};

ProgramLook lookOf(const QImage& frame) {
    ProgramLook look;
    const int all = frame.width() * frame.height();
    if (!all) return look;
    int black = 0, blue = 0;
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2) {
            const QColor c = frame.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) < 40)
                ++black;
            else if (c.blue() > 170 && c.red() < 80 && c.green() < 80)
                ++blue;
        }
    const double sampled = double(((frame.width() + 1) / 2) * ((frame.height() + 1) / 2));
    look.black = black / sampled;
    look.blue = blue / sampled;
    return look;
}

// The pictures seen while a change ran: a sweep shows both scenes side by
// side in one picture, a dissolve a picture of neither, a cut neither kind.
struct ChangeSeen {
    int pictures = 0, swept = 0, dissolved = 0;
    void add(const ProgramLook& look) {
        ++pictures;
        if (look.black > 0.1 && look.blue > 0.1) ++swept;
        if (look.between() > 0.6) ++dissolved;
    }
};

class StudioSceneChanges : public RunningStudio {
protected:
    void SetUp() override {
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
        setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
        useOneColourCamera(QColor(0, 0, 255));
        // A minute of tone, the scene sound of B, in the sound library.
        const std::filesystem::path tone = home / "tone.wav";
        writeToneWav(tone, 440, 60);
        HVSoundRef sound = HVSound::initWithFile(tone.string());
        ASSERT_TRUE(sound);
        Value record = sound->dictionary(false, true);
        record["UUID"] = kSceneChangesTone;
        start = {{"SCENES", Value::array({{{"UUID", kSceneUUID}, {"title", "Scene A"}, {"Children", Value::array()}},
                                          {{"UUID", kSceneChangesB},
                                           {"title", "Scene B"},
                                           {"SceneSound", kSceneChangesTone},
                                           {"Children", Value::array()}}})},
                 {"sounds", Value::array({record})},
                 {std::string("SCENE_") + kSceneUUID, {{"source", -1}}},
                 {std::string("SCENE_") + kSceneChangesB, {{"source", 0}}},
                 // A change with no scene transition of its own would sweep.
                 {"TRANSITION_EFFECT", 3},
                 {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08},
                 {"SHOW_LEVELS", false},
                 {"SHOW_EFFECTS", false},
                 {"SHOW_Overlay", false},
                 {"SHOW_Scene", false},
                 {"SHOW_COMMENTS", false}};
        prepareHome(start);
    }

    static bool onAir(const char* uuid) {
        return UserDefaults::standard().stringForKey("CURRENT_SCENE") == std::optional<std::string>(uuid) &&
               !ViewController::sharedController()->changeUnderWay();
    }
    // Scene pop-up ▸ `title` by the pointer; `during` sees each moment until the scene is on air.
    static void changeTo(MainWindow& window, const QString& title, const char* uuid,
                         const std::function<void()>& during = nullptr) {
        auto* popUp = window.findChild<HVPopupButtonWidget*>("scenePopup");
        ASSERT_TRUE(popUp);
        ASSERT_NO_FATAL_FAILURE(pickFromPopUp(
            popUp, [&](const QString& text) { return text == title; },
            [&] {
                if (during) during();
                return onAir(uuid);
            }));
    }
    // Menu bar ▸ `title` ▸ `submenuTitle` ▸ `itemText` by the pointer, again
    // when the item did not act (see pickFromMenuBar).
    static void pickFromSubmenu(MainWindow& window, const QString& title, const QString& submenuTitle,
                                const QString& itemText) {
        QMenu* menu = nullptr;
        for (QAction* action : window.menuBar()->actions())
            if (action->text() == title) menu = action->menu();
        ASSERT_TRUE(menu) << "no " << title.toStdString() << " menu";
        // A menu past the bar's end (under its ›› button) shows once the window is as wide as the screen.
        const auto titleShown = [&] {
            const QRect place = window.menuBar()->actionGeometry(menu->menuAction());
            return place.isValid() && window.menuBar()->rect().contains(place);
        };
        if (!titleShown()) {
            const QRect screen = window.screen()->availableGeometry();
            xdotoolWhileRunning({"windowsize", "--sync", QString::number(window.winId()),
                                 QString::number(screen.width() - 20), QString::number(window.height())});
            xdotoolWhileRunning({"windowmove", "--sync", QString::number(window.winId()), "0",
                                 QString::number(window.y())});
            ASSERT_TRUE(pumpUntil(titleShown)) << "the " << title.toStdString() << " menu's title is off the bar";
        }
        bool triggered = false;
        for (int attempt = 0; attempt < 3 && !triggered; ++attempt) {
            for (int open = 0; open < 3 && !menu->isVisible(); ++open) {
                clickAtWithThePointer(
                    window.menuBar()->mapToGlobal(window.menuBar()->actionGeometry(menu->menuAction()).center()));
                pumpUntil([&] { return menu->isVisible(); }, 5);
            }
            ASSERT_TRUE(menu->isVisible()) << "the " << title.toStdString() << " menu does not open";
            QAction* opener = nullptr;
            for (QAction* action : menu->actions())
                if (action->text() == submenuTitle && action->menu()) opener = action;
            ASSERT_TRUE(opener) << "no " << submenuTitle.toStdString() << " submenu";
            QMenu* sub = opener->menu();
            const QPoint over = menu->mapToGlobal(menu->actionGeometry(opener).center());
            ASSERT_TRUE(
                pumpUntil([&] { return menu->windowHandle()->isExposed() && QApplication::widgetAt(over) == menu; }));
            ASSERT_TRUE(
                xdotoolWhileRunning({"mousemove", "--sync", QString::number(over.x()), QString::number(over.y())}));
            if (!pumpUntil([&] { return sub->isVisible(); }, 5)) {
                xdotoolWhileRunning({"key", "Escape"});
                continue;
            }
            QAction* item = nullptr;
            for (QAction* action : sub->actions())
                if (action->text() == itemText) item = action;
            ASSERT_TRUE(item) << "no " << itemText.toStdString() << " in " << submenuTitle.toStdString();
            ASSERT_TRUE(item->isEnabled()) << itemText.toStdString() << " is greyed";
            const QPoint at = sub->mapToGlobal(sub->actionGeometry(item).center());
            ASSERT_TRUE(
                pumpUntil([&] { return sub->windowHandle()->isExposed() && QApplication::widgetAt(at) == sub; }));
            const QMetaObject::Connection watch =
                QObject::connect(item, &QAction::triggered, [&] { triggered = true; });
            // Along the submenu's own row first, so the pointer does not cross the parent menu's other items.
            ASSERT_TRUE(xdotoolWhileRunning({"mousemove", "--sync", QString::number(at.x()), QString::number(over.y()),
                                             "mousemove", "--sync", QString::number(at.x()), QString::number(at.y()),
                                             "click", "1"}));
            pumpUntil([&] { return triggered; }, 5);
            QObject::disconnect(watch);
            for (int close = 0; close < 2 && menu->isVisible(); ++close) xdotoolWhileRunning({"key", "Escape"});
            pumpUntil([&] { return !menu->isVisible(); }, 5);
        }
        ASSERT_TRUE(triggered) << title.toStdString() << " ▸ " << submenuTitle.toStdString() << " ▸ "
                               << itemText.toStdString() << " never acted";
    }
    // The scene's stored transition.
    static Value storedTransition(const char* uuid) {
        UserDefaults::standard().synchronize();
        const Value scene = UserDefaults::standard().objectForKey(std::string("SCENE_") + uuid);
        return scene.is_object() && scene.contains("SCENE_TRANSITION") ? scene["SCENE_TRANSITION"] : Value();
    }
    // The last "scene transition: type …" the studio logged.
    std::string lastSceneTransition() const {
        const std::string text = loggedText();
        const auto at = text.rfind("scene transition: type ");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    }
    // The sound library's player of sound effects.
    static std::shared_ptr<HVSoundEffectPlayer> effects() {
        HVSoundController* library = HVSoundController::sharedController();
        return library ? library->soundEffectPlayer() : nullptr;
    }
    // Bus 6 (sound effects) sounds, and is silent.
    static bool effectsSound(ViewController& controller) { return controller.getMeterLevel(6, 0) > -30; }
    static bool effectsSilent(ViewController& controller) { return controller.getMeterLevel(6, 0) < -60; }
    // The program shows `colour` in its middle.
    static bool programShows(MainWindow& window, QColor colour) {
        const QImage frame = window.previewView()->grab().toImage();
        return !frame.isNull() && near(frame.pixelColor(frame.rect().center()), colour);
    }
    static bool programBlack(MainWindow& window) {
        const QImage frame = window.previewView()->grab().toImage();
        return !frame.isNull() && lookOf(frame).black > 0.9;
    }

    Value start;  // the settings the studio starts with
};

// Each scene's transition is the one a change away from it runs. B's Cut
// takes the program to A without a picture between them (the global Swipe
// would have shown one); A's Copy Machine then sweeps from A's black to B's
// blue (B's Cut would have shown none).
TEST_F(StudioSceneChanges, TheTransitionPickedForASceneIsTheOneAChangeAwayFromItRuns) {
    start["CURRENT_SCENE"] = kSceneChangesB;
    prepareHome(start);
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(pumpUntil([&] {
            return controller.currentSource() == 0 && programShows(window, QColor(0, 0, 255));
        })) << "B's camera on air";

        ASSERT_NO_FATAL_FAILURE(pickFromSubmenu(window, "Scenes", "Transition", "Cut"));
        EXPECT_TRUE(pumpUntil([&] { return storedTransition(kSceneChangesB) == Value(-1); }))
            << "B keeps " << storedTransition(kSceneChangesB).dump();
        ChangeSeen toA;
        ASSERT_NO_FATAL_FAILURE(
            changeTo(window, "Scene A", kSceneUUID, [&] { toA.add(lookOf(window.previewView()->grab().toImage())); }));
        ASSERT_TRUE(pumpUntil([&] { return programBlack(window); })) << "A's black on air";
        EXPECT_EQ(lastSceneTransition(), "scene transition: type -1, 0.0 s");
        EXPECT_EQ(toA.swept + toA.dissolved, 0) << "the change from B to A was no cut: " << toA.swept << " swept and "
                                                << toA.dissolved << " dissolved pictures of " << toA.pictures;

        ASSERT_NO_FATAL_FAILURE(pickFromSubmenu(window, "Scenes", "Transition", "Copy Machine"));
        EXPECT_TRUE(pumpUntil([&] { return storedTransition(kSceneUUID) == Value(7); }))
            << "A keeps " << storedTransition(kSceneUUID).dump();
        // The menu ticks A's own transition.
        EXPECT_EQ(controller.sceneTransition(), 7);
        ChangeSeen toB;
        ASSERT_NO_FATAL_FAILURE(changeTo(window, "Scene B", kSceneChangesB,
                                         [&] { toB.add(lookOf(window.previewView()->grab().toImage())); }));
        EXPECT_EQ(lastSceneTransition(), "scene transition: type 7, 1.0 s");
        EXPECT_GT(toB.swept, 0) << "no picture of the change from A to B showed both scenes, of " << toB.pictures;
        // Back on B, the menu ticks B's Cut again.
        EXPECT_EQ(controller.sceneTransition(), -1);
    });
}

// The scene sound a change into B starts goes silent with Halvo Vida ▸ Stop
// Current Sound, and B keeps it.
TEST_F(StudioSceneChanges, StopCurrentSoundSilencesTheSceneSoundAndTheSceneKeepsIt) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(pumpUntil([&] { return onAir(kSceneUUID); }));
        ASSERT_TRUE(pumpUntil([&] { return effectsSilent(controller); }));
        ASSERT_NO_FATAL_FAILURE(changeTo(window, "Scene B", kSceneChangesB));
        ASSERT_TRUE(pumpUntil([&] { return effectsSound(controller); })) << "B's scene sound does not play";

        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Halvo Vida", "Stop Current &Sound"));
        EXPECT_TRUE(pumpUntil([&] { return effectsSilent(controller); }))
            << "still sounding at " << controller.getMeterLevel(6, 0) << " dB";
        auto* bubble = window.findChild<QWidget*>("sceneSoundBubble");
        ASSERT_TRUE(bubble);
        EXPECT_TRUE(bubble->isVisible()) << "B lost its scene sound";
    });
}

// The bubble's cross takes the sound off B: it fades out, the bubble goes,
// the scene list keeps B without it, and a change into B again plays nothing.
TEST_F(StudioSceneChanges, ASceneSoundTakenOffByItsCrossNoLongerPlaysOnAChangeIntoTheScene) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(pumpUntil([&] { return onAir(kSceneUUID); }));
        ASSERT_NO_FATAL_FAILURE(changeTo(window, "Scene B", kSceneChangesB));
        ASSERT_TRUE(pumpUntil([&] { return effectsSound(controller); })) << "B's scene sound does not play";
        auto* bubble = window.findChild<QWidget*>("sceneSoundBubble");
        auto* cross = window.findChild<QToolButton*>("sceneSoundX");
        ASSERT_TRUE(bubble && cross);
        ASSERT_TRUE(pumpUntil([&] { return bubble->isVisible(); })) << "no scene-sound bubble on B";
        EXPECT_EQ(window.findChild<QLabel*>("sceneSoundTitle")->text(), "tone.wav");

        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(cross, "the scene sound's cross"));
        EXPECT_TRUE(pumpUntil([&] { return effectsSilent(controller); })) << "the removed sound plays on";
        EXPECT_TRUE(pumpUntil([&] { return !bubble->isVisible(); })) << "the bubble stays";
        EXPECT_TRUE(pumpUntil([&] {
            UserDefaults::standard().synchronize();
            for (const Value& scene : UserDefaults::standard().objectForKey("SCENES"))
                if (scene.value("UUID", std::string()) == kSceneChangesB) return !scene.contains("SceneSound");
            return false;
        })) << "the saved scene list still gives B its sound";

        ASSERT_NO_FATAL_FAILURE(changeTo(window, "Scene A", kSceneUUID));
        ASSERT_NO_FATAL_FAILURE(changeTo(window, "Scene B", kSceneChangesB));
        // The sound of a change into B is asked for before the change ends.
        EXPECT_EQ(effects()->currentSound(), nullptr) << "a sound was started on the change into B";
        EXPECT_TRUE(effectsSilent(controller)) << controller.getMeterLevel(6, 0) << " dB on bus 6";
        EXPECT_FALSE(bubble->isVisible());
    });
}

}  // namespace
}  // namespace hv::test
