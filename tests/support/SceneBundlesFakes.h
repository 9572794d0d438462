#pragma once
// Doubles for the scene-bundle tests: the scenes window (the list window
// double plus adding a group), the main window controller's bundle slice (a
// thumbnail render that can be watched, picks, errors) and an overlay list
// whose duplicates of overlay files are the overlay model's own.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scenes/bundles/SceneBundlesViewController.h"
#include "scenes/bundles/ScenesBundleWindow.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/scenes/SceneNeighbours.h"
#include "tests/support/ScenesFakeOutlineWindow.h"

namespace hv::test {

class ScenesFakeBundleWindow : public ScenesFakeOutlineWindow<ScenesBundleWindow> {
public:
    void makeSureSomethingsPicked() override { calls.push_back("makeSureSomethingsPicked"); }
    void updateThumb(const HVOutlineItemRef& scene) override { calls.push_back("updateThumb " + scene->title()); }
    HVOutlineItemRef addNewFolderWithInfo(const std::string& name) override {
        HVSceneRef group = HVScene::folderNamed(name);
        undo.setActionName("Add New Group");
        undo.registerUndo([this, group] { doRemoveItems({group->uuid()}); }, this);
        addItemAtCurrentSelection(group);
        calls.push_back("editSelectedItem " + name);
        return group;
    }
};

class SceneBundlesFakeViewController : public SceneBundlesViewController {
public:
    SceneBundlesFakeViewController() { SceneBundlesViewController::setSharedController(this); }
    ~SceneBundlesFakeViewController() override {
        if (SceneBundlesViewController::sharedController() == this) {
            SceneBundlesViewController::setSharedController(nullptr);
        }
    }
    void thumbImageForScene(const HVOutlineItemRef& scene) override {
        ++thumbnails;
        if (onThumbnail) onThumbnail(scene);
    }
    void pickScene(const HVOutlineItemRef& scene) override {
        std::lock_guard<std::mutex> guard(lock);
        picked.push_back(scene);
    }
    void generalErrorHappened(const std::string& title, const std::string& details) override {
        std::lock_guard<std::mutex> guard(lock);
        errors.push_back(title + " / " + details);
    }

    std::function<void(const HVOutlineItemRef&)> onThumbnail;
    int thumbnails = 0;
    std::mutex lock;
    std::vector<HVOutlineItemRef> picked;
    std::vector<std::string> errors;
};

// The program overlay list as the scene model uses it: no overlays of its own;
// duplicates of overlay files made by the overlay model.
class BundleOverlayList : public SceneOverlayList {
public:
    BundleOverlayList() { SceneOverlayList::setSharedController(this); }
    ~BundleOverlayList() override {
        if (SceneOverlayList::sharedController() == this) SceneOverlayList::setSharedController(nullptr);
    }
    HVOutlineItemRef itemWithUUID(const std::string&) override { return nullptr; }
    void clearOverlayCacheForSceneID(const std::string&) override {}
    std::string duplicateCachePath(const std::string& path) override { return HVOverlay::duplicateCachePath(path); }
};

}  // namespace hv::test
