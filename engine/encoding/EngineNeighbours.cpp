/*
 * Gives each of four engine interfaces its app-wide slot, picked by type, so registering one
 * leaves the others alone. A lookup and its setter work on the same slot: the setter stores a
 * plain pointer to an object owned elsewhere, and the lookup answers a counted reference. Callers
 * test that reference for null, since nothing may be registered.
 */
#include "engine/encoding/EngineAudio.h"
#include "engine/encoding/EngineViewController.h"
#include "platform/foundation/SharedInstance.h"

namespace hv {

std::shared_ptr<EngineViewController> EngineViewController::sharedController() {
    return appWideInstance<EngineViewController>().get();
}
void EngineViewController::setSharedController(EngineViewController* c) {
    appWideInstance<EngineViewController>().set(c);
}
std::shared_ptr<EngineInputController> EngineInputController::sharedController() {
    return appWideInstance<EngineInputController>().get();
}
void EngineInputController::setSharedController(EngineInputController* c) {
    appWideInstance<EngineInputController>().set(c);
}
std::shared_ptr<EngineSceneController> EngineSceneController::sharedController() {
    return appWideInstance<EngineSceneController>().get();
}
void EngineSceneController::setSharedController(EngineSceneController* c) {
    appWideInstance<EngineSceneController>().set(c);
}
std::shared_ptr<EngineAudio> EngineAudio::shared() { return appWideInstance<EngineAudio>().get(); }
void EngineAudio::setShared(EngineAudio* audio) { appWideInstance<EngineAudio>().set(audio); }

}  // namespace hv
