// The movie source: choosing a file, finding one that moved, loading it into
// the stage view's players, the switch to the movie source, stopping it, the
// Movies menu, the sheet that asks for a missing file, and the movie frame
// provider through which movie frames reach the program and the target.
#include <cstdlib>
#include <filesystem>

#include "app/controller/ViewController.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/Dispatch.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInput.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

// Items take Command with their key unless they say otherwise.
MenuItem menuItem(const std::string& title, const std::string& key) {
    MenuItem item;
    item.title = title;
    item.keyEquivalent = key;
    item.modifiers = kMenuCommand;
    return item;
}

std::optional<std::string> representedFile(const MenuItem& item) {
    if (item.represented.empty()) return std::nullopt;
    return item.represented;
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

}  // namespace

// ---- Choosing a file ----

void ViewController::videoButtonPicked() {
    if (sceneLocked()) return;
    setupMediaRecentMenu();
    if (moviesMenu().size() == 1) {
        playVideoPicked();
        return;
    }
    capture().popUpMoviesMenu();
}

void ViewController::playVideoPicked() {
    hideWebViewWithError(234);
    view().activateApplication();
    capture().chooseMovieFile("Select a video file", [this](std::optional<std::string> path) {
        if (path) playMovieFile(path, false, true);
    });
}

void ViewController::recentMoviePicked(const std::optional<std::string>& path) {
    if (sceneLocked()) return;
    playMovieFile(path, false, true);
}

void ViewController::resumeMoviePicked() {
    std::optional<std::string> path;
    if (!lastMoviePath().empty())
        path = lastMoviePath();
    else
        path = mostRecentItemInMenu();
    if (!path) return;
    const std::string verified = verifyMoviePath(*path);
    if (fileExists(verified)) resumeMovieFile(verified);
}

// ---- Finding a moved file ----
// A file under another user's home folder ("/home/<user>/...") is looked for
// at the same place under the current user's home folder, then in the folder
// of the file the user located last.

std::string ViewController::verifyMoviePath(const std::string& path, const std::string& home,
                                            const std::string& pathToCheckForMovies) {
    if (fileExists(path)) return path;
    const fs::path given(path);
    std::vector<std::string> components;
    for (const fs::path& part : given) components.push_back(part.string());
    if (path.rfind("/home/", 0) == 0 && components.size() > 3 && !home.empty()) {
        fs::path moved(home);
        for (size_t i = 3; i < components.size(); ++i) moved /= components[i];
        if (fileExists(moved.string())) return moved.string();
    }
    if (!pathToCheckForMovies.empty()) {
        const fs::path located = fs::path(pathToCheckForMovies) / given.filename();
        if (fileExists(located.string())) return located.string();
    }
    return path;
}

std::string ViewController::verifyMoviePath(const std::string& path) {
    return verifyMoviePath(path, homeFolder(), pathToCheckForMovies());
}

// ---- Recording and loading ----

void ViewController::playMovieFile(const std::optional<std::string>& path, bool forTransition, bool forModeChange) {
    std::optional<std::string> chosen = path;
    if (!chosen) {
        const std::vector<std::string> recents = capture().recentMoviePaths();
        if (recents.empty()) return;
        chosen = recents.front();
    }
    const std::string verified = verifyMoviePath(*chosen);
    setLastMoviePath(verified);
    setLastMovieTimeIndex(0);
    if (forTransition)
        capture().setObjectForTransitionScene(verified, "LAST_MOVIE");
    else
        services().setObjectForCurrentScene(verified, "LAST_MOVIE");
    resumeMovieFile(verified, forTransition, forModeChange);
}

void ViewController::resumeMovieFile(const std::string& path, bool forTransition, bool forModeChange) {
    if (forTransition || forModeChange)
        capture().setTransitionItemForPath(path);
    else
        capture().setItemForPath(path);
    onMain([this, path] { capture().addRecentItemAtPath(path); });
    if (!forModeChange) return;
    // A change runs (see changeUnderWay).
    if (capture().hasTransitionScene() || mSourceChangeRunning || transitionUnderWay(services().switchEngine())) return;
    mSourceChangeRunning = true;
    setTransitionError(false);
    capture().markCurrentSceneAsTarget();
    setTransitionSource(2);
    std::weak_ptr<int> alive = mLifetime;
    // On the scene-change queue, which the controller's end waits for.
    onSceneQueue([this, alive] {
        if (alive.lock()) prepareMovieMode();
    });
}

void ViewController::prepareMovieMode() {
    HalvoLog("movie picked: Setting up movie mode on a thread");
    auto target = std::make_shared<HVPIPSettings>();
    target->setupForTransition(true);
    setPipSettingsForTransition(target);
    capture().setEnginePIPSettingsForTransition(target);
    const float index = lastMovieTimeIndex();
    figureOutCaptureSessions();
    setLastMovieTimeIndex(index);
    useTheSameOverlays();
    capture().pickCamForTransition();
    services().loadAllEffectsSettings(true);
    const bool done = doTransition(true);
    onMain([this, done] {
        mSourceChangeRunning = false;
        if (done) {
            setCurrentSource(2);
            services().maybeMuteMicForMovie();
            services().setupSourceMenu();
            services().updateSourceButtons();
            figureOutCaptureSessions();
            capture().updateScrubBar();
            services().updateSettingsButtons();
            capture().updatePlayPauseButton();
        } else {
            figureOutCaptureSessions();
            capture().clearTransitionPlayer();
        }
    });
}

// ---- Stopping ----

void ViewController::turnOffMoviePlaying() {
    onMain([this] { capture().clearMoviePlayer(); });
}

// ---- The Movies menu ----

ViewController::MoviesMenu ViewController::moviesMenuFor(const MoviesMenuFacts& facts) {
    MoviesMenu menu;
    MenuItem choose = menuItem("Choose File...", "o");
    choose.action = facts.locked ? "" : "playVideoPicked:";
    choose.enabled = !facts.locked;
    menu.push_back(choose);
    if (facts.lastMovieExists && !facts.movieIsSource) {
        MenuItem resume = menuItem("Resume Last Video", "r");
        resume.modifiers |= kMenuOption;
        resume.action = facts.locked ? "" : "resumeMoviePicked:";
        resume.enabled = !facts.locked;
        menu.push_back(resume);
    }
    if (!facts.recents.empty()) {
        MenuItem separator;
        separator.separator = true;
        menu.push_back(separator);
        MenuItem heading = menuItem("Recent Items", "");
        heading.modifiers = 0;
        heading.enabled = false;
        menu.push_back(heading);
        for (size_t i = 0; i < facts.recents.size(); ++i) {
            MenuItem entry = menuItem(fs::path(facts.recents[i]).filename().string(), "");
            entry.represented = facts.recents[i];
            entry.action = "recentMoviePicked:";
            if (i >= 2) entry.modifiers = 0;
            if (i == 0) {
                entry.keyEquivalent = "r";
                if (facts.movieIsSource) entry.state = MenuItem::State::On;
            }
            if (i == 1) entry.keyEquivalent = "R";
            menu.push_back(entry);
        }
        menu.push_back(separator);
    }
    if (facts.movieIsSource) {
        MenuItem playPause = menuItem("Play/Pause", " ");
        playPause.modifiers = 0;
        playPause.action = "playPause";
        menu.push_back(playPause);
    }
    return menu;
}

void ViewController::setupMediaRecentMenu() {
    MoviesMenuFacts facts;
    facts.recents = capture().recentMoviePaths();
    facts.lastMovieExists = fileExists(lastMoviePath());
    facts.movieIsSource = currentSource() == 2;
    facts.locked = sceneLocked();
    if (facts.recents.empty() && facts.movieIsSource) {
        // Nothing left to play: back to the camera at once, without a transition.
        setCurrentSource(0);
        mDefaults->setString(kLastSourceKey, "camera");
        services().updateSourceButtons();
        facts.movieIsSource = false;
    }
    mMoviesMenu.set(moviesMenuFor(facts));
}

std::optional<std::string> ViewController::mostRecentItemInMenu(const MoviesMenu& menu) {
    if (menu.size() > 3 && representedFile(menu[3])) return representedFile(menu[3]);
    if (menu.size() >= 5) return representedFile(menu[4]);
    return std::nullopt;
}

// ---- The missing-file sheet ----

void ViewController::showLocateMessage(const std::string& path, const std::optional<std::string>& sceneUUID) {
    const std::string name = fs::path(path).filename().string();
    view().activateApplication();
    AlertSpec alert;
    alert.title = "Video File Not Found";
    alert.details = "Halvo Vida can't find the video file \"" + name + "\". Would you like to locate it now?";
    alert.buttons = {"Locate File...", "Not Now"};
    view().beginSheet(AlertHost::MainWindow, alert, [this, name, sceneUUID](int answer, bool) {
        if (answer != 1) return;
        capture().chooseMovieFile("Locate the video file \"" + name + "\"",
                                  [this, sceneUUID](std::optional<std::string> located) {
                                      if (!located) return;
                                      setPathToCheckForMovies(fs::path(*located).parent_path().string());
                                      if (!sceneUUID) {
                                          playMovieFile(located, false, true);
                                          return;
                                      }
                                      capture().setObjectForScene(*located, "LAST_MOVIE", *sceneUUID);
                                      if (HVOutlineItemRef scene = capture().sceneWithUUID(*sceneUUID))
                                          pickScene(scene);
                                  });
    });
}

// ---- Movie frames (the movie player's playback queue) ----

void ViewController::moviePixelBuffer(const media::PixelBufferRef& frame, bool forTransition) {
    if ((forTransition ? transitionSource() : currentSource()) != 2) return;
    const std::shared_ptr<HVPIPSettings> pip = forTransition ? pipSettingsForTransition() : pipSettings();
    if (pip && pip->swapped() && pip->visible()) {
        // The camera becomes the main picture, the movie the inset.
        if (!mMovieFrameInput) mMovieFrameInput = std::make_shared<HVVideoInput>();
        mMovieFrameInput->setImageBuffer(frame);
        capture().videoPIPInputs({mMovieFrameInput}, forTransition);
        return;
    }
    capture().videoPixelBuffer(frame, forTransition);
}

}  // namespace hv
