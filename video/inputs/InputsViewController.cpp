#include "video/inputs/InputsViewController.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<InputsViewController*> gViewController{nullptr};
std::atomic<InputsOutputEngine*> gEngine{nullptr};
}  // namespace

InputsViewController* InputsViewController::sharedController() { return gViewController.load(); }
void InputsViewController::setSharedController(InputsViewController* controller) { gViewController.store(controller); }

InputsOutputEngine* InputsOutputEngine::sharedEngine() { return gEngine.load(); }
void InputsOutputEngine::setSharedEngine(InputsOutputEngine* engine) { gEngine.store(engine); }

}  // namespace hv
