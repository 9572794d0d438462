#pragma once
// The long-lived objects the main window controller creates at start-up and
// calls afterwards (the output engine, audio engine, screen grabbers, video
// input controller, scene and sound controllers, tool windows, the stage
// view), seen through one seam. The application's implementation makes the
// real objects (app/shell/AppServices.h); every method is the implementation's
// to answer. Tests use the recording double of tests/support/AppFakeServices.h,
// which notes every call by name in order.
//
// Unless noted, calls come on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/LinkMenus.h"
#include "app/controller/OutputMenus.h"
#include "app/controller/SceneSwitching.h"
#include "app/controller/ToolWindows.h"
#include "platform/foundation/Value.h"

namespace hv {
class AppCommentWindow;
}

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

    // ---- View loading ----
    virtual void cleanupTempFiles() = 0;
    virtual void createDefaultLogger() = 0;
    virtual void createLogSubmitter() = 0;
    virtual void createBandwidthWindow() = 0;
    virtual void createEngine() = 0;
    virtual void createSoundController() = 0;
    // Creates the scene controller ("Default Scene" when there is none) and its window.
    virtual void setupScenes() = 0;
    virtual void createAppAudioController() = 0;
    virtual void createMultiTrackRecording() = 0;
    // pickText, pickWeb, the hint and reactions popovers, the control window.
    virtual void createEditorsAndPopovers() = 0;
    virtual void createControlWindow() = 0;
    virtual void createRecentVideos() = 0;
    virtual void updateSourceButtons() = 0;
    virtual void createAudioController(int micDelayAmountFrames) = 0;
    virtual void setupHDButton() = 0;
    virtual bool hasTrackPad() = 0;
    // A destination of that kind, or null when these services make none of it
    // (the studio's make every kind; a test's may make only some).
    virtual std::unique_ptr<HVDestination> makeDestination(DestinationKind kind,
                                                           DestinationViewController* controller) = 0;
    virtual void registerForSleepNotifications() = 0;
    virtual void loadAudioSettingsForScene(bool transition) = 0;
    virtual void showMuteWarning() = 0;
    virtual void doSetVolume(float volume, int bus) = 0;
    // The audio mixer, effects, preferences and support-chat windows.
    virtual void createToolWindows() = 0;
    virtual void updateAspectMenu() = 0;
    virtual void updateSizeMenu() = 0;
    virtual void createRemoteControlServer() = 0;
    virtual void outputDeviceChanged() = 0;
    virtual void listenForSpeakerChanges() = 0;
    virtual void getLastPromotedComment() = 0;
    virtual void createCommentsWindow() = 0;
    virtual void showSounds() = 0;
    virtual void setupSourceMenu() = 0;
    virtual void createScreenGrabbers() = 0;
    virtual void checkAVCapturePermissions() = 0;
    virtual void createVideoInputController() = 0;
    virtual void startAudio() = 0;
    virtual void setupDSP() = 0;
    virtual void startCommentPolling() = 0;
    virtual void startCallServers() = 0;
    // A broadcast or recording started (true) or ended: the call-audio server is told.
    virtual void callServersStreamingChanged(bool streaming) = 0;
    virtual void showAudioControls() = 0;
    virtual void showEffectsControls() = 0;
    // The effects window asks the user to locate a missing backdrop file.
    virtual void showChromaLocateMessage(const std::string& missingPath) = 0;
    virtual void showBandwidthWindow() = 0;
    virtual void showOverlays() = 0;
    virtual void showScenes() = 0;
    // The scenes window's New Empty Scene (at the end of the list) and
    // Duplicate Current Scene, as the Scenes menu asks them.
    virtual void newScene() = 0;
    virtual void duplicateScene() = 0;
    virtual void showPrefs() = 0;
    // The preferences open on their stream settings.
    virtual void showStreamPrefs() = 0;
    virtual void createVirtualCamController() = 0;
    virtual void warnAboutAVCapturePermissions() = 0;
    virtual void registerAppScheme() = 0;
    virtual void registerBuiltInSpeakerVolumeListener() = 0;

    // ---- First appearance ----
    virtual float engineAspect() = 0;
    virtual void showComments() = 0;
    virtual void setupPreviewViews() = 0;
    virtual void setupPIPSettings() = 0;
    virtual void setupScenePopup() = 0;
    // The program and preview overlay controllers and the overlays window.
    virtual void setupOverlays() = 0;
    virtual void arrangeAllWindows() = 0;
    virtual void updatePIPAspectMenu() = 0;
    virtual void setupPlayer() = 0;
    virtual void loadAllEffectsSettings(bool transition) = 0;
    virtual void startEngine() = 0;

    // ---- The 0.2 s one-shot ----
    virtual void bringOtherWindowsToForeground() = 0;
    virtual void maybeMuteMicForMovie() = 0;
    virtual void attachDestinationSheets() = 0;
    virtual void leaveFullScreen() = 0;
    // The terms-of-use sheet; false while the tool windows are not built.
    virtual bool showEULA() = 0;
    virtual void possiblyTurnOnOffAppAudio() = 0;
    virtual void possiblyAskAboutInstallingOrUpdatingStreamDeck() = 0;
    // The destinations' set-up after start-up, and a change of destination.
    virtual void completeSetup() = 0;
    virtual void destinationChanged() = 0;

    // ---- Device changes ----
    virtual void refreshAudioDevices() = 0;

    // ---- The output engine as the settings hub uses it (any thread) ----
    virtual int engineFPS() = 0;
    virtual void setEngineFPS(int fps) = 0;
    virtual void reapplyEngineAspect() = 0;
    virtual void setRenderTimer() = 0;
    virtual void setPIPOnTop(bool onTop) = 0;
    virtual void setEnginePIPSettings() = 0;
    virtual void clearPIP() = 0;
    virtual void renderUpdate() = 0;
    virtual void swapPIP() = 0;
    virtual bool engineRecordIt() = 0;
    virtual void setEngineRecordIt(bool record) = 0;
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
    virtual bool engineStreaming() = 0;
    virtual double timeElapsedDontStart() = 0;
    virtual int maxEncoderWidth() = 0;
    virtual int maxEncoderHeight() = 0;
    virtual float aspectValue() = 0;
    // Render pixels per stream pixel: 2 on a high-density preview, else 1.
    virtual float renderScaleFactor() = 0;
    virtual bool recordingPaused() = 0;
    virtual void setMicDelayAmountFrame(int frames) = 0;

    // ---- Screen grabbers (program "sgc", transition "sgc2") ----
    virtual void stopDisplayStreams() = 0;
    virtual void setGrabberOption(const std::string& key, const Value& value) = 0;
    virtual void setImageOptions() = 0;

    // ---- Video inputs ----
    virtual void resetInputs() = 0;
    virtual void pullFrame() = 0;

    // ---- Scenes ----
    virtual Value settingForCurrentScene(const std::string& key) = 0;
    virtual void setObjectForCurrentScene(const Value& value, const std::string& key) = 0;
    virtual void saveOverlays() = 0;
    // Rebuilds the program's overlay tree after a change of the overlay list.
    virtual void rebuildOverlays() = 0;

    // ---- Stage view and tool windows ----
    virtual void updateSettingsButtons() = 0;
    virtual void hidePIPOutline() = 0;
    virtual void flashPIPRect() = 0;
    virtual void setPIPMenuStates(bool showPIP, bool cropSplitScreen) = 0;
    virtual void updateAppAudioControls() = 0;
    virtual void updateAudioWarnings() = 0;
    virtual void mute(bool muted, int bus) = 0;
    virtual void setVolume(float volume, int bus) = 0;
    virtual void reapplyEffectsVolume() = 0;
    virtual void resetLevels() = 0;
    virtual void setHUDWindowLevels(int level) = 0;
    virtual void displayInlineMessage(const std::string& text) = 0;
    virtual void setTitleFieldHidden(bool hidden) = 0;
    virtual void postInputDevicesChanged() = 0;
    virtual void possiblyAskAboutAppAudio() = 0;
    virtual void echoCancelationChanged() = 0;
    virtual bool vpioStateChanging() = 0;
    virtual void postConnect(bool simulateNoCam) = 0;
    virtual void beginStreamingActivity() = 0;
    virtual void endStreamingActivity() = 0;
    virtual void unlockMoviePlayer(int condition) = 0;
    virtual void unlockTransitionPlayer(int condition) = 0;
    virtual void maybeUnmuteMic() = 0;
    virtual void toolWindowsStreaming(bool streaming) = 0;
    virtual void prefsStreaming(bool streaming) = 0;
    // The preferences' YouTube category pop-up shows `menu`; a pick goes to catPicked.
    virtual void showCategoryMenu(const CategoryMenu& menu) = 0;

    // ---- Quit ----
    virtual void saveHideSeconds() = 0;
    virtual void stopDevices() = 0;
    // The power saver: while paused the engine renders nothing and the
    // program's overlays stop animating.
    virtual void setPauseRendering(bool pause) = 0;
    virtual void unregisterForSleepNotifications() = 0;
    virtual void detachToolWindowDelegates() = 0;
    virtual void resetAudioMixerWindow() = 0;
    virtual void saveSponsorID() = 0;
    virtual void requireLogin(bool require) = 0;
    virtual void maybeUnmuteMicAtQuit() = 0;

    // ---- Going live (the counter's preview-to-live switch) ----
    virtual void transitionToVida(const std::string& broadcastID) = 0;
    virtual void checkViewsAndComments() = 0;
    virtual void cancelControlsEnd() = 0;

    // ---- Sign-in by the application's URL scheme: the Facebook destination's
    // handleAuthToken with the login-success address ----
    virtual void handleFacebookAuthToken(const std::string& address) = 0;
    // What the windows ask of the Facebook destination; none until it is built.
    virtual AppFacebookDestination* facebookDestination() = 0;

    // ---- Program outputs (ViewControllerOutputs.cpp) ----
    // Starts the sharing window's process; null when it cannot be started.
    virtual std::shared_ptr<AppSharingPipe> launchSharingWindow() = 0;
    // The virtual camera's client made by createVirtualCamController (null before).
    virtual VirtualCamClient* virtualCamClient() = 0;
    // The NDI runtime could be loaded, so a sender can be made.
    virtual bool ndiRuntimeInstalled() = 0;
    // A new NDI sender of that height; null when none can be made.
    virtual std::shared_ptr<NDIOutputClient> makeNDIOutput(int height) = 0;
    // The sender the engine sends each program frame to (null: none).
    virtual void setEngineNdiOutput(const std::shared_ptr<NDIOutputClient>& output) = 0;
    // The engine also shows the program in the video monitor's view / no more.
    virtual void setupFullScreenView(bool attach) = 0;
    // The sound server's output devices, in its order.
    virtual std::vector<OutputAudioDevice> outputAudioDevices() = 0;
    // The id of the output device of that UID (0 when none); the audio
    // engine's monitor output (0 when none), started and stopped.
    virtual std::uint32_t audioDeviceID(const std::string& uid) = 0;
    virtual std::uint32_t monitorDevice() = 0;
    virtual void startAudioMonitoring(std::uint32_t device) = 0;
    virtual void stopAudioMonitoring() = 0;
    // ---- Sources, scenes and the Camera menu: the objects a change of scene
    // or source drives (none until they are made) ----
    virtual SwitchEngine* switchEngine() = 0;
    virtual HVSceneController* sceneController() = 0;
    virtual HVVideoInputController* inputController() = 0;
    virtual AppPlayerLayer* stage() = 0;
    virtual SceneSoundPlayer* sceneSoundPlayer() = 0;
    virtual AppControlWindow* controlWindow() = 0;
    // The overlay side of a change: the preview renderer's overlay controller
    // builds the target scene's overlays (`aspectChanged`: the output aspect
    // differs from the scene's last one), or takes the program's; at the end
    // the program renderer's controller becomes the app-wide program overlay
    // controller (render queue), and the old one tears its overlays down.
    virtual void setupTargetOverlays(bool aspectChanged) = 0;
    virtual void useTheSameOverlays() = 0;
    virtual void programOverlayControllerSwapped() = 0;
    virtual void breakDownPreviewOverlays() = 0;
    virtual void populateOverlayWindow() = 0;
    // The models the window draws.
    virtual void showCameraMenu(const MenuModel& menu) = 0;
    virtual void showSceneMenu(const MenuModel& menu) = 0;
    // The main window's scene pop-up (the lock image while `locked`) and the
    // floating control window's scene menu.
    virtual void showScenePopup(const MenuModel& popup, const MenuModel& controlMenu, bool locked) = 0;
    virtual void showSourceControls(const SourceControls& controls) = 0;
    // The scene-sound bubble: the sound's title, or hidden.
    virtual void showSceneSound(const std::optional<std::string>& title) = 0;
    // The audio button's picture: with the mixer's warning mark, or without.
    virtual void showAudioButtonWarning(bool warning) = 0;
    virtual void effectsSetupControls() = 0;
    virtual void updateSkypeControls() = 0;
    virtual void reloadComments() = 0;
    // The comments window after new rows: scrolls to the end or shows the new-comment note.
    virtual void commentAdded() = 0;
    // The comments window once made (none before, and in a studio without windows).
    virtual AppCommentWindow* commentWindow() = 0;

    // ---- Tool windows (ViewControllerToolWindows.cpp): each window's
    // controller, or null while that window is not made ----
    virtual ToolWindowController* toolWindow(ToolWindow window) = 0;

    // ---- Help windows: the support chat is unloaded while a broadcast runs ----
    virtual void setSupportChatMuted(bool muted) = 0;
};

}  // namespace hv
