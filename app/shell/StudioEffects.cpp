// The studio's effects window: made when it is first shown or the controller
// asks it to reload, on the program's inputs and the current scene's settings.
#include "app/controller/ViewController.h"

#include "app/shell/AppServices.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/scenes/HVSceneController.h"
#include "ui/windows/EffectsWindowController.h"

namespace hv {

EffectsWindowController* AppServices::effectsWindow() {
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
    mEffects = std::make_unique<EffectsWindowController>(std::move(wiring));
    return mEffects.get();
}

void AppServices::showEffectsControls() {
    if (EffectsWindowController* effects = effectsWindow()) {
        effects->setupControls();
        effects->showWindow();
    }
}

void AppServices::effectsSetupControls() {
    if (mEffects) mEffects->setupControls();
}

}  // namespace hv
