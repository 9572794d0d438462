// The movie source: finding a moved file in a home folder of the test's own,
// the Movies menu, loading a file for the program, the target or a switch to
// the movie source, the missing-file sheet and its retry, and where a movie
// frame goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/AppControllerFixture.h"
#include "tests/support/AppSceneSwitching.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/Wait.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using Menu = ViewController::MoviesMenu;
using Facts = ViewController::MoviesMenuFacts;

class ViewControllerMovies : public test::AppControllerFixture {
protected:
    ViewControllerMovies() {
        const char* home = std::getenv("HOME");
        if (home) savedHome = home;
        setenv("HOME", homeDir.path().c_str(), 1);
        make();
        controller->setPipSettings(pip);
        controller->setPipSettingsForTransition(targetPip);
    }
    ~ViewControllerMovies() override {
        if (savedHome)
            setenv("HOME", savedHome->c_str(), 1);
        else
            unsetenv("HOME");
    }
    std::string touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "movie";
        return path.string();
    }
    std::vector<std::string> titles(const Menu& menu) {
        std::vector<std::string> out;
        for (const auto& item : menu) out.push_back(item.separator ? "-" : item.title);
        return out;
    }

    std::optional<std::string> savedHome;
    test::TempDir homeDir;
    std::shared_ptr<HVPIPSettings> pip = std::make_shared<HVPIPSettings>();
    std::shared_ptr<HVPIPSettings> targetPip = std::make_shared<HVPIPSettings>();
};

TEST_F(ViewControllerMovies, AMovedFileIsFoundUnderThisHomeOrInTheLastLocatedFolder) {
    const fs::path home = homeDir.path();
    const std::string here = touch(home / "Videos" / "talk.mov");
    const std::string top = touch(home / "intro.mp4");
    const std::string located = touch(dir.path() / "located" / "found.m4v");
    struct Row {
        std::string path, checkFolder, expected;
    } rows[] = {
        {here, "", here},                                                      // exists: unchanged
        {"/home/bob/Videos/talk.mov", "", here},                               // another user's home
        {"/home/bob/intro.mp4", "", top},                                      // four components
        {"/home/bob", "", "/home/bob"},                                        // too short
        {"/home/bob/Videos/gone.mov", "", "/home/bob/Videos/gone.mov"},        // nowhere
        {"/media/usb/found.m4v", (dir.path() / "located").string(), located},  // the located folder
        {"/home/bob/Videos/found.m4v", (dir.path() / "located").string(), located},
        {"/srv/found.m4v", "/nonexistent", "/srv/found.m4v"},
    };
    for (const Row& r : rows) {
        controller->setPathToCheckForMovies(r.checkFolder);
        EXPECT_EQ(controller->verifyMoviePath(r.path), r.expected) << r.path;
    }
}

TEST_F(ViewControllerMovies, TheMoviesMenuFollowsRecentsSourceAndLock) {
    const std::vector<std::string> two = {"/v/new.mov", "/v/old.mp4"};
    struct Row {
        const char* what;
        Facts facts;
        std::vector<std::string> titles;
        std::optional<std::string> mostRecent;
    } rows[] = {
        {"nothing yet", {{}, false, false, false}, {"Choose File..."}, std::nullopt},
        {"a last file only", {{}, true, false, false}, {"Choose File...", "Resume Last Video"}, std::nullopt},
        {"recents",
         {two, false, false, false},
         {"Choose File...", "-", "Recent Items", "new.mov", "old.mp4", "-"},
         "/v/new.mov"},
        {"recents and a last file",
         {two, true, false, false},
         {"Choose File...", "Resume Last Video", "-", "Recent Items", "new.mov", "old.mp4", "-"},
         "/v/new.mov"},
        {"on the movie source",
         {two, true, true, false},
         {"Choose File...", "-", "Recent Items", "new.mov", "old.mp4", "-", "Play/Pause"},
         "/v/new.mov"},
    };
    for (const Row& r : rows) {
        const Menu menu = ViewController::moviesMenuFor(r.facts);
        EXPECT_EQ(titles(menu), r.titles) << r.what;
        EXPECT_EQ(ViewController::mostRecentItemInMenu(menu), r.mostRecent) << r.what;
    }

    Menu menu = ViewController::moviesMenuFor({two, false, true, false});
    EXPECT_EQ(menu[0].keyEquivalent, "o");
    EXPECT_EQ(menu[0].action, "playVideoPicked:");
    EXPECT_TRUE(menu[3].ticked()) << "the first entry is ticked on the movie source";
    EXPECT_EQ(menu[3].keyEquivalent, "r");
    EXPECT_EQ(menu[4].keyEquivalent, "R");
    EXPECT_FALSE(menu[4].ticked());
    EXPECT_EQ(menu[6].keyEquivalent, " ");
    EXPECT_EQ(menu[6].modifiers, 0u);
    EXPECT_FALSE(menu[2].enabled) << "the heading";

    menu = ViewController::moviesMenuFor({two, true, false, true});
    EXPECT_FALSE(menu[0].enabled) << "locked";
    EXPECT_EQ(menu[0].action, "");
    EXPECT_FALSE(menu[1].enabled);
    EXPECT_EQ(menu[1].modifiers, kMenuCommand | kMenuOption) << "Command-Option-R";
    EXPECT_TRUE(menu[4].enabled) << "recent entries stay";
}

TEST_F(ViewControllerMovies, NoRecentsOnTheMovieSourceFallsBackToTheCamera) {
    controller->setCurrentSource(2);
    controller->setupMediaRecentMenu();
    EXPECT_EQ(controller->currentSource(), 0);
    EXPECT_EQ(defaults->stringForKey("last_source"), "camera");
    EXPECT_EQ(titles(controller->moviesMenu()), std::vector<std::string>{"Choose File..."});
    EXPECT_EQ(capture.count("setTransitionItemForPath:"), 0) << "without a transition";
}

TEST_F(ViewControllerMovies, TheMovieButtonOpensThePanelOrTheMenu) {
    controller->videoButtonPicked();
    EXPECT_EQ(capture.count("chooseMovieFile:Select a video file"), 1) << "only Choose File...: the panel";
    capture.recents = {"/v/new.mov"};
    capture.clear();
    controller->videoButtonPicked();
    EXPECT_EQ(capture.count("popUpMoviesMenu"), 1);
    services.scene["SCENE_LOCKED"] = true;
    capture.clear();
    controller->videoButtonPicked();
    controller->recentMoviePicked(std::string("/v/new.mov"));
    EXPECT_TRUE(capture.calls.empty()) << "a locked scene refuses";
}

TEST_F(ViewControllerMovies, AFileLoadsIntoTheProgramOrTheTargetAndIsRemembered) {
    const std::string clip = touch(homeDir.path() / "clip.mov");
    controller->setLastMovieTimeIndex(12);
    controller->playMovieFile(clip);  // in place
    loop.drain();
    EXPECT_EQ(capture.calls, (std::vector<std::string>{"setItemForPath:" + clip, "addRecentItemAtPath:" + clip}));
    EXPECT_EQ(services.scene["LAST_MOVIE"], Value(clip));
    EXPECT_EQ(controller->lastMoviePath(), clip);
    EXPECT_EQ(controller->lastMovieTimeIndex(), 0) << "a new choice starts at the beginning";

    capture.clear();
    capture.recents = {clip};
    controller->playMovieFile(std::nullopt, true, false);  // a scene change's target: the most recent
    loop.drain();
    EXPECT_EQ(capture.calls,
              (std::vector<std::string>{"setObjectForTransitionScene:LAST_MOVIE=\"" + clip + "\"",
                                        "setTransitionItemForPath:" + clip, "addRecentItemAtPath:" + clip}));
}

TEST_F(ViewControllerMovies, ASwitchToTheMovieRunsAsATransitionOfTheSceneToItself) {
    test::AppFakeSwitchEngine engine;
    services.switches = &engine;
    engine.onComplete = [this] { controller->completeTransition(); };
    const std::string clip = touch(homeDir.path() / "clip.mov");
    controller->setCurrentSource(0);
    capture.clear();
    services.clear();
    controller->setLastMovieTimeIndex(3);
    controller->resumeMovieFile(clip);  // "Resume Last Video": the time index stays
    // The movie's first frame starts the primed transition, as the engine does.
    ASSERT_TRUE(test::waitUntil([&] { return !engine.primesTaken().empty(); }));
    EXPECT_EQ(engine.primesTaken()[0].source, 2);
    engine.startTransition();
    ASSERT_TRUE(test::waitUntil([&] {
        loop.drain();
        return capture.count("updatePlayPauseButton") == 1;
    }));
    EXPECT_EQ(controller->currentSource(), 2);
    EXPECT_EQ(controller->lastMovieTimeIndex(), 3);
    EXPECT_EQ(capture.count("setTransitionItemForPath:" + clip), 1);
    EXPECT_EQ(capture.count("markCurrentSceneAsTarget"), 1);
    EXPECT_EQ(capture.count("setEnginePIPSettingsForTransition"), 1);
    EXPECT_EQ(capture.count("pickCamForTransition"), 1);
    EXPECT_EQ(capture.count("updateScrubBar"), 1);
    EXPECT_EQ(capture.count("updatePlayPauseButton"), 1);
    for (const char* call : {"loadAllEffectsSettings", "maybeMuteMicForMovie", "setupSourceMenu", "updateSourceButtons",
                             "updateSettingsButtons"})
        EXPECT_EQ(services.count(call), 1) << call;

    // While a change runs, another is refused: nothing is queued.
    capture.clear();
    controller->resumeMovieFile(clip, false, true);
    loop.drain();
    EXPECT_EQ(capture.count("markCurrentSceneAsTarget"), 0);
}

TEST_F(ViewControllerMovies, AMissingFileAsksToLocateItAndTheChoiceRetries) {
    const std::string found = touch(dir.path() / "moved" / "talk.mov");
    capture.chosenFile = found;
    controller->showLocateMessage("/home/bob/talk.mov", std::nullopt);
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].alert.title, "Video File Not Found");
    EXPECT_EQ(view.shown[0].alert.details,
              "Halvo Vida can't find the video file \"talk.mov\". Would you like to locate it now?");
    EXPECT_EQ(view.shown[0].alert.buttons, (std::vector<std::string>{"Locate File...", "Not Now"}));
    view.answerSheet(0);
    EXPECT_EQ(capture.count("chooseMovieFile:Locate the video file \"talk.mov\""), 0) << "Not Now";

    controller->showLocateMessage("/home/bob/talk.mov", std::nullopt);
    view.answerSheet(1);
    EXPECT_EQ(capture.count("chooseMovieFile:Locate the video file \"talk.mov\""), 1);
    EXPECT_EQ(controller->pathToCheckForMovies(), (dir.path() / "moved").string());
    EXPECT_EQ(capture.count("setTransitionItemForPath:" + found), 1) << "played with a switch to the movie";
    // The switch runs on a background queue; it ends (here without an engine to
    // show the movie, so it is undone) before the test goes on.
    ASSERT_TRUE(test::waitUntil([&] {
        loop.drain();
        return capture.count("clearTransitionPlayer") == 1;
    }));

    // For a scene change: the scene gets the file and is picked again.
    capture.clear();
    controller->showLocateMessage("/home/bob/talk.mov", std::string("SCENE-B"));
    view.answerSheet(1);
    EXPECT_EQ(capture.count("setObjectForScene:SCENE-B:LAST_MOVIE=\"" + found + "\""), 1);
    EXPECT_EQ(capture.count("sceneWithUUID:SCENE-B"), 1);
    EXPECT_EQ(capture.count("setTransitionItemForPath:" + found), 0);
}

TEST_F(ViewControllerMovies, AMovieFrameIsTheMainPictureOrSwappedTheInset) {
    const auto frame = test::compositorSolid(16, 9, test::kCompositorBlue);
    struct Row {
        const char* what;
        int current, target;
        bool forTransition, swapped, visible;
        int mains, insets;
    } rows[] = {
        {"program", 2, -1, false, false, false, 1, 0},
        {"program, swapped", 2, -1, false, true, true, 0, 1},
        {"program, swapped but hidden", 2, -1, false, true, false, 1, 0},
        {"not the movie source", 0, 2, false, false, false, 0, 0},
        {"target", 0, 2, true, false, false, 1, 0},
        {"target, swapped", 0, 2, true, true, true, 0, 1},
        {"target not a movie", 2, 1, true, false, false, 0, 0},
    };
    for (const Row& r : rows) {
        controller->setCurrentSource(r.current);
        controller->setTransitionSource(r.target);
        auto& settings = r.forTransition ? targetPip : pip;
        settings->setSwapped(r.swapped);
        settings->setVisible(r.visible);
        capture.clear();
        controller->moviePixelBuffer(frame, r.forTransition);
        ASSERT_EQ(int(capture.frames.size()), r.mains) << r.what;
        ASSERT_EQ(int(capture.inputLists.size()), r.insets) << r.what;
        if (r.mains) {
            EXPECT_FALSE(capture.frames[0].inset);
            EXPECT_EQ(capture.frames[0].transition, r.forTransition) << r.what;
        }
        if (r.insets) {
            EXPECT_EQ(capture.inputLists[0].transition, r.forTransition) << r.what;
            ASSERT_EQ(capture.inputLists[0].inputs.size(), 1u);
            EXPECT_EQ(capture.inputLists[0].inputs[0]->imageBuffer(), frame) << "the movie frame input carries it";
        }
        settings->setSwapped(false);
        settings->setVisible(false);
    }
}

}  // namespace
}  // namespace hv
