#pragma once
// What the bandwidth window asks of the main window controller: key presses the
// window does not use itself go to the controller's hot-key handler (scene
// changes, sound effects). The application's main window controller implements it.
//
// Called on the main thread.

class QKeyEvent;

namespace hv {

class BandwidthViewController {
public:
    virtual ~BandwidthViewController() = default;
    // YES when the key was used.
    virtual bool handleHotKeys(const QKeyEvent& event) = 0;
};

}  // namespace hv
