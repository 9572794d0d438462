#include "app/shell/StudioOverlayLayers.h"

#include "app/controller/ViewController.h"

namespace hv {

bool StudioOverlayLayers::powerSaveMode() { return mController && mController->powerSaveMode(); }

}  // namespace hv
