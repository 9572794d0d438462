#include "app/controller/SceneOverlays.h"

#include <mutex>

#include "engine/encoding/RTMPEngine.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayRebuilds.h"

namespace hv {

void SceneOverlays::setupTargetOverlays(bool aspectChanged) {
    std::shared_ptr<HVRenderer> preview = mEngine.previewRenderer();
    OverlayController* overlays = preview ? preview->overlayController() : nullptr;
    if (!overlays) return;
    overlays->setupOverlays(true);
    {
        std::lock_guard<std::recursive_mutex> guard(overlays->lock());
        overlays->autoPlay(overlays->savedItems(), false, true);
    }
    OverlayRebuilds::newOverlay(aspectChanged, *preview);
    overlays->checkAboutAnimations();
}

void SceneOverlays::useTheSameOverlays() {
    std::shared_ptr<HVRenderer> preview = mEngine.previewRenderer(), program = mEngine.renderer();
    OverlayController* target = preview ? preview->overlayController() : nullptr;
    OverlayController* source = program ? program->overlayController() : nullptr;
    if (!target || !source) return;
    // Read before the preview list's lock is taken: the two lists swap roles at
    // every change, so their locks are never held both at once.
    const HVOutlineItemList items = source->treeItems();
    {
        std::lock_guard<std::recursive_mutex> guard(target->lock());
        target->setOverlays(items);
    }
    OverlayRebuilds::newOverlay(false, *preview);
    target->checkAboutAnimations();
}

void SceneOverlays::programOverlayControllerSwapped() {
    std::shared_ptr<HVRenderer> program = mEngine.renderer();
    if (OverlayController* overlays = program ? program->overlayController() : nullptr)
        OverlayController::setProgramOverlayController(overlays);
}

void SceneOverlays::breakDownPreviewOverlays() {
    std::shared_ptr<HVRenderer> preview = mEngine.previewRenderer();
    if (OverlayController* overlays = preview ? preview->overlayController() : nullptr) overlays->breakDownOverlays();
}

}  // namespace hv
