// Scene and source changes on the real scene model and input controller, with
// an engine double that ends a transition when it is started.
#include "tests/support/AppFakeCapture.h"
#include "tests/support/AppSceneSwitching.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace hv::test {
namespace {

// Adds nothing of its own: the scene model, the inputs, the engine double and the helpers build,
// settled and waitFor come from the fixture.
class SceneSwitching : public AppSceneSwitchFixture {};

// An empty title stands for no current scene, so a comparison fails with a readable message rather
// than on a null pointer.
std::string currentTitle(HVSceneController& scenes) {
    HVSceneRef current = scenes.currentScene();
    return current ? current->title() : "";
}

// Each row gives the scene's own value, the global one, whether it is a picture-in-picture change,
// and the type and length expected. The row with -1 shows that such a change turns only positive
// types into 0, and the row with an own 0 that 0 doesn't fall back to the global 5.
TEST(SceneTransitionChoice, TypeFromTheSceneLeftOrTheGlobalEffectAndItsLength) {
    struct Row {
        Value scene, global;
        bool inPIP;
        int type;
        float length;
    } rows[] = {
        {5, 7, false, 5, 0.6f},         {nullptr, 7, false, 7, 1.0f}, {-2, 8, false, 8, 1.0f},
        {-2, nullptr, false, 0, 0.3f},  {3, 7, true, 0, 0.3f},        {-1, 7, true, -1, 0.0f},
        {nullptr, -3, false, -3, 0.0f}, {0, 5, false, 0, 0.3f},       {nullptr, 5, true, 0, 0.3f},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since all of them share the same two checks.
        SCOPED_TRACE(row.scene.dump() + " " + row.global.dump() + (row.inPIP ? " pip" : ""));
        const int type = ViewController::transitionTypeFor(row.scene, row.global, row.inPIP);
        EXPECT_EQ(type, row.type);
        EXPECT_FLOAT_EQ(ViewController::speedForTransitionType(type), row.length);
    }
}

// The two scenes carry different types to tell them apart: a length of 0.6 can only come from A's
// type 5, as B's type 8 would give 1.0. B's value shows up only afterwards, as the controller's
// own setting.
TEST_F(SceneSwitching, ChangeUsesTheLeftScenesTransitionAndAppliesTheTarget) {
    ViewController& c = build({"A", "B"});
    scenes->setObject(5, "SCENE_TRANSITION", scene("A"));
    scenes->setObject(8, "SCENE_TRANSITION", scene("B"));
    scenes->setObject(-1, "source", scene("B"));
    scenes->setObject(true, "LOOP_VIDEO", scene("B"));
    c.setCurrentSource(0);
    c.pickSceneByID(scene("B")->uuid());
    // pickSceneByID returns while the change still runs on its queue, so every check has to wait
    // for the end.
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    EXPECT_EQ(currentTitle(*scenes), "B");
    EXPECT_EQ(defaults->stringForKey("CURRENT_SCENE"), scene("B")->uuid());
    // An assertion, because the lines below index the first entry.
    ASSERT_EQ(engine.primesTaken().size(), 1u);
    EXPECT_EQ(engine.primesTaken()[0].source, -1);
    EXPECT_FLOAT_EQ(engine.primesTaken()[0].length, 0.6f);
    EXPECT_FALSE(engine.primesTaken()[0].sourceTransition);
    EXPECT_EQ(c.currentSource(), -1);
    // Reset by completeTransition. The current source above is -1 for another reason: it is B's
    // blank source.
    EXPECT_EQ(c.transitionSource(), -1);
    EXPECT_EQ(c.sceneTransition(), 8);
    EXPECT_TRUE(c.loopVideo());
    EXPECT_EQ(defaults->stringForKey("last_source"), "none");
    EXPECT_EQ(window.selectedItems(), HVOutlineItemList{scene("B")});
    // The program's settings are the target's.
    EXPECT_EQ(c.pipSettings(), engine.previewPIP);
}

TEST_F(SceneSwitching, RefusalsChangeNothing) {
    ViewController& c = build({"A", "B", "C"});
    // Keeps the engine in its transition until finish is called, which leaves time to try other
    // changes in the middle of one.
    engine.holdTransitions = true;
    c.pickSceneByID(scene("A")->uuid());  // the current scene
    EXPECT_TRUE(engine.primesTaken().empty());
    c.pickSceneByID(scene("B")->uuid());
    // Once the engine has been started, the change is inside the loop of doTransition and the
    // target is named.
    ASSERT_TRUE(waitFor([&] { return engine.starts == 1; }));
    c.pickSceneByID(scene("C")->uuid());  // while a change runs
    c.blankPicked();
    c.showHidePip(true, false);
    // One entry is B's own; the scene, source and picture-in-picture changes tried meanwhile never
    // reached the engine.
    EXPECT_EQ(engine.primesTaken().size(), 1u);
    // The menu ticks the target meanwhile.
    MenuModel menu = c.sceneMenu();
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.back().title, "C");
    // The scenes close the menu, so with C last the item before it is B, ticked although A is
    // still the current scene.
    EXPECT_EQ(menu[menu.size() - 2].state, MenuItem::State::On);
    engine.finish();
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    // B and not C: a pick refused during a change is dropped, not kept for later.
    EXPECT_EQ(currentTitle(*scenes), "B");
    // A group is no scene to change to.
    auto group = std::make_shared<HVScene>();
    group->setTitle("Group");
    group->setGroup(true);
    group->setIsLeaf(false);
    // Handed over directly, because the group isn't in the tree and a search by uuid wouldn't find
    // it.
    c.pickScene(group);
    EXPECT_EQ(engine.primesTaken().size(), 1u);
    // A locked scene refuses a change of source.
    scene("B")->setLocked(true);
    c.camPicked(true);
    c.blankPicked();
    EXPECT_EQ(engine.primesTaken().size(), 1u);
    // One message for each of the two refused picks.
    EXPECT_GE(stage.count("showLockedMessage"), 2);
}

// Raises the error flag while the driver is polling, and follows the way back: doTransition gives
// up, then sceneChangeFailed restores the menus on the main thread.
TEST_F(SceneSwitching, PreparationErrorKeepsTheSceneAndRestoresTheMenus) {
    ViewController& c = build({"A", "B"});
    // Without the hold the transition could be over before the error is raised.
    engine.holdTransitions = true;
    c.pickSceneByID(scene("B")->uuid());
    ASSERT_TRUE(waitFor([&] { return engine.starts == 1; }));
    // Counted in the middle of the change, after pickScene has set up the menu itself, so a later
    // rise comes from the failure.
    const int menusBefore = switchServices.count("showSceneMenu");
    c.setTransitionError(true);
    // The flag is the last thing sceneChangeFailed lowers, so the menus have been set up again by
    // then.
    ASSERT_TRUE(waitFor([&] { return !scenes->transitioning(); }));
    EXPECT_EQ(currentTitle(*scenes), "A");
    EXPECT_FALSE(scenes->transitionScene());
    EXPECT_FALSE(engine.transition());
    // Had the flag stayed up, it would stop the next change too.
    EXPECT_FALSE(c.transitionError());
    EXPECT_GT(switchServices.count("showSceneMenu"), menusBefore);
    EXPECT_EQ(c.sceneMenu()[c.sceneMenu().size() - 2].state, MenuItem::State::On);  // A ticked again
    // The next change goes through.
    engine.holdTransitions = false;
    // The same pick that has just failed.
    c.pickSceneByID(scene("B")->uuid());
    ASSERT_TRUE(waitFor([&] { return settled() && currentTitle(*scenes) == "B"; }));
}

// An input exists, so doTransition expects frames and doesn't start the transition itself. None
// arrives, which leaves the timeout as the only thing that can start it.
TEST_F(SceneSwitching, CameraTargetWithoutFramesStartsAfterTheTimeout) {
    ViewController& c = build({"A", "B"});
    addInput("Silent Cam");
    scenes->setObject(0, "source", scene("B"));
    // Taken before the pick, so the measured time includes the whole wait in the driver. Only a
    // lower bound is checked, since a slow machine may take longer.
    const auto start = std::chrono::steady_clock::now();
    c.pickSceneByID(scene("B")->uuid());
    ASSERT_TRUE(waitFor([&] { return settled() && currentTitle(*scenes) == "B"; }));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, ViewController::kTransitionTimeout);
    // The timeout acts once, however many passes the loop still makes.
    EXPECT_EQ(engine.starts, 1);
    EXPECT_EQ(c.currentSource(), 0);
}

TEST_F(SceneSwitching, NavigationThroughTheFlatOrder) {
    ViewController& c = build({"A", "B", "C"});
    // The steps form one chain: each begins at the scene where the one before ended, so their
    // order matters. "prev" on A and "next" on C try the two ends, where the title must stay the
    // same.
    struct Step {
        const char* action;
        const char* from;
        const char* to;
    } steps[] = {
        {"prev", "A", "A"}, {"next", "A", "B"},   {"next", "B", "C"},   {"next", "C", "C"},
        {"prev", "C", "B"}, {"within", "B", "C"}, {"within", "C", "A"},  // the last of the folder wraps to the first
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " from " + step.from);
        // Stops the test at the first broken link, as the remaining steps would start from the
        // wrong scene.
        ASSERT_EQ(currentTitle(*scenes), step.from);
        const int before = int(engine.primesTaken().size());
        if (std::string(step.action) == "prev") c.prevScene();
        if (std::string(step.action) == "next") c.nextScene();
        if (std::string(step.action) == "within") {
            // True also for the wrap from C to A; only a folder of one answers false.
            EXPECT_TRUE(c.nextSceneWithinFolderResult());
        }
        ASSERT_TRUE(waitFor([&] { return settled(); }));
        EXPECT_EQ(currentTitle(*scenes), step.to);
        // The comparison adds 1 when the scene should change and 0 when it shouldn't, so a refused
        // step must not have primed the engine: "A" to "A" adds nothing, "A" to "B" adds one.
        EXPECT_EQ(int(engine.primesTaken().size()), before + (std::string(step.from) != step.to));
    }
    // Previous is disabled on the first scene, Next on the last.
    MenuModel menu = c.sceneMenu();
    auto item = [&](const std::string& title) {
        for (const auto& m : menu)
            if (m.title == title) return m;
        return MenuItem();
    };
    // The last step wrapped round to A, so the menu is looked at on the first scene.
    EXPECT_FALSE(item("Previous Scene").pickable());
    EXPECT_TRUE(item("Next Scene").pickable());
}

TEST_F(SceneSwitching, FolderOfOneRestartsTheMovieAndAnswersNo) {
    movies.recents = {"/movies/last.mov"};
    capture = &movies;
    ViewController& c = build({"Only"});
    // The movie restarts only when it is the current source, so the source is set by hand.
    c.setCurrentSource(2);
    EXPECT_FALSE(c.nextSceneWithinFolderResult());
    // No path is passed to playMovieFile in this case, and the movie played is the one in the
    // recents.
    EXPECT_EQ(movies.count("setItemForPath:/movies/last.mov"), 1);
    // A restart is no change of scene, so the engine isn't primed.
    EXPECT_TRUE(engine.primesTaken().empty());
}

// Takes the three outcomes of decideSceneSound in turn. The recorded calls are emptied between
// them, so each list holds one change only.
TEST_F(SceneSwitching, SceneSoundsStartWithTheTargetAndFadeOrStopTheOldOne) {
    ViewController& c = build({"A", "B", "C"});
    auto sound = [](const char* title) {
        auto s = HVOutlineItem::create();
        s->setTitle(title);
        return s;
    };
    auto s1 = sound("S1"), s3 = sound("S3");
    scene("A")->setSceneSound(s1);
    scene("C")->setSceneSound(s3);
    // Makes the sound double report A's sound as playing, which the fade depends on.
    sounds.current = s1;  // A's scene sound plays

    c.pickSceneByID(scene("B")->uuid());  // B has none: A's fades at the end
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    // The fade stands alone: nothing is stopped at once, and B has nothing to play.
    EXPECT_EQ(sounds.calls, (std::vector<std::string>{"fade 9000"}));

    sounds.calls.clear();
    c.pickSceneByID(scene("C")->uuid());  // nothing plays; C's starts
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    // The stop is sent before each start, even with nothing playing.
    EXPECT_EQ(sounds.calls, (std::vector<std::string>{"stop now", "play S3"}));

    sounds.calls.clear();
    scene("A")->setSceneSound(s1);
    scene("B")->setSceneSound(sound("S2"));
    c.pickSceneByID(scene("B")->uuid());  // C's plays, B has another: stopped at once
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    // No fade is recorded although C's sound was playing, because a target with a sound of its own
    // replaces it at once.
    EXPECT_EQ(sounds.calls, (std::vector<std::string>{"stop now", "play S2"}));
}

TEST_F(SceneSwitching, ScenesMenuLockAndUndo) {
    ViewController& c = build({"A", "B"});
    c.setupSceneMenu();
    // Fetches the menu afresh on each call, since locking rebuilds it. Separators count as items,
    // which puts the lock item at index 4.
    auto lockItem = [&] { return c.sceneMenu().at(4); };
    EXPECT_EQ(lockItem().title, "Lock Current Scene");
    EXPECT_EQ(lockItem().keyEquivalent, "L");
    std::vector<std::string> titles;
    for (const auto& m : c.sceneMenu()) titles.push_back(m.separator ? "-" : m.title + "/" + m.keyEquivalent);
    // Pins the whole order with its shortcuts: the fixed items come first, then the scenes with
    // their numbers.
    EXPECT_EQ(titles, (std::vector<std::string>{"Show Scenes Window/\\", "-", "New Empty Scene/b",
                                                "Duplicate Current Scene/d", "Lock Current Scene/L", "-",
                                                "Previous Scene/Left", "Next Scene/Right", "-", "A/1", "B/2"}));

    // In spite of its name the click locks here, because it toggles and A starts unlocked.
    c.unlockButtonClicked();
    EXPECT_TRUE(scene("A")->locked());
    EXPECT_EQ(window.undo.undoActionName(), "Lock Scene");
    EXPECT_EQ(lockItem().title, "Unlock Current Scene");
    EXPECT_EQ(lockItem().keyEquivalent, "U");
    EXPECT_EQ(lockItem().modifiers, unsigned(kMenuCommand | kMenuShift));
    // Locked: the Camera menu's input items lose their actions.
    addInput("Cam");
    c.setupCameraMenu();
    EXPECT_FALSE(c.cameraMenu().at(0).pickable());

    // Runs the same toggle as the click, this time while the undo manager is undoing.
    window.undo.undo();
    EXPECT_FALSE(scene("A")->locked());
    EXPECT_EQ(lockItem().title, "Lock Current Scene");
    // The redo carries the name of the step it repeats, not of the undo that has just taken place.
    EXPECT_EQ(window.undo.redoActionName(), "Lock Scene");
    // Nothing here sets up the Camera menu after the undo; unlocking has done it.
    EXPECT_TRUE(c.cameraMenu().at(0).pickable());
    window.undo.redo();
    EXPECT_TRUE(scene("A")->locked());
}

// ---- Changes of source inside the scene ----

TEST_F(SceneSwitching, CameraBlankCameraFollowTheSceneAndLastSource) {
    ViewController& c = build({"A", "B"});
    auto cam = addInput("Cam");
    inputs->pickCam(false, false);
    inputs->toggleInput(cam, false, true, false);
    c.setCurrentSource(0);

    // The first camera frame handed over for the target starts a blank target too.
    c.blankPicked();
    // The frame below must find a primed transition waiting for it.
    ASSERT_TRUE(waitFor([&] { return engine.primesTaken().size() == 1; }));
    // An input exists, so the driver leaves the start to its frames even though a blank target
    // shows none of them.
    c.cameraPixelBufferForTransition(inputs->currentInputsForTransition(), true);
    // The stored source is part of the wait, because the checks below read what the end of the
    // change has written.
    ASSERT_TRUE(waitFor([&] { return settled() && defaults->stringForKey("last_source") == "none"; }));
    EXPECT_EQ(c.currentSource(), -1);
    EXPECT_EQ(scenes->settingForCurrentScene("source"), Value(-1));
    // Tells a change inside the scene from a change of scene, which passes false.
    EXPECT_TRUE(engine.primesTaken().back().sourceTransition);
    EXPECT_EQ(engine.sourceMode, -1);
    EXPECT_EQ(c.sourceControls().cameraAlpha, 0.5);

    // Back to the camera: the target's first camera frame starts the transition.
    c.camPicked(true);
    ASSERT_TRUE(waitFor([&] { return engine.primesTaken().size() == 2; }));
    c.cameraPixelBufferForTransition(inputs->currentInputsForTransition(), true);
    ASSERT_TRUE(waitFor([&] { return settled() && defaults->stringForKey("last_source") == "camera"; }));
    EXPECT_GT(engine.previewFrames, 0);
    EXPECT_EQ(scenes->settingForCurrentScene("source"), Value(0));
    EXPECT_EQ(defaults->stringForKey("last_source"), "camera");
    EXPECT_EQ(c.sourceControls().cameraAlpha, 1.0);
    EXPECT_TRUE(c.sourceControls().cameraTicked);
    // Two changes of source have run, and the scene is still the one from the start.
    EXPECT_EQ(currentTitle(*scenes), "A");

    // Already the camera: nothing.
    c.camPicked(true);
    // Still the two entries from before: picking the source that is already on doesn't prime the
    // engine.
    EXPECT_EQ(engine.primesTaken().size(), 2u);
}

// Picking the screen reads what to share from the scene being changed to,
// once the change has named it: read before, the grabber of the change
// shared whatever the last change had left (the whole desktop for a window
// the user picked).
TEST_F(SceneSwitching, PickingTheScreenReadsWhatToShareFromTheSceneChangedTo) {
    capture = &movies;
    ViewController& c = build({"A", "B"});
    c.setCurrentSource(0);
    // Stored on the current scene, which is also the target when only the source changes.
    scenes->setObject("Editor", "SHARE_APP", scenes->currentScene());
    std::mutex lock;  // the change reads it on the scene queue
    std::optional<Value> read;
    movies.onGetShareState = [&](bool transition) {
        std::lock_guard<std::mutex> guard(lock);
        // Only a read for the transition counts, and only the first one, so a later read with the
        // right value can't hide an early wrong one.
        if (transition && !read) read = scenes->settingForCurrentScene("SHARE_APP", true);
    };
    c.screenPicked(false);
    ASSERT_TRUE(waitFor([&] {
        // The value is written on another thread, so each poll takes the same lock as the
        // callback.
        std::lock_guard<std::mutex> guard(lock);
        return read.has_value();
    }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(*read, Value("Editor"));
    movies.onGetShareState = nullptr;
}

TEST_F(SceneSwitching, CameraWithoutInputsIsAnErrorAndNothingPickedFailsTheChange) {
    ViewController& c = build({"A", "B"});
    // Starts from blank, so that picking the camera is a real change and not refused as already
    // on.
    c.setCurrentSource(-1);
    c.camPicked(true);
    // The alert is shown from the main loop, which has to run before there is anything to look at.
    loop.drain();
    ASSERT_FALSE(view.shown.empty());
    EXPECT_EQ(view.shown.back().alert.title, "No Camera Connected");
    EXPECT_EQ(view.shown.back().alert.details, "Unable to switch to camera mode. No camera was found.");
    // The missing camera is noticed before the engine is involved.
    EXPECT_TRUE(engine.primesTaken().empty());

    // An input exists but the scene picks none for the target: the change fails.
    addInput("Cam", false);
    // The stored camera name matches no input, so none gets selected for the target.
    scenes->setObject(Value::array({"nobody"}), "last_cameras", scenes->currentScene());
    c.camPicked(true);
    // Both signs of a failed change: the target is unset and the engine's flag is down.
    ASSERT_TRUE(waitFor([&] { return !scenes->transitionScene() && !engine.transition(); }));
    loop.drain();
    // Still the source from before the change.
    EXPECT_EQ(c.currentSource(), -1);
    EXPECT_EQ(engine.starts, 0);
}

TEST_F(SceneSwitching, PictureInPictureOnTheMovieSourceNeedsNoTransition) {
    ViewController& c = build({"A"});
    auto cam = addInput("Cam");
    inputs->toggleInput(cam, false, true, false);
    c.setCurrentSource(2);
    // On the movie source the setting flips at once, without a turn on the scene-change queue, so
    // no wait is needed.
    c.showHidePip(false, false);
    EXPECT_FALSE(c.pipSettings()->moviePIP());
    // Compared with a stored false, which a missing setting wouldn't equal.
    EXPECT_EQ(scenes->settingForCurrentScene("MOVIE_PIP"), Value(false));
    EXPECT_TRUE(engine.primesTaken().empty());
}

TEST_F(SceneSwitching, PictureInPictureSwapOnTheScreenFlipsAndStoresScreenSwapped) {
    ViewController& c = build({"A"});
    auto a = addInput("Cam A"), b = addInput("Cam B");
    inputs->toggleInput(a, false, true, false);
    inputs->toggleInput(b, true, true, false);
    c.setCurrentSource(1);
    c.showHidePip(true, true);
    // The picture-in-picture flag is waited for as well, so the settings below are read after the
    // change has let go of it.
    ASSERT_TRUE(waitFor([&] { return settled() && !c.inPIPTransition(); }));
    EXPECT_TRUE(c.pipSettings()->screenSwapped());
    EXPECT_TRUE(c.pipSettings()->screenPIP());
    // The controller's own copy, the same one that applyScene fills from the scene on a change of
    // scene.
    EXPECT_TRUE(c.swapScreenPIP());
    EXPECT_EQ(scenes->settingForCurrentScene("SCREEN_PIP"), Value(true));
    ASSERT_FALSE(engine.primesTaken().empty());
    EXPECT_TRUE(engine.primesTaken().back().sourceTransition);
}

TEST_F(SceneSwitching, SingleSelectedCameraNeverShowsThePictureInPicture) {
    ViewController& c = build({"A"});
    auto a = addInput("Cam A"), b = addInput("Cam B");
    inputs->toggleInput(a, false, true, false);
    c.setCurrentSource(0);
    // The setting is on, but with one selected camera there is no second picture to show;
    // selecting another below makes the difference.
    c.pipSettings()->setCamPIP(true);
    EXPECT_FALSE(c.pipVisible(false));
    inputs->toggleInput(b, true, true, false);
    EXPECT_TRUE(c.pipVisible(false));
    c.setCurrentSource(-1);
    // The blank source goes by a setting of its own, separate from the camera's.
    c.pipSettings()->setBlankPIP(true);
    EXPECT_TRUE(c.pipVisible(false));
}

// ---- The Camera menu on the real input controller ----

TEST_F(SceneSwitching, UnpluggedInputsOldMenuItemsReachNothing) {
    ViewController& c = build({"A"});
    auto cam = addInput("Cam");
    auto card = addInput("Card");
    // An input without automatic mode and with a list of formats gets menu items for its modes,
    // the kind of item that is tried below.
    card->setSupportsAuto(false);
    card->formats = Value::array({Value{{"height", 1080}, {"name", "1080p30"}, {"key", 7}}});
    c.setupCameraMenu();
    // A copy, so it keeps the old items when the inputs go.
    const MenuModel menu = c.cameraMenu();
    ASSERT_GE(menu.size(), 3u);
    ASSERT_TRUE(inputs->removeInput("Cam"));
    ASSERT_TRUE(inputs->removeInput("Card"));
    // Taken after the removal, so whatever the removal did to the devices isn't held against the
    // menu items.
    const std::vector<bool> camRuns = cam->runs, cardRuns = card->runs;
    // The items built before the unplug still name the devices.
    for (const MenuItem& item : menu) {
        if (item.action == "cameraPicked:") c.cameraPicked(item.represented);
        for (const MenuItem& mode : item.submenu) {
            // One more than the item's own mode, 8 for 7, so the call asks for a mode the device
            // doesn't have set.
            if (mode.mode) c.manualModePicked({mode.represented, *mode.mode + 1});
        }
        if (item.title == "Include In Switcher") {
            for (const MenuItem& entry : item.submenu) c.cameraSwitcherPicked(entry.represented);
        }
    }
    // Nothing reached the devices that have gone.
    EXPECT_EQ(cam->runs, camRuns);
    EXPECT_EQ(card->runs, cardRuns);
    EXPECT_EQ(card->deckLinkMode(), 0);
    EXPECT_TRUE(inputs->currentInputs().empty());
    c.setupCameraMenu();
    EXPECT_EQ(c.cameraMenu().at(0).title, "No Camera Found");
}

TEST_F(SceneSwitching, CameraMenuActionsChangeTheInputs) {
    ViewController& c = build({"A"});
    auto card = addInput("Card");
    card->setSupportsAuto(false);
    // The card begins in mode 7, so picking 9 is a change that calls for a restart.
    card->setDeckLinkModeValue(7);
    card->formats = Value::array(
        {Value{{"height", 720}, {"name", "720p"}, {"key", 7}}, Value{{"height", 1080}, {"name", "1080p"}, {"key", 9}}});
    c.setupCameraMenu();
    EXPECT_EQ(card->camIndex(), 0u);
    c.manualModePicked({"Card", 9});
    EXPECT_EQ(card->deckLinkMode(), 9);
    EXPECT_EQ(card->stops(), 1);  // stopped and started again in its new mode
    EXPECT_TRUE(card->running());
    // Picking a mode also puts the input in use, though nothing has selected it before.
    EXPECT_TRUE(inputs->currentlyUsing(card));
    c.manualModePicked({"Card", 9});  // the same mode: no restart
    // The count is still that of the first pick, so the second didn't interrupt the picture.
    EXPECT_EQ(card->stops(), 1);

    c.cameraSwitcherPicked("Card");
    EXPECT_FALSE(card->includeInSwitcher());
}

TEST_F(SceneSwitching, DeviceChangesPostedOnAnyThreadAreHandledOnTheMainThread) {
    ViewController& c = build({"A"});
    addInput("Cam");
    // Forgets the calls made while building and adding the input, so the counts below start from
    // zero.
    switchServices.clear();
    std::thread poster([&] { c.devicesChanged(nullptr); });
    // After the join the notice has been posted for certain, so the zero below means that the work
    // waits for the main loop, not that the thread is late.
    poster.join();
    EXPECT_EQ(switchServices.count("showCameraMenu"), 0);
    loop.drain();
    EXPECT_EQ(switchServices.count("showCameraMenu"), 1);
    // Looks for calls recorded on a thread other than this one, which plays the main thread by
    // draining the loop.
    EXPECT_TRUE(switchServices.callsOffThread(std::this_thread::get_id()).empty());
    EXPECT_EQ(stage.count("makeCamControls"), 1);
    EXPECT_EQ(switchServices.count("refreshAudioDevices"), 1);
}

}  // namespace
}  // namespace hv::test
