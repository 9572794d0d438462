// The stage as the scene model sees it: the same view the controller drives
// through its services, answering the scene model's few calls.
#include "app/controller/ViewController.h"
#include "neighbours/AppStage.h"
#include "scenes/model/ScenesStage.h"

namespace hv {

ScenesPlayerLayer* ViewController::playerLayer() { return dynamic_cast<ScenesPlayerLayer*>(services().stage()); }

}  // namespace hv
