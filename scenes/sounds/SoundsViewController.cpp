/*
 * Keeps the app-wide controller pointer in an atomic, null at first, so threads can read or
 * replace it without a lock.
 */
#include "scenes/sounds/SoundsViewController.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<SoundsViewController*> gShared{nullptr};
}

SoundsViewController* SoundsViewController::sharedController() { return gShared.load(); }
void SoundsViewController::setSharedController(SoundsViewController* controller) { gShared = controller; }

}  // namespace hv
