#pragma once
// The studio's own services: the real output engine, audio engine, scene,
// sound and overlay controllers and the main window's preview, made and
// called as start-up and the settings hub ask. Objects whose subsystem is not
// built yet (tool windows, destinations but two, helpers) are left out; their
// calls do nothing.
#include <memory>
#include <string>

#include "app/controller/AppDelegate.h"
#include "app/controller/ViewControllerServices.h"

namespace hv {

class AudioController;
class AudioControllerEngineAudio;
class HalvoLogger;
class HVPopupButton;
class HVSceneController;
class HVSoundController;
class MainWindow;
class OverlayController;
class OverlayWebEngineViews;
class SoundProtocol;
class StudioOverlayLayers;
class RTMPEngine;
class SceneOverlays;
class ViewController;

class AppServices : public ViewControllerServices, public AppFileImport {
public:
    AppServices();
    ~AppServices() override;

    void setController(ViewController* controller) { mController = controller; }
    void setMainWindow(MainWindow* window) { mWindow = window; }
    RTMPEngine* engine() const { return mEngine.get(); }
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

    // ---- Engine ----
    int engineFPS() override;
    void setEngineFPS(int fps) override;
    void reapplyEngineAspect() override;
    void setRenderTimer() override;
    void setPIPOnTop(bool onTop) override;
    bool engineTransition() override;
    void renderUpdate() override;
    bool engineRecordIt() override;
    void setEngineRecordIt(bool record) override;
    void startRecording() override;
    void stopRecording() override;
    bool engineStreaming() override;
    float aspectValue() override;
    int maxEncoderWidth() override;
    int maxEncoderHeight() override;

    // ---- Scenes and overlays ----
    Value settingForCurrentScene(const std::string& key) override;
    void setObjectForCurrentScene(const Value& value, const std::string& key) override;
    void saveOverlays() override;
    void rebuildOverlays() override;

    // ---- Quit ----
    void stopFinishingBuffer(std::function<void()> completion) override;
    void stopDevices() override;

    // ---- Files opened ----
    void importSceneBundle(const std::string& path) override;
    bool probablyOverlay(const std::string& path) override;
    void addMovieOverlay(const std::string& path) override;
    void playMovieFile(const std::string& path) override;
    void addOverlay(const std::string& path) override;
    bool addSound(const std::string& path) override;
    void showSounds() override;

    // ---- Sources and scenes ----
    SwitchEngine* switchEngine() override { return mSwitchEngine.get(); }
    HVSceneController* sceneController() override { return mScenes.get(); }
    void setupTargetOverlays(bool aspectChanged) override;
    void useTheSameOverlays() override;
    void programOverlayControllerSwapped() override;
    void breakDownPreviewOverlays() override;

private:
    ViewController* mController = nullptr;
    MainWindow* mWindow = nullptr;
    std::shared_ptr<HalvoLogger> mLogger;
    std::unique_ptr<AudioControllerEngineAudio> mEngineAudio;
    std::unique_ptr<RTMPEngine> mEngine;
    std::unique_ptr<AudioController> mAudio;
    std::unique_ptr<HVSoundController> mSounds;
    std::unique_ptr<HVSceneController> mScenes;
    std::shared_ptr<OverlayController> mProgramOverlays, mPreviewOverlays;
    std::shared_ptr<void> mPreviewView;
    std::unique_ptr<HVPopupButton> mPostWhere;
    std::unique_ptr<OverlayWebEngineViews> mWebViews;
    std::unique_ptr<SoundProtocol> mSoundProtocol;  // the views' sound interceptor
    std::unique_ptr<StudioOverlayLayers> mOverlayLayers;
    // Sources and scenes.
    std::unique_ptr<SwitchEngine> mSwitchEngine;
    std::unique_ptr<SceneOverlays> mSceneOverlays;
};

}  // namespace hv
