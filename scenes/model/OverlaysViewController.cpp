/*
 * Keeps one process-wide controller pointer that threads can read and replace without a lock.
 */
#include "scenes/model/OverlaysViewController.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<OverlaysViewController*> gViewController{nullptr};
}  // namespace

OverlaysViewController* OverlaysViewController::sharedController() { return gViewController.load(); }
void OverlaysViewController::setSharedController(OverlaysViewController* controller) {
    // The previous controller is not deleted here; storing null unregisters it.
    gViewController.store(controller);
}

}  // namespace hv
