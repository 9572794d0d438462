#include <atomic>

#include "video/compositor/HVSceneController.h"
#include "video/compositor/CompositorViewController.h"

namespace hv {

namespace {
std::atomic<HVSceneController*> gSceneController{nullptr};
std::atomic<CompositorViewController*> gViewController{nullptr};
}  // namespace

HVSceneController* HVSceneController::sharedController() { return gSceneController.load(); }
void HVSceneController::setSharedController(HVSceneController* controller) { gSceneController.store(controller); }

CompositorViewController* CompositorViewController::sharedController() { return gViewController.load(); }
void CompositorViewController::setSharedController(CompositorViewController* controller) {
    gViewController.store(controller);
}

}  // namespace hv
