#pragma once
// The stage in the running studio: the editing view laid over the main
// window's program preview, and its movie players wired to the output engine,
// the scene model, the audio engine and the capture services.
#include <memory>

namespace hv {

class AppPlayerLayer;
class AudioController;
class EngineCapture;
class HVPlayerLayer;
class HVSceneController;
class MainWindow;
class PlayerAudioEngine;
class PlayerEngine;
class RTMPEngine;
class ViewController;

class StudioStage {
public:
    StudioStage(MainWindow& window, ViewController& controller);
    ~StudioStage();
    HVPlayerLayer* layer() const { return mLayer; }
    AppPlayerLayer* appStage() const;
    // Makes the two movie players once the engines exist.
    void setupPlayer(RTMPEngine* engine, HVSceneController* scenes, EngineCapture* capture, AudioController* audio);
    // Stops the players calling the engines: before the engines go.
    void endPlayers();

private:
    ViewController& mController;
    HVPlayerLayer* mLayer = nullptr;  // a child of the preview, deleted here
    std::unique_ptr<PlayerEngine> mEngine;
    std::unique_ptr<PlayerAudioEngine> mAudio;
};

}  // namespace hv
