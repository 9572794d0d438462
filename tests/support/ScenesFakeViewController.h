#pragma once
// The main window controller as this subsystem calls it, recording: scenes
// picked, scene-menu rebuilds and the undo manager handed over; it hands out
// the windows and the stage a test sets. Registers itself as the app-wide
// instance while it lives. ScenesFakePlayerLayer and ScenesFakeAudioControls
// record the stage's and the mixer window's calls.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "scenes/model/ScenesStage.h"
#include "scenes/model/ScenesViewController.h"

namespace hv::test {

class ScenesFakePlayerLayer : public ScenesPlayerLayer {
public:
    bool draggingOverlay() override { return dragging; }
    void updateMovieOverlayScrubBar() override { ++scrubBarUpdates; }
    void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) override {
        std::lock_guard<std::mutex> guard(lock);
        movieButtons.push_back(overlay);
    }
    void updateCountdownPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) override {
        std::lock_guard<std::mutex> guard(lock);
        countdownButtons.push_back(overlay);
    }
    std::atomic<bool> dragging{false};
    std::atomic<int> scrubBarUpdates{0};
    std::mutex lock;
    std::vector<std::shared_ptr<HVOverlay>> movieButtons, countdownButtons;
};

class ScenesFakeAudioControls : public ScenesAudioControlsWindow {
public:
    void updateAudioWarnings() override { ++warningUpdates; }
    std::atomic<int> warningUpdates{0};
};

class ScenesFakeViewController : public ScenesViewController {
public:
    ScenesFakeViewController() { ScenesViewController::setSharedController(this); }
    ~ScenesFakeViewController() override {
        if (ScenesViewController::sharedController() == this) ScenesViewController::setSharedController(nullptr);
    }

    void pickScene(const HVOutlineItemRef& scene) override {
        std::lock_guard<std::mutex> guard(lock);
        picked.push_back(scene);
    }
    void setupSceneMenu() override { ++sceneMenus; }
    void setUndoManager(UndoManager* undo) override { undoManager = undo; }
    ScenesPlayerLayer* playerLayer() override { return stage; }
    ScenesSceneWindow* sceneWindow() override { return scenes; }
    ScenesOverlayWindow* overlayWindow() override { return overlays; }
    ScenesSoundsWindow* soundsWindow() override { return sounds; }
    ScenesAudioControlsWindow* audioControlsWindow() override { return audioControls; }

    ScenesPlayerLayer* stage = nullptr;
    ScenesSceneWindow* scenes = nullptr;
    ScenesOverlayWindow* overlays = nullptr;
    ScenesSoundsWindow* sounds = nullptr;
    ScenesAudioControlsWindow* audioControls = nullptr;

    std::mutex lock;
    std::vector<HVOutlineItemRef> picked;
    std::atomic<int> sceneMenus{0};
    std::atomic<UndoManager*> undoManager{nullptr};
};

}  // namespace hv::test
