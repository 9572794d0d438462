/*
 * Holds the app-wide hot-key controller as an atomic pointer that is not owned, so its setter must
 * clear it before the controller dies.
 */
#include "ui/keys/KeyHandlingViewController.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<KeyHandlingViewController*> gController{nullptr};
}

KeyHandlingViewController* KeyHandlingViewController::sharedController() { return gController.load(); }

void KeyHandlingViewController::setSharedController(KeyHandlingViewController* controller) {
    gController.store(controller);
}

}  // namespace hv
