// The sound library: first run, the saved list, adding with undo, the check of
// a new file with its reminder or error, and the shortcuts of the sounds.
#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "scenes/sounds/HVSoundController.h"
#include "tests/support/LogLines.h"
#include "tests/support/SoundsFakes.h"
#include "tests/support/SoundsTestEnvironment.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

struct Library {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::SoundsFakeViewController vc;
    test::ScenesFakeSoundWindow window;
    std::shared_ptr<test::RecordingSoundAlerts> alerts = std::make_shared<test::RecordingSoundAlerts>();
    std::shared_ptr<test::RecordingShortcutBinder> binder = std::make_shared<test::RecordingShortcutBinder>();
    std::unique_ptr<HVSoundController> controller;

    explicit Library(std::optional<Value> saved = Value::array()) {
        if (saved) defaults.setObject("sounds", *saved);
        HVSoundController::Options options;
        options.defaults = &defaults;
        options.alerts = alerts;
        options.shortcuts = binder;
        options.playerServices.viewController = &vc;
        controller = std::make_unique<HVSoundController>(options);
        window.setObjectController(controller.get());
        window.setObjectName("Sound");
        window.populateOutline();
        controller->setSoundsWindow(&window);
    }
    fs::path tone(const std::string& name, double seconds) {
        const fs::path file = dir / name;
        test::writeToneWav(file, 440, seconds, 0.1);
        return file;
    }
    // Pumps the main queue until `done` or a generous deadline.
    static bool waitFor(const std::function<bool()>& done) {
        DispatchQueue::runMainQueueFor(20, done);
        return done();
    }
};

std::vector<std::string> titles(const HVOutlineItemList& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item->title());
    return out;
}

TEST(HVSoundController, FirstRunBringsTheSixBuiltInSounds) {
    Library lib(std::nullopt);
    const HVOutlineItemList sounds = lib.controller->sounds();
    EXPECT_EQ(titles(sounds), HVSoundController::preloadedSoundNames());
    std::set<std::string> caches;
    for (const auto& item : sounds) {
        auto sound = std::static_pointer_cast<HVSound>(item);
        EXPECT_EQ(sound->origPath(), "PRELOADED/" + sound->title());
        EXPECT_EQ(fs::path(sound->cachePath()).parent_path(), HVSound::cacheDirectoryPath());
        EXPECT_EQ(fs::path(sound->cachePath()).extension(), ".mp3");
        EXPECT_GT(fs::file_size(sound->cachePath()), 1000u);
        caches.insert(sound->cachePath());
    }
    EXPECT_EQ(caches.size(), 6u);                         // each its own copy
    EXPECT_FALSE(lib.defaults.hasStoredValue("sounds"));  // written at the window's first save
    lib.controller->saveSounds();
    EXPECT_EQ(lib.defaults.objectForKey("sounds").size(), 6u);
}

TEST(HVSoundController, AMissingBuiltInSoundIsLeftOut) {
    test::TempDir resources;
    for (const char* name : {"Triangle", "Applause"}) {
        fs::copy_file(*HVSound::preloadedResourcePath(name), resources / (std::string(name) + ".mp3"));
    }
    HVSound::setResourcesDirectory(resources.path());
    Library lib(std::nullopt);
    HVSound::setResourcesDirectory({});
    EXPECT_EQ(titles(lib.controller->sounds()), (std::vector<std::string>{"Applause", "Triangle"}));
}

TEST(HVSoundController, ASavedListIsKeptEvenWhenEmpty) {
    {
        Library lib(Value::array());
        EXPECT_TRUE(lib.controller->sounds().empty());
    }
    const Value saved = Value::array({{{"title", "One"}, {"UUID", "S-1"}, {"CachePath", "/c/1.wav"}}, 7});
    Library lib(saved);
    ASSERT_EQ(lib.controller->sounds().size(), 1u);
    EXPECT_EQ(lib.controller->itemWithUUID("S-1")->title(), "One");
    EXPECT_EQ(SceneSoundLibrary::sharedController(), lib.controller.get());
}

TEST(HVSoundController, AddingIsUndoable) {
    Library lib;
    const fs::path file = lib.tone("Ding.wav", 0.3);
    HVSoundRef sound = lib.controller->addSound(file.string(), true, false);
    ASSERT_TRUE(sound);
    EXPECT_EQ(titles(lib.window.content), std::vector<std::string>{"Ding.wav"});
    EXPECT_EQ(lib.window.undo.undoActionName(), "Add Sound");
    EXPECT_EQ(lib.defaults.objectForKey("sounds")[0]["UUID"], sound->uuid());  // placement saved the list

    lib.window.undo.undo();
    EXPECT_TRUE(lib.window.content.empty());
    EXPECT_TRUE(lib.defaults.objectForKey("sounds").empty());
    lib.window.undo.redo();
    ASSERT_EQ(lib.window.content.size(), 1u);
    EXPECT_EQ(lib.window.content[0], sound);  // the very same sound

    // At the selection; and "inserting": the caller places it.
    lib.window.selection = {sound};
    HVSoundRef second = lib.controller->addSound(lib.tone("Dong.wav", 0.3).string(), false, true);
    EXPECT_EQ(titles(lib.window.content), (std::vector<std::string>{"Ding.wav", "Dong.wav"}));
    HVSoundRef third = lib.controller->addSound(lib.tone("Dang.wav", 0.3).string(), false, false);
    ASSERT_TRUE(third);
    EXPECT_EQ(lib.window.content.size(), 2u);

    // A sound handed over outside a redo (the built-in sounds added again) goes to the end.
    auto again = std::make_shared<HVSoundAddInfo>();
    again->sound = HVSound::initWithFile(lib.tone("Dung.wav", 0.3).string());
    ASSERT_TRUE(again->sound);
    lib.controller->addSoundWithInfo(again);
    EXPECT_EQ(titles(lib.window.content), (std::vector<std::string>{"Ding.wav", "Dong.wav", "Dung.wav"}));
}

TEST(HVSoundController, AFileThatCannotBeCopiedAddsNothing) {
    Library lib;
    test::LogLines log;
    EXPECT_FALSE(lib.controller->addSound((lib.dir / "absent.wav").string(), true, false));
    EXPECT_TRUE(lib.window.content.empty());
    EXPECT_TRUE(log.contains("nil sound"));
    EXPECT_TRUE(lib.window.undo.canUndo());  // its undo record is still registered
}

TEST(HVSoundController, LongSoundsBringTheMusicReminder) {
    Library lib;
    struct Case {
        double seconds;
        bool reminder;
    };
    for (const Case c : {Case{10.9, false}, Case{11.0, true}}) {
        lib.alerts->shown.clear();
        HVSoundRef sound = lib.controller->addSound(lib.tone("long.wav", c.seconds).string(), true, false);
        lib.controller->maybeShowSoundWarningFor(sound, nullptr);
        // The check's answer comes with the length; its alert follows on the main queue.
        Library::waitFor([&] { return sound->duration() > 0; });
        DispatchQueue::runMainQueueFor(c.reminder ? 20 : 0.5, [&] { return !lib.alerts->shown.empty(); });
        EXPECT_EQ(sound->status(), 1);
        EXPECT_EQ(int(sound->duration()), int(c.seconds)) << c.seconds;
        ASSERT_EQ(lib.alerts->shown.size(), c.reminder ? 1u : 0u) << c.seconds;
        if (c.reminder) {
            EXPECT_EQ(lib.alerts->shown[0].title, "Don't Stream Copyrighted Music");
            EXPECT_TRUE(lib.alerts->shown[0].showsSuppressionButton);
        }
    }
    // While the reminder is on screen a second add shows none.
    HVSoundRef again = lib.controller->addSound(lib.tone("again.wav", 12).string(), true, false);
    lib.controller->maybeShowSoundWarningFor(again, nullptr);
    Library::waitFor([&] { return again->status() != 0; });
    DispatchQueue::runMainQueueFor(0.3);
    EXPECT_EQ(lib.alerts->shown.size(), 1u);
    // Ticking "do not show again" ends the reminders.
    lib.alerts->finish(true);
    EXPECT_TRUE(lib.defaults.boolForKey("DONT_WARN_ABOUT_MUSIC"));
    EXPECT_FALSE(lib.controller->musicAlertShown());
    lib.controller->maybeShowSoundWarningFor(again, nullptr);
    DispatchQueue::runMainQueueFor(0.5);
    EXPECT_EQ(lib.alerts->shown.size(), 1u);
}

TEST(HVSoundController, ASoundThatCannotBePlayedIsRemovedWithTheError) {
    Library lib;
    const fs::path junk = lib.dir / "junk.mp3";
    test::writeRandomBytes(junk);
    HVSoundRef sound = lib.controller->addSound(junk.string(), true, false);
    ASSERT_TRUE(sound);
    ASSERT_EQ(lib.window.content.size(), 1u);
    lib.controller->maybeShowSoundWarningFor(sound, nullptr);
    EXPECT_TRUE(Library::waitFor([&] { return !lib.alerts->shown.empty(); }));
    EXPECT_TRUE(lib.window.content.empty());
    ASSERT_EQ(lib.alerts->shown.size(), 1u);
    EXPECT_EQ(lib.alerts->shown[0].title, "This Sound Can't Be Played");
    EXPECT_EQ(lib.alerts->shown[0].text,
              "Ensure that this is a valid sound file and that it's not a DRM protected file.");
    EXPECT_EQ(lib.window.undo.undoActionName(), "Delete Sound");  // the removal is undoable
}

// A sound started elsewhere than in the sounds window (a hot key, a scene,
// the remote) refreshes its row there when it starts and again when it ends
// by itself.
TEST(HVSoundController, TheSoundsWindowFollowsASoundStartedAndEndedElsewhere) {
    Library lib;
    HVSoundRef sound = lib.controller->addSound(lib.tone("short.wav", 0.3).string(), true, false);
    ASSERT_TRUE(sound);
    const auto updates = [&] {
        return std::count(lib.window.calls.begin(), lib.window.calls.end(), "update " + sound->title());
    };
    lib.window.calls.clear();
    lib.controller->soundEffectPlayer()->playSound(sound);
    EXPECT_EQ(updates(), 1) << "the row shows it playing";
    EXPECT_TRUE(Library::waitFor([&] {
        return !lib.controller->soundEffectPlayer()->currentSound() && updates() == 2;
    })) << "the row shows it stopped";
}

struct ShortcutCase {
    const char* name;
    Value stored;
    bool global;
    std::string plainKey;  // soundKeys entry when not global
};

TEST(HVSoundController, ShortcutsWithCommandOptionOrControlAreGlobal) {
    const std::vector<ShortcutCase> cases = {
        {"command", {{"keyCode", 0}, {"modifierFlags", 1 << 20}}, true, ""},
        {"option", {{"keyCode", 1}, {"modifierFlags", 1 << 19}}, true, ""},
        {"control", {{"keyCode", 2}, {"modifierFlags", 1 << 18}}, true, ""},
        {"shift+command", {{"keyCode", 3}, {"modifierFlags", (1 << 17) | (1 << 20)}}, true, ""},
        {"space", {{"keyCode", 49}, {"modifierFlags", 0}}, false, "49"},
        {"shift+space", {{"keyCode", 49}, {"modifierFlags", 1 << 17}}, false, "shift49"},
        {"no shortcut", "garbage", true, ""},
    };
    Library lib;
    std::map<std::string, HVSoundRef> byName;
    for (const ShortcutCase& c : cases) {
        HVSoundRef sound = HVSound::init();
        sound->setTitle(c.name);
        lib.window.content.push_back(sound);
        lib.defaults.setObject("MASHOTKEY_" + sound->uuid(), c.stored);
        byName[c.name] = sound;
    }
    HVSoundRef silent = HVSound::init();  // no shortcut at all
    lib.window.content.push_back(silent);
    lib.controller->saveSounds();
    const auto keys = lib.controller->soundKeys();
    for (const ShortcutCase& c : cases) {
        const std::string key = "MASHOTKEY_" + byName[c.name]->uuid();
        EXPECT_EQ(lib.binder->bound.count(key), c.global ? 1u : 0u) << c.name;
        if (!c.global) {
            EXPECT_EQ(keys.at(c.plainKey), byName[c.name]->uuid()) << c.name;
        }
    }
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(lib.binder->bound.size(), 5u);
    EXPECT_EQ(lib.binder->bound.count("MASHOTKEY_" + silent->uuid()), 0u);
}

TEST(HVSoundController, GroupsAndTheirMembersGetShortcuts) {
    Library lib;
    HVSoundRef group = HVSound::folderNamed("Set");
    HVSoundRef member = HVSound::init();
    group->childrenArray()->append(member);
    lib.window.content = {group};
    const Value command = {{"keyCode", 5}, {"modifierFlags", 1 << 20}};
    lib.defaults.setObject("MASHOTKEY_" + group->uuid(), command);
    lib.defaults.setObject("MASHOTKEY_" + member->uuid(), {{"keyCode", 6}, {"modifierFlags", 0}});
    lib.controller->bindHotKeys();
    EXPECT_EQ(lib.binder->bound.count("MASHOTKEY_" + group->uuid()), 1u);
    EXPECT_EQ(lib.controller->soundKeys().at("6"), member->uuid());
}

TEST(HVSoundController, EverySaveRebindsSoARemovedShortcutStops) {
    Library lib;
    HVSoundRef sound = lib.controller->addSound(lib.tone("Horn.wav", 0.3).string(), true, false);
    const std::string key = "MASHOTKEY_" + sound->uuid();
    lib.defaults.setObject(key, {{"keyCode", 0}, {"modifierFlags", 1 << 20}});
    lib.controller->saveSounds();
    ASSERT_TRUE(lib.binder->press(key));
    EXPECT_TRUE(Library::waitFor([&] { return lib.window.playedSounds().size() == 1; }));
    EXPECT_EQ(lib.window.playedSounds()[0], sound);

    lib.defaults.removeObjectForKey(key);  // removed in the sound's options
    EXPECT_TRUE(lib.binder->press(key));   // still bound until the next save
    lib.controller->saveSounds();
    EXPECT_FALSE(lib.binder->press(key));
}

}  // namespace
}  // namespace hv
