/*
 * Backs the app-wide controller accessors with one atomic pointer, so threads can read it while
 * another thread replaces it.
 */
#include "video/preview/PreviewViewController.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<PreviewViewController*> gController{nullptr};
}

PreviewViewController* PreviewViewController::sharedController() { return gController.load(); }

void PreviewViewController::setSharedController(PreviewViewController* controller) { gController.store(controller); }

}  // namespace hv
