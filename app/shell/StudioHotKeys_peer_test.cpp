// The main window's keys in the running studio: real key events reach the
// main window, Shift + 1 plays the sound assigned to "shift18", Control + 1
// plays nothing, Control + Page Down goes to the next scene.
#include "tests/support/RunningStudio.h"

#include <QTest>

#include "platform/foundation/Process.h"
#include "scenes/scenes/HVSceneController.h"
#include "scenes/sounds/HVSoundController.h"

namespace hv::test {
namespace {

// The ids are fixed so that the stored settings can refer to one another: CURRENT_SCENE names
// scene A by its id, and the sound's key is stored under "MASHOTKEY_" followed by the sound's id.
constexpr const char* kSceneA = "11111111-1111-4111-8111-111111111111";
constexpr const char* kSceneB = "22222222-2222-4222-8222-222222222222";
constexpr const char* kSound = "33333333-3333-4333-8333-333333333333";

class StudioHotKeys : public RunningStudio {};

TEST_F(StudioHotKeys, ShiftOnePlaysItsSoundControlOneNothingAndPageDownGoesOn) {
    const std::filesystem::path horn = home / "horn.wav";
    ProcessOptions quiet;
    quiet.timeoutSeconds = 60;
    // The tone lasts three seconds, which leaves the later checks time to find it still playing.
    ASSERT_EQ(runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=660:duration=3", horn.string()},
                         quiet)
                  .exitStatus,
              0);
    auto scene = [](const char* uuid, const char* title) {
        return Value{{"UUID", uuid}, {"title", title}, {"Children", Value::array()}};
    };
    // Scene A comes first and is current, so the next scene can only be B. The stored key, code 18
    // with the Shift flag 1 << 17 (131072), is the one looked up below as "shift18".
    startWith({
        {"EULA_AGREED", true},
        {"SCENES", Value::array({scene(kSceneA, "A"), scene(kSceneB, "B")})},
        {"CURRENT_SCENE", kSceneA},
        {"sounds",
         Value::array(
             {{{"UUID", kSound}, {"title", "Horn"}, {"CachePath", horn.string()}, {"Children", Value::array()}}})},
        // Shift and the key with code 18 ("1").
        {std::string("MASHOTKEY_") + kSound, {{"keyCode", 18}, {"modifierFlags", 1 << 17}}},
    });
    withStudio([&](MainWindow& window, ViewController& controller) {
        HVSoundController* sounds = HVSoundController::sharedController();
        ASSERT_TRUE(sounds && sounds->soundEffectPlayer());
        // The studio in front binds the library's keys.
        // (Xvfb has no window manager to hand the focus over: the test says so.)
        window.activateWindow();
        controller.appBecameActive();
        // Pressing a key before it is bound would prove nothing, so the test waits for the binding
        // and stops here if it never comes.
        ASSERT_TRUE(pumpUntil([&] { return sounds->soundKeys().count("shift18") == 1; }))
            << sounds->treeItems().size() << " sounds, " << sounds->soundKeys().size() << " keys, stored "
            << sounds->defaults().objectForKey(std::string("MASHOTKEY_") + kSound).dump();
        // An empty title stands for silence, since no current sound gives an empty string.
        auto playing = [&] {
            HVSoundRef current = sounds->soundEffectPlayer()->currentSound();
            return current ? current->title() : std::string();
        };

        // Control + 1 comes before Shift + 1, while no sound has been started; afterwards the horn
        // itself would fill playing().
        ASSERT_NO_FATAL_FAILURE(pressKeys(&window, "the main window", {"ctrl+1"}));
        EXPECT_EQ(playing(), "") << "Control + 1 is no sound key";
        ASSERT_NO_FATAL_FAILURE(
            pressKeys(&window, "the main window", {"shift+1"}, [&] { return playing() == "Horn"; }));
        EXPECT_TRUE(pumpUntil([&] { return playing() == "Horn"; })) << "Shift + 1 plays shift18";
        // Stops the horn so that it does not sound on through the scene change.
        sounds->soundEffectPlayer()->stopCurrentSound();

        HVSceneController* scenes = HVSceneController::sharedController();
        ASSERT_TRUE(scenes);
        auto current = [&] {
            HVSceneRef now = scenes->currentScene();
            return now ? now->title() : std::string();
        };
        // Starting from A makes the later B a result of the key press.
        ASSERT_EQ(current(), "A");
        // "Next" is the X11 name of the Page Down key.
        ASSERT_NO_FATAL_FAILURE(pressKeys(&window, "the main window", {"ctrl+Next"}, [&] { return current() == "B"; }));
        // The title alone is not enough: the wait also asks that no transition scene is left, so
        // the test does not end in the middle of a change.
        EXPECT_TRUE(pumpUntil([&] { return current() == "B" && !scenes->transitionScene(); }))
            << "Control + Page Down goes to the next scene";
    });
}

}  // namespace
}  // namespace hv::test
