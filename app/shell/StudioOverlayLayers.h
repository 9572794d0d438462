#pragma once
// What the overlay layer tree asks of the studio's main window controller:
// the power saver, whether rebuilds are held back, and the change to the next
// scene a countdown asks for at its end.
#include "scenes/overlays/OverlayLayersViewController.h"

namespace hv {

class ViewController;

class StudioOverlayLayers : public OverlayLayersViewController {
public:
    explicit StudioOverlayLayers(ViewController* controller) : mController(controller) {}

    bool powerSaveMode() override;
    // Nothing holds rebuilds back: a promoted comment's overlay is made through
    // the same rebuild, and the controller keeps no hold-back flag.
    bool dontUpdateOverlays() override { return false; }
    // A countdown that ends with "go to the next scene" moves on within the scene's folder.
    bool nextSceneWithinFolder() override;

private:
    ViewController* mController;
};

}  // namespace hv
