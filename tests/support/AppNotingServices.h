#pragma once
// The neutral answers of the main window controller's services, each call
// noted by name (see AppFakeServices, which keeps the notes): the base of the
// recording double, which a test overrides where it needs an answer of its own.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/ViewControllerServices.h"

namespace hv::test {

class AppNotingServices : public ViewControllerServices {
protected:
    // Every call passes here by name.
    virtual void note(const char* call) { (void)call; }

public:
    void cleanupTempFiles() override { note("cleanupTempFiles"); }
    void createDefaultLogger() override { note("createDefaultLogger"); }
    void createLogSubmitter() override { note("createLogSubmitter"); }
    void createBandwidthWindow() override { note("createBandwidthWindow"); }
    void createEngine() override { note("createEngine"); }
    void createSoundController() override { note("createSoundController"); }
    void setupScenes() override { note("setupScenes"); }
    void createAppAudioController() override { note("createAppAudioController"); }
    void createMultiTrackRecording() override { note("createMultiTrackRecording"); }
    void createEditorsAndPopovers() override { note("createEditorsAndPopovers"); }
    void createControlWindow() override { note("createControlWindow"); }
    void createRecentVideos() override { note("createRecentVideos"); }
    void updateSourceButtons() override { note("updateSourceButtons"); }
    void createAudioController(int micDelayAmountFrames) override {
        note("createAudioController");
        (void)micDelayAmountFrames;
    }
    void setupHDButton() override { note("setupHDButton"); }
    bool hasTrackPad() override {
        note("hasTrackPad");
        return false;
    }
    void registerForSleepNotifications() override { note("registerForSleepNotifications"); }
    void loadAudioSettingsForScene(bool transition) override {
        note("loadAudioSettingsForScene");
        (void)transition;
    }
    void showMuteWarning() override { note("showMuteWarning"); }
    void doSetVolume(float volume, int bus) override {
        note("doSetVolume");
        (void)volume, (void)bus;
    }
    void createToolWindows() override { note("createToolWindows"); }
    void updateAspectMenu() override { note("updateAspectMenu"); }
    void updateSizeMenu() override { note("updateSizeMenu"); }
    void createRemoteControlServer() override { note("createRemoteControlServer"); }
    void outputDeviceChanged() override { note("outputDeviceChanged"); }
    void listenForSpeakerChanges() override { note("listenForSpeakerChanges"); }
    void getLastPromotedComment() override { note("getLastPromotedComment"); }
    void createCommentsWindow() override { note("createCommentsWindow"); }
    void showSounds() override { note("showSounds"); }
    void setupSourceMenu() override { note("setupSourceMenu"); }
    void createScreenGrabbers() override { note("createScreenGrabbers"); }
    void checkAVCapturePermissions() override { note("checkAVCapturePermissions"); }
    void createVideoInputController() override { note("createVideoInputController"); }
    void startAudio() override { note("startAudio"); }
    void setupDSP() override { note("setupDSP"); }
    void startCommentPolling() override { note("startCommentPolling"); }
    void startCallServers() override { note("startCallServers"); }
    void callServersStreamingChanged(bool) override { note("callServersStreamingChanged"); }
    void showAudioControls() override { note("showAudioControls"); }
    void showEffectsControls() override { note("showEffectsControls"); }
    void showChromaLocateMessage(const std::string&) override { note("showChromaLocateMessage"); }
    void showBandwidthWindow() override { note("showBandwidthWindow"); }
    void showOverlays() override { note("showOverlays"); }
    void showScenes() override { note("showScenes"); }
    void newScene() override { note("newScene"); }
    void duplicateScene() override { note("duplicateScene"); }
    void showPrefs() override { note("showPrefs"); }
    void showStreamPrefs() override { note("showStreamPrefs"); }
    void createVirtualCamController() override { note("createVirtualCamController"); }
    void warnAboutAVCapturePermissions() override { note("warnAboutAVCapturePermissions"); }
    void registerAppScheme() override { note("registerAppScheme"); }
    void registerBuiltInSpeakerVolumeListener() override { note("registerBuiltInSpeakerVolumeListener"); }
    float engineAspect() override {
        note("engineAspect");
        return 16.0f / 9.0f;
    }
    void showComments() override { note("showComments"); }
    void setupPreviewViews() override { note("setupPreviewViews"); }
    void setupPIPSettings() override { note("setupPIPSettings"); }
    void setupScenePopup() override { note("setupScenePopup"); }
    void setupOverlays() override { note("setupOverlays"); }
    void arrangeAllWindows() override { note("arrangeAllWindows"); }
    void updatePIPAspectMenu() override { note("updatePIPAspectMenu"); }
    void setupPlayer() override { note("setupPlayer"); }
    void loadAllEffectsSettings(bool transition) override {
        note("loadAllEffectsSettings");
        (void)transition;
    }
    void startEngine() override { note("startEngine"); }
    void bringOtherWindowsToForeground() override { note("bringOtherWindowsToForeground"); }
    void maybeMuteMicForMovie() override { note("maybeMuteMicForMovie"); }
    void attachDestinationSheets() override { note("attachDestinationSheets"); }
    void leaveFullScreen() override { note("leaveFullScreen"); }
    bool showEULA() override {
        note("showEULA");
        return false;
    }
    void possiblyTurnOnOffAppAudio() override { note("possiblyTurnOnOffAppAudio"); }
    void possiblyAskAboutInstallingOrUpdatingStreamDeck() override {
        note("possiblyAskAboutInstallingOrUpdatingStreamDeck");
    }
    void completeSetup() override { note("completeSetup"); }
    void destinationChanged() override { note("destinationChanged"); }
    void refreshAudioDevices() override { note("refreshAudioDevices"); }
    int engineFPS() override {
        note("engineFPS");
        return 30;
    }
    void setEngineFPS(int fps) override {
        note("setEngineFPS");
        (void)fps;
    }
    void reapplyEngineAspect() override { note("reapplyEngineAspect"); }
    void setRenderTimer() override { note("setRenderTimer"); }
    void setPIPOnTop(bool onTop) override {
        note("setPIPOnTop");
        (void)onTop;
    }
    void setEnginePIPSettings() override { note("setEnginePIPSettings"); }
    void clearPIP() override { note("clearPIP"); }
    void renderUpdate() override { note("renderUpdate"); }
    void swapPIP() override { note("swapPIP"); }
    bool engineRecordIt() override {
        note("engineRecordIt");
        return false;
    }
    void setEngineRecordIt(bool record) override {
        note("setEngineRecordIt");
        (void)record;
    }
    void startRecording() override { note("startRecording"); }
    void stopRecording() override { note("stopRecording"); }
    bool engineStreaming() override {
        note("engineStreaming");
        return false;
    }
    double timeElapsedDontStart() override {
        note("timeElapsedDontStart");
        return 0;
    }
    int maxEncoderWidth() override {
        note("maxEncoderWidth");
        return 3840;
    }
    int maxEncoderHeight() override {
        note("maxEncoderHeight");
        return 3840;
    }
    float renderScaleFactor() override { return 1.0f; }
    float aspectValue() override {
        note("aspectValue");
        return 16.0f / 9.0f;
    }
    bool recordingPaused() override {
        note("recordingPaused");
        return false;
    }
    void setMicDelayAmountFrame(int frames) override {
        note("setMicDelayAmountFrame");
        (void)frames;
    }
    void stopDisplayStreams() override { note("stopDisplayStreams"); }
    void setGrabberOption(const std::string& key, const Value& value) override {
        note("setGrabberOption");
        (void)key, (void)value;
    }
    void setImageOptions() override { note("setImageOptions"); }
    void resetInputs() override { note("resetInputs"); }
    void pullFrame() override { note("pullFrame"); }
    Value settingForCurrentScene(const std::string& key) override {
        note("settingForCurrentScene");
        (void)key;
        return nullptr;
    }
    void setObjectForCurrentScene(const Value& value, const std::string& key) override {
        note("setObjectForCurrentScene");
        (void)value, (void)key;
    }
    void saveOverlays() override { note("saveOverlays"); }
    void rebuildOverlays() override { note("rebuildOverlays"); }
    void updateSettingsButtons() override { note("updateSettingsButtons"); }
    void hidePIPOutline() override { note("hidePIPOutline"); }
    void flashPIPRect() override { note("flashPIPRect"); }
    void setPIPMenuStates(bool showPIP, bool cropSplitScreen) override {
        note("setPIPMenuStates");
        (void)showPIP, (void)cropSplitScreen;
    }
    void updateAppAudioControls() override { note("updateAppAudioControls"); }
    void updateAudioWarnings() override { note("updateAudioWarnings"); }
    void mute(bool muted, int bus) override {
        note("mute");
        (void)muted, (void)bus;
    }
    void setVolume(float volume, int bus) override {
        note("setVolume");
        (void)volume, (void)bus;
    }
    void reapplyEffectsVolume() override { note("reapplyEffectsVolume"); }
    void resetLevels() override { note("resetLevels"); }
    void setHUDWindowLevels(int level) override {
        note("setHUDWindowLevels");
        (void)level;
    }
    void displayInlineMessage(const std::string& text) override {
        note("displayInlineMessage");
        (void)text;
    }
    void setTitleFieldHidden(bool hidden) override {
        note("setTitleFieldHidden");
        (void)hidden;
    }
    void postInputDevicesChanged() override { note("postInputDevicesChanged"); }
    void possiblyAskAboutAppAudio() override { note("possiblyAskAboutAppAudio"); }
    void echoCancelationChanged() override { note("echoCancelationChanged"); }
    bool vpioStateChanging() override {
        note("vpioStateChanging");
        return false;
    }
    void postConnect(bool simulateNoCam) override {
        note("postConnect");
        (void)simulateNoCam;
    }
    void beginStreamingActivity() override { note("beginStreamingActivity"); }
    void endStreamingActivity() override { note("endStreamingActivity"); }
    void unlockMoviePlayer(int condition) override {
        note("unlockMoviePlayer");
        (void)condition;
    }
    void unlockTransitionPlayer(int condition) override {
        note("unlockTransitionPlayer");
        (void)condition;
    }
    void maybeUnmuteMic() override { note("maybeUnmuteMic"); }
    void toolWindowsStreaming(bool streaming) override {
        note("toolWindowsStreaming");
        (void)streaming;
    }
    void prefsStreaming(bool streaming) override {
        note("prefsStreaming");
        (void)streaming;
    }
    void saveHideSeconds() override { note("saveHideSeconds"); }
    void stopDevices() override { note("stopDevices"); }
    void setPauseRendering(bool pause) override { note(pause ? "pauseRendering" : "resumeRendering"); }
    void unregisterForSleepNotifications() override { note("unregisterForSleepNotifications"); }
    void detachToolWindowDelegates() override { note("detachToolWindowDelegates"); }
    void resetAudioMixerWindow() override { note("resetAudioMixerWindow"); }
    void saveSponsorID() override { note("saveSponsorID"); }
    void requireLogin(bool require) override {
        note("requireLogin");
        (void)require;
    }
    void maybeUnmuteMicAtQuit() override { note("maybeUnmuteMicAtQuit"); }
    void transitionToVida(const std::string& broadcastID) override {
        note("transitionToVida");
        (void)broadcastID;
    }
    void checkViewsAndComments() override { note("checkViewsAndComments"); }
    void showCategoryMenu(const CategoryMenu& menu) override {
        note("showCategoryMenu");
        categoryMenuShown = menu;
    }
    CategoryMenu categoryMenuShown;
    void cancelControlsEnd() override { note("cancelControlsEnd"); }
    void handleFacebookAuthToken(const std::string& address) override {
        note("handleFacebookAuthToken");
        (void)address;
    }
    AppFacebookDestination* facebookDestination() override { return nullptr; }
    std::shared_ptr<AppSharingPipe> launchSharingWindow() override {
        note("launchSharingWindow");
        return nullptr;
    }
    VirtualCamClient* virtualCamClient() override { return nullptr; }
    bool ndiRuntimeInstalled() override { return ndiInstalled; }
    std::shared_ptr<NDIOutputClient> makeNDIOutput(int height) override {
        note("makeNDIOutput");
        (void)height;
        return nullptr;
    }
    bool ndiInstalled = true;
    void setEngineNdiOutput(const std::shared_ptr<NDIOutputClient>& output) override {
        note(output ? "setEngineNdiOutput" : "setEngineNdiOutput:nil");
    }
    void setupFullScreenView(bool attach) override { note(attach ? "setupFullScreenView" : "setupFullScreenView:nil"); }
    std::vector<OutputAudioDevice> outputAudioDevices() override { return {}; }
    std::uint32_t audioDeviceID(const std::string& uid) override {
        (void)uid;
        return 0;
    }
    std::uint32_t monitorDevice() override { return 0; }
    void startAudioMonitoring(std::uint32_t device) override {
        note("startAudioMonitoring");
        (void)device;
    }
    void stopAudioMonitoring() override { note("stopAudioMonitoring"); }
    SwitchEngine* switchEngine() override { return nullptr; }
    HVSceneController* sceneController() override { return nullptr; }
    HVVideoInputController* inputController() override { return nullptr; }
    AppPlayerLayer* stage() override { return nullptr; }
    SceneSoundPlayer* sceneSoundPlayer() override { return nullptr; }
    AppControlWindow* controlWindow() override { return nullptr; }
    void setupTargetOverlays(bool aspectChanged) override {
        note("setupTargetOverlays");
        (void)aspectChanged;
    }
    void useTheSameOverlays() override { note("useTheSameOverlays"); }
    void programOverlayControllerSwapped() override { note("programOverlayControllerSwapped"); }
    void breakDownPreviewOverlays() override { note("breakDownPreviewOverlays"); }
    void populateOverlayWindow() override { note("populateOverlayWindow"); }
    void showCameraMenu(const MenuModel& menu) override {
        note("showCameraMenu");
        (void)menu;
    }
    void showSceneMenu(const MenuModel& menu) override {
        note("showSceneMenu");
        (void)menu;
    }
    void showScenePopup(const MenuModel& popup, const MenuModel& controlMenu, bool locked) override {
        note("showScenePopup");
        (void)popup, (void)controlMenu, (void)locked;
    }
    void showSourceControls(const SourceControls& controls) override {
        note("showSourceControls");
        (void)controls;
    }
    void showSceneSound(const std::optional<std::string>& title) override {
        note("showSceneSound");
        (void)title;
    }
    void showAudioButtonWarning(bool warning) override { note(warning ? "audioButtonWarning" : "audioButtonPlain"); }
    void effectsSetupControls() override { note("effectsSetupControls"); }
    void updateSkypeControls() override { note("updateSkypeControls"); }
    void reloadComments() override { note("reloadComments"); }
    void commentAdded() override { note("commentAdded"); }
    AppCommentWindow* commentWindow() override { return commentWindowDouble; }
    AppCommentWindow* commentWindowDouble = nullptr;
    ToolWindowController* toolWindow(ToolWindow window) override {
        (void)window;
        return nullptr;
    }
    void setSupportChatMuted(bool muted) override {
        note("setSupportChatMuted");
        (void)muted;
    }
};

}  // namespace hv::test
