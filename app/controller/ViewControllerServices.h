#pragma once
// The long-lived objects the main window controller creates at start-up and
// calls afterwards (the output engine, audio engine, screen grabbers, video
// input controller, scene and sound controllers, tool windows, the stage
// view), seen through one seam. The application's implementation makes the
// real objects; where a later piece of the studio builds an object, its calls
// do nothing until then. Tests use the recording double of
// tests/support/AppFakeServices.h, which notes every call by name in order.
//
// Unless noted, calls come on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/OutputMenus.h"
#include "app/controller/SceneSwitching.h"
#include "app/controller/ToolWindows.h"
#include "platform/foundation/Value.h"

namespace hv {

class AppSharingPipe;
class NDIOutputClient;
class VirtualCamClient;
class DestinationViewController;
class HVDestination;
class HVPIPSettings;
class AppControlWindow;
class AppFacebookDestination;
class AppPlayerLayer;
class HVSceneController;
class HVVideoInputController;

// The nine destinations, in the order start-up creates them.
enum class DestinationKind {
    Facebook,
    YouTube,
    Periscope,
    Twitch,
    Restream,
    Switchboard,
    Instagram,
    RecordOnly,
    StreamKey
};
const char* destinationKindName(DestinationKind kind);

class ViewControllerServices {
public:
    virtual ~ViewControllerServices() = default;

protected:
    // Every call the implementation does not take over passes here by name
    // (the recording double notes them in order).
    virtual void note(const char* call) { (void)call; }

public:
    // ---- View loading ----
    virtual void cleanupTempFiles() { note("cleanupTempFiles"); }
    virtual void createDefaultLogger() { note("createDefaultLogger"); }
    virtual void createLogSubmitter() { note("createLogSubmitter"); }
    virtual void createBandwidthWindow() { note("createBandwidthWindow"); }
    virtual void createEngine() { note("createEngine"); }
    virtual void createSoundController() { note("createSoundController"); }
    // Creates the scene controller ("Default Scene" when there is none) and its window.
    virtual void setupScenes() { note("setupScenes"); }
    virtual void createAppAudioController() { note("createAppAudioController"); }
    virtual void createMultiTrackRecording() { note("createMultiTrackRecording"); }
    // pickText, pickWeb, the hint and reactions popovers, the control window.
    virtual void createEditorsAndPopovers() { note("createEditorsAndPopovers"); }
    virtual void createControlWindow() { note("createControlWindow"); }
    virtual void createRecentVideos() { note("createRecentVideos"); }
    virtual void updateSourceButtons() { note("updateSourceButtons"); }
    virtual void createAudioController(int micDelayAmountFrames) {
        note("createAudioController");
        (void)micDelayAmountFrames;
    }
    virtual void setupHDButton() { note("setupHDButton"); }
    virtual bool hasTrackPad() {
        note("hasTrackPad");
        return false;
    }
    // A destination of that kind, or null while that kind is not built.
    virtual std::unique_ptr<HVDestination> makeDestination(DestinationKind kind, DestinationViewController* controller);
    virtual void registerForSleepNotifications() { note("registerForSleepNotifications"); }
    virtual void loadAudioSettingsForScene(bool transition) {
        note("loadAudioSettingsForScene");
        (void)transition;
    }
    virtual void showMuteWarning() { note("showMuteWarning"); }
    virtual void doSetVolume(float volume, int bus) {
        note("doSetVolume");
        (void)volume, (void)bus;
    }
    // The audio mixer, effects, preferences and support-chat windows.
    virtual void createToolWindows() { note("createToolWindows"); }
    virtual void updateAspectMenu() { note("updateAspectMenu"); }
    virtual void updateSizeMenu() { note("updateSizeMenu"); }
    virtual void createRemoteControlServer() { note("createRemoteControlServer"); }
    virtual void outputDeviceChanged() { note("outputDeviceChanged"); }
    virtual void listenForSpeakerChanges() { note("listenForSpeakerChanges"); }
    virtual void getLastPromotedComment() { note("getLastPromotedComment"); }
    virtual void createCommentsWindow() { note("createCommentsWindow"); }
    virtual void showSounds() { note("showSounds"); }
    virtual void setupSourceMenu() { note("setupSourceMenu"); }
    virtual void createScreenGrabbers() { note("createScreenGrabbers"); }
    virtual void checkAVCapturePermissions() { note("checkAVCapturePermissions"); }
    virtual void createVideoInputController() { note("createVideoInputController"); }
    virtual void startAudio() { note("startAudio"); }
    virtual void setupDSP() { note("setupDSP"); }
    virtual void startCommentPolling() { note("startCommentPolling"); }
    virtual void startCallServers() { note("startCallServers"); }
    virtual void showAudioControls() { note("showAudioControls"); }
    virtual void showEffectsControls() { note("showEffectsControls"); }
    virtual void showBandwidthWindow() { note("showBandwidthWindow"); }
    virtual void showOverlays() { note("showOverlays"); }
    virtual void showScenes() { note("showScenes"); }
    virtual void showPrefs() { note("showPrefs"); }
    virtual void createVirtualCamController() { note("createVirtualCamController"); }
    virtual void warnAboutAVCapturePermissions() { note("warnAboutAVCapturePermissions"); }
    virtual void registerAppScheme() { note("registerAppScheme"); }
    virtual void registerBuiltInSpeakerVolumeListener() { note("registerBuiltInSpeakerVolumeListener"); }

    // ---- First appearance ----
    virtual float engineAspect() {
        note("engineAspect");
        return 16.0f / 9.0f;
    }
    virtual void showComments() { note("showComments"); }
    virtual void setupPreviewViews() { note("setupPreviewViews"); }
    virtual void setupPIPSettings() { note("setupPIPSettings"); }
    virtual void setupScenePopup() { note("setupScenePopup"); }
    // The program and preview overlay controllers and the overlays window.
    virtual void setupOverlays() { note("setupOverlays"); }
    virtual void arrangeAllWindows() { note("arrangeAllWindows"); }
    virtual void updatePIPAspectMenu() { note("updatePIPAspectMenu"); }
    virtual void setupPlayer() { note("setupPlayer"); }
    virtual void loadAllEffectsSettings(bool transition) {
        note("loadAllEffectsSettings");
        (void)transition;
    }
    virtual void startEngine() { note("startEngine"); }

    // ---- The 0.2 s one-shot ----
    virtual void bringOtherWindowsToForeground() { note("bringOtherWindowsToForeground"); }
    virtual void maybeMuteMicForMovie() { note("maybeMuteMicForMovie"); }
    virtual void attachDestinationSheets() { note("attachDestinationSheets"); }
    virtual void leaveFullScreen() { note("leaveFullScreen"); }
    // The terms-of-use sheet; false while the tool windows are not built.
    virtual bool showEULA() {
        note("showEULA");
        return false;
    }
    virtual void possiblyTurnOnOffAppAudio() { note("possiblyTurnOnOffAppAudio"); }
    virtual void possiblyAskAboutInstallingOrUpdatingStreamDeck() {
        note("possiblyAskAboutInstallingOrUpdatingStreamDeck");
    }
    virtual void cameraVidaIsOpen() { note("cameraVidaIsOpen"); }
    // The destinations' set-up after start-up, and a change of destination
    // (the destinations Part).
    virtual void completeSetup() { note("completeSetup"); }
    virtual void destinationChanged() { note("destinationChanged"); }

    // ---- Device changes ----
    virtual void refreshAudioDevices() { note("refreshAudioDevices"); }

    // ---- The output engine as the settings hub uses it (any thread) ----
    virtual int engineFPS() {
        note("engineFPS");
        return 30;
    }
    virtual void setEngineFPS(int fps) {
        note("setEngineFPS");
        (void)fps;
    }
    virtual void reapplyEngineAspect() { note("reapplyEngineAspect"); }
    virtual void setRenderTimer() { note("setRenderTimer"); }
    virtual void setPIPOnTop(bool onTop) {
        note("setPIPOnTop");
        (void)onTop;
    }
    virtual void setEnginePIPSettings() { note("setEnginePIPSettings"); }
    virtual void clearPIP() { note("clearPIP"); }
    virtual void renderUpdate() { note("renderUpdate"); }
    virtual void swapPIP() { note("swapPIP"); }
    virtual bool engineRecordIt() {
        note("engineRecordIt");
        return false;
    }
    virtual void setEngineRecordIt(bool record) {
        note("setEngineRecordIt");
        (void)record;
    }
    virtual void startRecording() { note("startRecording"); }
    virtual void stopRecording() { note("stopRecording"); }
    virtual bool engineStreaming() {
        note("engineStreaming");
        return false;
    }
    virtual double timeElapsedDontStart() {
        note("timeElapsedDontStart");
        return 0;
    }
    virtual int maxEncoderWidth() {
        note("maxEncoderWidth");
        return 3840;
    }
    virtual int maxEncoderHeight() {
        note("maxEncoderHeight");
        return 3840;
    }
    virtual float aspectValue() {
        note("aspectValue");
        return 16.0f / 9.0f;
    }
    virtual bool recordingPaused() {
        note("recordingPaused");
        return false;
    }
    virtual void setMicDelayAmountFrame(int frames) {
        note("setMicDelayAmountFrame");
        (void)frames;
    }

    // ---- Screen grabbers (program "sgc", transition "sgc2") ----
    virtual void stopDisplayStreams() { note("stopDisplayStreams"); }
    virtual void setGrabberOption(const std::string& key, const Value& value) {
        note("setGrabberOption");
        (void)key, (void)value;
    }
    virtual void setImageOptions() { note("setImageOptions"); }

    // ---- Video inputs ----
    virtual void resetInputs() { note("resetInputs"); }
    virtual void pullFrame() { note("pullFrame"); }

    // ---- Scenes ----
    virtual Value settingForCurrentScene(const std::string& key) {
        note("settingForCurrentScene");
        (void)key;
        return nullptr;
    }
    virtual void setObjectForCurrentScene(const Value& value, const std::string& key) {
        note("setObjectForCurrentScene");
        (void)value, (void)key;
    }
    virtual void saveOverlays() { note("saveOverlays"); }
    // Rebuilds the program's overlay tree after a change of the overlay list.
    virtual void rebuildOverlays() { note("rebuildOverlays"); }

    // ---- Stage view and tool windows ----
    virtual void updateSettingsButtons() { note("updateSettingsButtons"); }
    virtual void hidePIPOutline() { note("hidePIPOutline"); }
    virtual void flashPIPRect() { note("flashPIPRect"); }
    virtual void setPIPMenuStates(bool showPIP, bool cropSplitScreen) {
        note("setPIPMenuStates");
        (void)showPIP, (void)cropSplitScreen;
    }
    virtual void updateAppAudioControls() { note("updateAppAudioControls"); }
    virtual void updateAudioWarnings() { note("updateAudioWarnings"); }
    virtual void mute(bool muted, int bus) {
        note("mute");
        (void)muted, (void)bus;
    }
    virtual void setVolume(float volume, int bus) {
        note("setVolume");
        (void)volume, (void)bus;
    }
    virtual void reapplyEffectsVolume() { note("reapplyEffectsVolume"); }
    virtual void resetLevels() { note("resetLevels"); }
    virtual void setHUDWindowLevels(int level) {
        note("setHUDWindowLevels");
        (void)level;
    }
    virtual void displayInlineMessage(const std::string& text) {
        note("displayInlineMessage");
        (void)text;
    }
    virtual void setTitleFieldHidden(bool hidden) {
        note("setTitleFieldHidden");
        (void)hidden;
    }
    virtual void postInputDevicesChanged() { note("postInputDevicesChanged"); }
    virtual void possiblyAskAboutAppAudio() { note("possiblyAskAboutAppAudio"); }
    virtual void echoCancelationChanged() { note("echoCancelationChanged"); }
    virtual bool vpioStateChanging() {
        note("vpioStateChanging");
        return false;
    }
    virtual void postConnect(bool simulateNoCam) {
        note("postConnect");
        (void)simulateNoCam;
    }
    virtual void beginStreamingActivity() { note("beginStreamingActivity"); }
    virtual void endStreamingActivity() { note("endStreamingActivity"); }
    virtual void unlockMoviePlayer(int condition) {
        note("unlockMoviePlayer");
        (void)condition;
    }
    virtual void unlockTransitionPlayer(int condition) {
        note("unlockTransitionPlayer");
        (void)condition;
    }
    virtual void maybeUnmuteMic() { note("maybeUnmuteMic"); }
    virtual void toolWindowsStreaming(bool streaming) {
        note("toolWindowsStreaming");
        (void)streaming;
    }
    virtual void prefsStreaming(bool streaming) {
        note("prefsStreaming");
        (void)streaming;
    }

    // ---- Quit ----
    virtual void saveHideSeconds() { note("saveHideSeconds"); }
    virtual void stopDevices() { note("stopDevices"); }
    virtual void unregisterForSleepNotifications() { note("unregisterForSleepNotifications"); }
    virtual void detachToolWindowDelegates() { note("detachToolWindowDelegates"); }
    virtual void resetAudioMixerWindow() { note("resetAudioMixerWindow"); }
    virtual void saveSponsorID() { note("saveSponsorID"); }
    virtual void requireLogin(bool require) {
        note("requireLogin");
        (void)require;
    }
    virtual void maybeUnmuteMicAtQuit() { note("maybeUnmuteMicAtQuit"); }

    // ---- Going live (the counter's preview-to-live switch) ----
    virtual void transitionToVida(const std::string& broadcastID) {
        note("transitionToVida");
        (void)broadcastID;
    }
    virtual void checkViewsAndComments() { note("checkViewsAndComments"); }
    virtual void cancelControlsEnd() { note("cancelControlsEnd"); }

    // ---- Sign-in by the application's URL scheme: the Facebook destination's
    // handleAuthToken with the login-success address ----
    virtual void handleFacebookAuthToken(const std::string& address) {
        note("handleFacebookAuthToken");
        (void)address;
    }
    // What the windows ask of the Facebook destination; none until it is built.
    virtual AppFacebookDestination* facebookDestination() { return nullptr; }

    // ---- Program outputs (ViewControllerOutputs.cpp) ----
    // Starts the sharing window's process; null when it cannot be started.
    virtual std::shared_ptr<AppSharingPipe> launchSharingWindow() {
        note("launchSharingWindow");
        return nullptr;
    }
    // The virtual camera's client made by createVirtualCamController (null before).
    virtual VirtualCamClient* virtualCamClient() { return nullptr; }
    // A new NDI sender of that height; null when none can be made.
    virtual std::shared_ptr<NDIOutputClient> makeNDIOutput(int height) {
        note("makeNDIOutput");
        (void)height;
        return nullptr;
    }
    // The sender the engine sends each program frame to (null: none).
    virtual void setEngineNdiOutput(const std::shared_ptr<NDIOutputClient>& output) {
        note(output ? "setEngineNdiOutput" : "setEngineNdiOutput:nil");
    }
    // The engine also shows the program in the video monitor's view / no more.
    virtual void setupFullScreenView(bool attach) { note(attach ? "setupFullScreenView" : "setupFullScreenView:nil"); }
    // The sound server's output devices, in its order.
    virtual std::vector<OutputAudioDevice> outputAudioDevices() { return {}; }
    // The id of the output device of that UID (0 when none); the audio
    // engine's monitor output (0 when none), started and stopped.
    virtual std::uint32_t audioDeviceID(const std::string& uid) {
        (void)uid;
        return 0;
    }
    virtual std::uint32_t monitorDevice() { return 0; }
    virtual void startAudioMonitoring(std::uint32_t device) {
        note("startAudioMonitoring");
        (void)device;
    }
    virtual void stopAudioMonitoring() { note("stopAudioMonitoring"); }
    // ---- Sources, scenes and the Camera menu: the objects a change of scene
    // or source drives (none until they are made) ----
    virtual SwitchEngine* switchEngine() { return nullptr; }
    virtual HVSceneController* sceneController() { return nullptr; }
    virtual HVVideoInputController* inputController() { return nullptr; }
    virtual AppPlayerLayer* stage() { return nullptr; }
    virtual SceneSoundPlayer* sceneSoundPlayer() { return nullptr; }
    virtual AppControlWindow* controlWindow() { return nullptr; }
    // The overlay side of a change: the preview renderer's overlay controller
    // builds the target scene's overlays (`aspectChanged`: the output aspect
    // differs from the scene's last one), or takes the program's; at the end
    // the program renderer's controller becomes the app-wide program overlay
    // controller (render queue), and the old one tears its overlays down.
    virtual void setupTargetOverlays(bool aspectChanged) {
        note("setupTargetOverlays");
        (void)aspectChanged;
    }
    virtual void useTheSameOverlays() { note("useTheSameOverlays"); }
    virtual void programOverlayControllerSwapped() { note("programOverlayControllerSwapped"); }
    virtual void breakDownPreviewOverlays() { note("breakDownPreviewOverlays"); }
    virtual void populateOverlayWindow() { note("populateOverlayWindow"); }
    // The models the window draws.
    virtual void showCameraMenu(const MenuModel& menu) {
        note("showCameraMenu");
        (void)menu;
    }
    virtual void showSceneMenu(const MenuModel& menu) {
        note("showSceneMenu");
        (void)menu;
    }
    // The main window's scene pop-up (the lock image while `locked`) and the
    // floating control window's scene menu.
    virtual void showScenePopup(const MenuModel& popup, const MenuModel& controlMenu, bool locked) {
        note("showScenePopup");
        (void)popup, (void)controlMenu, (void)locked;
    }
    virtual void showSourceControls(const SourceControls& controls) {
        note("showSourceControls");
        (void)controls;
    }
    // The scene-sound bubble: the sound's title, or hidden.
    virtual void showSceneSound(const std::optional<std::string>& title) {
        note("showSceneSound");
        (void)title;
    }
    virtual void effectsSetupControls() { note("effectsSetupControls"); }
    virtual void updateSkypeControls() { note("updateSkypeControls"); }
    virtual void reloadComments() { note("reloadComments"); }
    // The comments window after new rows: scrolls to the end or shows the new-comment note.
    virtual void commentAdded() { note("commentAdded"); }

    // ---- Tool windows (ViewControllerToolWindows.cpp): each window's
    // controller, or null while that window is not made ----
    virtual ToolWindowController* toolWindow(ToolWindow window) {
        (void)window;
        return nullptr;
    }

    // ---- Help windows: the support chat is unloaded while a broadcast runs ----
    virtual void setSupportChatMuted(bool muted) {
        note("setSupportChatMuted");
        (void)muted;
    }
};

}  // namespace hv
