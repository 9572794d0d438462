/*
 * Runs the scene model against a real settings file in a temporary folder, with doubles in place
 * of the scenes window, view controller, overlay list and sound library. The fixture's start()
 * performs the start-up sequence; a test then acts on the returned model and checks its answers,
 * the stored user defaults and what the doubles recorded. The scene list is stored under "SCENES",
 * and one scene's settings under "SCENE_" followed by its uuid. The overlay and sound doubles
 * register themselves as the app-wide instances while they live, so they must exist before the
 * model needs them.
 */
#include "scenes/scenes/HVSceneController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QPainter>

#include "foundation/HalvoLogger.h"
#include "scenes/scenes/SceneNeighbours.h"
#include "tests/support/ScenesFakeOutlineWindow.h"
#include "tests/support/ScenesFakeViewController.h"
#include "tests/support/TestEnv.h"
#include "scenes/model/HVOverlay.h"

namespace {

using namespace hv;
namespace fs = std::filesystem;

// The data, state and settings folders of every test of this file live in one
// temporary folder (the Scenes folder is worked out once per run).
class ScenesEnvironment : public ::testing::Environment {
public:
    // Googletest calls this before the first test, so both variables are set before a test can ask
    // for a folder. The last argument 1 replaces values inherited from the shell; without it the
    // tests could write into the user's real folders.
    void SetUp() override {
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    }
    // Removed together with the environment, which googletest deletes after the run, so the folder
    // outlives the single tests.
    test::TempDir home;
};
// Googletest takes ownership of the raw pointer, so nothing here may delete it. The variable
// exists to make the registration run during static initialisation, before main starts the tests.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ScenesEnvironment);

// An overlay list holding plain items; duplicates of cache files are real copies.
class FakeOverlayList : public SceneOverlayList {
public:
    FakeOverlayList() { SceneOverlayList::setSharedController(this); }
    // Sets the shared pointer to null instead of putting an earlier list back, so two of these
    // doubles must not overlap in time.
    ~FakeOverlayList() override { SceneOverlayList::setSharedController(nullptr); }
    // Looks through the top-level items and does not go down into groups. An unknown uuid gives
    // null, which the "missing" entry in the addOverlays test relies on.
    HVOutlineItemRef itemWithUUID(const std::string& uuid) override {
        for (const auto& item : items) {
            if (item->uuid() == uuid) return item;
        }
        return nullptr;
    }
    void clearOverlayCacheForSceneID(const std::string& sceneUUID) override { cleared.push_back(sceneUUID); }
    // The counter is raised before use, so the first copy of "/x/cached.png" is "/x/copy-1.png"
    // and the next "/x/copy-2.png". copy_file throws when the source does not exist or the target
    // already does, which fails the test at once.
    std::string duplicateCachePath(const std::string& path) override {
        const fs::path copy =
            fs::path(path).parent_path() / ("copy-" + std::to_string(++copies) + fs::path(path).extension().string());
        fs::copy_file(path, copy);
        return copy.string();
    }
    HVOutlineItemList items;
    std::vector<std::string> cleared;
    int copies = 0;
};

// A library with a single sound. Like FakeOverlayList it registers itself and clears the shared
// pointer at the end of its life.
class FakeSoundLibrary : public SceneSoundLibrary {
public:
    FakeSoundLibrary() { SceneSoundLibrary::setSharedController(this); }
    ~FakeSoundLibrary() override { SceneSoundLibrary::setSharedController(nullptr); }
    HVOutlineItemRef itemWithUUID(const std::string& uuid) override { return sound->uuid() == uuid ? sound : nullptr; }
    // Member initialisers run before the constructor body, so the sound already exists when the
    // library registers itself.
    HVOutlineItemRef sound = HVOutlineItem::create();
};

class HVSceneControllerTest : public ::testing::Test {
protected:
    // The logger is installed before a test can create a model, so the messages of start-up also
    // reach the file that logText() reads.
    void SetUp() override {
        logger = std::make_shared<HalvoLogger>(true, false);
        HalvoLogger::setDefaultLogger(logger);
    }
    void TearDown() override { HalvoLogger::setDefaultLogger(nullptr); }

    // A scene model on the settings file, with the scenes window double, as
    // start-up makes it: a first scene "Default Scene" when there is none, the
    // window filled, the current scene restored, the list saved.
    std::unique_ptr<HVSceneController> start(UserDefaults& settings) {
        HVSceneController::Options options;
        options.defaults = &settings;
        // Both lambdas read the fixture's members when they are called, so a test can change
        // aspect or inputs after start() and the model sees the new value. They capture this, so
        // the model must not outlive the fixture.
        options.outputAspect = [this] { return aspect; };
        options.hasInputs = [this] { return inputs; };
        auto model = std::make_unique<HVSceneController>(options);
        // A settings file that already lists scenes skips this, which lets a test prepare its own
        // "SCENES" record before calling start().
        if (model->scenes().empty()) model->appendScene(HVScene::newSceneNamed("Default Scene", *model));
        // The window gets its object controller before populateOutline() asks it to fill itself,
        // and setupScenes() runs after that, when the outline is there to work on.
        window.setObjectController(model.get());
        window.setObjectName("Scene");
        model->setWindowController(&window);
        window.populateOutline();
        model->setupScenes();
        model->saveItems();
        return model;
    }

    std::string logText() {
        // The file is read back through a separate stream, which sees just what has been written
        // out, so buffered lines must be flushed first.
        logger->flush();
        std::ifstream in(logger->logFilePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Gives null for a null item or one that is not a scene, so callers assert on the result
    // before using it.
    static HVSceneRef scene(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVScene>(item); }

    // Declared before settings because the path of the settings file is built from it. Members are
    // destroyed in reverse order, so the settings object also goes before its folder.
    test::TempDir folder;
    UserDefaults settings{folder / "defaults.json"};
    std::shared_ptr<HalvoLogger> logger;
    test::ScenesFakeViewController viewController;
    test::ScenesFakeSceneWindow window;
    float aspect = 16.0f / 9.0f;
    bool inputs = false;
};

TEST_F(HVSceneControllerTest, FirstStartMakesOneDefaultSceneWithTheNewSceneDefaults) {
    // The settings file starts empty, so start() takes the branch that appends "Default Scene".
    auto model = start(settings);
    EXPECT_TRUE(model->migrateOverlays());
    ASSERT_EQ(model->arrayOfAllItems().size(), 1u);
    HVSceneRef first = model->currentScene();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title(), "Default Scene");
    EXPECT_EQ(settings.stringForKey("CURRENT_SCENE"), first->uuid());
    // Compares the whole stored list with the scene's own record, so an extra entry or a record
    // saved before a later change would show.
    EXPECT_EQ(settings.objectForKey("SCENES"), Value::array({first->dictionary()}));
    // The comparison covers the whole object: a default that is added, dropped or changed in
    // newSceneNamed must be changed here too.
    EXPECT_EQ(settings.objectForKey("SCENE_" + first->uuid()), (Value{{"source", -1},
                                                                      {"BLANK_PIP", false},
                                                                      {"CAM_PIP", false},
                                                                      {"SCREEN_PIP", true},
                                                                      {"MOVIE_PIP", true},
                                                                      {"CURRENT_APP", true},
                                                                      {"CROP_SPLIT_SCREEN", true}}));
    EXPECT_FLOAT_EQ(first->lastAspect(), 16.0f / 9.0f);
    // The view controller holds the undo manager of the current scene itself, so the check is for
    // the same address.
    EXPECT_EQ(viewController.undoManager.load(), first->undo().get());
    EXPECT_EQ(model->sceneHotKeys(), (std::map<std::string, std::string>{{first->uuid(), "1"}}));

    // An add named "Default Scene" is picked but not put into editing.
    model->newSceneNamed("Default Scene", false);
    // Being the last recorded call, this shows that no editing call followed the add; the count
    // below rules out an earlier one.
    EXPECT_EQ(window.calls.back(), "empty label hidden");
    EXPECT_EQ(window.count("editSelectedItem Default Scene"), 0);
}

// A stored mode n gives source n - 1, so 2 becomes 1 and 3 becomes 2. Mode 1 gives 0 if there are
// inputs and falls back to -1 if there are none. A null value and 0 both give -1, whether or not
// inputs exist.
TEST_F(HVSceneControllerTest, DefaultSourceModeTable) {
    auto model = start(settings);
    struct Case {
        Value stored;
        bool inputs;
        int source;
    } cases[] = {{Value(), false, -1}, {0, true, -1}, {1, true, 0}, {1, false, -1}, {2, false, 1}, {3, true, 2}};
    for (const Case& c : cases) {
        // The model is not restarted between rows, so both the stored mode and the input state
        // have to be read at the moment a scene is made.
        settings.setObject("DEFAULT_SOURCE_MODE", c.stored);
        inputs = c.inputs;
        HVSceneRef made = HVScene::newSceneNamed(std::nullopt, *model);
        EXPECT_EQ(settings.objectForKey("SCENE_" + made->uuid())["source"], c.source) << c.stored << " " << c.inputs;
        // HVScene's own factory titles a nameless scene "Untitled", while the controller's
        // newSceneNamed in the next test uses "New Scene".
        EXPECT_EQ(made->title(), "Untitled");
    }
}

TEST_F(HVSceneControllerTest, AddedScenesAreTitledAndPlacedAndTheirTitleEdited) {
    auto model = start(settings);
    HVSceneRef first = model->currentScene();
    // The new scene is expected after the selected one, so the selection is set explicitly before
    // the add.
    window.setSelectedItems({first});

    HVSceneRef added = model->newSceneNamed(std::nullopt, true);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->title(), "New Scene");
    EXPECT_EQ(window.content, (HVOutlineItemList{first, added}));
    EXPECT_EQ(viewController.picked.back(), added);
    EXPECT_EQ(window.count("editSelectedItem New Scene"), 1);

    // LOOP_VIDEO is not one of the new-scene defaults, so finding it in the copy proves that the
    // settings were copied and not just created afresh.
    model->setObject(true, "LOOP_VIDEO", added);
    HVSceneRef copy = model->duplicateScene(added);
    EXPECT_EQ(copy->title(), "Copy of New Scene");
    EXPECT_EQ(settings.objectForKey("SCENE_" + copy->uuid())["LOOP_VIDEO"], true);
    EXPECT_EQ(window.content, (HVOutlineItemList{first, added, copy}));

    // Counted before the import, since the earlier adds have already recorded picks.
    const std::size_t picks = viewController.picked.size();
    HVSceneRef imported = model->importScene(added);
    EXPECT_EQ(imported->title(), "New Scene");
    EXPECT_EQ(viewController.picked.size(), picks);  // an import is not picked

    // Saved after every add, hot keys renumbered, the scene menu rebuilt.
    EXPECT_EQ(settings.objectForKey("SCENES").size(), 4u);
    EXPECT_EQ(model->sceneHotKeys().at(imported->uuid()), "4");
    // A lower bound, one rebuild for each of the three adds; start-up may have caused further
    // ones.
    EXPECT_GE(viewController.sceneMenus.load(), 3);
}

// The lists hold shared pointers and are compared by identity. A redo that built a new scene with
// the same uuid and title would fail here, and other code holding the old object would lose touch
// with the list.
TEST_F(HVSceneControllerTest, UndoRemovesTheAddedSceneAndRedoPutsTheSameObjectBack) {
    auto model = start(settings);
    HVSceneRef first = model->currentScene();
    HVSceneRef second = model->newSceneNamed("Second", false);
    HVSceneRef third = model->newSceneNamed("Third", false);
    EXPECT_EQ(window.undo.undoMenuItemTitle(), "Undo Add Scene");

    // Undone newest first; redone in order, each back at its former place.
    window.undo.undo();  // removes "Third"
    EXPECT_EQ(window.content, (HVOutlineItemList{first, second}));
    // Removing a scene can leave the window without a selection, so the undo must ask it to pick
    // something, once per undo.
    EXPECT_EQ(window.count("makeSureSomethingsPicked"), 1);
    EXPECT_EQ(window.undo.redoMenuItemTitle(), "Redo Add Scene");
    window.undo.undo();  // removes "Second"
    EXPECT_EQ(window.content, (HVOutlineItemList{first}));
    EXPECT_EQ(settings.objectForKey("SCENES").size(), 1u);

    window.undo.redo();
    window.undo.redo();
    EXPECT_EQ(window.content, (HVOutlineItemList{first, second, third}));
    // Two undos followed by two redos use up the redo stack. The further undo shows that a redone
    // add can be undone again.
    EXPECT_FALSE(window.undo.canRedo());
    window.undo.undo();
    EXPECT_EQ(window.content, (HVOutlineItemList{first, second}));
}

TEST_F(HVSceneControllerTest, HotKeysGoToTheFirstNineLeafScenesInTreeOrder) {
    auto model = start(settings);
    // A group is in the tree but must not use up a number. It is added right after the default
    // scene, so its child comes second among the leaves.
    HVSceneRef folder = HVScene::folderNamed("Folder");
    window.addItemAtBottom(folder);
    std::vector<HVSceneRef> added{model->currentScene()};
    // Makes eleven scenes, twelve leaves with the default one, so that three are left without a
    // key. The index in added equals the number in the title, with the default scene at 0.
    for (int i = 1; i < 12; ++i) {
        HVSceneRef s = model->newSceneNamed("Scene " + std::to_string(i), false);
        if (i == 3) {  // one scene inside the group
            // The window's content is edited directly, behind the model's back, so the model
            // learns of the move through updateItemsForNewArrangement() below.
            window.content.erase(std::find(window.content.begin(), window.content.end(), s));
            folder->childrenArray()->append(s);
        }
        added.push_back(s);
    }
    model->updateItemsForNewArrangement();
    auto keys = model->sceneHotKeys();
    EXPECT_EQ(keys.size(), 9u);
    EXPECT_FALSE(keys.count(folder->uuid()));
    const std::vector<std::string> order = model->arrayOfAllUUIDs();
    // order lists leaves without groups: were the folder in it, its index would find no key and
    // the comparison would fail.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(keys[order[i]], std::to_string(i + 1));
    EXPECT_EQ(keys[added[3]->uuid()], "2");  // the grouped scene is numbered by its place in the tree
    EXPECT_FALSE(keys.count(added[11]->uuid()));

    // Moving the last scene to the top renumbers.
    std::rotate(window.content.begin(), window.content.end() - 1, window.content.end());
    model->updateItemsForNewArrangement();
    EXPECT_EQ(model->sceneHotKeys()[window.content.front()->uuid()], "1");
}

TEST_F(HVSceneControllerTest, SettingsStoreTable) {
    auto model = start(settings);
    HVSceneRef current = model->currentScene();
    const std::string key = "SCENE_" + current->uuid();

    model->setObjectForCurrentScene(2.5, "SCREEN_ZOOM");
    // Each write is checked twice, through the model and in the user defaults, because the model
    // answers from a cache that could differ from what was stored.
    EXPECT_EQ(model->settingForCurrentScene("SCREEN_ZOOM"), 2.5);
    EXPECT_EQ(settings.objectForKey(key)["SCREEN_ZOOM"], 2.5);

    // A null value removes the key from the store and the user default.
    model->setObjectForCurrentScene(Value(), "SCREEN_ZOOM");
    EXPECT_TRUE(model->settingForCurrentScene("SCREEN_ZOOM").is_null());
    EXPECT_FALSE(settings.objectForKey(key).contains("SCREEN_ZOOM"));
    model->setObjectForCurrentScene("x", "A_KEY");
    model->removeObjectForCurrentScene("A_KEY");
    EXPECT_FALSE(settings.objectForKey(key).contains("A_KEY"));

    // The keys come back sorted by byte value, which puts the lower-case "source" after the
    // upper-case names. SCREEN_ZOOM and A_KEY are absent because their removal above took the keys
    // away.
    EXPECT_EQ(model->allKeysForCurrentSceneForTransition(false),
              (std::vector<std::string>{"BLANK_PIP", "CAM_PIP", "CROP_SPLIT_SCREEN", "CURRENT_APP", "MOVIE_PIP",
                                        "SCREEN_PIP", "source"}));

    // Without a transition scene: reads give null, writes store nothing, each logged.
    EXPECT_TRUE(model->settingForNewScene("source").is_null());
    model->setObjectForTransitionScene(1, "source");
    EXPECT_TRUE(model->allKeysForCurrentSceneForTransition(true).empty());
    // Read after the three calls above, which return nothing that would tell a missing scene from
    // an empty one; the log is where the difference shows.
    const std::string log = logText();
    EXPECT_NE(log.find("nil transitionScene"), std::string::npos);
    EXPECT_NE(log.find("nil scene"), std::string::npos);

    // The cache answers reads after the user default changed behind it, until cleared.
    HVSceneRef other = model->newSceneNamed("Other", false);
    // Names the current scene explicitly, so the reads below do not depend on which scene the add
    // left current.
    model->setCurrentSceneWithID(current->uuid());
    // Writes straight to the user defaults and bypasses the model. The cached -1 must still be
    // answered; after clearSceneCache() the stored 2 is read.
    settings.setObject(key, Value{{"source", 2}});
    EXPECT_EQ(model->settingForCurrentScene("source"), -1);
    model->clearSceneCache();
    model->setCurrentSceneWithID(current->uuid());
    EXPECT_EQ(model->settingForCurrentScene("source"), 2);
    EXPECT_EQ(model->allSettingsForScene(other).size(), 1u);
}

TEST_F(HVSceneControllerTest, SceneChangeTable) {
    auto model = start(settings);
    HVSceneRef a = model->currentScene();
    HVSceneRef b = model->newSceneNamed("B", false);
    model->setCurrentSceneWithID(a->uuid());
    HVSceneRef folder = HVScene::folderNamed("Folder");
    window.addItemAtBottom(folder);
    // Scene a keeps the default source -1, so a read that gives 1 can only have come from b.
    model->setObject(1, "source", b);

    // A group's uuid or an unknown uuid starts no change.
    model->beginTransitionToScene(folder->uuid());
    EXPECT_FALSE(model->transitionScene());
    model->beginTransitionToScene("no-such-scene");
    EXPECT_FALSE(model->transitionScene());

    model->beginTransitionToScene(b->uuid());
    EXPECT_EQ(model->transitionScene(), b);
    // With true as second argument the read is answered by the scene being changed to, while a is
    // still current.
    EXPECT_EQ(model->settingForCurrentScene("source", true), 1);
    model->setObjectForTransitionScene(true, "LOOP_VIDEO");
    // The write is stored at once under the target's key and does not wait for the change to
    // complete.
    EXPECT_EQ(settings.objectForKey("SCENE_" + b->uuid())["LOOP_VIDEO"], true);

    model->completeTransition();
    EXPECT_FALSE(model->transitionScene());
    EXPECT_EQ(model->currentScene(), a);                    // until setCurrentSceneWithID…
    EXPECT_EQ(model->settingForCurrentScene("source"), 1);  // …reads already answer the target

    // Changed just before the switch, to show that the scene takes the output's aspect when it
    // becomes current and not when it is made.
    aspect = 0.5625f;
    model->setCurrentSceneWithID(b->uuid());
    EXPECT_EQ(model->currentScene(), b);
    EXPECT_FLOAT_EQ(b->lastAspect(), 0.5625f);
    EXPECT_EQ(model->settingForCurrentScene("LOOP_VIDEO"), true);
    // Undo histories belong to single scenes, so a switch must also hand the new scene's manager
    // to the view controller.
    EXPECT_NE(a->undo(), b->undo());
    EXPECT_EQ(viewController.undoManager.load(), b->undo().get());

    // A group's uuid is stored but the current scene stays.
    model->setCurrentSceneWithID(folder->uuid());
    EXPECT_EQ(settings.stringForKey("CURRENT_SCENE"), folder->uuid());
    EXPECT_EQ(model->currentScene(), b);
}

// Between completeTransition() and setCurrentSceneWithID() the current scene is still a, but reads
// and writes for the current scene already go to b. If such a write went to a, the old scene would
// be altered and the new one would lose the change.
TEST_F(HVSceneControllerTest, AZoomWrittenAfterCompleteTransitionLandsInTheTargetScene) {
    auto model = start(settings);
    HVSceneRef a = model->currentScene();
    HVSceneRef b = model->newSceneNamed("B", false);
    model->setCurrentSceneWithID(a->uuid());
    // Gives a its own value, so a write that lands in the wrong scene shows up as 3.0 instead of
    // 1.0 at the end.
    model->setObjectForCurrentScene(1.0, "SCREEN_ZOOM");

    model->beginTransitionToScene(b->uuid());
    model->completeTransition();  // nothing read the target's settings during the change
    model->setObjectForCurrentScene(3.0, "SCREEN_ZOOM");
    EXPECT_EQ(model->settingForCurrentScene("SCREEN_ZOOM"), 3.0);
    // Neither scene has this key yet, so its absence from a below proves the write did not go to
    // both.
    model->setObjectForCurrentScene(Value::array({"overlay"}), "OVERLAYS");

    model->setCurrentSceneWithID(b->uuid());
    EXPECT_EQ(model->settingForCurrentScene("SCREEN_ZOOM"), 3.0);
    EXPECT_EQ(settings.objectForKey("SCENE_" + b->uuid())["SCREEN_ZOOM"], 3.0);
    EXPECT_EQ(settings.objectForKey("SCENE_" + b->uuid())["OVERLAYS"], Value::array({"overlay"}));
    EXPECT_EQ(settings.objectForKey("SCENE_" + a->uuid())["SCREEN_ZOOM"], 1.0);
    EXPECT_FALSE(settings.objectForKey("SCENE_" + a->uuid()).contains("OVERLAYS"));
}

TEST_F(HVSceneControllerTest, ANewUserDefaultsOnTheWrittenFileRestoresScenesAndSettings) {
    // Lives through both halves of the test, because a scene's record holds the sound's uuid and
    // the second model has to find the sound by it.
    FakeSoundLibrary sounds;
    std::string currentUUID, groupedUUID;
    {
        auto model = start(settings);
        HVSceneRef folder = HVScene::folderNamed("Folder");
        folder->setExpanded(true);
        window.addItemAtBottom(folder);
        // With the folder selected, the new scene is expected to go inside it; the count of tree
        // items further down confirms this.
        window.setSelectedItems({folder});
        HVSceneRef grouped = model->newSceneNamed("Grouped", true);
        grouped->setLocked(true);
        model->addSound(sounds.sound->uuid(), grouped);
        model->setObject(Value{{"x", 1}}, "SCREEN_PAN", grouped);
        model->setCurrentSceneWithID(grouped->uuid());
        // Saves the list after the last change to the scene objects, so that the lock, the sound
        // and the folder's expanded state are in the stored records.
        model->saveScenes();
        currentUUID = grouped->uuid();
        groupedUUID = folder->uuid();
        // The second half reads the file, so going on after a failed write would only give
        // misleading failures.
        ASSERT_TRUE(settings.synchronize());
    }
    // A fresh UserDefaults, window and model share nothing in memory with the first ones, so what
    // is found below must come from the file.
    UserDefaults reread(settings.file());
    test::ScenesFakeSceneWindow secondWindow;
    HVSceneController::Options options;
    options.defaults = &reread;
    options.outputAspect = [] { return 1.0f; };
    HVSceneController model(options);
    EXPECT_FALSE(model.migrateOverlays());
    // The same order as in start(), but without adding a default scene or saving, so that start-up
    // itself cannot hide a missing record.
    secondWindow.setObjectController(&model);
    model.setWindowController(&secondWindow);
    secondWindow.populateOutline();
    model.setupScenes();

    // The default scene and the folder. A third item here would mean that the grouped scene had
    // been stored outside its folder.
    ASSERT_EQ(model.treeItems().size(), 2u);
    HVSceneRef folder = scene(model.itemWithUUID(groupedUUID));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->group());
    EXPECT_TRUE(folder->expanded());
    HVSceneRef current = model.currentScene();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->uuid(), currentUUID);
    EXPECT_EQ(current->title(), "Grouped");
    EXPECT_TRUE(current->locked());
    EXPECT_EQ(current->sceneSound(), sounds.sound);
    EXPECT_EQ(model.settingForCurrentScene("SCREEN_PAN"), (Value{{"x", 1}}));
    // A default set when the scene was made, still there after SCREEN_PAN was written: storing one
    // key must keep the others.
    EXPECT_EQ(model.settingForCurrentScene("SCREEN_PIP"), true);
}

TEST_F(HVSceneControllerTest, StartUpFallsBackToTheFirstLeafWhenCurrentSceneNamesNone) {
    HVSceneRef folder = HVScene::folderNamed("Folder");
    HVSceneRef inside = HVScene::init();
    inside->setTitle("Inside");
    folder->childrenArray()->append(inside);
    // Written before start(), so the model finds a list, adds no default scene and has "Inside" as
    // the only leaf to fall back on.
    settings.setObject("SCENES", Value::array({folder->dictionary()}));
    settings.setString("CURRENT_SCENE", folder->uuid());
    auto model = start(settings);
    ASSERT_TRUE(model->currentScene());
    EXPECT_EQ(model->currentScene()->uuid(), inside->uuid());
    // The fallback is also stored, replacing the group's uuid, so the next start finds a usable
    // scene.
    EXPECT_EQ(settings.stringForKey("CURRENT_SCENE"), inside->uuid());
}

TEST_F(HVSceneControllerTest, AddOverlaysCopiesThemFirstInTheGivenOrder) {
    FakeOverlayList overlays;
    auto model = start(settings);
    HVSceneRef current = model->currentScene();
    HVOutlineItemRef one = HVOutlineItem::create(), two = HVOutlineItem::create();
    one->setTitle("one");
    two->setTitle("two");
    overlays.items = {one, two};
    // An existing overlay shows where the copies go: in front of it.
    model->setObjectForCurrentScene(Value::array({Value{{"title", "old"}}}), "OVERLAYS");

    // The unknown uuid in the middle is skipped and does not stop the rest, so the result is
    // "one", "two", "old".
    model->addOverlays({one->uuid(), "missing", two->uuid()}, current);
    const Value list = model->settingForCurrentScene("OVERLAYS");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["title"], "one");
    EXPECT_EQ(list[1]["title"], "two");
    EXPECT_EQ(list[2]["title"], "old");
    // A copy gets a uuid of its own, so that changing it in this scene cannot be mistaken for a
    // change to the original.
    EXPECT_NE(list[0]["UUID"], one->uuid());
    EXPECT_EQ(settings.objectForKey("SCENE_" + current->uuid())["OVERLAYS"], list);
    // The overlay list holds data per scene, which is out of date after the add; the clear is
    // expected exactly once and for this scene.
    EXPECT_EQ(overlays.cleared, std::vector<std::string>{current->uuid()});
}

TEST_F(HVSceneControllerTest, ADuplicateKeepsItsOwnCopiesOfTheOverlayFiles) {
    FakeOverlayList overlays;
    auto model = start(settings);
    HVSceneRef source = model->currentScene();
    const fs::path cache = folder / "cached";  // no extension: the original's is added
    // The record's path has no extension, and ".png" is taken from OrigPath to find the real file.
    // The file without extension holds other text, so the content read at the end tells which of
    // the two was copied.
    std::ofstream(cache.string() + ".png") << "picture";
    std::ofstream(cache) << "unused";
    const Value records = Value::array(
        {Value{{"UUID", "promoted"}, {"CachePath", cache.string()}, {"OrigPath", "/gone/original.png"}},
         Value{{"UUID", "group"}, {"Group", true}, {"Children", Value::array({Value{{"UUID", "inner"}}})}}});
    model->setObjectForCurrentScene(records, "OVERLAYS");
    // Refers to an overlay by uuid. As the copies get new uuids, the duplicate must change this
    // reference too, or it would point at an overlay it does not have.
    model->setObjectForCurrentScene("promoted", "lastPromotedComment");

    HVSceneRef copy = model->duplicateScene(source);
    const Value copied = settings.objectForKey("SCENE_" + copy->uuid());
    const Value& first = copied["OVERLAYS"][0];
    EXPECT_NE(first["UUID"], "promoted");
    EXPECT_EQ(copied["lastPromotedComment"], first["UUID"]);
    EXPECT_EQ(first["CachePath"], first["OrigPath"]);  // the original file is gone
    // Children of a group are renewed as well, not just the records at the top level.
    EXPECT_NE(copied["OVERLAYS"][1]["Children"][0]["UUID"], "inner");

    // With the source file deleted, reading "picture" proves that the duplicate has a file of its
    // own.
    fs::remove(cache.string() + ".png");
    std::ifstream in(first["CachePath"].get<std::string>());
    std::string content;
    in >> content;
    EXPECT_EQ(content, "picture");

    // A scene that never stored a setting duplicates without settings.
    HVSceneRef bare = HVScene::init();
    EXPECT_TRUE(settings.objectForKey("SCENE_" + HVScene::duplicateOfScene(bare, *model)->uuid()).is_null());
}

TEST_F(HVSceneControllerTest, SceneRecordsAndThumbnails) {
    FakeSoundLibrary sounds;
    auto model = start(settings);
    HVSceneRef s = model->currentScene();
    // 1.5 has an exact binary form in float and double, so the record can be compared below
    // without a tolerance.
    s->setLastAspect(1.5f);
    EXPECT_FALSE(s->dictionary().contains("SceneSound"));
    s->setSceneSound(sounds.sound);
    const Value record = s->dictionary();
    EXPECT_EQ(record["LastAspect"], 1.5);
    EXPECT_EQ(record["SceneSound"], sounds.sound->uuid());

    EXPECT_TRUE(s->cachedThumb().isNull());
    QImage picture(64, 36, QImage::Format_ARGB32);
    picture.fill(QColor(200, 40, 10));
    ASSERT_TRUE(s->savePreviewImage(picture));
    EXPECT_EQ(s->cachePath().extension(), ".schenethumb");
    EXPECT_EQ(s->cachePath().parent_path(), HVScene::cacheDirectoryPath());
    // The file has its own extension but holds PNG data. The PNG signature is eight bytes long,
    // with the letters "PNG" at positions 1 to 3.
    std::ifstream in(s->cachePath(), std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    const QImage back = s->cachedThumb();
    ASSERT_EQ(back.size(), QSize(64, 36));
    // PNG is lossless, so the pixel must come back with exactly the colour that was filled in.
    EXPECT_EQ(back.pixelColor(10, 10), QColor(200, 40, 10));

    HVSceneRef restored = HVScene::sceneWithDict(record);
    EXPECT_EQ(restored->uuid(), s->uuid());
    EXPECT_FLOAT_EQ(restored->lastAspect(), 1.5f);
    EXPECT_EQ(restored->sceneSound(), sounds.sound);
    // The record holds no picture; the restored scene finds the thumbnail on disk because it has
    // the same uuid.
    EXPECT_EQ(restored->previewImage().size(), QSize(64, 36));
    // A value that is not an object gives null instead of a scene filled with defaults.
    EXPECT_TRUE(HVScene::sceneWithDict(Value::array()) == nullptr);

    // An imported thumbnail comes from the overlay folder's "import" folder only.
    const fs::path import = HVOverlay::cacheDirectoryPath() / "import";
    fs::create_directories(import);
    fs::copy_file(s->cachePath(), import / "OLD-UUID.schenethumb");
    HVSceneRef imported = HVScene::init();
    imported->importSceneThumbnailFrom("OLD-UUID");
    EXPECT_EQ(imported->previewImage().size(), QSize(64, 36));
    HVSceneRef refused = HVScene::init();
    // Followed as a path, this name would lead to the very file copied above. An empty preview
    // therefore shows that the name was refused and not that the file was absent.
    refused->importSceneThumbnailFrom("../import/OLD-UUID");
    EXPECT_TRUE(refused->previewImage().isNull());
}

TEST_F(HVSceneControllerTest, PickRandomSceneDrawsFromTheLeafScenes) {
    auto model = start(settings);
    HVSceneRef b = model->newSceneNamed("B", false);
    // Drops the pick recorded by the add, so the count below covers the random pick alone.
    viewController.picked.clear();
    // The function stands in for the random source: given the number of leaves it returns an
    // index. With two scenes it returns 1, the last valid index, which is B.
    model->pickRandomScene([](std::size_t n) { return n - 1; });
    ASSERT_EQ(viewController.picked.size(), 1u);
    EXPECT_EQ(viewController.picked[0], b);
}

}  // namespace
