#pragma once
// What the compositor needs of the main window controller (ViewController):
// the program's output size and the redraw of the picture-in-picture outline.
// The main window controller implements this class beside the other slices of
// its services and registers itself as the app-wide instance.
#include "platform/image/Geometry.h"

namespace hv {

class CompositorViewController {
public:
    virtual ~CompositorViewController() = default;

    // Size in pixels of the program output.
    virtual image::Size renderDestinationSize() = 0;
    // Redraws the stage's outline of the picture-in-picture box (on the main thread).
    virtual void updatePIPOutlineOnMain() = 0;

    // The app-wide instance (not owned); null until the main window controller sets it.
    static CompositorViewController* sharedController();
    static void setSharedController(CompositorViewController* controller);
};

}  // namespace hv
