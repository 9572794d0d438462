#pragma once
// The studio's own services: the real output engine, audio engine, scene,
// sound and overlay controllers, the main window's preview, the tool windows
// and every destination, made and called as start-up and the settings hub
// ask. A call with nothing to do here says why where it is defined.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/AppDelegate.h"
#include "app/controller/ViewControllerServices.h"
#include "platform/image/Geometry.h"

class QWidget;

namespace hv {

class AudioController;
class AudioControllerCalls;
class PlayerAudioControllerSlot;
class HVAppAudioController;
class ServerAudioHardware;
class EngineCapture;
class EngineInputController;
class HVVideoInputController;
class AudioControllerEngineAudio;
class HalvoLogger;
class HVOverlay;
class HVPopupButton;
class HVReactionsPopoverViewController;
class HLFacebookDestination;
class StudioFacebook;
class StudioRestream;
class StudioTwitch;
class StudioSignInSheet;
class StudioYouTube;
class YouTubeHolder;
class HVSceneController;
class HVSoundController;
class MainWindow;
class OverlayController;
class OverlayWebEngineViews;
class SoundProtocol;
class StudioControlWindow;
class StudioEditors;
class StudioHelpWindows;
class HVVideoRecentsMenu;
class StudioListWindows;
class StudioMenus;
class StudioOverlayLayers;
class StudioStage;
class StudioVirtualCam;
class StudioSceneSounds;
class StudioShapeMenus;
class StudioToolWindow;
class HVMultitrackRecording;
class BandwidthWindowController;
class RTMPEngine;
class SceneOverlays;
class ViewController;

class AudioControlsWindowController;
class SoundsWindowController;
class EffectsWindowController;
class CommentWindowController;

class AppServices : public ViewControllerServices, public AppFileImport {
public:
    AppServices();
    ~AppServices() override;

    void setController(ViewController* controller) { mController = controller; }
    void setMainWindow(MainWindow* window) { mWindow = window; }
    RTMPEngine* engine() const { return mEngine.get(); }
    // Capture sessions, movie source and output shape: the grabbers, the
    // engine's frame entry points and the demo capture, for the controller.
    EngineCapture* capture() const { return mCapture.get(); }
    void createScreenGrabbers() override;
    // Ends what runs and frees the engines (before the process ends).
    void shutDown();

    // ---- Start-up ----
    void createDefaultLogger() override;
    void createEngine() override;
    void createSoundController() override;
    void setupScenes() override;
    void createAudioController(int micDelayAmountFrames) override;
    void startAudio() override;
    void setupPreviewViews() override;
    void setupOverlays() override;
    void startEngine() override;
    // Installs the desktop entry that makes the studio the handler of its URL scheme.
    void registerAppScheme() override;
    float engineAspect() override;
    std::unique_ptr<HVDestination> makeDestination(DestinationKind kind,
                                                   DestinationViewController* controller) override;

    // ---- Comments on the main window ----
    // Makes the destinations of the kinds the studio does not build itself
    // yet (a test hands in one with comments and a viewer count); none when unset.
    using DestinationMaker = std::function<std::unique_ptr<HVDestination>(DestinationKind, DestinationViewController*)>;
    static DestinationMaker& otherDestinations();
    AppFacebookDestination* facebookDestination() override;
    // The studio's YouTube account as the upload of recordings reaches it; null before the destination is made.
    YouTubeHolder* youTubeHolder();

    // ---- Engine ----
    int engineFPS() override;
    void setEngineFPS(int fps) override;
    void reapplyEngineAspect() override;
    void setRenderTimer() override;
    void setPIPOnTop(bool onTop) override;
    void renderUpdate() override;
    bool engineRecordIt() override;
    void setEngineRecordIt(bool record) override;
    void startRecording() override;
    void stopRecording() override;
    bool engineStreaming() override;
    float aspectValue() override;
    float renderScaleFactor() override;
    int maxEncoderWidth() override;
    int maxEncoderHeight() override;

    // ---- Scenes and overlays ----
    Value settingForCurrentScene(const std::string& key) override;
    void setObjectForCurrentScene(const Value& value, const std::string& key) override;
    void saveOverlays() override;
    void rebuildOverlays() override;

    // ---- Quit ----
    void stopDevices() override;
    void setPauseRendering(bool pause) override;

    // ---- Microphones, levels and system audio: the controller's own concern ----
    // Linux has no camera, microphone or screen permission for a desktop
    // program: access is granted.
    void checkAVCapturePermissions() override;
    void createAppAudioController() override;
    void refreshAudioDevices() override;
    void outputDeviceChanged() override;
    void listenForSpeakerChanges() override;
    void loadAudioSettingsForScene(bool transition) override;
    void showMuteWarning() override;
    void doSetVolume(float volume, int bus) override;
    void setupDSP() override;
    void resetLevels() override;
    void maybeMuteMicForMovie() override;
    void maybeUnmuteMic() override;
    void maybeUnmuteMicAtQuit() override;
    void possiblyTurnOnOffAppAudio() override;
    void possiblyAskAboutAppAudio() override;
    bool vpioStateChanging() override;
    void echoCancelationChanged() override;
    void setMicDelayAmountFrame(int frames) override;
    // ---- Program outputs ----
    void createVirtualCamController() override;
    VirtualCamClient* virtualCamClient() override;
    std::shared_ptr<AppSharingPipe> launchSharingWindow() override;
    bool ndiRuntimeInstalled() override;
    std::shared_ptr<NDIOutputClient> makeNDIOutput(int height) override;
    void setEngineNdiOutput(const std::shared_ptr<NDIOutputClient>& output) override;
    void setupFullScreenView(bool attach) override;
    std::vector<OutputAudioDevice> outputAudioDevices() override;
    std::uint32_t audioDeviceID(const std::string& uid) override;
    std::uint32_t monitorDevice() override;
    void startAudioMonitoring(std::uint32_t device) override;
    void stopAudioMonitoring() override;

    // ---- Files opened ----
    void importSceneBundle(const std::string& path) override;
    bool probablyOverlay(const std::string& path) override;
    void addMovieOverlay(const std::string& path) override;
    void playMovieFile(const std::string& path) override;
    void addOverlay(const std::string& path) override;
    std::optional<std::string> addSound(const std::string& path) override;
    void showSounds() override;
    void maybeShowSoundWarning(const std::string& soundUUID) override;

    // ---- Going live ----
    // The program's overlay list auto-plays its saved items (countdowns and
    // stopwatches start, movies that auto-play play), on the main thread.
    void autoPlayOverlays();
    // ---- The floating control window ----
    void createControlWindow() override;
    void updateSourceButtons() override;
    StudioControlWindow* studioControlWindow() const { return mControlWindow.get(); }

    // ---- Drops (the drop targets' operations, StudioDrops) ----
    HVSoundController* soundController() const { return mSounds.get(); }
    // Puts the overlay at the top of the current scene with its centre at
    // `centre` (overlay-layer points); nothing for none.
    void placeOverlay(const std::shared_ptr<HVOverlay>& overlay, image::Point centre);
    // The program overlay with that uuid gets its centre at `centre` and shows.
    void moveOverlay(const std::string& uuid, image::Point centre);
    // ---- Sources and scenes ----
    SwitchEngine* switchEngine() override { return mSwitchEngine.get(); }
    HVSceneController* sceneController() override { return mScenes.get(); }
    void setupTargetOverlays(bool aspectChanged) override;
    void useTheSameOverlays() override;
    void programOverlayControllerSwapped() override;
    void breakDownPreviewOverlays() override;
    // ---- Editors: the text and web-widget sheets (StudioEditors) ----
    void createEditorsAndPopovers() override;
    StudioEditors* editors() const { return mEditors.get(); }
    // The movie source's recents ("recent_videos").
    void createRecentVideos() override;
    // The preferences' stream-format settings are locked while live.
    void beginStreamingActivity() override;
    void endStreamingActivity() override;
    void showPrefs() override;
    void showStreamPrefs() override;

    // ---- The main window's messages ----
    // The inline message bubble over the preview.
    void displayInlineMessage(const std::string& text) override;

    // ---- The stage ----
    void setStage(StudioStage* stage) { mStage = stage; }
    AppPlayerLayer* stage() override;
    void setupPlayer() override;

    // ---- The list windows (overlays, scenes) ----
    void setListWindows(StudioListWindows* windows) { mListWindows = windows; }
    StudioListWindows* listWindows() const { return mListWindows; }
    void showOverlays() override;
    void showScenes() override;
    void newScene() override;
    void duplicateScene() override;
    void populateOverlayWindow() override;

    // ---- The audio mixer and sounds windows ----
    // Each is made when first shown.
    void createAudioControlsWindow();
    void createSoundsWindow();
    void showAudioControls() override;
    void updateAudioWarnings() override;
    void updateAppAudioControls() override;
    void mute(bool muted, int bus) override;
    AudioControlsWindowController* audioControlsWindow() const { return mMixer.get(); }
    SoundsWindowController* soundsWindow();

    // ---- Menus: the controller's menu models, drawn by the studio's menus ----
    void setMenus(StudioMenus* menus) { mMenus = menus; }
    void showCameraMenu(const MenuModel& menu) override;
    void showSceneMenu(const MenuModel& menu) override;
    void showScenePopup(const MenuModel& popup, const MenuModel& controlMenu, bool locked) override;
    void showSourceControls(const SourceControls& controls) override;
    void setupScenePopup() override;
    // The video inputs: the system's cameras, followed as they come and go,
    // feeding the engine's compositors.
    void createVideoInputController() override;
    HVVideoInputController* inputController() override { return mInputs.get(); }

    // ---- Help windows: the terms sheet, support chat, log sender, about (StudioHelpWindows) ----
    void setHelpWindows(StudioHelpWindows* help) { mHelp = help; }
    bool showEULA() override;
    void createLogSubmitter() override;
    void completeSetup() override;
    void setSupportChatMuted(bool muted) override;

private:
    StudioStage* mStage = nullptr;  // the stage over the program preview (not owned)
    StudioListWindows* mListWindows = nullptr;  // the application's, not owned
    StudioMenus* mMenus = nullptr;  // menus
    ViewController* mController = nullptr;
    // The cameras the user may not open, as last checked, and those already said.
    std::vector<std::string> mCamerasRefused, mCamerasRefusedSaid;
    MainWindow* mWindow = nullptr;
    std::shared_ptr<HalvoLogger> mLogger;
    std::unique_ptr<AudioControllerEngineAudio> mEngineAudio;
    std::unique_ptr<RTMPEngine> mEngine;
    std::unique_ptr<AudioController> mAudio;
    // The audio engine as the sound-effect players see it: they are made before it.
    std::unique_ptr<PlayerAudioControllerSlot> mEffectsAudio;
    // Microphones, levels and system audio.
    std::unique_ptr<ServerAudioHardware> mAudioHardware;
    std::unique_ptr<AudioControllerCalls> mAudioCalls;
    std::unique_ptr<HVAppAudioController> mAppAudio;
    std::uint64_t mInputListener = 0;  // the sound server's microphones coming and going
    std::unique_ptr<HVSoundController> mSounds;
    std::unique_ptr<HVSceneController> mScenes;
    OverlayController* programList() const;
    OverlayController* previewList() const;
    std::shared_ptr<OverlayController> mProgramOverlays, mPreviewOverlays;
    std::shared_ptr<void> mPreviewView;
    std::unique_ptr<HVPopupButton> mPostWhere;
    std::unique_ptr<StudioFacebook> mStudioFacebook;
    std::unique_ptr<StudioYouTube> mStudioYouTube;
    HLFacebookDestination* mFacebook = nullptr;
    std::unique_ptr<HVDestination> makeFacebookDestination(DestinationViewController* controller);
    std::unique_ptr<StudioTwitch> mStudioTwitch;
    std::unique_ptr<StudioRestream> mStudioRestream;
    std::unique_ptr<StudioSignInSheet> mStandInSheet;  // the sign-in sheet of the stand-in platforms
    std::unique_ptr<HVDestination> makeTwitchDestination(DestinationViewController* controller);
    std::unique_ptr<HVDestination> makeRestreamDestination(DestinationViewController* controller);
    std::unique_ptr<HVDestination> makeYouTubeDestination(DestinationViewController* controller);
    std::unique_ptr<OverlayWebEngineViews> mWebViews;
    std::unique_ptr<SoundProtocol> mSoundProtocol;  // the views' sound interceptor
    std::unique_ptr<StudioOverlayLayers> mOverlayLayers;
    std::unique_ptr<StudioControlWindow> mControlWindow;
    // Program outputs.
    std::unique_ptr<StudioVirtualCam> mVirtualCam;
    std::unique_ptr<EngineCapture> mCapture;  // capture sessions, movie source, output shape
    // Sources and scenes.
    std::unique_ptr<SwitchEngine> mSwitchEngine;
    std::unique_ptr<EngineForSources> mEngineForSources;  // the engine as the cameras and screen grabbers ask it
    std::shared_ptr<HVVideoInputController> mInputs;
    std::unique_ptr<EngineInputController> mEngineInputs;  // the inputs as the engine asks them
    std::unique_ptr<SceneOverlays> mSceneOverlays;
    std::unique_ptr<StudioEditors> mEditors;  // editors
    std::unique_ptr<HVVideoRecentsMenu> mRecentVideos;
    // The audio mixer and sounds windows.
    std::unique_ptr<AudioControlsWindowController> mMixer;
    std::unique_ptr<SoundsWindowController> mSoundsWindow;
    std::shared_ptr<int> mWindowsLifetime = std::make_shared<int>(0);  // blocks queued for them check it

    // Help windows (not owned).
    StudioHelpWindows* mHelp = nullptr;

public:
    // ---- The effects window (StudioEffects.cpp), made when first needed ----
    void showEffectsControls() override;
    void showChromaLocateMessage(const std::string& missingPath) override;
    // The backdrop folders scene records may name: the samples' and the user's.
    static void useBackdropFolders();
    void effectsSetupControls() override;
    EffectsWindowController* effectsWindow();

private:
    std::unique_ptr<EffectsWindowController> mEffects;  // effects
    std::unique_ptr<CommentWindowController> mCommentsWindow;
    std::unique_ptr<HVReactionsPopoverViewController> mReactionsPopover;

public:
    // ---- The rest of the studio the controller reaches (AppServicesStudio.cpp) ----
    ViewController* controller() const { return mController; }
    MainWindow* mainWindow() const { return mWindow; }
    StudioMenus* menus() const { return mMenus; }
    void setShapeMenus(StudioShapeMenus* menus) { mShapeMenus = menus; }
    float meterLevel(int bus, int channel);
    // Both renderers' overlay layers made again at the render size.
    void setupOverlayLayers();
    // The main window's message bubble with one button (`inlineMessage`, set
    // by the window that draws it; the log keeps the text meanwhile).
    std::function<void(const std::string& text, const std::string& buttonTitle)> inlineMessage;
    void showInlineMessage(const std::string& text, const std::string& buttonTitle);
    // Going live: the movie source plays; the current scene's sound plays from its start.
    void playMovieSource();
    void playCurrentSceneSound();

    void cleanupTempFiles() override;
    void createBandwidthWindow() override;
    void createMultiTrackRecording() override;
    void setupHDButton() override;
    bool hasTrackPad() override;
    void registerForSleepNotifications() override;
    void unregisterForSleepNotifications() override;
    void createToolWindows() override;
    void updateAspectMenu() override;
    void updateSizeMenu() override;
    void updatePIPAspectMenu() override;
    void createRemoteControlServer() override;
    void getLastPromotedComment() override;
    void createCommentsWindow() override;
    void showComments() override;
    void startCommentPolling() override;
    void reloadComments() override;
    void commentAdded() override;
    AppCommentWindow* commentWindow() override;
    // The reactions popover to the right of `anchor`, refreshed; false when
    // the current destination keeps no reaction records (nothing is shown).
    bool showReactionsPopover(QWidget* anchor);
    HVReactionsPopoverViewController* reactionsPopover() const { return mReactionsPopover.get(); }
    void setupSourceMenu() override;
    void warnAboutAVCapturePermissions() override;
    void startCallServers() override;
    void callServersStreamingChanged(bool streaming) override;
    void showBandwidthWindow() override;
    void registerBuiltInSpeakerVolumeListener() override;
    void setupPIPSettings() override;
    void arrangeAllWindows() override;
    void loadAllEffectsSettings(bool transition) override;
    void bringOtherWindowsToForeground() override;
    void attachDestinationSheets() override;
    void leaveFullScreen() override;
    void possiblyAskAboutInstallingOrUpdatingStreamDeck() override;
    void destinationChanged() override;
    void setEnginePIPSettings() override;
    void clearPIP() override;
    void swapPIP() override;
    double timeElapsedDontStart() override;
    bool recordingPaused() override;
    void stopDisplayStreams() override;
    void setGrabberOption(const std::string& key, const Value& value) override;
    void setImageOptions() override;
    void resetInputs() override;
    void pullFrame() override;
    void updateSettingsButtons() override;
    void hidePIPOutline() override;
    void flashPIPRect() override;
    void setPIPMenuStates(bool showPIP, bool cropSplitScreen) override;
    void setVolume(float volume, int bus) override;
    void reapplyEffectsVolume() override;
    void setHUDWindowLevels(int level) override;
    void setTitleFieldHidden(bool hidden) override;
    void postInputDevicesChanged() override;
    void postConnect(bool simulateNoCam) override;
    void unlockMoviePlayer(int condition) override;
    void unlockTransitionPlayer(int condition) override;
    void toolWindowsStreaming(bool streaming) override;
    void prefsStreaming(bool streaming) override;
    void showCategoryMenu(const CategoryMenu& menu) override;
    void saveHideSeconds() override;
    void detachToolWindowDelegates() override;
    void resetAudioMixerWindow() override;
    void saveSponsorID() override;
    void requireLogin(bool require) override;
    void transitionToVida(const std::string& broadcastID) override;
    void checkViewsAndComments() override;
    void cancelControlsEnd() override;
    void handleFacebookAuthToken(const std::string& address) override;
    SceneSoundPlayer* sceneSoundPlayer() override;
    AppControlWindow* controlWindow() override;
    void showSceneSound(const std::optional<std::string>& title) override;
    void showAudioButtonWarning(bool warning) override;
    void updateSkypeControls() override;
    ToolWindowController* toolWindow(ToolWindow window) override;
    BandwidthWindowController* bandwidthWindow() const { return mBandwidth.get(); }

private:
    StudioShapeMenus* mShapeMenus = nullptr;  // not owned
    std::unique_ptr<StudioSceneSounds> mSceneSounds;
    std::unique_ptr<HVMultitrackRecording> mMultiTrack;
    std::shared_ptr<BandwidthWindowController> mBandwidth;
    std::vector<std::unique_ptr<StudioToolWindow>> mToolWindows;  // by ToolWindow
};

}  // namespace hv
