#pragma once
// What the bandwidth window asks of the main window controller: key presses the
// window does not use itself go to the controller's hot-key handler (scene
// changes, sound effects), as in every tool window. The application's main
// window controller implements it.
//
// Called on the main thread.
#include "ui/keys/KeyHandlingViewController.h"

namespace hv {

class BandwidthViewController : public KeyHandlingViewController {};

}  // namespace hv
