#include "app/controller/ViewController.h"

#include "app/shell/AppServices.h"

#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/controller/EngineCapture.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioControlWindow.h"
#include "ui/windows/CommentWindowController.h"
#include "app/shell/StudioEditors.h"
#include "app/shell/StudioListWindows.h"
#include "app/shell/StudioSceneSounds.h"
#include "app/shell/StudioShapeMenus.h"
#include "app/shell/StudioStage.h"
#include "app/shell/StudioToolWindows.h"
#include "engine/audio/AudioController.h"
#include "engine/audio/HVMultitrackRecording.h"
#include "engine/audio/HVHelperAVDOServer.h"
#include "engine/audio/QNHVSharedMemory.h"
#include "foundation/HVHardwareChecker.h"
#include "video/inputs/HVVideoFrameReceiver.h"
#include "engine/destination/MyWebView.h"
#include "engine/encoding/RTMPEngine.h"
#include "ui/windows/BandwidthWindowController.h"
#include "foundation/HalvoLogger.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/scenes/HVSceneController.h"
#include "video/player/HVPlayer.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "ui/windows/AudioControlsWindowController.h"
#include "ui/windows/EffectsWindowController.h"
#include "ui/windows/OverlayWindowController.h"
#include "ui/windows/SceneWindowController.h"
#include "ui/windows/SoundsWindowController.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVAVCVideoInput.h"
#include "video/inputs/HVSkypeVideoInput.h"
#include "video/inputs/HVVideoInputController.h"
#include "platform/foundation/NotificationCenter.h"
#include "video/screen/ScreenGrabController.h"
#include "video/SettingsKeys.h"

namespace hv {

// ---- Helpers of the rest of the studio ----

float AppServices::meterLevel(int bus, int channel) { return mAudio ? mAudio->getMeterLevel(bus, channel) : -120.0f; }

void AppServices::setupOverlayLayers() {
    for (const auto& overlays : {mProgramOverlays, mPreviewOverlays})
        if (overlays) overlays->setupLayers();
}

void AppServices::showInlineMessage(const std::string& text, const std::string& buttonTitle) {
    HalvoLog("inline message: %s [%s]", text.c_str(), buttonTitle.c_str());
    if (inlineMessage) inlineMessage(text, buttonTitle);
}

void AppServices::playMovieSource() {
    AppPlayerLayer* layer = stage();
    if (std::shared_ptr<HVPlayer> player = layer ? layer->player() : nullptr) player->startPlaying();
}

void AppServices::playCurrentSceneSound() {
    HVSceneRef scene = mScenes ? mScenes->currentScene() : nullptr;
    HVOutlineItemRef sound = scene ? scene->sceneSound() : nullptr;
    if (!sound || !mSceneSounds) return;
    mSceneSounds->stopCurrentSound(true);
    mSceneSounds->playSound(sound);
}

// ---- View loading ----

// The call-audio queue's shared-memory files a run that ended badly left behind.
void AppServices::cleanupTempFiles() { QNHVSharedMemory::cleanupTempFiles(); }

// The bandwidth window's monitor is the engine's (handed over when the engine is made).
void AppServices::createBandwidthWindow() {
    if (!mController || mBandwidth) return;
    mBandwidth = BandwidthWindowController::create(mController);
    if (mEngine) mEngine->setBandwidthController(mBandwidth->mainBandwidthController());
}

// The recorder the audio engine's bus taps feed: with "MULTI_TRACK_RECORD" a
// recording also writes one movie per bus that carried sound.
void AppServices::createMultiTrackRecording() {
    if (mMultiTrack) return;
    mMultiTrack = std::make_unique<HVMultitrackRecording>();
    HVMultitrackRecording::setMainRecorder(mMultiTrack.get());
}

void AppServices::setupHDButton() {
    if (mController) mController->setupHDButton();
}

// A touchpad among the kernel's input devices: the hints then name its pinch.
bool AppServices::hasTrackPad() { return HVHardwareChecker::hasTrackPad(); }

// DesktopSession::attach follows the login manager's sleep and wake for the controller.
void AppServices::registerForSleepNotifications() {}
void AppServices::unregisterForSleepNotifications() {}

void AppServices::createToolWindows() {
    if (!mToolWindows.empty() || !mWindow) return;
    auto made = [this](ToolWindow kind, StudioToolWindow::Parts parts) {
        mToolWindows[std::size_t(kind)] = std::make_unique<StudioToolWindow>(kind, *mWindow, std::move(parts));
    };
    mToolWindows.resize(std::size_t(ToolWindow::Bandwidth) + 1);
    StudioToolWindow::Parts overlays;
    overlays.controller = [this](bool) -> HVWindowController* {
        return mListWindows ? &mListWindows->overlayWindow() : nullptr;
    };
    overlays.show = [this] {
        if (mListWindows) mListWindows->showOverlays();
    };
    made(ToolWindow::Overlays, std::move(overlays));
    StudioToolWindow::Parts scenes;
    scenes.controller = [this](bool) -> HVWindowController* {
        return mListWindows ? &mListWindows->sceneWindow() : nullptr;
    };
    scenes.show = [this] {
        if (mListWindows) mListWindows->showScenes();
    };
    scenes.selectCurrentScene = [this] {
        if (!mListWindows || !mScenes) return;
        mListWindows->sceneWindow().setSelectedItems({});
        if (auto current = mScenes->currentScene()) mListWindows->sceneWindow().setSelectedItems({current});
    };
    // The list windows are made with the scene model, after the main window
    // is placed: the scenes window's place counts from then on.
    scenes.madeSize = QSize(250, 311);
    made(ToolWindow::Scenes, std::move(scenes));
    StudioToolWindow::Parts sounds;
    sounds.controller = [this](bool make) -> HVWindowController* {
        return make ? soundsWindow() : mSoundsWindow.get();
    };
    sounds.show = [this] {
        if (soundsWindow()) mSoundsWindow->populateOutline();
    };
    made(ToolWindow::Sounds, std::move(sounds));
    StudioToolWindow::Parts mixer;
    mixer.controller = [this](bool make) -> HVWindowController* {
        if (make) createAudioControlsWindow();
        return mMixer.get();
    };
    mixer.startMetering = mixer.show = [this] {
        createAudioControlsWindow();
        if (mMixer) mMixer->startMetering();
    };
    made(ToolWindow::AudioLevels, std::move(mixer));
    StudioToolWindow::Parts effects;
    effects.controller = [this](bool make) -> HVWindowController* { return make ? effectsWindow() : mEffects.get(); };
    effects.show = [this] {
        if (EffectsWindowController* window = effectsWindow()) {
            window->setupControls();
            window->showWindow();
        }
    };
    effects.maybeStartUpdatingPositionSelector = [this] {
        if (mEffects) mEffects->maybeStartUpdatingPositionSelector();
    };
    effects.setupControls = [this] {
        if (mEffects) mEffects->setupControls();
    };
    made(ToolWindow::Effects, std::move(effects));
    StudioToolWindow::Parts bandwidth;
    bandwidth.controller = [this](bool make) -> HVWindowController* {
        if (make) createBandwidthWindow();
        if (make && mBandwidth) mBandwidth->loadWindow();
        return mBandwidth && mBandwidth->window() ? mBandwidth.get() : nullptr;
    };
    bandwidth.show = [this] {
        if (mBandwidth) mBandwidth->showBandwidthWindow();
    };
    made(ToolWindow::Bandwidth, std::move(bandwidth));
    StudioToolWindow::Parts comments;
    comments.controller = [this](bool make) -> HVWindowController* {
        if (make) createCommentsWindow();
        return mCommentsWindow && mCommentsWindow->window() ? mCommentsWindow.get() : nullptr;
    };
    comments.scrollToEnd = [this] {
        if (mCommentsWindow) mCommentsWindow->scrollToEnd();
    };
    made(ToolWindow::Comments, std::move(comments));
    // Each goes below the other in its column.
    auto& windows = mToolWindows;
    windows[std::size_t(ToolWindow::Overlays)]->setAbove(windows[std::size_t(ToolWindow::Scenes)].get());
    windows[std::size_t(ToolWindow::Comments)]->setAbove(windows[std::size_t(ToolWindow::Effects)].get());
    // The sounds window is made now, hidden: it applies the effects level the sound players read.
    if (mSounds) soundsWindow();
}

ToolWindowController* AppServices::toolWindow(ToolWindow window) {
    createToolWindows();
    const std::size_t index = std::size_t(window);
    return index < mToolWindows.size() ? mToolWindows[index].get() : nullptr;
}

void AppServices::updateAspectMenu() {
    if (mShapeMenus) mShapeMenus->update();
}
void AppServices::updateSizeMenu() {
    if (mShapeMenus) mShapeMenus->update();
}
void AppServices::updatePIPAspectMenu() {
    if (mShapeMenus) mShapeMenus->update();
}

// The studio starts its remote-control server itself, once the controller is made (StudioApp).
void AppServices::createRemoteControlServer() {}

// The scene's last promoted comment, at start and at each scene change, so the
// next promotion replaces it; the comments window's calls are in StudioComments.cpp.
void AppServices::getLastPromotedComment() {
    if (mController) mController->getLastPromotedComment();
}

void AppServices::setupSourceMenu() {
    if (mController) mController->setupSourceMenu();
}

// Each camera the user may not open is said once, with what lets the user in;
// the cameras the user may open stay usable.
void AppServices::warnAboutAVCapturePermissions() {
    if (!mController || mController->hasVideoPermission()) return;
    std::string names;
    for (const std::string& camera : mCamerasRefused) {
        if (std::find(mCamerasRefusedSaid.begin(), mCamerasRefusedSaid.end(), camera) != mCamerasRefusedSaid.end())
            continue;
        mCamerasRefusedSaid.push_back(camera);
        names += (names.empty() ? "" : "\", \"") + camera;
    }
    if (names.empty()) return;
    const HVAVCVideoInput::StartFailure warning = HVAVCVideoInput::startFailure(names, std::strerror(EACCES));
    mController->presentError(warning.title, warning.details);
}

// The two servers the call-recording agent connects to; they wait for one
// for the whole run.
void AppServices::startCallServers() {
    ViewController* c = mController;
    HVVideoFrameReceiver::sharedConnectionServer().setController(
        {[c] { return c->disableVXConnection(); }, [c] { c->setDisableVXConnection(true); }});
    HVHelperAVDOServer& audio = HVHelperAVDOServer::sharedConnectionServer();
    audio.setController({[c] { return c->disableVXConnection(); }, [c] { return c->running(); },
                         [c](const void* data, std::uint32_t frames, const audio::AudioStreamBasicDescription* format,
                             std::uint64_t hostTime) { c->inputSkypeAudioData(data, frames, format, hostTime); }});
    HVSkypeVideoInput::setCallAudioRecording([](bool starting) {
        HVHelperAVDOServer& server = HVHelperAVDOServer::sharedConnectionServer();
        starting ? server.recordingWillStart() : server.recordingWillStop();
    });
}

void AppServices::callServersStreamingChanged(bool streaming) {
    HVHelperAVDOServer::sharedConnectionServer().streamingChanged(streaming);
}

void AppServices::showBandwidthWindow() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Bandwidth)) window->orderFront();
}

// A mute of the speakers needs no listener of its own: the sound server reports
// it as a change of that output, which listenForSpeakerChanges hands to the mixer's warnings.
void AppServices::registerBuiltInSpeakerVolumeListener() {}

// ---- First appearance ----

// The current scene's inset settings, before any change of source or scene.
void AppServices::setupPIPSettings() {
    if (!mController) return;
    auto settings = std::make_shared<HVPIPSettings>();
    settings->setupForTransition(false);
    mController->setPipSettings(settings);
    if (mEngine) mEngine->setPIPSettings(settings);
}

void AppServices::arrangeAllWindows() {
    if (mController) mController->arrangeAllWindows();
}

// An input made after the controller's set-up loads its scene's effects
// itself; those made before it (the cameras found at start) could not, and
// load them here when the main window first shows. A transition loads the
// target scene's for its inputs (the movie mode's).
void AppServices::loadAllEffectsSettings(bool transition) {
    if (mInputs) mInputs->loadAllEffectsSettings(transition);
}

// The open tool windows come forward with the studio, without taking the keyboard.
void AppServices::bringOtherWindowsToForeground() {
    for (const auto& window : mToolWindows)
        if (window && window->visibleOnScreen()) window->orderFront();
}

// The sign-in web sheet (MyWebView) attaches itself to the main window each time it opens.
void AppServices::attachDestinationSheets() {}

void AppServices::leaveFullScreen() {
    if (mWindow && mWindow->isFullScreen()) mWindow->showNormal();
}

// The studio offers no install of the deck's plug-in: the user places its
// package where the deck's host program looks for plug-ins (README).
void AppServices::possiblyAskAboutInstallingOrUpdatingStreamDeck() {}

// Which shapes a destination allows (tall) follows it in the shape menus.
void AppServices::destinationChanged() {
    if (mShapeMenus) mShapeMenus->update();
}

// ---- The engine ----

void AppServices::setEnginePIPSettings() {
    if (!mEngine || !mController) return;
    if (auto target = mController->pipSettingsForTransition()) mEngine->setPIPSettings(target, true);
    if (auto program = mController->pipSettings()) mEngine->setPIPSettings(program, false);
}

// The renderers read the inset settings they share with the controller on every frame.
void AppServices::clearPIP() { renderUpdate(); }
void AppServices::swapPIP() { renderUpdate(); }

double AppServices::timeElapsedDontStart() { return RTMPEngine::timeElapsedDontStart(); }

bool AppServices::recordingPaused() { return mEngine && mEngine->recordingPaused(); }

// ---- Screen grabbers ----

void AppServices::stopDisplayStreams() {
    for (bool transition : {false, true})
        if (ScreenGrabController* grabber = mCapture->grabber(transition)) grabber->stopDisplayStream();
}

namespace {

double number(const Value& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return value.is_number() ? value.get<double>() : 0;
}

}  // namespace

// A screen-capture option changed in the settings: both grabbers take it and
// start their display streams again with it.
void AppServices::setGrabberOption(const std::string& key, const Value& value) {
    const double n = number(value);
    for (bool transition : {false, true}) {
        ScreenGrabController* g = mCapture->grabber(transition);
        if (!g) continue;
        if (key == kCursorScaleKey)
            g->setCursorScale(float(n));
        else if (key == kUseDisplayStreamKey)
            g->setUseDisplayStream(n != 0);
        else if (key == kOptimizeForKey)
            g->setOptimizeFor(int(n));
        else if (key == kShowCursorKey)
            g->setShowCursor(n != 0);
        else if (key == kShowIconsKey)
            g->setShowIcons(n != 0);
        else if (key == kShowClicksKey)
            g->setShowClicks(n != 0);
        else if (key == kShowDesktopKey)
            g->setShowDesktop(n != 0);
        else if (key == kAddMarginKey)
            g->setAddMargin(n != 0);
        else
            continue;
        g->stopDisplayStream();
    }
}

void AppServices::setImageOptions() {
    for (bool transition : {false, true})
        if (ScreenGrabController* grabber = mCapture->grabber(transition)) grabber->setImageOptions();
}

// ---- Video inputs ----

void AppServices::resetInputs() {
    if (mInputs) mInputs->resetInputs();
}
void AppServices::pullFrame() {
    if (mInputs) mInputs->pullFrame();
}

// ---- The stage ----

void AppServices::updateSettingsButtons() {
    if (AppPlayerLayer* s = stage()) s->updateSettingsButtons();
}
void AppServices::hidePIPOutline() {
    if (AppPlayerLayer* s = stage()) s->hidePIPOutline();
}
void AppServices::flashPIPRect() {
    if (AppPlayerLayer* s = stage()) s->flashPIPRect();
}
// The menus that show these flags tick themselves from the scene each time
// they open (the inset's menu its shapes, the camera strip's gear menu its
// Crop Split Screen): only the bar's inset button follows the flags here.
void AppServices::setPIPMenuStates(bool showPIP, bool cropSplitScreen) {
    (void)showPIP, (void)cropSplitScreen;
    if (AppPlayerLayer* s = stage()) s->updateSettingsButtons();
}

// ---- Sound ----

void AppServices::setVolume(float volume, int bus) {
    if (mAudio) mAudio->setVolume(volume, bus);
}

// The effect players apply their sound's volume again, with the effects mute.
void AppServices::reapplyEffectsVolume() {
    std::shared_ptr<HVSoundEffectPlayer> players[] = {
        mSounds ? mSounds->soundEffectPlayer() : nullptr,
        mProgramOverlays ? mProgramOverlays->soundEffectPlayer() : nullptr,
        mPreviewOverlays ? mPreviewOverlays->soundEffectPlayer() : nullptr};
    for (const auto& player : players) {
        if (!player) continue;
        HVSoundRef playing = player->currentSound();
        player->setVolume(playing ? playing->volume() : 1.0f);
    }
}

// The shell keeps no floating windows besides the tool windows: editors are
// sheets and the preferences an ordinary window.
void AppServices::setHUDWindowLevels(int level) { (void)level; }

// SHOW_TITLE_FIELD changed: the details row shows or hides the title field at
// once (the row reads the setting itself).
void AppServices::setTitleFieldHidden(bool hidden) {
    (void)hidden;
    std::weak_ptr<int> alive = mWindowsLifetime;
    DispatchQueue::main().async([this, alive] {
        if (!alive.expired() && mWindow && mController) mWindow->controls()->setDetailsRow(mController->detailsRow());
    });
}

// Which inputs show changed (the call's active-speaker feed shows only with
// SHOW_ACTIVE_SPEAKER on): the Camera menu and the capture sessions are
// worked out again at once, as when an input comes or goes.
void AppServices::postInputDevicesChanged() {
    NotificationCenter::defaultCenter().post(kHVInputDevicesChangedNotification, nullptr);
}

// The inputs are made at start-up before any source is picked: nothing connects later.
void AppServices::postConnect(bool simulateNoCam) { (void)simulateNoCam; }

// The movie players hand their frames over without waiting on the controller.
void AppServices::unlockMoviePlayer(int condition) { (void)condition; }
void AppServices::unlockTransitionPlayer(int condition) { (void)condition; }

void AppServices::toolWindowsStreaming(bool streaming) {
    for (const auto& window : mToolWindows)
        if (window) window->isStreaming(streaming);
    if (mBandwidth) mBandwidth->isStreaming(streaming);
}

void AppServices::prefsStreaming(bool streaming) {
    if (mEditors) mEditors->prefs().setStreaming(streaming);
}

void AppServices::showCategoryMenu(const CategoryMenu& menu) {
    if (!mEditors || !mController) return;
    std::vector<std::pair<std::string, std::string>> categories;
    for (const MenuItem& item : menu.items) categories.emplace_back(item.represented, item.title);
    ViewController* controller = mController;
    mEditors->prefs().setYTCategories(categories, menu.selected,
                                      [controller](const std::string& id) { controller->catPicked(id); });
}

// ---- Quit ----

void AppServices::saveHideSeconds() {
    if (mEditors) mEditors->prefs().saveHideSeconds();
}
// The tool windows belong to these services and go with them (shutDown).
void AppServices::detachToolWindowDelegates() {}
void AppServices::resetAudioMixerWindow() {}
void AppServices::saveSponsorID() {
    if (mEditors) mEditors->prefs().saveSponsorID();
}

// The sign-in web sheet's cookies set aside while a sign-in is required come back.
void AppServices::requireLogin(bool require) {
    if (MyWebView* view = MyWebView::loginWebView()) view->requireLogin(require);
}
// A previewed broadcast's time has come: the platform moves it to live.
void AppServices::transitionToVida(const std::string& broadcastID) {
    if (mController) mController->transitionToVida(broadcastID);
}
// A previewed broadcast has gone live: its comments count from now.
void AppServices::checkViewsAndComments() {
    HVDestination* d = mController ? mController->currentDestination() : nullptr;
    if (!d) return;
    d->setLastCommentCheck();
    d->checkViews();
    d->checkComments(true);
}
// Facebook's sign-in comes back through its own sheet or exchange (HLFacebookDestination), never through an
// address handed to the studio: nothing calls this.
void AppServices::handleFacebookAuthToken(const std::string& address) { (void)address; }

void AppServices::cancelControlsEnd() {
    if (mControlWindow) mControlWindow->cancelEnd();
}

// ---- Neighbours ----

SceneSoundPlayer* AppServices::sceneSoundPlayer() { return mSceneSounds.get(); }

AppControlWindow* AppServices::controlWindow() { return mControlWindow.get(); }

// The scene's sound shows as the scene pop-up's tip.
void AppServices::showAudioButtonWarning(bool warning) {
    if (mWindow && mWindow->controls()) mWindow->controls()->setAudioWarning(warning);
}

void AppServices::showSceneSound(const std::optional<std::string>& title) {
    if (mMenus) mMenus->showSceneSound(title);
}

// The mixer's call-guest controls follow the guests' connection.
void AppServices::updateSkypeControls() {
    if (!mMixer) return;
    std::weak_ptr<int> alive = mWindowsLifetime;
    DispatchQueue::main().async([this, alive] {
        if (!alive.expired() && mMixer) mMixer->updateSkypeControls();
    });
}

}  // namespace hv
