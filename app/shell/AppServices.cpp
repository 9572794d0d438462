#include "app/shell/AppServices.h"

#include <algorithm>
#include "app/controller/EngineCapture.h"
#include "app/controller/SceneSwitching.h"
#include "engine/encoding/EngineViewController.h"
#include "platform/avio/CaptureDeviceDiscovery.h"
#include "video/inputs/HVVideoInputController.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/controller/SceneOverlays.h"
#include "app/controller/ViewController.h"
#include "app/controller/OutputAudioDevices.h"
#include "app/controller/SharingWindowPipe.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioCapture.h"
#include "app/shell/StudioControlWindow.h"
#include "app/shell/StudioSceneSounds.h"
#include "app/shell/StudioToolWindows.h"
#include "ui/windows/CommentWindowController.h"
#include "ui/windows/HVReactionsPopoverViewController.h"
#include "engine/audio/HVMultitrackRecording.h"
#include "ui/windows/BandwidthWindowController.h"
#include "app/shell/StudioEditors.h"
#include "ui/windows/HVRecentsMenu.h"
#include "app/shell/StudioMenus.h"
#include "app/shell/StudioOutputClients.h"
#include "app/shell/StudioOverlayLayers.h"
#include "app/shell/StudioStage.h"
#include "app/controller/AudioHardware.h"
#include "ui/controls/HVControlWindowController.h"
#include "engine/audio/AudioController.h"
#include "engine/audio/HVAppAudioController.h"
#include "app/shell/StudioFacebook.h"
#include "app/shell/StudioRestream.h"
#include "app/shell/StudioTwitch.h"
#include "destinations/restream/HLRestreamDestination.h"
#include "destinations/twitch/HLTwitchDestination.h"
#include "app/shell/StudioSignInSheet.h"
#include "app/shell/StudioStandIns.h"
#include "app/shell/StudioYouTube.h"
#include "destinations/youtube/HLYoutubeDestination.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "engine/destination/HLStreamKeyDestination.h"
#include "engine/destination/HVDestination.h"
#include "engine/destination/HVPopupButton.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "engine/encoding/PreviewSinkFrameView.h"
#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"
#include "scenes/bundles/HVSceneBundles.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "scenes/scenes/HVSceneController.h"
#include "scenes/sounds/HVSoundController.h"
#include "app/shell/StudioListWindows.h"
#include "ui/windows/SceneWindowController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "scenes/web/OverlayWebEngineViews.h"
#include "scenes/web/SoundProtocol.h"
#include "video/compositor/HVBufferCALayer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/compositor/HVRenderer.h"
#include "video/preview/HalvoOpenGLView.h"
#include "video/player/HVPlayer.h"
#include "engine/audio/PlayerAudioControllerAdapter.h"
#include "ui/windows/AudioControlsWindowController.h"
#include "ui/windows/EffectsWindowController.h"
#include "ui/windows/SoundsWindowController.h"
#include "engine/SettingsKeys.h"

namespace hv {

namespace {

// The desktop entry of the studio: its program, its URL scheme, its scene
// bundle files and the pictures, movies and sounds it opens (offered in the
// desktop's "open with"; %U hands them over as file addresses). The program
// path is quoted as desktop entries quote.
std::string desktopEntry(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        quoted += c;
    }
    quoted += "\"";
    return "[Desktop Entry]\nType=Application\nName=Halvo Vida\nComment=Live video production and streaming studio\n"
           "Exec=" +
           quoted +
           " %U\nTerminal=false\nCategories=AudioVideo;Video;\n"
           "MimeType=x-scheme-handler/halvovida;application/x-halvolive;"
           "image/jpeg;image/png;image/gif;image/tiff;image/heic;application/pdf;"
           "video/quicktime;video/mp4;video/x-m4v;"
           "audio/mpeg;audio/x-wav;audio/x-aiff;audio/ogg;audio/x-vorbis+ogg;audio/mp4;audio/x-m4a;\n";
}

}  // namespace

AppServices::AppServices() : mCapture(std::make_unique<StudioCapture>(*this)) {
    // Before the first input loads its scene's backdrop.
    useBackdropFolders();
}

AppServices::~AppServices() { shutDown(); }

void AppServices::shutDown() {
    mToolWindows.clear();
    mControlWindow.reset();
    // The mixer and sounds windows go before the controller's wiring and the library they call.
    if (mController && mMixer) mController->setAudioMixer(nullptr);
    mMixer.reset();
    mSoundsWindow.reset();
    mEffects.reset();  // effects
    // The animation timers rebuild the program's tree: they end before the
    // engine does. The lists swap roles at every change: either may be on air.
    for (const auto& overlays : {mProgramOverlays, mPreviewOverlays})
        if (overlays) overlays->stopAnimations();
    if (mInputListener) audio::AudioSystem::shared().removeListener(mInputListener);
    mInputListener = 0;
    if (mAppAudio) mAppAudio->endXPC();  // the previous default output comes back
    if (mEffectsAudio) mEffectsAudio->setController(nullptr);  // waits for a sound's feed under way
    if (mAudio) mAudio->stopAudio();
    mAudio.reset();  // its render thread ends here: no block reaches the controller's wiring after it
    if (mController) mController->setAudioWiring({});
    mAudioCalls.reset();
    mAppAudio.reset();
    // No render tick reaches the input controller once it goes.
    if (mEngine) mEngine->stopRenderThread();
    // The cameras stop before what their frames reach goes.
    if (mCapture) mCapture->setInputs(nullptr);
    mEngineInputs.reset();
    mInputs.reset();
    if (mCapture) {
        mCapture->shutDown();
        mCapture->setEngine(nullptr);
        mCapture->setScenes(nullptr);
    }
    mSceneOverlays.reset();
    mEngineForSources.reset();
    mSwitchEngine.reset();
    mEngine.reset();
    mBandwidth.reset();
    // The bus taps hold the multi-track recorder while they use it: this waits for them.
    if (mMultiTrack) HVMultitrackRecording::setMainRecorder(nullptr);
    mMultiTrack.reset();
    if (EngineAudio::shared().get() == mEngineAudio.get()) EngineAudio::setShared(nullptr);
    mEngineAudio.reset();
    if (OverlayController::programOverlayController() == mProgramOverlays.get())
        OverlayController::setProgramOverlayController(nullptr);
    mProgramOverlays.reset();
    if (OverlayLayersViewController::sharedController() == mOverlayLayers.get())
        OverlayLayersViewController::setSharedController(nullptr);
    mOverlayLayers.reset();
    if (OverlayWebViews::shared() == mWebViews.get()) OverlayWebViews::setShared(nullptr);
    mWebViews.reset();
    mPreviewOverlays.reset();
    mScenes.reset();
    mSceneSounds.reset();
    mSounds.reset();
}

// ---- Start-up ----

void AppServices::createDefaultLogger() { mLogger = HalvoLogger::createDefaultLoggerToFile(true, false); }

void AppServices::createEngine() {
    // A destination may ask for the higher AAC bit rate (YouTube does); the
    // encoder asks the current one when a stream's sound starts.
    mEngineAudio = std::make_unique<AudioControllerEngineAudio>([this] {
        HVDestination* current = mController ? mController->currentDestination() : nullptr;
        return current && current->useHQAudio();
    });
    EngineAudio::setShared(mEngineAudio.get());
    mEngine = std::make_unique<RTMPEngine>();
    mEngine->setMaxEncoderWidth(3840);
    mEngine->setMaxEncoderHeight(3840);
    const double aspect = UserDefaults::standard().doubleForKey(kAspectRatioKey);
    mEngine->setAspect(aspect > 0 ? float(aspect) : 16.0f / 9.0f);
    mEngine->setSourceMode(0);
    // The program recording: the engine's recorder, which reports its folder
    // and failures to the main window controller.
    mEngine->makeProgramRecorder(mController);
    mCapture->setEngine(mEngine.get());
    if (mBandwidth) mEngine->setBandwidthController(mBandwidth->mainBandwidthController());
    mSwitchEngine = makeSwitchEngine(*mEngine);
    mEngineForSources = registerEngineWithSources(*mEngine);
    mSceneOverlays = std::make_unique<SceneOverlays>(*mEngine);
}

void AppServices::setupTargetOverlays(bool aspectChanged) {
    if (mSceneOverlays) mSceneOverlays->setupTargetOverlays(aspectChanged);
}

void AppServices::useTheSameOverlays() {
    if (mSceneOverlays) mSceneOverlays->useTheSameOverlays();
}

void AppServices::programOverlayControllerSwapped() {
    if (mSceneOverlays) mSceneOverlays->programOverlayControllerSwapped();
}

void AppServices::breakDownPreviewOverlays() {
    if (mSceneOverlays) mSceneOverlays->breakDownPreviewOverlays();
}

void AppServices::createScreenGrabbers() { mCapture->createScreenGrabbers(); }

void AppServices::createSoundController() {
    // The sound-effect player feeds bus 6 of the audio engine, which comes later (createAudioController).
    mEffectsAudio = std::make_unique<PlayerAudioControllerSlot>();
    HVSoundController::Options options;
    options.playerServices.player.audioEngine = mEffectsAudio.get();
    mSounds = std::make_unique<HVSoundController>(std::move(options));
    mSceneSounds = std::make_unique<StudioSceneSounds>(*mSounds);
}

void AppServices::setupScenes() {
    mScenes = std::make_unique<HVSceneController>();
    if (mScenes->scenes().empty()) mScenes->newSceneNamed(std::string("Default Scene"), false);
    mScenes->setupScenes();
    mCapture->setScenes(mScenes.get());
    // The Scenes menu and the scene pop-up, and the scene sound's bubble (menus).
    if (mController) {
        mController->setupSceneMenu();
        mController->updateSceneSoundUI();
    }
}

void AppServices::createAudioController(int micDelayAmountFrames) {
    mAudio = std::make_unique<AudioController>(mController);
    mAudio->setMicDelayAmountFrame(micDelayAmountFrames);
    mAudioCalls = std::make_unique<AudioControllerCalls>(*mAudio);
    mAudioHardware = std::make_unique<ServerAudioHardware>();
    if (mEffectsAudio) mEffectsAudio->setController(mAudio.get());
    if (!mController) return;
    ViewController::AudioWiring wiring;
    wiring.hardware = mAudioHardware.get();
    wiring.engine = mAudioCalls.get();
    wiring.appAudio = mAppAudio.get();
    wiring.setEffectsOutputDevice = [this](const std::optional<std::string>& uid) {
        if (mSounds && mSounds->soundEffectPlayer() && mSounds->soundEffectPlayer()->player())
            mSounds->soundEffectPlayer()->player()->setAudioOutputDeviceUniqueID(uid);
        for (const auto& overlays : {mProgramOverlays, mPreviewOverlays})
            if (auto widgets = overlays ? overlays->soundEffectPlayer() : nullptr)
                if (widgets->player()) widgets->player()->setAudioOutputDeviceUniqueID(uid);
    };
    wiring.sceneSetting = [this](const std::string& key, bool transition) -> Value {
        if (!mScenes) return nullptr;
        return mScenes->settingForCurrentScene(key, transition);
    };
    wiring.sceneTransitionRunning = [this] { return mScenes && mScenes->transitionScene() != nullptr; };
    wiring.stage = stage();
    if (mEditors) wiring.prefs = &mEditors->prefs();
    wiring.devicesProvidingAudio = [this] {
        return mInputs ? mInputs->devicesProvidingAudio() : std::vector<std::shared_ptr<HVVideoInput>>{};
    };
    // The movie's fade: the current player's item (an identity) and the volume of both players.
    wiring.moviePlayerItem = [this]() -> const void* {
        AppPlayerLayer* layer = stage();
        std::shared_ptr<HVPlayer> player = layer ? layer->player() : nullptr;
        return player ? static_cast<const void*>(player->currentItem().get()) : nullptr;
    };
    wiring.setMoviePlayersVolume = [this](float gain) {
        AppPlayerLayer* layer = stage();
        if (!layer) return;
        for (const std::shared_ptr<HVPlayer>& player : {layer->player(), layer->player2()})
            if (player) player->setVolume(gain);
    };
    mController->setAudioWiring(std::move(wiring));
}

// A desktop program asks no consent for the sound server; a camera node it
// may not open (neither its group nor an ACL lets the user in) is the camera
// permission it lacks.
void AppServices::checkAVCapturePermissions() {
    if (!mController) return;
    mCamerasRefused = avio::CaptureDeviceDiscovery::shared().camerasRefusedForPermission();
    mController->setHasAudioPermission(true);
    mController->setHasVideoPermission(mCamerasRefused.empty());
}

void AppServices::createAppAudioController() {
    HVAppAudioController::Delegate delegate;
    ViewController* controller = mController;
    delegate.deviceMuted = [controller](bool muted) {
        if (controller) controller->setAppAudioDeviceMuted(muted);
    };
    delegate.audio = [controller](const void* data, int frames, const audio::AudioStreamBasicDescription& format) {
        if (controller) controller->sendAppAudioData(data, frames, format);
    };
    delegate.outputDeviceChanged = [controller] {
        if (controller) controller->outputDeviceChanged();
    };
    delegate.activeChanged = [controller](bool active) {
        if (controller) controller->observeValueForKeyPath("active", Observed::AppAudioController, active);
    };
    mAppAudio = std::make_unique<HVAppAudioController>(std::move(delegate));
}

void AppServices::refreshAudioDevices() {
    if (mController) mController->refreshAudioDevices();
}
void AppServices::outputDeviceChanged() {
    if (mController) mController->outputDeviceChanged();
}
void AppServices::listenForSpeakerChanges() {
    if (mController) mController->listenForSpeakerChanges();
}
void AppServices::loadAudioSettingsForScene(bool transition) {
    if (mController) mController->loadAudioSettingsForScene(transition);
}
void AppServices::showMuteWarning() {
    if (mController) mController->showMuteWarning();
}
void AppServices::doSetVolume(float volume, int bus) {
    if (mController) mController->doSetVolume(volume, bus);
}
void AppServices::setupDSP() {
    if (mController) mController->setupDSP();
}
void AppServices::resetLevels() {
    if (mController) mController->resetLevels();
}
void AppServices::maybeMuteMicForMovie() {
    if (mController) mController->maybeMuteMicForMovie();
}
void AppServices::maybeUnmuteMic() {
    if (mController) mController->maybeUnmuteMic();
}
void AppServices::maybeUnmuteMicAtQuit() {
    if (mController) mController->maybeUnmuteMic(false);
}
void AppServices::possiblyTurnOnOffAppAudio() {
    if (mController) mController->possiblyTurnOnOffAppAudio();
}
void AppServices::possiblyAskAboutAppAudio() {
    if (mController) mController->possiblyAskAboutAppAudio();
}
bool AppServices::vpioStateChanging() { return mAudio && mAudio->vpioStateChanging(); }
void AppServices::echoCancelationChanged() {
    if (mAudio) mAudio->echoCancelationChanged();
}
void AppServices::setMicDelayAmountFrame(int frames) {
    if (mAudio) mAudio->setMicDelayAmountFrame(frames);
}

void AppServices::startAudio() {
    // The microphones as the sound server lists them now, and again whenever a
    // microphone comes or goes (the capture devices' arrival and removal).
    if (mController) {
        mController->refreshAudioDevices();
        ViewController* controller = mController;
        mInputListener = audio::AudioSystem::shared().addListener(
            [controller](audio::AudioDeviceEvent event, bool isInput, const std::string& uid) {
                if (event != audio::AudioDeviceEvent::Added && event != audio::AudioDeviceEvent::Removed) return;
                if (!isInput) {
                    // An output came or went: the speaker lists follow (menus).
                    DispatchQueue::main().async([controller] {
                        if (ViewController::sharedController() == controller) controller->outputDevicesChanged();
                    });
                    return;
                }
                DispatchQueue::main().async([controller, uid] {
                    if (ViewController::sharedController() == controller)
                        controller->captureDeviceChangingNotification(uid, true);
                });
            });
    }
    if (mAudio) mAudio->startAudio();
}

void AppServices::setupPreviewViews() {
    if (!mEngine || !mWindow) return;
    auto view = std::make_shared<PreviewSinkFrameView>(mWindow->previewView()->frameSink());
    mPreviewView = view;
    mEngine->setupScreenView(view);
}

void AppServices::setupOverlays() {
    mProgramOverlays = std::make_shared<OverlayController>();
    mPreviewOverlays = std::make_shared<OverlayController>();
    OverlayController::setProgramOverlayController(mProgramOverlays.get());
    // Sounds of the program's web widgets play on bus 7, at the effects level.
    // The two lists swap roles at every scene or source change: each has a
    // player, so the program's always has one.
    HVSoundEffectPlayerServices widgetSounds;
    widgetSounds.player.audioEngine = mEffectsAudio.get();
    widgetSounds.library = mSounds.get();
    for (const auto& overlays : {mProgramOverlays, mPreviewOverlays})
        overlays->setSoundEffectPlayer(HVSoundEffectPlayer::initForBus(kWidgetSoundsBus, widgetSounds));
    if (mEngine) {
        if (auto renderer = mEngine->renderer()) {
            mProgramOverlays->setRenderer(renderer);
            renderer->setOverlayController(mProgramOverlays.get());
            mEngine->setOverlayController(renderer.get(), mProgramOverlays);
        }
        if (auto preview = mEngine->previewRenderer()) {
            mPreviewOverlays->setRenderer(preview);
            preview->setOverlayController(mPreviewOverlays.get());
            mEngine->setOverlayController(preview.get(), mPreviewOverlays);
        }
    }
    mWebViews = std::make_unique<OverlayWebEngineViews>();
    OverlayWebViews::setShared(mWebViews.get());
    mSoundProtocol = std::make_unique<SoundProtocol>([] {
        OverlayController* program = OverlayController::programOverlayController();
        return program ? program->soundEffectPlayer() : nullptr;
    });
    mWebViews->setSoundInterceptor(mSoundProtocol.get());
    mOverlayLayers = std::make_unique<StudioOverlayLayers>(mController);
    OverlayLayersViewController::setSharedController(mOverlayLayers.get());
    mProgramOverlays->setupOverlays(false);
    // A scene pick begun before the lists were made (a first start's default
    // scene) found no list to prepare, and ends by swapping the preview list
    // in as the program's: it holds the scene's overlays and sections, as a
    // pick prepares it, or a new overlay finds no section to go in.
    mPreviewOverlays->setupOverlays(true);
    rebuildOverlays();
}

void AppServices::startEngine() {
    if (!mEngine) return;
    // The current scene's inset settings when start-up has loaded them.
    std::shared_ptr<HVPIPSettings> pip = mController ? mController->pipSettings() : nullptr;
    if (auto renderer = mEngine->renderer()) renderer->setPipSettings(pip ? pip : std::make_shared<HVPIPSettings>());
    mEngine->start();
    mEngine->renderUpdate();
}

void AppServices::registerAppScheme() {
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (program.empty()) return;
    // ${XDG_DATA_HOME}/applications: where the desktop looks for handlers.
    const std::filesystem::path entry = paths::applicationSupportDir("applications") / "halvovida.desktop";
    const std::string text = desktopEntry(program);
    std::ifstream current(entry);
    const std::string existing((std::istreambuf_iterator<char>(current)), {});
    if (existing == text) return;
    std::filesystem::create_directories(entry.parent_path(), error);
    const std::string failed = writeFileAtomically(entry, text);
    if (!failed.empty()) HalvoLog("registerAppScheme: could not write %s: %s", entry.c_str(), failed.c_str());
}

void AppServices::displayInlineMessage(const std::string& text) {
    if (mWindow) mWindow->showInlineMessage(text);
}

std::unique_ptr<HVDestination> AppServices::makeDestination(DestinationKind kind,
                                                            DestinationViewController* controller) {
    switch (kind) {
    case DestinationKind::RecordOnly:
        return HVDestination::makeRecordOnly(controller);
    case DestinationKind::StreamKey:
        // The main window draws the post-target pop-up; without a window its model stands alone.
        if (mWindow) return std::make_unique<HLStreamKeyDestination>(controller, mWindow->controls()->postWherePopUp());
        if (!mPostWhere) mPostWhere = std::make_unique<HVPopupButton>();
        return std::make_unique<HLStreamKeyDestination>(controller, mPostWhere.get());
    case DestinationKind::Facebook:
        if (otherDestinations())
            if (auto given = otherDestinations()(kind, controller)) return given;
        return makeFacebookDestination(controller);
    case DestinationKind::Twitch:
        if (otherDestinations())
            if (auto given = otherDestinations()(kind, controller)) return given;
        return makeTwitchDestination(controller);
    case DestinationKind::Restream:
        if (otherDestinations())
            if (auto given = otherDestinations()(kind, controller)) return given;
        return makeRestreamDestination(controller);
    case DestinationKind::Periscope:
    case DestinationKind::Switchboard:
    case DestinationKind::Instagram:
        if (otherDestinations())
            if (auto given = otherDestinations()(kind, controller)) return given;
        if (!mStandInSheet) mStandInSheet = std::make_unique<StudioSignInSheet>();
        return makeStandInDestination(kind, controller, mWindow, *mStandInSheet);
    case DestinationKind::YouTube:
        if (otherDestinations())
            if (auto given = otherDestinations()(kind, controller)) return given;
        return makeYouTubeDestination(controller);
    default:
        // Every kind has its case above: a kind added later comes from the tests' own, or none.
        return otherDestinations() ? otherDestinations()(kind, controller) : nullptr;
    }
}

std::unique_ptr<HVDestination> AppServices::makeFacebookDestination(DestinationViewController* controller) {
    auto* viewController = dynamic_cast<ViewController*>(controller);
    if (!viewController) return nullptr;
    // A new studio starts on recording only, as it did before Facebook could
    // go live: the user picks Facebook in the destination pop-up.
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.objectForKey(kLastDestKey).is_null()) defaults.setObject(kLastDestKey, "NOWHERE");
    if (!mStudioFacebook) mStudioFacebook = std::make_unique<StudioFacebook>();
    auto made = mStudioFacebook->make(viewController, mWindow, [this]() -> HVPrefsWindowController* {
        return mEditors ? &mEditors->prefs() : nullptr;
    });
    mFacebook = made.get();
    return made;
}

std::unique_ptr<HVDestination> AppServices::makeTwitchDestination(DestinationViewController* controller) {
    auto* viewController = dynamic_cast<ViewController*>(controller);
    if (!viewController) return nullptr;
    if (!mStudioTwitch) mStudioTwitch = std::make_unique<StudioTwitch>();
    return mStudioTwitch->make(viewController, mWindow != nullptr);
}

std::unique_ptr<HVDestination> AppServices::makeRestreamDestination(DestinationViewController* controller) {
    auto* viewController = dynamic_cast<ViewController*>(controller);
    if (!viewController) return nullptr;
    if (!mStudioRestream) mStudioRestream = std::make_unique<StudioRestream>();
    return mStudioRestream->make(viewController, mWindow != nullptr);
}

std::unique_ptr<HVDestination> AppServices::makeYouTubeDestination(DestinationViewController* controller) {
    auto* viewController = dynamic_cast<ViewController*>(controller);
    if (!viewController) return nullptr;
    if (!mStudioYouTube) mStudioYouTube = std::make_unique<StudioYouTube>();
    return mStudioYouTube->make(viewController, mWindow);
}

YouTubeHolder* AppServices::youTubeHolder() { return mStudioYouTube ? mStudioYouTube->holder() : nullptr; }

AppFacebookDestination* AppServices::facebookDestination() { return mFacebook ? &mFacebook->neighbour() : nullptr; }

AppServices::DestinationMaker& AppServices::otherDestinations() {
    static DestinationMaker maker;
    return maker;
}

float AppServices::engineAspect() { return mEngine ? mEngine->aspectValue() : 16.0f / 9.0f; }

// ---- Engine ----

int AppServices::engineFPS() { return mEngine ? mEngine->fps() : 30; }
void AppServices::setEngineFPS(int fps) {
    if (mEngine) mEngine->setFPS(fps);
}
void AppServices::reapplyEngineAspect() {
    if (mEngine) mEngine->setAspect(mEngine->aspectValue());
}
void AppServices::setRenderTimer() {
    if (mEngine) mEngine->setRenderTimer();
}
void AppServices::setPIPOnTop(bool onTop) {
    if (!mEngine) return;
    if (auto r = mEngine->renderer()) r->setPipOnTop(onTop);
    if (auto r = mEngine->previewRenderer()) r->setPipOnTop(onTop);
}
void AppServices::renderUpdate() {
    if (mEngine) mEngine->renderUpdate();
}
bool AppServices::engineRecordIt() { return mEngine && mEngine->recordIt(); }
void AppServices::setEngineRecordIt(bool record) {
    if (mEngine) mEngine->setRecordIt(record);
}
void AppServices::startRecording() {
    if (mEngine) mEngine->startRecording();
}
void AppServices::stopRecording() {
    if (mEngine) mEngine->stopRecording();
}
bool AppServices::engineStreaming() { return mEngine && mEngine->isStreaming(); }
float AppServices::aspectValue() { return mEngine ? mEngine->aspectValue() : 16.0f / 9.0f; }
float AppServices::renderScaleFactor() { return mEngine ? mEngine->renderDestinationScaleFactor() : 1.0f; }
int AppServices::maxEncoderWidth() { return mEngine ? mEngine->maxEncoderWidth() : 3840; }
int AppServices::maxEncoderHeight() { return mEngine ? mEngine->maxEncoderHeight() : 3840; }

// ---- Scenes and overlays ----

Value AppServices::settingForCurrentScene(const std::string& key) {
    return mScenes ? mScenes->settingForCurrentScene(key) : Value(nullptr);
}

void AppServices::setObjectForCurrentScene(const Value& value, const std::string& key) {
    if (mScenes) mScenes->setObjectForCurrentScene(value, key);
}

// The two lists swap roles at every scene change: the program's list is the
// one shown now, the other is the preview's.
OverlayController* AppServices::programList() const {
    return mProgramOverlays ? OverlayController::programOverlayController() : nullptr;
}

OverlayController* AppServices::previewList() const {
    OverlayController* program = programList();
    if (!program) return nullptr;
    return program == mProgramOverlays.get() ? mPreviewOverlays.get() : mProgramOverlays.get();
}

void AppServices::saveOverlays() {
    if (OverlayController* program = programList()) program->saveOverlays();
}

// The program's overlay tree, with its animation and web timers.
void AppServices::rebuildOverlays() { OverlayRebuilds::overlaysChanged(); }

// ---- Quit ----

void AppServices::stopDevices() {
    if (mAudio) mAudio->stopAudio();
}

void AppServices::setPauseRendering(bool pause) {
    if (mEngine) mEngine->setPauseRendering(pause);
    // The animation timers would rebuild the program's tree for nothing;
    // overlaysChanged starts them again afterwards.
    if (!pause) return;
    if (OverlayController* program = OverlayController::programOverlayController()) program->stopAnimations();
}

// ---- Going live ----

void AppServices::autoPlayOverlays() {
    OverlayController* program = programList();
    if (!program) return;
    // Under the preview list's lock, as a scene change holds it: the program
    // list is not rebuilt from the preview's meanwhile.
    std::unique_lock<std::recursive_mutex> preview;
    if (OverlayController* other = previewList()) preview = std::unique_lock<std::recursive_mutex>(other->lock());
    program->autoPlay(program->savedItems(), false, false);
}

// ---- Program outputs ----

void AppServices::createVirtualCamController() { mVirtualCam = std::make_unique<StudioVirtualCam>(); }

VirtualCamClient* AppServices::virtualCamClient() { return mVirtualCam.get(); }

std::shared_ptr<AppSharingPipe> AppServices::launchSharingWindow() {
    return SharingWindowPipe::launch({SharingWindowPipe::programPath()});
}

bool AppServices::ndiRuntimeInstalled() { return HVNDIOutput::runtimeInstalled(); }
std::shared_ptr<NDIOutputClient> AppServices::makeNDIOutput(int height) { return StudioNDIOutput::make(height); }

void AppServices::setEngineNdiOutput(const std::shared_ptr<NDIOutputClient>& output) {
    if (mEngine) mEngine->setNdiOutput(output);
}

void AppServices::setupFullScreenView(bool attach) {
    if (!mEngine) return;
    std::shared_ptr<EngineFrameView> view = attach && mWindow ? mWindow->fullScreenFrameView() : nullptr;
    mEngine->setupFullScreenView(view);
}

std::vector<OutputAudioDevice> AppServices::outputAudioDevices() { return soundServerOutputDevices(); }

std::uint32_t AppServices::audioDeviceID(const std::string& uid) { return soundServerDeviceID(uid); }

std::uint32_t AppServices::monitorDevice() { return mAudio ? mAudio->monitorDevice() : 0; }

void AppServices::startAudioMonitoring(std::uint32_t device) {
    if (mAudio) mAudio->startAudioMonitoring(device);
}

void AppServices::stopAudioMonitoring() {
    if (mAudio) mAudio->stopAudioMonitoring();
}

// ---- Files opened ----

void AppServices::importSceneBundle(const std::string& path) {
    if (!mScenes) return;
    HVSceneBundles::Options options;
    options.scenes = mScenes.get();
    if (mListWindows) {
        // Imported scenes go to the end of the list, not among the selected rows.
        mListWindows->sceneWindow().setSelectedItems({});
        options.window = &mListWindows->sceneWindow().calls();
    }
    HVSceneBundles(options).importFile(path);
}

bool AppServices::probablyOverlay(const std::string& path) { return HVOverlay::probablyOverlay(path); }

// Opened pictures and overlay movies go at the top of the current scene's
// overlays, as the overlay commands add them: in the list and on the program.
void AppServices::addMovieOverlay(const std::string& path) {
    if (mController) mController->addMovieOverlay(path, true, false);
}

void AppServices::playMovieFile(const std::string& path) {
    // The file becomes the movie source, with a change into movie mode.
    if (mController) mController->playMovieFile(path, false, true);
}

void AppServices::addOverlay(const std::string& path) {
    if (mController) mController->addOverlay(path, true, false);
}

std::optional<std::string> AppServices::addSound(const std::string& path) {
    HVSoundRef sound = mSounds ? mSounds->addSound(path, true, false) : nullptr;
    if (!sound) return std::nullopt;
    return sound->uuid();
}

void AppServices::maybeShowSoundWarning(const std::string& soundUUID) {
    SoundsWindowController* window = soundsWindow();
    if (!mSounds || !window) return;
    if (auto sound = std::dynamic_pointer_cast<HVSound>(mSounds->itemWithUUID(soundUUID)))
        mSounds->maybeShowSoundWarningFor(sound, window->window());
}

void AppServices::showSounds() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Sounds)) window->orderFront();
}

// ---- The audio mixer and sounds windows ----

// The sounds window is made when it is first needed.
SoundsWindowController* AppServices::soundsWindow() {
    if (mController && !mSoundsWindow) createSoundsWindow();
    return mSoundsWindow.get();
}

void AppServices::createSoundsWindow() {
    SoundsWindowController::Wiring sounds;
    sounds.library = mSounds.get();
    sounds.viewController = mController;
    // The controller's hot keys (sound keys, Page Up and Down) work while the window has the keyboard.
    sounds.hotKeys = mController;
    ViewController* controller = mController;
    sounds.addSceneSound = [controller](const std::string& uuid) { controller->addSceneSound(uuid); };
    sounds.mainUndo = [controller] { return controller->undoManager(); };
    sounds.uniqueName = [](const std::string& name, const std::string& folder) {
        return ViewController::createUniqueNameForFile(name, folder);
    };
    mSoundsWindow = std::make_unique<SoundsWindowController>(std::move(sounds));
}

// The mixer is made when it is first shown; until then the controller's calls
// on it have nothing to show.
void AppServices::createAudioControlsWindow() {
    if (!mController || mMixer) return;
    AudioControlsWindowController::Wiring mixer;
    mixer.meterLevel = [this](int bus, int channel) { return mAudio ? mAudio->getMeterLevel(bus, channel) : -120.0f; };
    mixer.setEngineVolume = [this](float gain, int bus) {
        if (mAudio) mAudio->setVolume(gain, bus);
    };
    mixer.setIgnoreSkypeAudio = [this](bool ignore) {
        if (mAudio) mAudio->setIgnoreSkypeAudio(ignore);
    };
    mixer.sounds = mSounds.get();
    mixer.programEffectPlayer = [] {
        OverlayController* program = OverlayController::programOverlayController();
        return program ? program->soundEffectPlayer() : std::shared_ptr<HVSoundEffectPlayer>();
    };
    mMixer = std::make_unique<AudioControlsWindowController>(*mController, std::move(mixer));
    mController->setAudioMixer(mMixer.get());
}

void AppServices::showAudioControls() {
    if (ToolWindowController* window = toolWindow(ToolWindow::AudioLevels)) window->orderFront();
}

// A source change may come from the render queue (the end of a transition):
// the mixer, made and shown on the main thread, is read there only.
void AppServices::updateAudioWarnings() {
    if (DispatchQueue::main().isCurrent()) {
        if (mMixer) mMixer->updateAudioWarnings();
        return;
    }
    std::weak_ptr<int> alive = mWindowsLifetime;
    DispatchQueue::main().async([this, alive] {
        if (!alive.expired() && mMixer) mMixer->updateAudioWarnings();
    });
}

// The controller's observers may report from any thread; the window changes on the main thread.
void AppServices::updateAppAudioControls() {
    if (!mMixer) return;
    std::weak_ptr<int> alive = mWindowsLifetime;
    DispatchQueue::main().async([this, alive] {
        if (!alive.expired() && mMixer) mMixer->updateAppAudioControls();
    });
}

void AppServices::mute(bool muted, int bus) {
    if (!mMixer) return;
    std::weak_ptr<int> alive = mWindowsLifetime;
    DispatchQueue::main().async([this, alive, muted, bus] {
        if (!alive.expired() && mMixer) mMixer->mute(muted, bus);
    });
}

}  // namespace hv

namespace hv {

// ---- The floating control window ----

void AppServices::createControlWindow() {
    if (!mController || !mWindow || mControlWindow) return;
    mControlWindow = std::make_unique<StudioControlWindow>(*mController, *mWindow, mEngine.get());
}

void AppServices::updateSourceButtons() {
    if (mControlWindow && mController)
        mControlWindow->windowController().updateSourceButtons(mController->currentSource());
}

// ---- Drops ----

void AppServices::placeOverlay(const std::shared_ptr<HVOverlay>& overlay, image::Point centre) {
    if (!overlay) {
        HalvoLog("drop: no overlay could be made of it");
        return;
    }
    OverlayController* program = programList();
    if (!program) return;
    overlay->setCenterPoint(centre);
    if (mListWindows) {
        // The overlays window holds the list: the overlay goes in there.
        mListWindows->placeNewOverlay(overlay);
        return;
    }
    HVOutlineItemList list = program->sortedOverlays();
    // The top of the current scene's section: right below its heading.
    auto heading = std::find_if(list.begin(), list.end(), [](const HVOutlineItemRef& item) {
        return item->isHeading() && item->hasTopPadding();
    });
    list.insert(heading == list.end() ? list.end() : heading + 1, overlay);
    program->setOverlays(list);
    program->saveOverlays();
    rebuildOverlays();
}

void AppServices::moveOverlay(const std::string& uuid, image::Point centre) {
    OverlayController* program = programList();
    if (!program) return;
    for (const HVOutlineItemRef& item : OverlayController::getAllOverlays(program->sortedOverlays())) {
        auto overlay = std::dynamic_pointer_cast<HVOverlay>(item);
        if (!overlay || overlay->uuid() != uuid) continue;
        overlay->setCenterPoint(centre);
        overlay->setVisible(true);
    }
    program->saveOverlays();
    rebuildOverlays();
}

// ---- The stage ----

AppPlayerLayer* AppServices::stage() { return mStage ? mStage->appStage() : nullptr; }

void AppServices::setupPlayer() {
    if (mStage) mStage->setupPlayer(mEngine.get(), mScenes.get(), mCapture.get(), mAudio.get());
}

}  // namespace hv

namespace hv {

// ---- The list windows ----

void AppServices::showOverlays() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Overlays)) window->orderFront();
}

void AppServices::showScenes() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Scenes)) window->makeKeyAndOrderFront();
}

void AppServices::newScene() {
    if (mListWindows) mListWindows->sceneWindow().newScene(false);
}

void AppServices::duplicateScene() {
    if (mListWindows) mListWindows->sceneWindow().duplicateScene();
}

void AppServices::populateOverlayWindow() {
    if (mListWindows) mListWindows->populateOverlayWindow();
}

}  // namespace hv

namespace hv {

// ---- Menus ----

void AppServices::showCameraMenu(const MenuModel& menu) {
    if (mMenus) mMenus->showCameraMenu(menu);
}

void AppServices::showSceneMenu(const MenuModel& menu) {
    if (mMenus) mMenus->showSceneMenu(menu);
}

void AppServices::showScenePopup(const MenuModel& popup, const MenuModel& controlMenu, bool locked) {
    if (mMenus) mMenus->showScenePopup(popup, controlMenu, locked);
    if (mControlWindow) mControlWindow->setSceneMenu(controlMenu);
}

void AppServices::showSourceControls(const SourceControls& controls) {
    if (mMenus) mMenus->showSourceControls(controls);
}

void AppServices::setupScenePopup() {
    if (mController) mController->setupScenePopup();
}

void AppServices::createVideoInputController() {
    mInputs = std::make_shared<HVVideoInputController>();
    mEngineInputs = registerInputControllerWithEngine(*mInputs);
    mCapture->setInputs(mInputs);
    if (mController) mController->setupCameraMenu();
}

}  // namespace hv
