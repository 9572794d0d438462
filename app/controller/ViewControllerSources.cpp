// The main source inside the current scene: the camera, screen and blank
// choosers (each a transition of the scene to itself), picture-in-picture
// show/hide and swap, the Camera menu's actions, the record of the source in
// the scene and in "last_source", the Source menu and buttons, and the
// camera frames for the program and the transition target.
#include <cmath>

#include "app/controller/ViewController.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/AppStage.h"
#include "neighbours/SettingsKeys.h"
#include "scenes/scenes/HVSceneController.h"
#include "video/SettingsKeys.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

namespace {

std::vector<CompositorInputRef> compositorInputs(const HVVideoInputList& inputs) {
    return std::vector<CompositorInputRef>(inputs.begin(), inputs.end());
}

bool pipFlagOf(const HVPIPSettings& pip, int source) {
    switch (source) {
    case 0:
        return pip.camPIP();
    case 1:
        return pip.screenPIP();
    case -1:
        return pip.blankPIP();
    default:
        return pip.moviePIP();
    }
}

const char* pipKeyPathOf(int source) {
    switch (source) {
    case 0:
        return "pipSettings.camPIP";
    case 1:
        return "pipSettings.screenPIP";
    case -1:
        return "pipSettings.blankPIP";
    default:
        return "pipSettings.moviePIP";
    }
}

}  // namespace

// ---- The common pattern of a source change ----

// A change runs from the moment it names its target until its end has been
// applied on the main thread. The scene model lets go of the target first, in
// the middle of the engine's swap, and the end is applied later still: a change
// begun in between would have its target reset by the rest of the swap, or its
// outcome overwritten by the end of the change before it.
bool ViewController::changeUnderWay() {
    HVSceneController* scenes = services().sceneController();
    if (scenes && (scenes->transitionScene() || scenes->transitioning())) return true;
    return mSourceChangeRunning || inPIPTransition() || transitionUnderWay(services().switchEngine());
}

void ViewController::sourceChange(int source, const char* line, std::function<void()> extras,
                                  std::function<void()> completion) {
    HVSceneController* scenes = services().sceneController();
    if (!scenes || changeUnderWay()) return;
    HVSceneRef current = scenes->currentScene();
    if (!current) return;
    mSourceChangeRunning = true;
    scenes->beginTransitionToScene(current->uuid());
    setTransitionSource(source);
    if (currentSource() == 2) setFadingOutMovie(true);
    if (AppPlayerLayer* stage = services().stage()) stage->hidePIPOutline();
    const std::string logLine = line;
    onSceneQueue([this, logLine, extras = std::move(extras), completion = std::move(completion)] {
        HalvoLog("%s", logLine.c_str());
        if (extras) extras();
        const bool ok = doTransition(true);
        onMain([this, ok, completion] {
            mSourceChangeRunning = false;
            if (ok) {
                completion();
            } else {
                figureOutCaptureSessions();
            }
        });
    });
}

// The target's picture-in-picture settings, handed to the engine.
void ViewController::prepareTarget(const std::string& line) {
    (void)line;
    auto pip = std::make_shared<HVPIPSettings>();
    pip->setupForTransition(true);
    setPipSettingsForTransition(pip);
    if (SwitchEngine* engine = services().switchEngine()) engine->setPIPSettings(pip, true);
}

int ViewController::stageInputPreviews() {
    AppPlayerLayer* stage = services().stage();
    return stage ? stage->inputPreviewCount() : 0;
}

// ---- The choosers ----

void ViewController::camPicked(bool withSender) {
    HalvoLog("camPicked:");
    if (!hasVideoPermission()) services().warnAboutAVCapturePermissions();
    if (currentSource() == 0 || checkSceneLockedWithWarning()) return;
    if (withSender) {
        services().checkAVCapturePermissions();
        if (!hasVideoPermission()) services().warnAboutAVCapturePermissions();
    }
    HVVideoInputController* inputs = services().inputController();
    if (inputs && inputs->hasInputs()) {
        if (AppPlayerLayer* stage = services().stage(); stage && stageInputPreviews() < 2) stage->hideControls();
        if (changeUnderWay()) return;
        setTransitionError(false);
        sourceChange(
            0, "camPicked: Setting up cam mode on a thread",
            [this] {
                prepareTarget("");
                figureOutCaptureSessions();
                HVVideoInputController* inputs = services().inputController();
                if (inputs) inputs->pickCam(false, true);
                if (!inputs || !inputs->somethingIsPicked(true)) setTransitionError(true);
                useTheSameOverlays();
                if (inputs) inputs->loadAllEffectsSettings(true);
            },
            [this] {
                setCurrentSource(0);
                services().maybeUnmuteMic();
                figureOutCaptureSessions();
                setupSourceMenu();
                updateSourceButtons();
                if (AppPlayerLayer* stage = services().stage()) {
                    stage->flashPIPRect();
                    if (stageInputPreviews() < 2) stage->hideControls();
                }
                setupCameraMenu();
                if (AppPlayerLayer* stage = services().stage()) {
                    stage->updatePreviews();
                    stage->updateSettingsButtons();
                }
                HalvoLog("camPicked: picked");
            });
        return;
    }
    const bool builtIn = inputs && inputs->builtInCam();
    if (mDefaults->boolForKey(kSimulateNoCamDefault) && builtIn) {
        AlertSpec alert{"No Camera Connected",
                        "No camera is connected. Do you want to re-enable the computer's built-in camera?",
                        {"Enable Built-in Cam", "Cancel"}};
        view().beginSheet(AlertHost::MainWindow, alert, [this, withSender](int answer, bool) {
            if (answer != 1) return;
            enableBuiltin();
            after(0.5, [this, withSender] { camPicked(withSender); });
        });
        return;
    }
    generalErrorHappened("No Camera Connected", "Unable to switch to camera mode. No camera was found.");
}

void ViewController::screenPicked(bool senderIsView, bool optionKey) {
    if (checkSceneLockedWithWarning()) return;
    if (optionKey || currentSource() == 1) {
        if (!senderIsView) return;
        if (AppPlayerLayer* stage = services().stage()) stage->screenMenuClickedForView();
        return;
    }
    screenPickedWithTransition();
}

void ViewController::screenPickedWithTransition() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes || changeUnderWay()) return;
    if (auto program = sgc()) program->setForTransition(false);
    if (auto target = sgc2()) target->setForTransition(true);
    sourceChange(
        1, "screenPickedWithTransition: Setting up screen mode on a thread",
        [this] {
            setTransitionError(false);
            if (auto target = sgc2()) {
                target->turnOffScreenGrabbing();
                target->waitForOff();
            }
            prepareTarget("");
            // What to share is read from the scene being changed to, which
            // the source change has only now named: read before it, the
            // target's first shots shared whatever the last change left
            // (the whole desktop for a picked window).
            applyScreenSettings(true);
            figureOutCaptureSessions();
            if (auto target = sgc2()) target->waitForOn();
            if (HVVideoInputController* inputs = services().inputController()) inputs->pickCam(false, true);
            useTheSameOverlays();
            if (HVVideoInputController* inputs = services().inputController()) inputs->loadAllEffectsSettings(true);
        },
        [this] {
            setCurrentSource(1);
            services().maybeUnmuteMic();
            setupSourceMenu();
            updateSourceButtons();
            figureOutCaptureSessions();
            setupCameraMenu();
            if (AppPlayerLayer* stage = services().stage()) {
                stage->flashPIPRect();
                stage->populateScreenMenu();
                stage->hideControls();
                stage->updateSettingsButtons();
            }
            HalvoLog("screenPicked: picked");
            donePickingScreenMode();
        });
}

void ViewController::blankPicked() {
    if (checkSceneLockedWithWarning()) return;
    blankPickedWithTransition();
}

void ViewController::blankPickedWithTransition() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes || changeUnderWay()) return;
    if (AppPlayerLayer* stage = services().stage(); stage && stageInputPreviews() < 2) stage->hideControls();
    sourceChange(
        -1, "blankPickedWithTransition: Setting up blank mode on a thread",
        [this] {
            setTransitionError(false);
            prepareTarget("");
            figureOutCaptureSessions();
            if (HVVideoInputController* inputs = services().inputController()) inputs->pickCam(false, true);
            useTheSameOverlays();
            if (HVVideoInputController* inputs = services().inputController()) inputs->loadAllEffectsSettings(true);
        },
        [this] {
            setCurrentSource(-1);
            services().maybeUnmuteMic();
            setupSourceMenu();
            updateSourceButtons();
            figureOutCaptureSessions();
            setupCameraMenu();
            if (AppPlayerLayer* stage = services().stage()) {
                stage->flashPIPRect();
                stage->updateSettingsButtons();
            }
            HalvoLog("blankPicked: picked");
        });
}

void ViewController::donePickingScreenMode() {
    if (mDefaults->objectForKey(kFirstScreenKey).is_null()) {
        mDefaults->setString(kFirstScreenKey, "first");
        services().displayInlineMessage(
            hasTrackpad() ? "Zoom in on the screen using the pinch/zoom gesture on your trackpad. Once you've zoomed, "
                            "position the screen using the scroll gesture."
                          : "Zoom in on the screen using the scroll gesture. Once you've zoomed, position the screen "
                            "using the scroll gesture while holding down the shift key.");
    }
    services().possiblyAskAboutAppAudio();
}

// ---- Picture-in-picture show/hide and swap ----

void ViewController::setPipFlag(const std::shared_ptr<HVPIPSettings>& pip, int source, bool on) {
    if (!pip) return;
    switch (source) {
    case 0:
        pip->setCamPIP(on);
        break;
    case -1:
        pip->setBlankPIP(on);
        break;
    case 1:
        pip->setScreenPIP(on);
        break;
    default:
        pip->setMoviePIP(on);
        break;
    }
}

// The settings' setters only store; this is the observation of the change.
void ViewController::observePipFlag(int source) {
    std::shared_ptr<HVPIPSettings> pip = pipSettings();
    if (!pip) return;
    const bool flag = pipFlagOf(*pip, source);
    observeValueForKeyPath(pipKeyPathOf(source), Observed::Self, flag, !flag);
}

void ViewController::showHidePip(bool show, bool swap) {
    const int source = currentSource();
    HVVideoInputController* inputs = services().inputController();
    if (source == 2) {
        if (inputs && inputs->somethingIsPicked()) {
            setPipFlag(pipSettings(), 2, show);
            observePipFlag(2);
        }
        if (AppPlayerLayer* stage = services().stage()) stage->fixPIP();
        return;
    }
    HVSceneController* scenes = services().sceneController();
    if (inPIPTransition() || !scenes || changeUnderWay()) return;
    HVSceneRef current = scenes->currentScene();
    if (!current) return;
    HalvoLog("showHidePip:");
    setInPIPTransition(true);
    scenes->beginTransitionToScene(current->uuid());
    setTransitionSource(source);
    if (source == 1) {
        if (auto program = sgc()) program->setForTransition(false);
        if (auto target = sgc2()) target->setForTransition(true);
        applyScreenSettings(true);
    }
    if (AppPlayerLayer* stage = services().stage()) stage->hidePIPOutline();
    auto target = std::make_shared<HVPIPSettings>();
    target->setupForTransition(true);
    setPipFlag(target, source, show);
    if (swap) {
        std::shared_ptr<HVPIPSettings> program = pipSettings();
        target->setScreenSwapped(!(program && program->screenSwapped()));
    }
    setPipSettingsForTransition(target);
    if (SwitchEngine* engine = services().switchEngine()) engine->setPIPSettings(target, true);
    onSceneQueue([this, source, swap] {
        HalvoLog("showHidePip: Setting up on a thread");
        setTransitionError(false);
        figureOutCaptureSessions();
        HVVideoInputController* inputs = services().inputController();
        if (inputs) inputs->pickCam(false, true);
        if (pipSettingForCurrentSourceForTransition(true) && !(inputs && inputs->somethingIsPicked(true))) {
            setTransitionError(true);
            setPipFlag(pipSettingsForTransition(), source, false);
        }
        useTheSameOverlays();
        if (inputs) inputs->loadAllEffectsSettings(true);
        const bool ok = doTransition(true);
        onMain([this, ok, swap, source] { showHidePipCompleted(ok, swap, source); });
    });
}

void ViewController::showHidePipCompleted(bool ok, bool swap, int source) {
    std::shared_ptr<HVPIPSettings> pip = pipSettings();
    if (ok) {
        observePipFlag(source);
        if (swap && pip) setSwapScreenPIP(pip->screenSwapped());
        setInPIPTransition(false);
        figureOutCaptureSessions();
        if (AppPlayerLayer* stage = services().stage()) {
            stage->updateSettingsButtons();
            stage->fixPIP();
        }
        HalvoLog("showHidePip: done");
        return;
    }
    setInPIPTransition(false);
    if (pip) {
        if (source == 0) {
            pip->setCamPIP(false);
            observePipFlag(0);
        }
        if (source == -1) {
            pip->setBlankPIP(false);
            observePipFlag(-1);
        } else {
            pip->setScreenPIP(false);
            observePipFlag(1);
        }
    }
    figureOutCaptureSessions();
    if (AppPlayerLayer* stage = services().stage()) {
        stage->updateSettingsButtons();
        stage->fixPIP();
    }
}

void ViewController::showHidePip() {
    if (sceneLocked()) return;
    showHidePip(!pipSettingForCurrentSource(), false);
}

bool ViewController::showingPIP() {
    std::shared_ptr<HVPIPSettings> pip = pipSettings();
    return pip && pip->visible();
}

// ---- The Camera menu's actions ----

HVVideoInputRef ViewController::inputWithSaveName(const std::string& saveName) {
    HVVideoInputController* inputs = services().inputController();
    if (!inputs) return nullptr;
    for (const HVVideoInputRef& input : inputs->videoInputs())
        if (input->saveName() == saveName) return input;
    return nullptr;
}

void ViewController::cameraPicked(const std::string& saveName) {
    HVVideoInputRef input = inputWithSaveName(saveName);
    HalvoLog("cameraPicked: %s", input ? input->name().c_str() : "(gone)");
    if (input) switchToVideoDevice(input);
}

bool ViewController::shiftKeyDown() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
}

void ViewController::switchToVideoDevice(const HVVideoInputRef& input) {
    if (HVVideoInputController* inputs = services().inputController()) inputs->toggleInputForClick(input);
    setupCameraMenu();
}

void ViewController::manualModePicked(const CameraModeChoice& choice) {
    HalvoLog("manualModePicked: {device = %s; mode = %lld}", choice.device.c_str(), (long long)choice.mode);
    HVVideoInputRef device = inputWithSaveName(choice.device);
    if (!device) return;  // unplugged since the menu was built
    const bool changed = device->deckLinkMode() != choice.mode;
    device->setDeckLinkMode(choice.mode);
    if (changed) {
        device->setRunning(false);
        device->setRunning(true);
    }
    switchToVideoDevice(device);
}

void ViewController::cameraSwitcherPicked(const std::string& saveName) {
    HVVideoInputRef input = inputWithSaveName(saveName);
    if (!input) return;
    const bool include = !input->includeInSwitcher();
    input->setIncludeInSwitcher(include);
    HVVideoInputController* inputs = services().inputController();
    if (include)
        input->setRunning(true);
    else if (!(inputs && inputs->currentlyUsing(input)))
        input->setRunning(false);
    mCenter->post(kHVInputDevicesChangedNotification, input);
}

void ViewController::useTheSameOverlays() { services().useTheSameOverlays(); }

// ---- The record of the source ----

void ViewController::recordSource(int source) {
    SwitchEngine* engine = services().switchEngine();
    if (engine) engine->setSourceMode(source);
    if (!sceneLocked() && !transitionUnderWay(engine)) services().setObjectForCurrentScene(source, "source");
}

void ViewController::setupSourceMenu() {
    const int source = currentSource();
    SourceControls controls = mSourceControls.get();
    controls.blankTicked = source == -1;
    controls.cameraTicked = source == 0;
    controls.screenTicked = source == 1;
    controls.source = source;
    mSourceControls.set(controls);
    services().showSourceControls(controls);
    mDefaults->setString(kLastSourceKey, source == -1  ? "none"
                                         : source == 0 ? "camera"
                                         : source == 1 ? "screen"
                                                       : "movie");
}

void ViewController::updateSourceButtons() {
    const int source = currentSource();
    SourceControls controls = mSourceControls.get();
    controls.cameraAlpha = source == 0 ? 1.0 : 0.5;
    controls.screenAlpha = source == 1 ? 1.0 : 0.5;
    controls.movieAlpha = source == 2 ? 1.0 : 0.5;
    controls.source = source;
    mSourceControls.set(controls);
    services().showSourceControls(controls);
    if (AppControlWindow* control = services().controlWindow()) control->updateSourceButtons(source);
    if (AppPlayerLayer* stage = services().stage()) stage->setupControlsForCurrentSource();
}

// ---- Picture-in-picture visibility ----

bool ViewController::pipVisible(bool forTransition) {
    if (!pipSettingForCurrentSourceForTransition(forTransition)) return false;
    const int source = forTransition ? transitionSource() : currentSource();
    if (source != 0) return true;
    HVVideoInputController* inputs = services().inputController();
    const bool several =
        inputs && (forTransition ? inputs->moreThanOneTransitionInputSelected() : inputs->moreThanOneInputSelected());
    if (!several) return false;
    std::shared_ptr<HVPIPSettings> pip = forTransition ? pipSettingsForTransition() : pipSettings();
    return pip && pip->camPIP();
}

void ViewController::updatePIPVisibleForTransition(bool transition) {
    std::shared_ptr<HVPIPSettings> pip = transition ? pipSettingsForTransition() : pipSettings();
    if (!pip) return;
    pip->setVisible(pipVisible(transition));
    if (SwitchEngine* engine = services().switchEngine()) engine->setPIPSettings(pip, transition);
}

// ---- Camera frames (capture threads) ----

void ViewController::cameraPixelBuffer(const HVVideoInputList& inputs, bool fitToFill) {
    SwitchEngine* engine = services().switchEngine();
    if (!engine) return;
    const std::vector<CompositorInputRef> list = compositorInputs(inputs);
    const int source = currentSource();
    if (source == 0) engine->videoPixelBuffer(list, fitToFill);
    std::shared_ptr<HVPIPSettings> pip = pipSettings();
    if (pip && pip->visible()) {
        const bool main = (source == 2 && pip->swapped()) || (source == 1 && pip->screenSwapped());
        if (main)
            engine->videoPixelBuffer(list, fitToFill);
        else
            engine->videoPIPPixelBuffer(list, fitToFill);
    }
    engine->getNDITitles(list, false);
}

void ViewController::cameraPixelBufferForTransition(const HVVideoInputList& inputs, bool fitToFill) {
    SwitchEngine* engine = services().switchEngine();
    if (!engine) return;
    const std::vector<CompositorInputRef> list = compositorInputs(inputs);
    const int source = transitionSource();
    if (source == 0) {
        if (engine->videoPixelBufferPreview(list, fitToFill)) engine->startTransition();
    } else if (source == -1) {
        engine->startTransition();
    }
    std::shared_ptr<HVPIPSettings> pip = pipSettingsForTransition();
    if (pip && pip->visible()) {
        const double aspect = engine->pipAspect();
        if (std::fabs(aspect - mLastPipAspect.load()) > 1e-9) {
            onMain([this] {
                if (AppPlayerLayer* stage = services().stage()) stage->resizePIP();
            });
            mLastPipAspect = aspect;
        }
        const bool main = (source == 2 && pip->swapped()) || (source == 1 && pip->screenSwapped());
        if (main)
            engine->videoPixelBufferPreview(list, fitToFill);
        else
            engine->videoPIPPixelBufferPreview(list, fitToFill);
    }
    engine->getNDITitles(list, true);
}

bool ViewController::hasInputs() {
    HVVideoInputController* inputs = services().inputController();
    return inputs && inputs->hasInputs();
}

}  // namespace hv
