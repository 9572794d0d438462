/*
 * Lays the movie players' layer over the window's preview and connects it to the engines. The
 * constructor makes only the layer; setupPlayer() later wraps the output and audio engines in
 * adapters, passes them on as services and has the layer make its players. From then on the layer
 * reports its current and transition players to the capture services through a callback. The
 * destructor undoes this in reverse, callback first and layer last.
 */
#include "app/controller/ViewController.h"

#include "app/shell/StudioStage.h"

#include "app/controller/EngineCapture.h"
#include "app/shell/MainWindow.h"
#include "engine/audio/AudioController.h"
#include "engine/encoding/RTMPEngine.h"
#include "scenes/scenes/HVSceneController.h"
#include "ui/stage/HVPlayerLayer.h"
#include "engine/audio/PlayerAudioControllerAdapter.h"
#include "video/player/PlayerEngine.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace {

// The movie players' view of the output engine.
class EnginePlayerAdapter : public PlayerEngine {
public:
    explicit EnginePlayerAdapter(RTMPEngine& engine) : mEngine(engine) {}
    double fps() override { return mEngine.fps(); }
    bool pipIsReady() override { return mEngine.pipIsReady(); }
    bool previewPipIsReady() override { return mEngine.previewPipIsReady(); }
    void startTransition() override { mEngine.startTransition(); }
    media::PixelBufferRef emptyBlackBuffer() override { return mEngine.emptyBlackBuffer(); }

private:
    // A reference, not ownership: the engine has to outlive each call a player makes through this
    // adapter.
    RTMPEngine& mEngine;
};

}  // namespace

StudioStage::StudioStage(MainWindow& window, ViewController& controller) : mController(controller) {
    mLayer = new HVPlayerLayer(window.previewView(), &controller);
}

StudioStage::~StudioStage() {
    // The players go before the controller they call: the capture services
    // let go of them first.
    if (mLayer && mLayer->onPlayersChanged) mLayer->onPlayersChanged(nullptr, nullptr);
    // Cleared so that nothing the layer does while being deleted can call the capture services
    // again.
    if (mLayer) mLayer->onPlayersChanged = nullptr;
    // Deleted in the body, before the members are destroyed, so the adapters outlive the layer
    // that was given raw pointers to them.
    delete mLayer;
}

AppPlayerLayer* StudioStage::appStage() const { return mLayer; }

void StudioStage::endPlayers() {
    if (mLayer) mLayer->endPlayers();
}

void StudioStage::setupPlayer(RTMPEngine* engine, HVSceneController* scenes, EngineCapture* capture,
                              AudioController* audio) {
    if (!mLayer) return;
    HVPlayerServices services;
    services.viewController = &mController;
    // A missing engine leaves its service unassigned, and the layer is still set up with the rest.
    if (engine) {
        mEngine = std::make_unique<EnginePlayerAdapter>(*engine);
        services.engine = mEngine.get();
    }
    if (audio) {
        mAudio = std::make_unique<PlayerAudioControllerAdapter>(*audio);
        services.audioEngine = mAudio.get();
    }
    services.sceneController = scenes;
    mLayer->setPlayerServices(services);
    if (capture)
        mLayer->onPlayersChanged = [capture](std::shared_ptr<HVPlayer> current, std::shared_ptr<HVPlayer> transition) {
            capture->setMoviePlayers(std::move(current), std::move(transition));
        };
    mLayer->setupPlayer();
}

}  // namespace hv
