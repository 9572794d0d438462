/*
 * Holds one process-wide pointer to each of two controllers behind a getter and a setter. Both
 * pointers start null, so a getter called before its setter returns null. Storing a pointer takes
 * no ownership, and the one it replaces is not deleted.
 */
#include <atomic>

#include "video/compositor/CompositorSceneController.h"
#include "video/compositor/CompositorViewController.h"

namespace hv {

namespace {
std::atomic<CompositorSceneController*> gSceneController{nullptr};
std::atomic<CompositorViewController*> gViewController{nullptr};
}  // namespace

CompositorSceneController* CompositorSceneController::sharedController() { return gSceneController.load(); }
void CompositorSceneController::setSharedController(CompositorSceneController* controller) {
    gSceneController.store(controller);
}

CompositorViewController* CompositorViewController::sharedController() { return gViewController.load(); }
void CompositorViewController::setSharedController(CompositorViewController* controller) {
    gViewController.store(controller);
}

}  // namespace hv
