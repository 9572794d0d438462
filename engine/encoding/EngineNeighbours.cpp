#include <atomic>

#include "engine/encoding/EngineAudio.h"
#include "engine/encoding/EngineViewController.h"

namespace hv {

namespace {
std::atomic<EngineViewController*> gViewController{nullptr};
std::atomic<EngineInputController*> gInputController{nullptr};
std::atomic<EngineSceneController*> gSceneController{nullptr};
std::atomic<EngineAudio*> gAudio{nullptr};
}  // namespace

EngineViewController* EngineViewController::sharedController() { return gViewController.load(); }
void EngineViewController::setSharedController(EngineViewController* c) { gViewController.store(c); }
EngineInputController* EngineInputController::sharedController() { return gInputController.load(); }
void EngineInputController::setSharedController(EngineInputController* c) { gInputController.store(c); }
EngineSceneController* EngineSceneController::sharedController() { return gSceneController.load(); }
void EngineSceneController::setSharedController(EngineSceneController* c) { gSceneController.store(c); }
EngineAudio* EngineAudio::shared() { return gAudio.load(); }
void EngineAudio::setShared(EngineAudio* audio) { gAudio.store(audio); }

}  // namespace hv
