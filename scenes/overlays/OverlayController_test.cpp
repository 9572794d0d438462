// The overlay list: building it from the stores (and from the stores of older
// versions), the scene overlay cache, saving, clearing, the queries of the
// rest of the studio, auto-play and play/pause, and the list restored from the
// written settings file.
#include "scenes/overlays/OverlayController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scenes/scenes/HVSceneController.h"
#include "tests/support/OverlayMovies.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/OverlaysTestEnvironment.h"
#include "tests/support/ScenesFakeOutlineWindow.h"
#include "tests/support/ScenesFakeViewController.h"

namespace hv {
namespace {

using ::testing::ElementsAre;

// A stored overlay record: a visible text box titled `title`, made at `date`.
Value record(const std::string& title, double date = 0) {
    // The id is derived from the title, so "logo" gets "logo-uuid" and a test can tell stored
    // records apart by title alone. Two records with one title would share an id, so titles have
    // to differ within a store. The date matters only where order is checked; elsewhere it stays
    // 0.
    return Value{{"UUID", title + "-uuid"}, {"title", title}, {"DateAdded", date},
                 {"Visible", true},         {"Alpha", 1},     {"Scale", 1},
                 {"IsText", true}};
}

// Reads the top level only: a group gives one title and its children give none, so an expected
// list shows the order of the sections, not the contents of groups.
std::vector<std::string> titles(const HVOutlineItemList& items) {
    std::vector<std::string> out;
    for (const HVOutlineItemRef& item : items) out.push_back(item->title());
    return out;
}

// A record without a title gives an empty string instead of being dropped, so the count of stored
// records still shows in the comparison.
std::vector<std::string> storedTitles(const Value& records) {
    std::vector<std::string> out;
    for (const Value& r : records) out.push_back(r.value("title", ""));
    return out;
}

// Gives null for an item that is not an overlay. The tests dereference the result at once, so pass
// only items known to be overlays.
HVOverlayRef overlay(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVOverlay>(item); }

// The text doubles as the title, which is set explicitly because the tests compare lists by title.
HVOverlayRef textOverlay(const std::string& title) {
    HVOverlayRef o = HVOverlay::initWithText(AttributedText::fromUtf8(title), std::nullopt, 0);
    o->setTitle(title);
    return o;
}

// A studio of one settings file: the scene model with two scenes, the main
// window and the overlays window doubles, and the program overlay list.
class OverlayControllerTest : public ::testing::Test {
protected:
    // The cache is static and outlives each controller. Emptying it before and after a test keeps
    // one test from finding live objects that another left there.
    void SetUp() override { OverlayController::resetSceneOverlayCache(); }
    void TearDown() override { OverlayController::resetSceneOverlayCache(); }

    // The scene model as start-up makes it (two scenes, the first current);
    // the older overlay stores are moved over only when asked.
    void startScenes(UserDefaults& store, bool migrate = false) {
        HVSceneController::Options options;
        options.defaults = &store;
        scenes = std::make_unique<HVSceneController>(options);
        // Scenes are added only to a store that has none. A test that starts again on an already
        // written file therefore gets the stored scenes back, with the ids under which their
        // overlays were saved, and not two new ones.
        if (scenes->scenes().empty()) {
            scenes->appendScene(HVScene::newSceneNamed("One", *scenes));
            scenes->appendScene(HVScene::newSceneNamed("Two", *scenes));
        }
        scenes->setWindowController(&sceneWindow);
        sceneWindow.setObjectController(scenes.get());
        sceneWindow.populateOutline();
        scenes->setupScenes();
        scenes->saveItems();
        // With the flag off, building the overlay list leaves the stores "TXT" and "OVERLAYS"
        // where they are. A test about moving them has to pass true, or it would find an empty
        // scene.
        if (!migrate) scenes->setMigrateOverlays(false);
    }
    // The program overlay list as the main window makes it, with its window.
    void startOverlays(UserDefaults& store) {
        OverlayController::Options options;
        options.defaults = &store;
        program = std::make_shared<OverlayController>(options);
        // The list is built from the stores before any overlays window is known. Once the window
        // is set below, it is the window's content that counts as the shown list, so tests change
        // the window and not the controller.
        program->setupOverlays(false);
        window.setObjectController(program.get());
        window.setObjectName("Overlay");
        window.setPrefersTop(true);
        scenesMain.overlays = &window;
        window.populateOutline();
    }
    // Takes the first scene with that title and gives null when there is none; callers use the
    // result unchecked, so the title has to be one that startScenes made.
    HVSceneRef sceneNamed(const std::string& title) {
        for (const HVOutlineItemRef& item : scenes->arrayOfAllItems())
            if (item->title() == title) return std::dynamic_pointer_cast<HVScene>(item);
        return nullptr;
    }
    Value sceneOverlays(const HVSceneRef& scene) {
        // Reads the scene's stored entry directly, past the scene model, so it shows what was
        // really written. It looks in the fixture's own settings, not in a reopened copy. A
        // missing "OVERLAYS" reads as an empty array, so this helper cannot tell an emptied list
        // from a removed one.
        return settings.objectForKey("SCENE_" + scene->uuid()).value("OVERLAYS", Value::array());
    }

    // The order of the members matters, since they are destroyed from the last to the first: the
    // overlay list and the scene model go before the windows, the main window double and the
    // settings they were given pointers to, and the folder goes after the settings whose file lies
    // in it.
    test::TempDir folder;
    UserDefaults settings{folder / "defaults.json"};
    test::ScenesFakeViewController scenesMain;
    test::OverlaysFakeViewController main{{1920, 1080}, 1.5f};
    test::ScenesFakeSceneWindow sceneWindow;
    test::ScenesFakeOverlayWindow window;
    std::unique_ptr<HVSceneController> scenes;
    // Made by startOverlays, and being the first controller of a test it takes the app-wide
    // program role by itself.
    OverlayControllerRef program;
};

TEST_F(OverlayControllerTest, AFirstLaunchMovesTheOlderStoresIntoTheCurrentScene) {
    // The dates are chosen to show two rules at once. Each older store is sorted newest first: 30
    // before 10 for the texts, 50 before 20 for the pictures. The stores are not merged by date:
    // the picture of 50 is the newest of the four, yet it comes after both texts.
    settings.setObject("TXT", Value{{"a", record("old text", 10)}, {"b", record("newer text", 30)}});
    settings.setObject("OVERLAYS", Value{{"x", record("picture", 20)}, {"y", record("newest picture", 50)}});
    startScenes(settings, true);
    // Checked before the list is built, because building it is what moves the stores and turns the
    // flag off. Without this check the later false could also mean that the flag was never set.
    ASSERT_TRUE(scenes->migrateOverlays());
    startOverlays(settings);

    EXPECT_FALSE(scenes->migrateOverlays());
    EXPECT_THAT(titles(program->savedItems()), ElementsAre("SHOW IN ALL SCENES", "SHOW IN CURRENT SCENE", "newer text",
                                                           "old text", "newest picture", "picture"));
    // Moved overlays all go to the current scene; the pinned store is written as an empty list.
    EXPECT_EQ(settings.objectForKey("PINNED_OVERLAYS"), Value::array());
    EXPECT_THAT(storedTitles(sceneOverlays(scenes->currentScene())),
                ElementsAre("newer text", "old text", "newest picture", "picture"));

    // The next start builds the list from the new forms.
    UserDefaults again(settings.file());
    scenes.reset();
    program.reset();
    // The cache has to go along with the controllers. It would otherwise hand over the live
    // objects of the current scene, and the list would come out right without the file being read.
    OverlayController::resetSceneOverlayCache();
    scenesMain.overlays = nullptr;
    startScenes(again);
    EXPECT_FALSE(scenes->migrateOverlays());
    OverlayController::Options options;
    options.defaults = &again;
    program = std::make_shared<OverlayController>(options);
    // False means that the scene's section was made from records and not taken from the cache.
    EXPECT_FALSE(program->setupOverlays(false));
    EXPECT_THAT(titles(program->savedItems()), ElementsAre("SHOW IN ALL SCENES", "SHOW IN CURRENT SCENE", "newer text",
                                                           "old text", "newest picture", "picture"));
}

TEST_F(OverlayControllerTest, ListsAreBuiltFromThePinnedStoreAndTheScenesSettings) {
    startScenes(settings);
    // The second record has no "UUID" and is skipped while the list is built, so only "logo"
    // appears between the headings.
    settings.setObject("PINNED_OVERLAYS", Value::array({record("logo"), Value{{"title", "no uuid"}}}));
    // Has to be stored before startOverlays, which builds the list once and puts the scene's
    // section in the cache; later visits take it from there and do not look at the record again.
    scenes->setObjectForCurrentScene(Value::array({record("lower third"), record("bug")}), "OVERLAYS");
    startOverlays(settings);
    const HVOutlineItemList list = program->savedItems();
    EXPECT_THAT(titles(list), ElementsAre("SHOW IN ALL SCENES", "logo", "SHOW IN CURRENT SCENE", "lower third", "bug"));
    EXPECT_TRUE(list[0]->isHeading());
    EXPECT_FALSE(list[0]->hasTopPadding());
    EXPECT_TRUE(list[2]->isHeading() && list[2]->hasTopPadding());
    // The entry starts with the second heading, here index 2, and so holds three items: heading,
    // "lower third" and "bug". The pointers are compared, so the cache must hold the very objects
    // of the list.
    EXPECT_EQ(OverlayController::sceneOverlayCacheEntry(scenes->currentScene()->uuid()),
              HVOutlineItemList(list.begin() + 2, list.end()));
    EXPECT_TRUE(program->setupOverlays(false)) << "the second visit takes the cache";

    // Empty and absent stores give empty sections.
    settings.removeObjectForKey("PINNED_OVERLAYS");
    // The scene is switched before the list is built, since setupOverlays(false) works on
    // whichever scene is current at that moment. The pinned section is read anew on this visit, so
    // removing its store empties it.
    scenes->setCurrentSceneWithID(sceneNamed("Two")->uuid());
    program->setupOverlays(false);
    EXPECT_THAT(titles(program->savedItems()), ElementsAre("SHOW IN ALL SCENES", "SHOW IN CURRENT SCENE"));
}

TEST_F(OverlayControllerTest, ASceneVisitedAgainTakesItsLiveObjectsFromTheCacheRewound) {
    startScenes(settings);
    HVOverlayRef countdown = textOverlay("countdown");
    countdown->setIsCountdown(true);
    // The countdown is stored as a record, so the object in the list is a new one made from it and
    // not the local variable. That is why the test fetches it from the list before changing its
    // times.
    scenes->setObjectForCurrentScene(Value::array({countdown->dictionary()}), "OVERLAYS");
    startOverlays(settings);
    const HVOutlineItemRef first = program->savedItems().back();
    // 100 is only a marker: a start time still at 100 after the second visit would mean that the
    // cached object came back without being rewound.
    overlay(first)->setStartTime(100);
    overlay(first)->setPausedTime(100);

    const std::string one = scenes->currentScene()->uuid();
    scenes->setCurrentSceneWithID(sceneNamed("Two")->uuid());
    // Scene two has not been visited yet, hence false. This visit also gives it a cache entry,
    // which is the one key left after scene one's entry is cleared further down.
    EXPECT_FALSE(program->setupOverlays(false));
    scenes->setCurrentSceneWithID(one);
    EXPECT_TRUE(program->setupOverlays(false));
    EXPECT_EQ(program->savedItems().back(), first) << "the same object";
    EXPECT_GT(overlay(first)->startTime(), 100) << "rewound by resetMovies";
    EXPECT_EQ(overlay(first)->startTime(), std::trunc(overlay(first)->startTime())) << "whole seconds";

    // A scene without a UUID is neither looked up nor stored.
    program->clearOverlayCacheForSceneID(one);
    EXPECT_THAT(OverlayController::sceneOverlayCacheKeys(), ElementsAre(sceneNamed("Two")->uuid()));
    program->clearOverlayCacheForSceneID("");
    EXPECT_EQ(OverlayController::sceneOverlayCacheKeys().size(), 1u);
}

TEST_F(OverlayControllerTest, SavingSplitsAtTheSecondHeadingAndLeavesLoadingOverlaysOut) {
    startScenes(settings);
    startOverlays(settings);
    HVOverlayRef pinned = textOverlay("pinned"), shown = textOverlay("shown"), loading = textOverlay("loading");
    loading->setOverlayLoading(true);
    HVOutlineItemList list = program->savedItems();
    // Position 1 is right behind the first heading and so pinned, while items appended at the end
    // fall behind the second heading and belong to the scene.
    list.insert(list.begin() + 1, pinned);
    list.push_back(shown);
    list.push_back(loading);
    // saveOverlays writes the shown list, which is the window's content as long as there is a
    // window. A change made only to the local list would not be saved.
    window.setContents(list);
    program->saveOverlays();
    EXPECT_THAT(storedTitles(settings.objectForKey("PINNED_OVERLAYS")), ElementsAre("pinned"));
    EXPECT_THAT(storedTitles(sceneOverlays(scenes->currentScene())), ElementsAre("shown"));
    EXPECT_THAT(titles(OverlayController::sceneOverlayCacheEntry(scenes->currentScene()->uuid())),
                ElementsAre("SHOW IN CURRENT SCENE", "shown"))
        << "an overlay still loading is neither written nor cached";

    // Without the second heading everything counts as pinned.
    window.setContents({list[0], pinned, shown});
    program->saveOverlays();
    EXPECT_THAT(storedTitles(settings.objectForKey("PINNED_OVERLAYS")), ElementsAre("pinned", "shown"));
    // "shown" has moved to the pinned store, so its earlier record must be gone from the scene.
    // Were it left there, the next start would show the overlay twice.
    EXPECT_EQ(sceneOverlays(scenes->currentScene()), Value::array());
}

TEST_F(OverlayControllerTest, AfterEveryRearrangementTheMainWindowIsToldAndTheListSaved) {
    startScenes(settings);
    startOverlays(settings);
    // Drops the calls recorded during start-up, so that the next check sees only those of the
    // rearrangement.
    main.takeCalls();
    // The change is made through the window and nothing here calls saveOverlays, so the stored
    // "new" shows that a rearrangement saves by itself.
    window.addItemAtTopOfCurrentScene(textOverlay("new"));
    EXPECT_THAT(main.takeCalls(), ElementsAre("overlaysChanged", "setupOverlayMenu", "hideOverlayCloseButton"));
    EXPECT_THAT(storedTitles(sceneOverlays(scenes->currentScene())), ElementsAre("new"));
    program->updateRecentsMenu();
    EXPECT_THAT(main.takeCalls(), ElementsAre("setupOverlayMenu"));
}

TEST_F(OverlayControllerTest, ClearingEmptiesTheSceneAndTheOlderStoresButKeepsThePinned) {
    startScenes(settings);
    settings.setObject("PINNED_OVERLAYS", Value::array({record("logo")}));
    // These two stores survive startOverlays because startScenes switched the move off, so they
    // are still there for clearAllOverlays to remove.
    settings.setObject("TXT", Value{{"a", record("old")}});
    settings.setObject("OVERLAYS", Value{{"b", record("older")}});
    scenes->setObjectForCurrentScene(Value::array({record("lower third")}), "OVERLAYS");
    startOverlays(settings);
    main.takeCalls();
    program->clearAllOverlays();
    EXPECT_THAT(titles(program->savedItems()), ElementsAre("SHOW IN ALL SCENES", "logo", "SHOW IN CURRENT SCENE"));
    // Both lists are checked because the window keeps its own content; if only the controller were
    // rebuilt, the next save would write the cleared overlays back.
    EXPECT_THAT(titles(window.content), ElementsAre("SHOW IN ALL SCENES", "logo", "SHOW IN CURRENT SCENE"));
    EXPECT_FALSE(settings.hasStoredValue("TXT"));
    EXPECT_FALSE(settings.hasStoredValue("OVERLAYS"));
    // Asks for the key itself and not through sceneOverlays, whose empty default would hide the
    // difference between a removed key and an empty list.
    EXPECT_FALSE(settings.objectForKey("SCENE_" + scenes->currentScene()->uuid()).contains("OVERLAYS"));
    EXPECT_THAT(main.takeCalls(), ElementsAre("setupOverlayMenu"));
}

TEST_F(OverlayControllerTest, PinnedSectionAndVisibilityAnswers) {
    startScenes(settings);
    startOverlays(settings);
    HVOverlayRef logo = textOverlay("logo"), lockedLogo = textOverlay("locked logo"), nested = textOverlay("nested");
    lockedLogo->setLocked(true);
    auto pinnedGroup = HVOutlineItem::folderNamed<HVOverlay>("pinned group");
    pinnedGroup->childrenArray()->append(nested);
    HVOverlayRef shown = textOverlay("shown"), hidden = textOverlay("hidden"), inHidden = textOverlay("in hidden");
    hidden->setVisible(false);
    auto hiddenGroup = HVOutlineItem::folderNamed<HVOverlay>("hidden group");
    hiddenGroup->setVisible(false);
    hiddenGroup->childrenArray()->append(inHidden);
    HVOverlayRef pdf = HVOverlay::create();
    pdf->setIsPDF(true);
    auto visibleGroup = HVOutlineItem::folderNamed<HVOverlay>("visible group");
    visibleGroup->childrenArray()->append(pdf);
    HVOutlineItemList list = program->savedItems();
    // The list becomes: first heading, logo, locked logo, pinned group with "nested", second
    // heading, shown, hidden, hidden group with "in hidden", visible group with the PDF. The
    // pinned items are inserted first, but the others go to the end, so neither step disturbs the
    // other.
    list.insert(list.begin() + 1, {logo, lockedLogo, pinnedGroup});
    list.insert(list.end(), {shown, hidden, hiddenGroup, visibleGroup});
    window.setContents(list);
    // Copies the window's content into the controller. itemIsPinned searches the controller's
    // saved items, which would otherwise still be the two headings from start-up.
    program->updateArrayFromTreeContents();

    EXPECT_EQ(program->itemIsPinned(nested->uuid()), nested) << "found inside pinned groups";
    EXPECT_EQ(program->itemIsPinned(shown->uuid()), nullptr);
    EXPECT_EQ(program->itemIsPinned(list[0]->uuid()), nullptr) << "the first heading is not searched";
    // Visibility needs the item's own flag and that of each group around it. "hidden" fails by its
    // own flag alone, so its parent still counts as visible. "in hidden" has its own flag on but
    // lies in a hidden group, so both answers are false.
    struct Visibility {
        HVOverlayRef item;
        bool visible, parentVisible;
    } cases[] = {{shown, true, true}, {hidden, false, true}, {inHidden, false, false}, {pdf, true, true}};
    for (const Visibility& c : cases) {
        EXPECT_EQ(program->itemVisible(c.item), c.visible) << c.item->title();
        EXPECT_EQ(program->itemParentVisible(c.item), c.parentVisible) << c.item->title();
    }
    EXPECT_FALSE(program->itemVisibleWithUUID("nobody"));
    EXPECT_EQ(program->anyPDF(), pdf);
    // Only the group is hidden here; the PDF's own flag stays on, which shows that anyPDF looks at
    // the enclosing groups too.
    visibleGroup->setVisible(false);
    EXPECT_EQ(program->anyPDF(), nullptr);

    // A locked scene keeps only what is pinned, and of the items only what is not locked.
    const std::vector<std::string> uuids{shown->uuid(), logo->uuid(), lockedLogo->uuid()};
    // While the scene is not locked both methods give their input back in the same order, the
    // locked logo included: an item's own lock counts only once the scene is locked.
    EXPECT_EQ(program->deletableUUIDs(uuids), uuids);
    EXPECT_EQ(program->deletableItems({shown, logo, lockedLogo}), (HVOutlineItemList{shown, logo, lockedLogo}));
    main.locked = true;
    EXPECT_EQ(program->deletableUUIDs(uuids), (std::vector<std::string>{logo->uuid(), lockedLogo->uuid()}));
    EXPECT_EQ(program->deletableItems({shown, logo, lockedLogo}), (HVOutlineItemList{logo}));
}

TEST_F(OverlayControllerTest, SectionsOfAListAndItsFlattenedForms) {
    HVOverlayRef h1 = HVOverlay::initWithHeadingNamed("SHOW IN ALL SCENES");
    HVOverlayRef h2 = HVOverlay::initWithHeadingNamed("SHOW IN CURRENT SCENE");
    HVOverlayRef a = textOverlay("a"), b = textOverlay("b"), c = textOverlay("c");
    auto g = HVOutlineItem::folderNamed<HVOverlay>("g");
    g->childrenArray()->append(b);
    // The sections are found by the headings' positions, with no controller needed. The pinned
    // section keeps its heading, the unpinned one starts after it.
    const HVOutlineItemList list{h1, a, g, h2, c};
    EXPECT_THAT(titles(OverlayController::getPinnedOverlays(list)), ElementsAre("SHOW IN ALL SCENES", "a", "g"));
    EXPECT_THAT(titles(OverlayController::getUnpinnedOverlays(list)), ElementsAre("c"));
    // Given a list from behind a heading, sceneItems runs up to the next heading: a and g are
    // taken, and c behind h2 is not.
    EXPECT_THAT(titles(OverlayController::sceneItems({a, g, h2, c})), ElementsAre("a", "g"));
    // Flattening keeps the headings and puts a group's children in the group's place, so g is gone
    // and b stands where it was. The second form below keeps g too, right before its child.
    EXPECT_THAT(titles(OverlayController::getAllOverlays(list)),
                ElementsAre("SHOW IN ALL SCENES", "a", "b", "SHOW IN CURRENT SCENE", "c"));
    EXPECT_THAT(titles(OverlayController::getAllOverlaysAndGroups(list)),
                ElementsAre("SHOW IN ALL SCENES", "a", "g", "b", "SHOW IN CURRENT SCENE", "c"));
}

TEST_F(OverlayControllerTest, RecentOverlaysAreTheFifteenNewestHeadingsIncluded) {
    startScenes(settings);
    startOverlays(settings);
    HVOutlineItemList list = program->savedItems();
    list[0]->setTitle("first heading");
    // Dates make the order certain: the first heading with 1000 is newer than the overlays with
    // 100 to 137, and the second heading with 0 is the oldest of the 40 items.
    std::dynamic_pointer_cast<HVOverlay>(list[0])->setDateAdded(1000);
    std::dynamic_pointer_cast<HVOverlay>(list[1])->setDateAdded(0);
    for (int i = 0; i < 38; ++i) {
        HVOverlayRef o = textOverlay("overlay " + std::to_string(i));
        o->setDateAdded(100 + i);
        list.push_back(o);
    }
    window.setContents(list);
    const HVOutlineItemList recent = program->recentOverlays();
    ASSERT_EQ(recent.size(), 15u);
    // One heading and fourteen overlays make up the fifteen: 37 down to 24.
    EXPECT_EQ(recent[0]->title(), "first heading");
    EXPECT_EQ(recent[1]->title(), "overlay 37");
    EXPECT_EQ(recent[14]->title(), "overlay 24");
    // The first ten are two headings and eight overlays. Below the limit nothing is cut off.
    window.setContents(HVOutlineItemList(list.begin(), list.begin() + 10));
    EXPECT_EQ(program->recentOverlays().size(), 10u);
}

TEST_F(OverlayControllerTest, AutoPlayStartsWhatPlaysByItselfAtAnyDepth) {
    startScenes(settings);
    startOverlays(settings);
    test::TempDir movies;
    // A real movie file is needed because starting has to deliver a first frame. The helper
    // returns an error text, so an empty one means success.
    ASSERT_EQ(test::makeOverlayMovie(movies / "clip.mp4", test::OverlayMovieCodec::H264, false, 320, 180), "");
    HVOverlayRef movie = HVOverlay::initWithMovieFile((movies / "clip.mp4").string());
    ASSERT_NE(movie, nullptr);
    movie->setTitle("movie");
    // Stopped beforehand, so that a playing movie afterwards can only be the work of autoPlay.
    movie->setMovieIsPlaying(false);
    auto quiet = HVOutlineItem::folderNamed<HVOverlay>("nothing to start");
    quiet->childrenArray()->append(textOverlay("text"));
    main.takeCalls();
    EXPECT_TRUE(program->autoPlay({movie, quiet}, false, false));
    EXPECT_TRUE(movie->movieIsPlaying());
    EXPECT_TRUE(movie->movieLastImageBuffer()) << "rewound to its first frame";
    EXPECT_THAT(main.takeCalls(), ElementsAre("updateMovieOverlayPlayPauseButton movie", "overlaysChanged"));
    EXPECT_FALSE(program->autoPlay({quiet}, false, false));

    // A countdown starts unless it has ended; a hidden one only when asked to.
    HVOverlayRef countdown = textOverlay("countdown");
    countdown->setIsCountdown(true);
    // Type "fixed" with 600 to run has not ended, so being hidden is the only thing that can keep
    // this countdown from starting.
    countdown->setCountdownType("fixed");
    countdown->setEndTime(600);
    countdown->setMovieAutoPlays(true);
    countdown->setVisible(false);
    auto group = HVOutlineItem::folderNamed<HVOverlay>("group");
    group->childrenArray()->append(countdown);
    EXPECT_FALSE(program->autoPlay({countdown}, false, true));
    EXPECT_TRUE(program->autoPlay({countdown}, true, true));
    EXPECT_TRUE(countdown->movieIsPlaying());
    EXPECT_THAT(main.takeCalls(), ElementsAre()) << "nothing told for a scene change";
    countdown->setVisible(true);
    // With an end time of 0 on the clock the countdown is long over. It was left playing by the
    // step above, and the group still answers true here, so the return value alone does not say
    // that this countdown runs; its own state has to be asked.
    countdown->setCountdownType("datetime");
    countdown->setEndTime(0);
    EXPECT_TRUE(program->autoPlay({group}, false, false));
    EXPECT_FALSE(countdown->movieIsPlaying()) << "an ended countdown does not run";

    // For a scene change the pinned overlays keep playing as they are.
    HVOutlineItemList list = program->savedItems();
    // The movie now lies in the pinned section. Window and controller both need the new list
    // before autoPlay can find it there.
    list.insert(list.begin() + 1, movie);
    window.setContents(list);
    program->updateArrayFromTreeContents();
    movie->setMovieIsPlaying(false);
    // The same movie started above with the last argument false. Now it is pinned and a scene
    // change is under way, so it stays stopped, as a user may have left it.
    EXPECT_FALSE(program->autoPlay({movie}, false, true));
    EXPECT_FALSE(movie->movieIsPlaying());
}

TEST_F(OverlayControllerTest, PlayAndPauseCountTheOverlaysOfVisibleGroups) {
    startScenes(settings);
    startOverlays(settings);
    auto makeCountdown = [](const std::string& title, bool autoPlays) {
        HVOverlayRef c = textOverlay(title);
        c->setIsCountdown(true);
        c->setMovieAutoPlays(autoPlays);
        return c;
    };
    HVOverlayRef a = makeCountdown("a", true), b = makeCountdown("b", false), c = makeCountdown("c", true);
    auto inner = HVOutlineItem::folderNamed<HVOverlay>("inner");
    inner->childrenArray()->append(c);
    auto group = HVOutlineItem::folderNamed<HVOverlay>("group");
    for (const HVOverlayRef& item : {a, b}) group->childrenArray()->append(item);
    group->childrenArray()->append(inner);
    // a and c start, c through the inner group; b does not play by itself and is not counted.
    EXPECT_EQ(program->playPauseChildren(true, group), 2) << "those that play by themselves";
    EXPECT_EQ(program->playPauseChildren(true, group), 0) << "already playing";
    inner->setVisible(false);
    // Only a is paused. b was not playing, and c sits in the group that was just hidden, so it is
    // neither paused nor counted.
    EXPECT_EQ(program->playPauseChildren(false, group), 1) << "hidden groups are left alone";
    EXPECT_TRUE(c->movieIsPlaying());
}

TEST_F(OverlayControllerTest, ThePreviewListSharesThePinnedObjectsAndBuildsTheTargetScene) {
    startScenes(settings);
    settings.setObject("PINNED_OVERLAYS", Value::array({record("logo")}));
    const HVSceneRef two = sceneNamed("Two");
    // Stored for scene two while scene one is current, so the overlay can reach a list only
    // through the transition scene.
    scenes->setObject(Value::array({record("two's overlay")}), "OVERLAYS", two);
    startOverlays(settings);
    OverlayController::Options options;
    options.defaults = &settings;
    auto preview = std::make_shared<OverlayController>(options);
    // The constructor takes the program role only when nobody holds it, so making a preview list
    // does not disturb the running one.
    EXPECT_EQ(OverlayController::programOverlayController(), program.get()) << "the first one made stays the program's";

    scenes->beginTransitionToScene(two->uuid());
    ASSERT_EQ(scenes->transitionScene(), two);
    // Builds for the scene being changed to, not for the current one. False, since scene two has
    // no cache entry yet.
    EXPECT_FALSE(preview->setupOverlays(true));
    const HVOutlineItemList previewList = preview->savedItems(), programList = program->savedItems();
    EXPECT_THAT(titles(previewList),
                ElementsAre("SHOW IN ALL SCENES", "logo", "SHOW IN CURRENT SCENE", "two's overlay"));
    // Pointer equality matters: a copy made from the record would lose the play state and start
    // over at each scene change.
    EXPECT_EQ(previewList[1], programList[1]) << "the pinned objects pass with their play state";
    EXPECT_EQ(previewList[0], programList[0]);
    // The target's section is cached as soon as the preview is built, before the two controllers
    // swap.
    EXPECT_FALSE(OverlayController::sceneOverlayCacheEntry(two->uuid()).empty());

    // At the swap the preview list becomes the program's.
    OverlayController::setProgramOverlayController(preview.get());
    EXPECT_EQ(OverlayProgramController::programOverlayController(), preview.get());
    EXPECT_EQ(SceneOverlayList::sharedController(), preview.get());
    // The next change builds its target in the former program list, from the
    // new program list's pinned objects, and makes its scene's overlays anew
    // (each asks the new program list whether it shows it): the two lists'
    // locks in the other order.
    OverlayController::resetSceneOverlayCache();
    EXPECT_FALSE(program->setupOverlays(true));
    EXPECT_THAT(titles(program->savedItems()),
                ElementsAre("SHOW IN ALL SCENES", "logo", "SHOW IN CURRENT SCENE", "two's overlay"));
    EXPECT_EQ(program->savedItems()[1], preview->savedItems()[1]);
    EXPECT_NE(program->savedItems()[3], preview->savedItems()[3]) << "made anew";
    // Destroying the controller that holds the role clears the app-wide pointer. The other one is
    // still alive but does not take the role back by itself.
    preview.reset();
    EXPECT_EQ(OverlayController::programOverlayController(), nullptr);
}

// A change built in the shown list itself, with no overlays window open: its
// pinned objects pass to the new scene, the same objects.
TEST_F(OverlayControllerTest, AChangeInsideTheShownListKeepsItsPinnedObjects) {
    startScenes(settings);
    settings.setObject("PINNED_OVERLAYS", Value::array({record("logo")}));
    const HVSceneRef two = sceneNamed("Two");
    scenes->setObject(Value::array({record("two's overlay")}), "OVERLAYS", two);
    startOverlays(settings);
    // Without a window the controller's own list is the shown one, so the list being rebuilt is
    // also the source of the pinned objects. They have to be taken out before the list is
    // replaced.
    scenesMain.overlays = nullptr;
    OverlayController::Options options;
    options.defaults = &settings;
    auto list = std::make_shared<OverlayController>(options);
    // Set before the list is built, so that this controller is the program list and not a preview
    // reading from another.
    OverlayController::setProgramOverlayController(list.get());
    list->setupOverlays(false);
    const HVOutlineItemList before = list->savedItems();
    ASSERT_THAT(titles(before), ElementsAre("SHOW IN ALL SCENES", "logo", "SHOW IN CURRENT SCENE"));

    scenes->beginTransitionToScene(two->uuid());
    list->setupOverlays(true);
    const HVOutlineItemList after = list->savedItems();
    EXPECT_THAT(titles(after), ElementsAre("SHOW IN ALL SCENES", "logo", "SHOW IN CURRENT SCENE", "two's overlay"));
    // The check above does not stop the test on failure, so the size is asserted before index 1 is
    // used.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[1], before[1]) << "the pinned object itself, not a copy";
    // Hands the role back to the fixture's controller while both are alive. The local one is
    // destroyed at the end of this body, and if it still held the role the pointer would be
    // cleared.
    OverlayController::setProgramOverlayController(program.get());
}

TEST_F(OverlayControllerTest, ANewSettingsObjectOnTheWrittenFileRestoresTheOverlays) {
    startScenes(settings);
    startOverlays(settings);
    HVOverlayRef pinned = textOverlay("pinned");
    pinned->setStoredPoint({30, 45});
    HVOverlayRef shown = textOverlay("shown");
    // 0.5 has an exact binary form, so the alpha can be compared for equality after its way
    // through the file.
    shown->setBkgndColor(image::Color{0, 0, 1, 0.5});
    HVOutlineItemList list = program->savedItems();
    list.insert(list.begin() + 1, pinned);
    list.push_back(shown);
    window.setContents(list);
    program->saveOverlays();
    // Kept before the teardown as the reference for the restored objects.
    const Value pinnedRecords = settings.objectForKey("PINNED_OVERLAYS");
    const Value sceneRecords = sceneOverlays(scenes->currentScene());

    UserDefaults reopened(settings.file());
    scenes.reset();
    program.reset();
    scenesMain.overlays = nullptr;
    OverlayController::resetSceneOverlayCache();
    startScenes(reopened);
    OverlayController::Options options;
    options.defaults = &reopened;
    program = std::make_shared<OverlayController>(options);
    program->setupOverlays(false);
    const HVOutlineItemList restored = program->savedItems();
    // Asserted and not merely expected, since the lines below index up to 3.
    ASSERT_THAT(titles(restored), ElementsAre("SHOW IN ALL SCENES", "pinned", "SHOW IN CURRENT SCENE", "shown"));
    EXPECT_EQ(restored[1]->uuid(), pinned->uuid());
    EXPECT_EQ(overlay(restored[1])->storedPoint().x, 30);
    EXPECT_EQ(overlay(restored[3])->bkgndColor()->alpha, 0.5);
    // Comparing whole records catches a field lost or altered between loading and writing, not
    // just the two values checked above. The indexes differ because the list counts the headings
    // and the stores do not: items 1 and 3 are record 0 of their own store.
    EXPECT_EQ(restored[1]->dictionary(), pinnedRecords[0]);
    EXPECT_EQ(restored[3]->dictionary(), sceneRecords[0]);
}

}  // namespace
}  // namespace hv
