/*
 * Holds the app-wide controller pointer in one atomic, so threads can read or replace it without a
 * lock.
 */
#include "scenes/bundles/SceneBundlesViewController.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<SceneBundlesViewController*> gShared{nullptr};
}

SceneBundlesViewController* SceneBundlesViewController::sharedController() { return gShared.load(); }
void SceneBundlesViewController::setSharedController(SceneBundlesViewController* controller) { gShared = controller; }

}  // namespace hv
