#include "video/inputs/InputsViewController.h"

#include "platform/foundation/SharedInstance.h"

namespace hv {

std::shared_ptr<InputsViewController> InputsViewController::sharedController() {
    return appWideInstance<InputsViewController>().get();
}
void InputsViewController::setSharedController(InputsViewController* controller) {
    appWideInstance<InputsViewController>().set(controller);
}

std::shared_ptr<InputsOutputEngine> InputsOutputEngine::sharedEngine() {
    return appWideInstance<InputsOutputEngine>().get();
}
void InputsOutputEngine::setSharedEngine(InputsOutputEngine* engine) {
    appWideInstance<InputsOutputEngine>().set(engine);
}

}  // namespace hv
