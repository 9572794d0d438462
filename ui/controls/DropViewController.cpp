/*
 * Keeps the registered controller as a plain pointer, so it must be reset before that controller
 * is destroyed.
 */
#include "ui/controls/DropViewController.h"

namespace hv {

namespace {
DropViewController* gController = nullptr;  // main thread only
}

DropViewController* DropViewController::sharedController() { return gController; }

void DropViewController::setSharedController(DropViewController* controller) { gController = controller; }

}  // namespace hv
