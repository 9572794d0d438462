#pragma once
// The main window controller as this subsystem calls it, recording: scenes
// picked, scene-menu rebuilds and the undo manager handed over. Registers itself
// as the app-wide instance while it lives.
#include <atomic>
#include <mutex>
#include <vector>

#include "scenes/model/ScenesViewController.h"

namespace hv::test {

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

    std::mutex lock;
    std::vector<HVOutlineItemRef> picked;
    std::atomic<int> sceneMenus{0};
    std::atomic<UndoManager*> undoManager{nullptr};
};

}  // namespace hv::test
