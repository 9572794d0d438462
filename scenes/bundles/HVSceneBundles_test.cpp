// Scene bundles: export, import, their edge cases, crafted bundles that
// must be refused, and a bundle carried between two installations (two data
// folders, each in a process of its own) whose imported overlay is composed
// by the real renderer.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <QGuiApplication>
#include <QImage>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "scenes/bundles/HVSceneBundles.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/CompositorFakeInput.h"
#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/SceneBundlesFakes.h"
#include "tests/support/ScenesFakeViewController.h"
#include "tests/support/TestEnv.h"
#include "video/compositor/HVRenderer.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The data and settings folders: the parent's for a role (two installations),
// else one temporary folder for the whole program. Fonts and images need a
// Qt GUI application on the offscreen platform.
class BundlesEnvironment : public ::testing::Environment {
public:
    // HV_BUNDLE_WORK is set just in the processes runRole starts. Those already carry their own
    // XDG folders, and a temporary home made here would override them, so both roles would lose
    // the folders the parent chose. In the main process the three variables must be set before a
    // test first asks for a data or settings path.
    void SetUp() override {
        if (!std::getenv("HV_BUNDLE_WORK")) {
            home = std::make_unique<test::TempDir>();
            setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home->path() / "config").c_str(), 1);
            setenv("XDG_STATE_HOME", (home->path() / "state").c_str(), 1);
        }
        // Set only when absent, so a platform chosen by the caller stays in force. It has to stand
        // before the application is built, because that is when Qt picks its platform plugin.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QGuiApplication keeps a reference to argc and the argv pointer for its whole life, so
        // these are static rather than locals that end with SetUp.
        static int argc = 1;
        static char name[] = "bundles_test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    // The reverse of SetUp: the application goes first, then the folder it worked with. In a role
    // process home is null and its reset does nothing.
    void TearDown() override {
        app.reset();
        home.reset();
    }
    std::unique_ptr<test::TempDir> home;
    std::unique_ptr<QGuiApplication> app;
};
// The initializer registers the environment before main runs, so the program needs no main of its
// own for it. GoogleTest takes ownership of the object and deletes it; the pointer kept here must
// not be freed.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new BundlesEnvironment);

// Asked for again at each call instead of being kept in a constant: a constant at this level would
// be computed before SetUp has set the XDG variables.
fs::path dataFolder() { return paths::applicationSupportDir("HalvoVida"); }

// A file that cannot be opened reads as an empty string. Comparing it with known bytes then fails
// as wanted, but two missing files compare equal, so at least one side should be known to exist.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 200 × 100: the upper half `top`, the lower half `bottom`.
void writePNG(const fs::path& file, Qt::GlobalColor top = Qt::red, Qt::GlobalColor bottom = Qt::green) {
    // QImage counts rows from the top, so rows 0 to 49 get the first colour and rows 50 to 99 the
    // second. The two halves differ on purpose: composeImportedOverlay can tell an upright picture
    // from one turned upside down.
    QImage picture(200, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) picture.setPixelColor(x, y, y < 50 ? top : bottom);
    // A failed ASSERT leaves just this helper. The test is marked as failed, but its body goes on
    // after the call.
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG"));
}

// Needs ffmpeg on the PATH. One second at five pictures a second gives an animation of several
// frames rather than a still, and what ffmpeg wrote to standard error is shown if it fails.
void writeGIF(const fs::path& file) {
    const ProcessResult made = runProcess(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "1", file.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
}

// The file name of `cache` is what ties the record to an entry in ASSETS; its folder plays no part
// in that. `origPath` may be empty, which gives a record without a usable origin. Point is text in
// the form "{x, y}", not a pair of numbers.
Value imageRecord(const std::string& uuid, const fs::path& cache, const std::string& origPath, bool gif = false) {
    return {{"UUID", uuid},
            {"title", cache.filename().string()},
            {"CachePath", cache.string()},
            {"OrigPath", origPath},
            {"Point", "{100, 50}"},
            {"Scale", 1},
            {"Visible", true},
            {"Alpha", 1},
            {"IsGIF", gif},
            {"Children", Value::array()}};
}

// Every file of the data folder with its contents, and the settings.
std::map<std::string, std::string> snapshot(const UserDefaults& defaults) {
    // Keyed by path, so two snapshots compare equal whatever order the folder is walked in. With
    // the error code a missing data folder yields no entries instead of throwing. The settings are
    // read from their file, not from memory, so a test that compares whole snapshots calls
    // synchronize before taking each one.
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dataFolder(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) files[it->path().string()] = contents(it->path());
    }
    files["<settings>"] = contents(defaults.file());
    return files;
}

// One installation of the studio: the scene model with its window, the bundles.
struct Studio {
    // The order of these members matters. The settings file lies in `dir`, and the scene model and
    // the bundles hold plain pointers to members above them. Members are destroyed from last to
    // first, so the bundles go first, then the scene model, while what they point to still exists.
    // Each Studio has its own settings and window, but all of one process share the data folder
    // with its overlay cache and import folder.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::ScenesFakeViewController scenesMain;
    test::SceneBundlesFakeViewController main;
    test::ScenesFakeBundleWindow window;
    test::BundleOverlayList overlays;
    std::unique_ptr<HVSceneController> scenes;
    std::unique_ptr<HVSceneBundles> bundles;

    explicit Studio(KeyedArchiveLimits limits = {}) {
        HVSceneController::Options options;
        options.defaults = &defaults;
        options.outputAspect = [] { return 16.0f / 9.0f; };
        options.hasInputs = [] { return false; };
        scenes = std::make_unique<HVSceneController>(options);
        // The window gets its controller and object name before its outline is filled, and only
        // then is it handed to the scene model.
        window.setObjectController(scenes.get());
        window.setObjectName("Scene");
        window.populateOutline();
        scenes->setWindowController(&window);
        HVSceneBundles::Options bundleOptions;
        bundleOptions.scenes = scenes.get();
        bundleOptions.window = &window;
        bundleOptions.viewController = &main;
        bundleOptions.limits = limits;
        // Short enough to pass within the 0.6 seconds of importAndSettle. Raised above that, the
        // tests that expect no pick would pass without having waited for one.
        bundleOptions.pickDelaySeconds = 0.2;
        bundles = std::make_unique<HVSceneBundles>(bundleOptions);
        defaults.synchronize();
    }

    // A scene with overlays and a thumbnail of `colour`, at the top level or in `group`.
    HVSceneRef addScene(const std::string& title, const Value& overlayRecords, const HVSceneRef& group = nullptr,
                        Qt::GlobalColor colour = Qt::blue) {
        // Builds the scene the way later steps need it: its overlays are stored under its own
        // uuid, and a thumbnail file exists, so an export has both settings and a picture to
        // collect. The scene is then put straight into the group's or the window's list, without
        // going through the window's own adding.
        HVSceneRef scene = HVScene::newSceneNamed(title, *scenes);
        scenes->setObject(overlayRecords, "OVERLAYS", scene);
        QImage thumb(32, 18, QImage::Format_ARGB32);
        thumb.fill(colour);
        scene->savePreviewImage(thumb);
        if (group) {
            group->childrenArray()->append(scene);
        } else {
            window.content.push_back(scene);
        }
        return scene;
    }
    HVSceneRef addGroup(const std::string& title) {
        HVSceneRef group = HVScene::folderNamed(title);
        window.content.push_back(group);
        return group;
    }
    // Gives a file name, so all items go into one bundle. The check on the answer does not stop
    // the test: the path is returned even if nothing was written, and the caller's reading of it
    // then fails too.
    fs::path exportAll(const std::string& name) {
        const auto written = bundles->exportScenes(window.content, dir.path(), name);
        EXPECT_EQ(written, std::vector<std::string>{name});
        return dir / name;
    }
    // Imports and waits for the pick that follows (or for its moment to pass).
    void importAndSettle(const fs::path& file) {
        // The pick is queued with a delay and runs while the main queue is being served, so
        // without the second line no test would see it. A test that has to look at the moment
        // before the pick calls importFile itself.
        bundles->importFile(file);
        DispatchQueue::runMainQueueFor(0.6);
    }
};

// Reads the stored settings under the same key that the bundle's SETTINGS uses, so the two can be
// compared whole. After an import the key holds the scene's new uuid, not the one in the bundle.
Value settingsOf(Studio& studio, const HVOutlineItemRef& scene) {
    return studio.defaults.objectForKey("SCENE_" + scene->uuid());
}

// ---- export -------------------------------------------------------------------------

TEST(SceneBundles, ExportWritesTheThreeKeysAndAGroupOnce) {
    Studio studio;
    // cachePath decides the real file name. The checks below therefore take it from the returned
    // path instead of assuming "logo.png".
    const fs::path logo = HVOverlay::cachePath("logo.png");
    writePNG(logo);
    HVSceneRef group = studio.addGroup("Set");
    HVSceneRef inner = studio.addScene("Inner", Value::array({imageRecord("O-1", logo, "")}), group);
    HVSceneRef outer = studio.addScene("Outer", Value::array());
    // The group and one of its members, selected together: the group travels once, with its member.
    const auto written = studio.bundles->exportScenes({group, inner, outer}, studio.dir.path(), "x.halvolive");
    ASSERT_EQ(written, std::vector<std::string>{"x.halvolive"});
    const auto bundle = KeyedUnarchiver::unarchiveObjectWithFile(studio.dir / "x.halvolive");
    ASSERT_TRUE(bundle);
    // Three items went in and two records come out: `inner` already lies below the group and is
    // dropped, which leaves "Set" at 0 and "Outer" at 1. The ASSERT stops the test before a
    // shorter list is indexed.
    ASSERT_EQ((*bundle)["SCENES"].size(), 2u);
    EXPECT_EQ((*bundle)["SCENES"][0]["title"], "Set");
    EXPECT_EQ((*bundle)["SCENES"][0]["Children"][0]["UUID"], inner->uuid());
    EXPECT_EQ((*bundle)["SCENES"][1]["UUID"], outer->uuid());
    EXPECT_EQ((*bundle)["SETTINGS"]["SCENE_" + inner->uuid()], settingsOf(studio, inner));
    EXPECT_TRUE((*bundle)["SETTINGS"].contains("SCENE_" + outer->uuid()));
    const Value& assets = (*bundle)["ASSETS"];
    ASSERT_TRUE(assets.contains(logo.filename().string()));
    EXPECT_EQ(std::string(assets[logo.filename().string()].get_binary().begin(),
                          assets[logo.filename().string()].get_binary().end()),
              contents(logo));
    // The thumbnail's entry is the scene's uuid plus this extension, spelled exactly so. `inner`
    // was collected through its group, `outer` as an item of its own.
    EXPECT_TRUE(assets.contains(inner->uuid() + ".schenethumb"));
    EXPECT_TRUE(assets.contains(outer->uuid() + ".schenethumb"));
}

TEST(SceneBundles, ExportFileNamesAndReplacement) {
    Studio studio;
    // The colon is removed and the slash becomes an underscore, so both titles turn into "Intro
    // Part_1". The first bundle takes that name, and the second, finding it taken, gets "-1" in
    // front of the extension.
    studio.addScene("Intro: Part/1", Value::array());
    studio.addScene("Intro: Part/1", Value::array());
    // Dragged out: one bundle per item, named by its title, made unique.
    EXPECT_EQ(studio.bundles->exportScenes(studio.window.content, studio.dir.path(), std::nullopt),
              (std::vector<std::string>{"Intro Part_1.halvolive", "Intro Part_1-1.halvolive"}));
    // Through the panel: an existing file is replaced.
    std::ofstream(studio.dir / "one.halvolive") << "old";
    EXPECT_EQ(studio.bundles->exportScenes(studio.window.content, studio.dir.path(), "one.halvolive"),
              std::vector<std::string>{"one.halvolive"});
    EXPECT_EQ((*KeyedUnarchiver::unarchiveObjectWithFile(studio.dir / "one.halvolive"))["SCENES"].size(), 2u);
    // A target that cannot be written: nothing written, no name answered.
    EXPECT_TRUE(studio.bundles->exportScenes(studio.window.content, "/proc/self", "status").empty());
}

TEST(SceneBundles, ExportNeverLosesWhatIsAtThePath) {
    Studio studio;
    studio.addScene("One", Value::array());
    // A folder at the path is refused, with everything in it.
    fs::create_directories(studio.dir / "kept.halvolive");
    // The file inside lets the test tell a refusal from a folder that was emptied or replaced on
    // the way.
    std::ofstream(studio.dir / "kept.halvolive" / "inside.txt") << "mine";
    EXPECT_TRUE(studio.bundles->exportScenes(studio.window.content, studio.dir.path(), "kept.halvolive").empty());
    EXPECT_EQ(contents(studio.dir / "kept.halvolive" / "inside.txt"), "mine");
    // A write that fails half-way (the file size limit) leaves the old file whole.
    std::ofstream(studio.dir / "old.halvolive") << "old";
    // By default, writing past the file size limit ends the process with SIGXFSZ. With the signal
    // ignored the write fails with an error instead, and that is the case the export has to
    // handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without special rights. Sixteen bytes are fewer than any keyed archive takes, so the
    // write is sure to fail part of the way through.
    const rlimit small{16, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    const auto written = studio.bundles->exportScenes(studio.window.content, studio.dir.path(), "old.halvolive");
    // The limit holds for the whole process, including test output that goes to a file, so it is
    // lifted before anything is checked. It is lifted before the signal handler returns, too: in
    // the other order a write between the two lines could end the process.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(contents(studio.dir / "old.halvolive"), "old");
    // Looks for names with a leading dot, so it depends on how the export names its temporary
    // file. If that naming changes, this check has to change with it.
    for (const auto& entry : fs::directory_iterator(studio.dir.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file was left: " << entry.path();
}

TEST(SceneBundles, UniqueNames) {
    test::TempDir dir;
    // Empty files are enough, since only their existence counts. With the plain name and "-1" both
    // taken, the first case below has to go on to "-2".
    std::ofstream(dir / "My Clip.mov") << "";
    std::ofstream(dir / "My Clip-1.mov") << "";
    struct Case {
        std::string name;
        bool inFolder;
        std::string expected;
    };
    // Traced: "My: Clip.mov" loses its colon and finds two names taken. "a/b:c.png" becomes
    // "a_bc.png" with no folder to compare against. "...name..png" splits into "...name." and
    // ".png", and the dots around the name go. "Scenes" is free in the folder, so it gets no
    // number, and it has no extension to keep.
    for (const Case& c : {Case{"My: Clip.mov", true, "My Clip-2.mov"}, Case{"a/b:c.png", false, "a_bc.png"},
                          Case{"...name..png", false, "name.png"}, Case{"Scenes", true, "Scenes"}}) {
        EXPECT_EQ(HVSceneBundles::createUniqueNameForFile(
                      c.name, c.inFolder ? std::optional<fs::path>(dir.path()) : std::nullopt),
                  c.expected)
            << c.name;
    }
}

TEST(SceneBundles, TheCurrentSceneIsExportedWithAFreshThumbnailRenderedOutsideTheSceneLock) {
    Studio studio;
    HVSceneRef scene = studio.addScene("Live", Value::array(), nullptr, Qt::blue);
    // Being the current scene is what makes the export ask for a new thumbnail; other scenes
    // travel with the file they already have.
    studio.scenes->setCurrentSceneWithID(scene->uuid());
    bool renderBlocked = false;
    // Runs in place of the real render, in the middle of the export. It has another thread read a
    // setting of the current scene, which takes the scene lock, and then saves a yellow picture
    // over the blue one from addScene. The picture has to be saved before the hook returns,
    // because the export reads the thumbnail file after that.
    studio.main.onThumbnail = [&](const HVOutlineItemRef& item) {
        // The render this waits for needs the scene lock on another thread.
        std::atomic<bool> done{false};
        std::thread render([&] {
            studio.scenes->settingForCurrentScene("source");
            done = true;
        });
        for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(1ms);
        renderBlocked = !done;
        render.join();
        QImage fresh(32, 18, QImage::Format_ARGB32);
        fresh.fill(Qt::yellow);
        std::static_pointer_cast<HVScene>(item)->savePreviewImage(fresh);
    };
    const Value assets = studio.bundles->allAssetsForScene(scene);
    EXPECT_EQ(studio.main.thumbnails, 1);
    EXPECT_FALSE(renderBlocked);
    const auto& png = assets[scene->uuid() + ".schenethumb"].get_binary();
    // The entry's bytes are decoded as PNG by name, since its extension says nothing about the
    // format. Blue at the probed pixel would mean that the file was read before the render.
    const QImage thumb = QImage::fromData(png.data(), int(png.size()), "PNG");
    EXPECT_EQ(thumb.pixelColor(5, 5), QColor(Qt::yellow));  // the one rendered at export time
}

// ---- import -------------------------------------------------------------------------

TEST(SceneBundles, ABundleWithoutScenesWritesItsAssetsAndPicksNothing) {
    Studio studio;
    const fs::path file = studio.dir / "assets.halvolive";
    // SETTINGS is left out altogether. A bundle without it, and with an empty list of scenes, is
    // still valid, and its assets are written to the import folder all the same.
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(
        {{"SCENES", Value::array()}, {"ASSETS", {{"only.png", Value::binary({1, 2, 3})}}}}, file));
    studio.importAndSettle(file);
    EXPECT_EQ(contents(HVOverlay::importDirectoryPath() / "only.png"), std::string("\x01\x02\x03"));
    EXPECT_TRUE(studio.window.content.empty());
    EXPECT_TRUE(studio.main.picked.empty());
    EXPECT_TRUE(studio.main.errors.empty());
}

TEST(SceneBundles, GroupsAtTheTopLevelAreAddedWithTheirScenesAndNothingIsPicked) {
    Studio studio;
    // Covers the gaps a bundle may have. A2 has no entry in SETTINGS, the third member has no
    // title, and "Group B" has no Children, which must give an empty group and not a refusal.
    const Value bundle = {{"SCENES", Value::array({{{"title", "Group A"},
                                                    {"Group", true},
                                                    {"Children", Value::array({{{"title", "A1"}, {"UUID", "OLD-A1"}},
                                                                               {{"title", "A2"}, {"UUID", "OLD-A2"}},
                                                                               {{"UUID", "NO-TITLE"}}})}},
                                                   {{"title", "Group B"}, {"Group", true}}})},
                          {"SETTINGS", {{"SCENE_OLD-A1", {{"source", 2}, {"LOOP_VIDEO", true}}}}}};
    const fs::path file = studio.dir / "groups.halvolive";
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(bundle, file));
    studio.importAndSettle(file);
    ASSERT_EQ(studio.window.content.size(), 2u);
    EXPECT_EQ(studio.window.content[0]->title(), "Group A");
    EXPECT_EQ(studio.window.content[1]->title(), "Group B");
    const HVOutlineItemList members = studio.window.content[0]->children();
    ASSERT_EQ(members.size(), 2u);  // the record without a title is skipped
    EXPECT_EQ(members[0]->title(), "A1");
    // An imported scene gets a new uuid, so its settings move from "SCENE_OLD-A1" to a key of
    // their own. They hold no overlay records, so nothing in them is rewritten and the next check
    // can compare them whole.
    EXPECT_NE(members[0]->uuid(), "OLD-A1");
    EXPECT_EQ(settingsOf(studio, members[0]), bundle["SETTINGS"]["SCENE_OLD-A1"]);
    EXPECT_EQ(settingsOf(studio, members[1])["source"], -1);  // not in SETTINGS: the new-scene defaults
    EXPECT_TRUE(studio.window.content[1]->children().empty());
    // A1 and A2 are added, but inside a group. _importScenes answers only with the first scene of
    // its own level, and the top level here holds nothing but groups.
    EXPECT_TRUE(studio.main.picked.empty());
    EXPECT_EQ(studio.window.undo.undoActionName(), "Add New Group");
}

TEST(SceneBundles, TheFirstSceneOfTheTopLevelIsPickedAndImportedScenesAreUnlocked) {
    Studio studio;
    const fs::path file = studio.dir / "two.halvolive";
    // The first record is locked and names a sound so that the last two checks can show that
    // neither is carried over to the imported scene.
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(
        {{"SCENES", Value::array({{{"title", "One"}, {"UUID", "S1"}, {"Locked", true}, {"SceneSound", "X"}},
                                  {{"title", "Two"}, {"UUID", "S2"}}})}},
        file));
    studio.bundles->importFile(file);
    EXPECT_TRUE(studio.main.picked.empty());  // not at once …
    // Ends as soon as the pick has arrived, with five seconds as the upper bound, so a slow
    // machine does not fail the test. Exactly one pick is expected, although the top level holds
    // two scenes.
    DispatchQueue::runMainQueueFor(5, [&] { return !studio.main.picked.empty(); });
    ASSERT_EQ(studio.main.picked.size(), 1u);  // … a moment later
    EXPECT_EQ(studio.main.picked[0]->title(), "One");
    EXPECT_FALSE(studio.main.picked[0]->locked());
    EXPECT_FALSE(std::static_pointer_cast<HVScene>(studio.main.picked[0])->sceneSound());
}

TEST(SceneBundles, AnExtensionlessCacheFileTravelsUnderTheOriginsExtension) {
    Studio studio;
    const fs::path movie = studio.dir / "clip.mov";
    std::ofstream(movie, std::ios::binary) << "movie bytes";
    const fs::path cache = HVOverlay::cacheDirectoryPath() / "MOVIE-CACHE";  // names only the thumbnail
    HVSceneRef scene = studio.addScene("Movie", Value::array({{{"UUID", "M-1"},
                                                               {"CachePath", cache.string()},
                                                               {"OrigPath", movie.string()},
                                                               {"IsMovie", true},
                                                               {"Children", Value::array()}}}));
    // No file exists at the cache path, so the contents come from the origin, clip.mov. The
    // entry's name is the last part of the cache path, "MOVIE-CACHE", with the origin's ".mov"
    // added because it has no extension of its own.
    const Value assets = studio.bundles->allAssetsForScene(scene);
    ASSERT_TRUE(assets.contains("MOVIE-CACHE.mov"));
    EXPECT_EQ(assets["MOVIE-CACHE.mov"].get_binary().size(), std::string("movie bytes").size());

    const fs::path file = studio.exportAll("movie.halvolive");
    // A second Studio in the same process has its own settings and window but shares the data
    // folder, and clip.mov is still in place. The checks on the paths are therefore what show that
    // the import uses its own copy: both must name a new file in the cache folder, not the
    // exporter's movie.
    Studio other;
    other.importAndSettle(file);
    ASSERT_EQ(other.window.content.size(), 1u);
    const Value record = settingsOf(other, other.window.content[0])["OVERLAYS"][0];
    const fs::path copy = record["CachePath"].get<std::string>();
    EXPECT_EQ(copy.parent_path(), HVOverlay::cacheDirectoryPath());
    EXPECT_EQ(copy.extension(), ".mov");
    EXPECT_EQ(contents(copy), "movie bytes");
    EXPECT_EQ(record["OrigPath"], record["CachePath"]);
}

TEST(SceneBundles, ARecordNamingAFileOutsideTheBundleImportsWithoutIt) {
    Studio studio;
    const fs::path secret = studio.dir / "secret.png";
    writePNG(secret, Qt::white, Qt::white);
    // A bundle whose record names a file of this computer, and an asset of
    // another name. Neither the file nor a stale import of that name is taken.
    const fs::path stale = HVOverlay::importDirectoryPath() / "stale.png";
    fs::create_directories(stale.parent_path());
    writePNG(stale, Qt::white, Qt::white);
    // Three records, three cases. A names a file that exists here but is not in the bundle. B
    // matches, by name, only a file left in the import folder earlier. C names folders that belong
    // elsewhere, but its last part, "ok.png", is in ASSETS, and that is enough to find its
    // contents.
    const Value bundle = {
        {"SCENES", Value::array({{{"title", "Sneaky"}, {"UUID", "S"}}})},
        {"SETTINGS",
         {{"SCENE_S",
           {{"OVERLAYS", Value::array({imageRecord("A", secret, secret.string()),
                                       imageRecord("B", "/elsewhere/stale.png", "/elsewhere/stale.png"),
                                       imageRecord("C", "/exporter/Overlays/ok.png", "/Users/x/ok.png")})}}}}},
        {"ASSETS", {{"ok.png", Value::binary({9, 9, 9})}}}};
    const fs::path file = studio.dir / "sneaky.halvolive";
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(bundle, file));
    const auto before = snapshot(studio.defaults);
    studio.importAndSettle(file);
    ASSERT_EQ(studio.window.content.size(), 1u);
    const Value records = settingsOf(studio, studio.window.content[0])["OVERLAYS"];
    // Records without a file in the bundle are kept, in their places, and lose only their paths.
    // That is why C is still found at index 2.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_FALSE(records[0].contains("CachePath"));
    EXPECT_FALSE(records[0].contains("OrigPath"));
    EXPECT_FALSE(records[1].contains("CachePath"));
    const fs::path ok = records[2]["CachePath"].get<std::string>();
    EXPECT_EQ(contents(ok), std::string("\x09\x09\x09"));
    EXPECT_EQ(records[2]["OrigPath"], records[2]["CachePath"]);
    // No file of the data folder holds the secret picture but the stale import itself.
    int copies = 0;
    // stale.png was written with the same size and colours as secret.png, so its bytes match and
    // account for the one expected hit. secret.png itself lies in the Studio's own folder, which
    // the snapshot does not cover. A copy taken from either would raise the count to two.
    for (const auto& [path, bytes] : snapshot(studio.defaults)) copies += bytes == contents(secret);
    EXPECT_EQ(copies, 1);
    // Shows that the import did write files, so the count above was not taken from an import that
    // did nothing.
    EXPECT_NE(before.size(), snapshot(studio.defaults).size());
}

struct CraftedBundle {
    // Only a label for failure messages. It points at string literals, so it stays valid after
    // craftedBundles has returned.
    const char* name;
    std::vector<std::uint8_t> bytes;
};

std::vector<CraftedBundle> craftedBundles() {
    std::vector<CraftedBundle> out;
    const auto archive = [](const Value& v) { return *KeyedArchiver::archivedDataWithRootObject(v); };
    const Value scenes = Value::array({{{"title", "Evil"}, {"UUID", "E"}}});
    for (const char* name : {"../x", "/x", "a/b", "..", "", "."}) {
        // Each of these names breaks the rule for one plain file name. The valid "fine.png" beside
        // it shows that the whole bundle is refused, not just the entry with the bad name.
        out.push_back(
            {name, archive({{"SCENES", scenes},
                            {"ASSETS", {{"fine.png", Value::binary({1})}, {name, Value::binary({6, 6, 6})}}}})});
    }
    out.push_back({"asset that is no data", archive({{"SCENES", scenes}, {"ASSETS", {{"x.png", "text"}}}})});
    out.push_back({"root that is no dictionary", archive(Value::array({1, 2}))});
    out.push_back({"scenes that are no list", archive({{"SCENES", "Evil"}})});
    const auto good =
        archive({{"SCENES", scenes}, {"ASSETS", {{"fine.png", Value::binary(std::vector<std::uint8_t>(64, 1))}}}});
    // A binary property list ends with a trailer that says where its tables lie. Half the file has
    // lost it, although the beginning still looks right.
    out.push_back({"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + long(good.size() / 2))});
    out.push_back(
        {"oversized entry",  // larger than the test's limit of 4 KiB
         archive({{"SCENES", scenes}, {"ASSETS", {{"big.png", Value::binary(std::vector<std::uint8_t>(8192))}}}})});
    {  // an array that holds itself
        plist::BinaryPlistWriter w;
        // A UID is an index into $objects. The list built below puts "$null" at 0, the array at 1
        // and its class at 2, so the array's only member, UID 1, is the array itself. A reader
        // that follows it without keeping track would not come to an end. Changing the order of
        // that list means changing the UIDs too.
        const plist::Ref cls = w.addDict({{w.addString("$classname"), w.addString("NSArray")}});
        const plist::Ref self =
            w.addDict({{w.addString("NS.objects"), w.addArray({w.addUID(1)})}, {w.addString("$class"), w.addUID(2)}});
        const plist::Ref objects = w.addArray({w.addString("$null"), self, cls});
        out.push_back({"reference cycle",
                       w.finish(w.addDict({{w.addString("$archiver"), w.addString("NSKeyedArchiver")},
                                           {w.addString("$version"), w.addInteger(100000)},
                                           {w.addString("$top"), w.addDict({{w.addString("root"), w.addUID(1)}})},
                                           {w.addString("$objects"), objects}}))});
    }
    {  // 40 levels, each holding the level below twice
        plist::BinaryPlistWriter w;
        std::vector<plist::Ref> objects = {w.addString("$null"),
                                           w.addDict({{w.addString("$classname"), w.addString("NSArray")}})};
        objects.push_back(
            w.addDict({{w.addString("NS.objects"), w.addArray({})}, {w.addString("$class"), w.addUID(1)}}));
        // Index 0 is "$null", 1 the class, 2 an empty array, and the levels fill 3 to 42, so the
        // root below is UID 42. Each level doubles the one under it: 43 stored objects unfold to
        // 2^40 empty arrays, about a trillion. The nesting is only 41 deep, within the test's
        // limit of 64, so something other than the depth limit has to refuse this bundle.
        for (std::uint64_t level = 3; level < 43; ++level) {
            objects.push_back(
                w.addDict({{w.addString("NS.objects"), w.addArray({w.addUID(level - 1), w.addUID(level - 1)})},
                           {w.addString("$class"), w.addUID(1)}}));
        }
        const plist::Ref list = w.addArray(objects);
        out.push_back(
            {"object bomb", w.finish(w.addDict({{w.addString("$archiver"), w.addString("NSKeyedArchiver")},
                                                {w.addString("$version"), w.addInteger(100000)},
                                                {w.addString("$top"), w.addDict({{w.addString("root"), w.addUID(42)}})},
                                                {w.addString("$objects"), list}}))});
    }
    out.push_back({"random bytes", {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xde, 0xad, 0xbe, 0xef}});
    return out;
}

TEST(SceneBundles, CraftedBundlesAreRefusedBeforeAnythingIsWritten) {
    KeyedArchiveLimits limits;
    // Lowered so that an entry of 8192 bytes is already too large and the test needs no huge file.
    // The other small entries stay far below it.
    limits.maxEntryBytes = 4096;
    limits.maxDepth = 64;
    Studio studio(limits);
    studio.addScene("Mine", Value::array());
    // Stores the user's own scene first, so the snapshots have something to lose and the window
    // must still hold exactly one scene after each refusal.
    studio.scenes->saveScenes();
    for (const CraftedBundle& c : craftedBundles()) {
        const fs::path file = studio.dir / "evil.halvolive";
        // Each case overwrites the same file, which keeps the expected message the same for all of
        // them. The file lies in the Studio's folder, outside what the snapshot covers, so writing
        // it does not count as a change.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        // Brings the settings file up to date before the snapshot, and again before the second
        // one. Otherwise a write left over from before would look like the import's doing, or a
        // change still held in memory would be missed.
        studio.defaults.synchronize();
        const auto before = snapshot(studio.defaults);
        studio.main.errors.clear();
        studio.bundles->importFile(file);
        ASSERT_EQ(studio.main.errors.size(), 1u) << c.name;
        EXPECT_EQ(studio.main.errors[0],
                  "Scenes Not Imported / The file \"evil.halvolive\" is not a scene bundle this studio can read.")
            << c.name;
        studio.defaults.synchronize();
        EXPECT_EQ(snapshot(studio.defaults), before) << c.name;
        EXPECT_EQ(studio.window.content.size(), 1u) << c.name;
        // The places where "../x" could end up, seen from the import folder and from the two
        // folders above it. "/x" is checked apart, because joining a folder with an absolute path
        // gives the absolute path alone.
        for (const char* outside : {"x", "../x", "../../x"}) {
            EXPECT_FALSE(fs::exists(HVOverlay::importDirectoryPath() / outside)) << c.name;
        }
        EXPECT_FALSE(fs::exists("/x"));
    }
    // Longer than the pick delay of 0.2 seconds, so a pick queued by any of the refused bundles
    // would have shown up by now. One wait at the end covers all cases.
    DispatchQueue::runMainQueueFor(0.5);
    EXPECT_TRUE(studio.main.picked.empty());
}

TEST(SceneBundles, AnImportedAssetReplacesWhatStoodThereWithoutFollowingIt) {
    Studio studio;
    const fs::path outside = studio.dir / "outside.txt";
    std::ofstream(outside) << "keep me";
    fs::create_directories(HVOverlay::importDirectoryPath());
    const fs::path link = HVOverlay::importDirectoryPath() / "linked.png";
    // A symbolic link cannot be created over an existing name, so whatever stood there goes first.
    // The removal takes the link itself, not the file it leads to, and a missing one is no error.
    fs::remove(link);
    fs::create_symlink(outside, link);
    const fs::path file = studio.dir / "link.halvolive";
    // Has ASSETS alone: a missing SCENES key is accepted, while one that is not a list is refused.
    ASSERT_TRUE(KeyedArchiver::archiveRootObject({{"ASSETS", {{"linked.png", Value::binary({7})}}}}, file));
    studio.importAndSettle(file);
    // Writing through the link would have changed this file and left the link in place. The three
    // checks together show that the folder's entry was replaced by a regular file holding the new
    // contents.
    EXPECT_EQ(contents(outside), "keep me");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(contents(link), std::string("\x07"));
}

// ---- two installations --------------------------------------------------------------

// Runs one role of the two-installation test in a process of its own, with its
// own data and settings folders under `work`.
ProcessResult runRole(const fs::path& work, const std::string& role, const std::string& installation) {
    std::error_code ec;
    // The role runs in this same test program, found through the link Linux keeps for the running
    // process.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ProcessOptions options;
    options.timeoutSeconds = 300;
    // HV_BUNDLE_WORK has two effects in the child: SetUp leaves the folders alone, and the role
    // test runs instead of skipping itself. The other three give each installation folders of its
    // own below `work`.
    options.extraEnvironment = {"HV_BUNDLE_WORK=" + work.string(),
                                "XDG_DATA_HOME=" + (work / installation / "data").string(),
                                "XDG_CONFIG_HOME=" + (work / installation / "config").string(),
                                "XDG_STATE_HOME=" + (work / installation / "state").string()};
    // The roles are disabled so that a normal run passes over them, hence the extra flag. The
    // filter picks exactly one test; without it the child would run the parent test too and start
    // further processes.
    return runProcess(
        {self.string(), "--gtest_also_run_disabled_tests", "--gtest_filter=SceneBundleInstallations.DISABLED_" + role},
        options);
}

TEST(SceneBundleInstallations, ExportInOneImportInAnother) {
    test::TempDir work;
    const ProcessResult exported = runRole(work.path(), "Export", "A");
    ASSERT_EQ(exported.exitStatus, 0) << exported.standardOutput << exported.standardError;
    // The exit status is not enough: GoogleTest also ends with 0 when the filter matches nothing
    // or the test skips itself. Only this line of output shows that the role really ran and
    // passed.
    ASSERT_NE(exported.standardOutput.find("[  PASSED  ] 1 test."), std::string::npos) << exported.standardOutput;
    ASSERT_TRUE(fs::exists(work / "Show.halvolive"));
    test::keepArtifact(work / "Show.halvolive");

    // An independent reader sees the keyed archive and its three keys.
    const std::string interpreter = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Follows the archive by hand: UIDs are indexes into $objects, so the root and each key are
    // looked up there through `.data`. The keys are sorted because a dictionary promises no order,
    // which gives the fixed ASSETS, SCENES, SETTINGS compared below.
    const ProcessResult python =
        runProcess({interpreter, "-c",
                    "import plistlib, sys\n"
                    "top = plistlib.load(open(sys.argv[1], 'rb'))\n"
                    "objs = top['$objects']\n"
                    "root = objs[top['$top']['root'].data]\n"
                    "keys = sorted(objs[k.data] for k in root['NS.keys'])\n"
                    "print(top['$archiver'], top['$version'], objs[root['$class'].data]['$classname'], *keys)\n",
                    (work / "Show.halvolive").string()});
    ASSERT_EQ(python.exitStatus, 0) << python.standardError;
    EXPECT_EQ(python.standardOutput, "NSKeyedArchiver 100000 NSDictionary ASSETS SCENES SETTINGS\n");

    // The folders of installation A are still on disk at this point. The import role needs them to
    // compare files with the originals, and a record that still pointed at the exporter would find
    // its file there, so the role checks the paths as well as the contents.
    const ProcessResult imported = runRole(work.path(), "Import", "B");
    EXPECT_EQ(imported.exitStatus, 0) << imported.standardOutput << imported.standardError;
    EXPECT_NE(imported.standardOutput.find("[  PASSED  ] 1 test."), std::string::npos) << imported.standardOutput;
}

// Call only after a role has checked that the variable is set: a path cannot be made from a null
// pointer.
fs::path work() { return std::getenv("HV_BUNDLE_WORK"); }

TEST(SceneBundleInstallations, DISABLED_Export) {
    if (!std::getenv("HV_BUNDLE_WORK")) GTEST_SKIP() << "a role of ExportInOneImportInAnother";
    Studio studio;
    const fs::path logo = HVOverlay::cachePath("logo.png");
    writePNG(logo);
    const fs::path anim = HVOverlay::cachePath("anim.gif");
    writeGIF(anim);
    const fs::path badge = HVOverlay::cachePath("badge.png");
    writePNG(badge, Qt::blue, Qt::yellow);
    HVSceneRef group = studio.addGroup("Set");
    // The three pictures differ in their origin: a path that belongs elsewhere, the cache file
    // itself, and none at all for the badge. The badge also sits inside an overlay group, so the
    // export has to go down into Children to find it.
    HVSceneRef intro = studio.addScene("Intro",
                                       Value::array({imageRecord("O-LOGO", logo, "/Users/someone/logo.png"),
                                                     imageRecord("O-ANIM", anim, anim.string(), true)}),
                                       group, Qt::cyan);
    HVSceneRef outro =
        studio.addScene("Outro",
                        Value::array({{{"UUID", "O-GROUP"},
                                       {"title", "g"},
                                       {"Group", true},
                                       {"Visible", true},
                                       {"Children", Value::array({imageRecord("O-BADGE", badge, "")})}}}),
                        nullptr, Qt::magenta);
    // A setting that has nothing to do with overlays, to show that the rest of a scene's settings
    // travels too.
    studio.scenes->setObject(true, "LOOP_VIDEO", outro);
    studio.exportAll("Show.halvolive");
    // The bundle is written to the Studio's own temporary folder, so it is copied to the shared
    // one, where the parent and the other role look for it.
    fs::copy_file(studio.dir / "Show.halvolive", work() / "Show.halvolive");
    // What the importer compares with.
    const Value summary = {
        {"data", dataFolder().string()},
        {"scenes",
         {{"Intro", {{"uuid", intro->uuid()}, {"settings", settingsOf(studio, intro)}, {"thumb", intro->cachePath()}}},
          {"Outro",
           {{"uuid", outro->uuid()}, {"settings", settingsOf(studio, outro)}, {"thumb", outro->cachePath()}}}}},
        {"files", {{"O-LOGO", logo.string()}, {"O-ANIM", anim.string()}, {"O-BADGE", badge.string()}}}};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // It holds the paths of the exporter's files, not their contents; the import role reads those
    // files itself.
    std::ofstream(work() / "export.json") << summary.dump();
}

// The overlay records of the settings, by their place: groups entered.
void overlayRecords(const Value& records, std::vector<Value>& out) {
    // Goes depth first, so the result keeps the order of the records. A group is known by having
    // the "Group" key, whatever its value, and one without Children adds nothing.
    for (const Value& record : records) {
        if (record.contains("Group")) {
            overlayRecords(record.value("Children", Value::array()), out);
        } else {
            out.push_back(record);
        }
    }
}

// The settings without what an import changes: overlay uuids and file paths.
Value withoutIdentities(Value settings) {
    // Works on a copy, since the settings are passed by value. The lambda is held in a
    // std::function so that it can call itself for Children. Group records have no file paths, so
    // erasing a key that is absent has to be harmless. Whatever is left, such as titles, points
    // and scales, must match exactly.
    const std::function<void(Value&)> strip = [&](Value& records) {
        for (Value& record : records) {
            record.erase("UUID");
            record.erase("CachePath");
            record.erase("OrigPath");
            if (record.contains("Children")) strip(record["Children"]);
        }
    };
    if (settings.contains("OVERLAYS")) strip(settings["OVERLAYS"]);
    return settings;
}

// The picture of the imported overlay, composed by the renderer where its record puts it.
void composeImportedOverlay(const Value& record) {
    std::string error;
    std::unique_ptr<image::RenderContext> context = image::RenderContext::create(&error);
    ASSERT_NE(context, nullptr) << error;
    constexpr int kW = 1920, kH = 1080;
    test::OverlaysFakeViewController main{{double(kW), double(kH)}, 1.5f};
    test::CompositorFakeViewController compositorMain{{double(kW), double(kH)}};
    auto program = std::make_shared<OverlayController>();
    HVOverlayRef overlay = HVOverlay::initWithDictionary(record);
    ASSERT_NE(overlay, nullptr);
    const image::Point at = overlay->point();
    const QImage picture = overlay->image();
    // Shows that the picture was loaded from the imported copy; without it the probes further down
    // would fail with less to go by.
    ASSERT_EQ(picture.size(), QSize(200, 100));
    auto layer = std::make_shared<OverlayLayer>();
    layer->setOverlay(overlay);
    layer->setContents(picture);
    // The probes below need this to come to 150, 75 for the corner and 300 × 150 for the size: the
    // record's 100 and 50, and the picture's 200 and 100, each times 1.5.
    layer->setBounds(
        {at.x, at.y, picture.width() * double(overlay->scale()), picture.height() * double(overlay->scale())});
    auto root = std::make_shared<HVBufferCALayer>();
    root->setBounds({0, 0, double(kW), double(kH)});
    root->addSublayer(layer);
    auto renderer = std::make_shared<HVRenderer>();
    renderer->setRenderWidth(kW, kH);
    renderer->setPipSettings(std::make_shared<HVPIPSettings>());
    renderer->setSource(0);
    // The renderer is given a plain pointer here. `program` is declared before it and so outlives
    // it in this function.
    renderer->setOverlayController(program.get());
    program->setRenderer(renderer);
    renderer->overlayLayerTree(root);
    // A solid black input lies under the overlay, so any pixel outside the picture must come out
    // black.
    renderer->videoPixelBuffer(
        {std::make_shared<test::CompositorFakeInput>(test::compositorSolid(kW, kH, test::kCompositorBlack))}, true,
        false);
    renderer->render();
    const test::CompositorPixels px = test::compositorRender(*context, renderer->outputImage(), kW, kH);
    // This QImage does not copy the pixels, it uses the buffer of `px`, which must stay alive
    // until the picture is saved. One row is kW * 4 bytes.
    QImage shot(px.bgra.data(), kW, kH, kW * 4, QImage::Format_ARGB32_Premultiplied);
    test::TempDir dir;
    ASSERT_TRUE(shot.save(QString::fromStdString((dir / "imported-overlay.png").string()), "PNG"));
    test::keepArtifact(dir / "imported-overlay.png");
    // The record puts the 200 × 100 picture at (100, 50) points × 1.5: pixels
    // 150…449 × 75…224 from the lower left, its upper half red, its lower half green.
    struct Probe {
        // Four probes lie two pixels inside the corners of the picture and two lie two pixels
        // outside, so a shift or a size error of more than two pixels is caught by at least one of
        // them.
        int x, y;
        test::CompositorColour colour;
    } probes[] = {{152, 77, test::kCompositorGreen}, {447, 77, test::kCompositorGreen},
                  {152, 222, test::kCompositorRed},  {447, 222, test::kCompositorRed},
                  {148, 73, test::kCompositorBlack}, {451, 226, test::kCompositorBlack}};
    for (const Probe& p : probes) {
        // Probes count from the lower edge, the pixel rows from the upper one. A probe at y = 77
        // is therefore read from row 1080 - 1 - 77 = 1002.
        EXPECT_TRUE(px.near(p.x, kH - 1 - p.y, p.colour)) << p.x << "," << p.y << " " << px.describe(p.x, kH - 1 - p.y);
    }
}

TEST(SceneBundleInstallations, DISABLED_Import) {
    if (!std::getenv("HV_BUNDLE_WORK")) GTEST_SKIP() << "a role of ExportInOneImportInAnother";
    Value summary;
    std::ifstream(work() / "export.json") >> summary;
    const fs::path exporter = summary["data"].get<std::string>();
    // Without separate data folders the file checks below would prove nothing, since the
    // exporter's own files would be at hand under the same paths.
    ASSERT_NE(exporter, dataFolder());
    Studio studio;
    studio.importAndSettle(work() / "Show.halvolive");
    studio.importAndSettle(work() / "Show.halvolive");  // twice: two independent sets
    ASSERT_EQ(studio.window.content.size(), 4u);
    // Collects the cache paths of both rounds. Two overlays in "Intro" and one in "Outro" make
    // three for each import and six in all; a file shared between the imports would leave fewer,
    // because a set holds each path once.
    std::set<std::string> cacheFiles;
    for (int round = 0; round < 2; ++round) {
        const HVOutlineItemRef group = studio.window.content[2 * round];
        const HVOutlineItemRef outro = studio.window.content[2 * round + 1];
        ASSERT_EQ(group->title(), "Set");
        ASSERT_EQ(group->children().size(), 1u);
        const HVOutlineItemRef intro = group->children()[0];
        EXPECT_EQ(intro->title(), "Intro");
        EXPECT_EQ(outro->title(), "Outro");
        for (const auto& [scene, title] : {std::pair{intro, "Intro"}, std::pair{outro, "Outro"}}) {
            const Value& exported = summary["scenes"][title];
            EXPECT_NE(scene->uuid(), exported["uuid"]);
            const Value settings = settingsOf(studio, scene);
            EXPECT_EQ(withoutIdentities(settings), withoutIdentities(exported["settings"])) << title;
            // The thumbnail is compared byte by byte with the exporter's file, which is read from
            // the other installation's folder.
            EXPECT_EQ(contents(std::static_pointer_cast<HVScene>(scene)->cachePath()),
                      contents(exported["thumb"].get<std::string>()))
                << title;
            std::vector<Value> records;
            overlayRecords(settings["OVERLAYS"], records);
            for (const Value& record : records) {
                const fs::path cache = record["CachePath"].get<std::string>();
                EXPECT_EQ(cache.parent_path(), HVOverlay::cacheDirectoryPath());
                EXPECT_EQ(record["OrigPath"], record["CachePath"]);
                cacheFiles.insert(cache.string());
            }
            // `title` is a plain character pointer, so one side is made a std::string to compare
            // the text and not the addresses.
            ASSERT_EQ(records.size(), title == std::string("Intro") ? 2u : 1u);
            const char* ids[] = {"O-LOGO", "O-ANIM"};
            for (std::size_t i = 0; i < records.size(); ++i) {
                // Relies on the import keeping the order of the records: in "Intro" the logo is at
                // 0 and the animation at 1. "Outro" has the badge alone, found inside its overlay
                // group.
                const std::string original = summary["files"][title == std::string("Intro") ? ids[i] : "O-BADGE"];
                EXPECT_EQ(contents(records[i]["CachePath"].get<std::string>()), contents(original)) << title;
                EXPECT_NE(records[i]["UUID"], title == std::string("Intro") ? ids[i] : "O-BADGE");
            }
        }
        // One rendering is enough. The first record of "Intro" is the logo, whose red and green
        // halves and whose place at (100, 50) are what the probes expect.
        if (round == 0) {
            std::vector<Value> records;
            overlayRecords(settingsOf(studio, intro)["OVERLAYS"], records);
            composeImportedOverlay(records[0]);
        }
    }
    EXPECT_EQ(cacheFiles.size(), 6u);  // separate files for each import
    // The first scene of the top level (the group's scene is not reported upward) is picked.
    ASSERT_FALSE(studio.main.picked.empty());
    // Index 1 is "Outro" of the first import. "Intro" comes earlier in the bundle but lies inside
    // the group at index 0.
    EXPECT_EQ(studio.main.picked[0], studio.window.content[1]);
    // Nothing of the importing installation refers to the exporting one.
    EXPECT_EQ(contents(studio.defaults.file()).find(exporter.string()), std::string::npos);
}

}  // namespace
}  // namespace hv
