// Global shortcuts on the peers' X server: a shortcut sent by xdotool plays its
// sound through the sounds window, and no longer once its removal is saved.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "platform/screen/GlobalHotKeys.h"
#include "scenes/sounds/HVSoundController.h"
#include "tests/support/LogLines.h"
#include "tests/support/SoundsFakes.h"
#include "tests/support/SoundsTestEnvironment.h"

namespace hv {
namespace {

// Runs xdotool to send one key combination, such as "ctrl+a". The ASSERT leaves only this helper,
// so a failed xdotool run marks the test failed but does not stop its body.
void pressKeys(const std::string& keys) {
    ProcessOptions options;
    options.timeoutSeconds = 20;
    const ProcessResult result = runProcess({"xdotool", "key", keys}, options);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

class GlobalShortcutsOnX : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_DISPLAY");
        setenv("DISPLAY", test::peerVariable("HV_TEST_DISPLAY")->c_str(), 1);
        HVSoundController::Options options;
        options.defaults = &defaults;
        options.alerts = std::make_shared<test::RecordingSoundAlerts>();
        options.playerServices.viewController = &vc;
        // Stored before the controller is built: its constructor loads the built-in sounds when
        // nothing is stored under this key, while an empty array gives an empty library.
        defaults.setObject("sounds", Value::array());
        controller = std::make_unique<HVSoundController>(options);
        window.setObjectController(controller.get());
        window.setObjectName("Sound");
        controller->setSoundsWindow(&window);
        // The sounds window plays what it is asked to through the library's player.
        window.onPlay = [this](const HVOutlineItemRef& item) { controller->soundEffectPlayer()->playSound(item); };
        test::writeToneWav(dir / "Horn.wav", 600, 3);
        // atTop true with atSelection false sends the sound to the window's addItemAtBottom. With
        // both false the controller would place it nowhere.
        sound = controller->addSound((dir / "Horn.wav").string(), true, false);
        ASSERT_TRUE(sound);
    }
    // The count covers the whole test, so a later check that still expects 1 means no further
    // play. The extra 0.2 s lets an unwanted second play show up.
    std::size_t playedAfter(double seconds) {
        DispatchQueue::runMainQueueFor(seconds, [this] { return !window.playedSounds().empty(); });
        DispatchQueue::runMainQueueFor(0.2);
        return window.playedSounds().size();
    }

    // Order matters: defaults takes its path from dir, and the controller is destroyed before the
    // window, view controller and defaults it points to. Its destructor still reads the defaults.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::SoundsFakeViewController vc;
    test::ScenesFakeSoundWindow window;
    std::unique_ptr<HVSoundController> controller;
    HVSoundRef sound;
};

TEST_F(GlobalShortcutsOnX, ACtrlShortcutPlaysItsSoundUntilItsRemovalIsSaved) {
    const std::string key = "MASHOTKEY_" + sound->uuid();
    // Command is neither "no modifier" nor Shift alone, so saveSounds hands this shortcut to the
    // binder instead of the window's own sound keys.
    defaults.setObject(key, {{"keyCode", 0}, {"modifierFlags", 1 << 20}});  // Command-A: Ctrl+A here
    controller->saveSounds();
    pressKeys("ctrl+a");
    ASSERT_EQ(playedAfter(10), 1u);
    EXPECT_EQ(window.playedSounds()[0], sound);
    EXPECT_EQ(controller->soundEffectPlayer()->currentSound(), sound);
    EXPECT_NE(controller->soundEffectPlayer()->player()->rate(), 0.0f);
    controller->soundEffectPlayer()->stopCurrentSound(true);
    pressKeys("a");  // the bare key is not the shortcut
    EXPECT_EQ(playedAfter(1), 1u);

    // Removing the setting does not release the grab by itself. saveSounds does, because it also
    // goes through the keys the binder still reports as bound.
    defaults.removeObjectForKey(key);
    controller->saveSounds();
    pressKeys("ctrl+a");
    EXPECT_EQ(playedAfter(1.5), 1u);
}

TEST_F(GlobalShortcutsOnX, AShortcutAnotherProgramHoldsIsRefusedAndLogged) {
    auto other = screen::GlobalHotKeys::connect();
    ASSERT_TRUE(other);
    // X lets one client at a time grab a given key combination, so this separate connection makes
    // the controller's own grab fail.
    ASSERT_TRUE(other->bind('b', screen::kHotKeyAlt, [] {}));  // Alt+B taken by another client
    test::LogLines log;
    const std::string key = "MASHOTKEY_" + sound->uuid();
    defaults.setObject(key, {{"keyCode", 11}, {"modifierFlags", 1 << 19}});  // Option-B
    controller->saveSounds();
    EXPECT_TRUE(log.contains("global shortcut " + key));
    EXPECT_TRUE(log.contains("refused"));
    other.reset();
}

}  // namespace
}  // namespace hv
