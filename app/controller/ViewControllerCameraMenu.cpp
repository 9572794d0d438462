// The Camera menu (rebuilt as a model after every change), the device changes
// the input controller reports, the built-in camera's simulated absence and
// the call-guest questions.
#include "app/controller/ViewController.h"
#include "neighbours/AppStage.h"
#include "foundation/HalvoLogger.h"
#include "video/inputs/HVNDIVideoInput.h"
#include "video/inputs/HVSkypeVideoInput.h"
#include "video/inputs/HVVideoFrameReceiver.h"
#include "video/inputs/HVStandinSkypeNDIInput.h"
#include "video/inputs/HVSyphonVideoInput.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/SettingsKeys.h"

namespace hv {

// Takes one snapshot of the inputs and the two flags, from which the menu model and the log line
// are both made. Without an input controller only the simulated-absence flag and the scene lock
// are filled in; the other facts keep their defaults and the input list stays empty.
CameraMenuFacts ViewController::cameraMenuFacts() {
    CameraMenuFacts facts;
    HVVideoInputController* inputs = services().inputController();
    facts.simulateNoCam = mDefaults->boolForKey(kSimulateNoCamDefault);
    facts.locked = sceneLocked();
    if (!inputs) return facts;
    facts.hasInputs = inputs->hasInputs();
    facts.builtInCam = inputs->builtInCam() != nullptr;
    facts.multipleInputsAvailable = inputs->multipleInputsAvailable();
    facts.moreThanOneInputSelected = inputs->moreThanOneInputSelected();
    facts.hasSkypeInputs = inputs->hasSkypeInputs();
    for (const HVVideoInputRef& input : inputs->sortedVideoInputs()) {
        CameraMenuInput in;
        in.name = input->name();
        in.saveName = input->saveName();
        in.inUse = inputs->currentlyUsing(input);
        in.inSwitcher = input->includeInSwitcher();
        in.newFrame = input->newFrame();
        in.running = input->running();
        in.supportsAuto = input->supportsAuto();
        in.deckLinkMode = input->deckLinkMode();
        in.syphon = dynamic_cast<HVSyphonVideoInput*>(input.get()) != nullptr;
        // Formats are read only for inputs that can't choose one themselves; for the others the
        // list stays empty.
        if (!in.supportsAuto) in.formats = input->getFormats();
        facts.inputs.push_back(std::move(in));
    }
    return facts;
}

// The order matters: facts are read first, the model is computed from them, the inputs get their
// indices, and then the items are stored and shown. The stage's options menu and the effects
// controls are refreshed last, once the new menu is in place.
void ViewController::setupCameraMenu() {
    HVVideoInputController* inputs = services().inputController();
    const CameraMenuFacts facts = cameraMenuFacts();
    const CameraMenu menu = cameraMenuModel(facts);
    if (inputs) {
        // The indices go to the inputs the facts were read from, by saved name.
        const HVVideoInputList sorted = inputs->sortedVideoInputs();
        // Entry i of camIndex belongs to entry i of the facts, and the loop stops at the shorter
        // of the two. An empty entry leaves that input's index as it was: with inputs A, B, C and
        // indices 1, empty, 2, A gets 1, C gets 2 and B is not touched. An input no longer in the
        // second list finds no match and is skipped.
        for (std::size_t i = 0; i < facts.inputs.size() && i < menu.camIndex.size(); ++i) {
            if (!menu.camIndex[i]) continue;
            for (const HVVideoInputRef& input : sorted)
                if (input->saveName() == facts.inputs[i].saveName) input->setCamIndex(*menu.camIndex[i]);
        }
    }
    mCameraMenu.set(menu.items);
    services().showCameraMenu(menu.items);
    logCameraMenuInputs(facts);
    if (AppPlayerLayer* stage = services().stage()) stage->updateCamOptionsMenu();
    services().effectsSetupControls();
}

// The inputs the Camera menu lists, said once each time they change.
void ViewController::logCameraMenuInputs(const CameraMenuFacts& facts) {
    std::string names;
    for (const CameraMenuInput& input : facts.inputs) names += (names.empty() ? "" : ", ") + input.name;
    // The lock covers both the comparison and the store, so two threads bringing the same new list
    // can't both log it. The names are compared as one joined string, so a change of order counts
    // as a change too.
    std::lock_guard<std::mutex> hold(mLoggedCameraMenuLock);
    if (names == mLoggedCameraMenuInputs) return;
    mLoggedCameraMenuInputs = names;
    HalvoLog("camera menu inputs: (%s)", names.c_str());
}

void ViewController::updateCamUI() {
    setupCameraMenu();
    if (AppPlayerLayer* stage = services().stage()) {
        stage->makeCamControls(true);
        stage->setupControlsForCurrentSource();
    }
}

// Calls setupButtonUI_ directly, without the hop to the main thread that setupButtonUI makes, so
// all of this runs on the caller's thread.
void ViewController::refreshVideoDevices() {
    HalvoLog("refreshVideoDevices");
    setupCameraMenu();
    setupButtonUI_();
}

// "HVInputDevicesChanged": on whatever thread posts it; the work is the main thread's.
void ViewController::devicesChanged(const HVVideoInputRef& input) {
    // The input is captured by value, which shares its ownership and keeps it alive until the main
    // thread gets to this work.
    onMain([this, input] {
        if (HVVideoInputController* inputs = services().inputController()) {
            // The selection is cleared and picked anew before updateCamUI, so that the rebuilt
            // menu shows the new choice.
            inputs->removeAllCams();
            inputs->pickCam();
        }
        updateCamUI();
        // The input's type decides which refreshes follow. A null input fails every cast and is
        // treated like a plain camera: sound devices are refreshed, call controls are not.
        const bool callGuest = std::dynamic_pointer_cast<HVSkypeVideoInput>(input) ||
                               std::dynamic_pointer_cast<HVStandinSkypeNDIInput>(input);
        const auto ndi = std::dynamic_pointer_cast<HVNDIVideoInput>(input);
        // The call program's own NDI guests: the agent's guests would show twice.
        if (ndi && ndi->ndiSourceIsSkype()) HVVideoFrameReceiver::sharedConnectionServer().disableSkypeVXStuff();
        // A call guest updates the call controls only, a shared-video input neither these nor the
        // sound devices, and an NDI input that is no call guest both.
        if (callGuest || ndi) services().updateSkypeControls();
        // Shared-video inputs and call guests bring no sound devices.
        if (!callGuest && !std::dynamic_pointer_cast<HVSyphonVideoInput>(input)) services().refreshAudioDevices();
        services().updateAppAudioControls();
    });
}

void ViewController::deselectOtherCurrentInputs() {
    HVVideoInputController* inputs = services().inputController();
    // The controller is tested first, so the locked-scene warning can only appear when there are
    // inputs to deselect.
    if (!inputs || checkSceneLockedWithWarning()) return;
    HalvoLog("deselectOtherCurrentInputs");
    inputs->deselectOtherCurrentInputs();
    setupCameraMenu();
    updateCamUI();
}

// Only the stored flag changes here; the menu picks it up the next time cameraMenuFacts runs.
void ViewController::enableBuiltin() { mDefaults->setBool(kSimulateNoCamDefault, false); }

// The built-in camera is dropped and added again through the input
// controller's own hot-plug handling, which then reports the change.
void ViewController::postConnect(bool simulateNoCam) {
    HVVideoInputController* inputs = services().inputController();
    // Without an input controller the request goes to the services instead. With a controller but
    // no built-in camera, nothing happens.
    if (!inputs) return services().postConnect(simulateNoCam);
    avio::CaptureDeviceRef builtIn = inputs->builtInCam();
    if (!builtIn) return;
    if (simulateNoCam)
        inputs->avCaptureDeviceDisconnected(builtIn);
    else
        inputs->avCaptureDeviceConnected(builtIn);
}

void ViewController::_getVXHint() {
    linkErrorHappened("Tip: Add Skype Guests",
                      "To add Skype guests to your live broadcast, turn on NDI® in Skype's Advanced Calling settings. "
                      "Then make a Skype call. Skype callers will automatically show up in Halvo Vida as camera "
                      "sources.",
                      "More Info", "https://halvo.com/support/skype-guests");
}

// Any one of the three signs is enough here, while useVXSkypeConnection needs the first without
// the second. With both the status and an NDI call source present, the controls show but that
// connection is not used.
bool ViewController::shouldShowSkypeControls() {
    HVVideoInputController* inputs = services().inputController();
    return inputs && (inputs->lastSkypeStatus() || inputs->anNDISoureIsSkype() || inputs->NDIStandinShowing());
}

bool ViewController::useVXSkypeConnection() {
    HVVideoInputController* inputs = services().inputController();
    return inputs && inputs->lastSkypeStatus() && !inputs->anNDISoureIsSkype();
}

}  // namespace hv
