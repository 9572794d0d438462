#include "app/shell/StudioOverlayLayers.h"

#include "app/controller/ViewController.h"

namespace hv {

bool StudioOverlayLayers::powerSaveMode() { return mController && mController->powerSaveMode(); }

bool StudioOverlayLayers::nextSceneWithinFolder() {
    return mController && mController->nextSceneWithinFolderResult();
}

}  // namespace hv
