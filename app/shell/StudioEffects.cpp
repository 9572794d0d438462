// The studio's effects window: made when it is first shown or the controller
// asks it to reload, on the program's inputs and the current scene's settings.
#include "app/controller/ViewController.h"

#include "app/shell/AppServices.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/scenes/HVSceneController.h"
#include "ui/windows/EffectsWindowController.h"
#include "video/compositor/HVChromaKeyOverlay.h"

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>

namespace hv {

namespace {

// The sample backdrops: "resources/backdrops" beside the program, else the
// source tree's (a build run in place). Kept when something set a folder first.
void useBackdropResources() {
    if (!HVChromaKeyOverlay::resourceDirectory().empty()) return;
    namespace fs = std::filesystem;
    std::vector<fs::path> folders = {fs::path(QCoreApplication::applicationDirPath().toStdString()) / "resources" /
                                     "backdrops"};
#ifdef HV_SOURCE_RESOURCES_DIR
    folders.push_back(fs::path(HV_SOURCE_RESOURCES_DIR) / "backdrops");
#endif
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (fs::is_regular_file(folder / "Bricks.jpg", ec)) {
            HVChromaKeyOverlay::setResourceDirectory(folder);
            return;
        }
    }
}

void rememberBackdropFolder(const std::string& folder) {
    UserDefaults& defaults = UserDefaults::standard();
    Value folders = defaults.objectForKey(kBackdropFoldersKey);
    if (!folders.is_array()) folders = Value::array();
    if (std::find(folders.begin(), folders.end(), Value(folder)) == folders.end()) {
        folders.push_back(folder);
        defaults.setObject(kBackdropFoldersKey, folders);
    }
    HVChromaKeyOverlay::allowBackdropFolder(folder);
}

}  // namespace

void AppServices::useBackdropFolders() {
    useBackdropResources();
    const Value folders = UserDefaults::standard().objectForKey(kBackdropFoldersKey);
    if (!folders.is_array()) return;
    for (const Value& folder : folders)
        if (folder.is_string() && !folder.get<std::string>().empty())
            HVChromaKeyOverlay::allowBackdropFolder(folder.get<std::string>());
}

EffectsWindowController* AppServices::effectsWindow() {
    useBackdropResources();
    if (mEffects || !mController) return mEffects.get();
    EffectsWindowController::Wiring wiring;
    wiring.sceneSetting = [this](const std::string& key) {
        return mScenes ? mScenes->settingForCurrentScene(key) : Value();
    };
    wiring.setSceneSetting = [this](const std::string& key, const Value& value) {
        if (mScenes) mScenes->setObjectForCurrentScene(value, key);
    };
    ViewController* controller = mController;
    wiring.sceneLocked = [controller] { return controller->sceneLocked(); };
    wiring.checkSceneLockedWithWarning = [controller] { return controller->checkSceneLockedWithWarning(); };
    wiring.lutFolder = [] { return HVScene::cacheDirectoryPath().string(); };
    wiring.setPathToCheckForBackgrounds = [controller](const std::string& folder) {
        controller->setPathToCheckForBackgrounds(folder);
    };
    wiring.rememberBackdropFolder = [](const std::string& folder) { rememberBackdropFolder(folder); };
    wiring.addLocatedBackground = [controller](const std::string& missing, const std::string& located) {
        controller->addLocatedBackground(missing, located);
    };
    mEffects = std::make_unique<EffectsWindowController>(std::move(wiring));
    return mEffects.get();
}

void AppServices::showEffectsControls() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Effects)) window->orderFront();
}

void AppServices::showChromaLocateMessage(const std::string& missingPath) {
    if (EffectsWindowController* window = effectsWindow()) window->showChromaLocateMessage(missingPath);
}

void AppServices::effectsSetupControls() {
    useBackdropResources();
    if (mEffects) mEffects->setupControls();
}

}  // namespace hv
