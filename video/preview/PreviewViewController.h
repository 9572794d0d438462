#pragma once
// What the preview views need of the main window controller: the pointer
// entering and leaving the program preview (it shows and hides its on-picture
// controls), the floating control window's pending End press, and bringing the
// main window forward. The main window controller implements this class beside
// the other slices of its services and registers itself as the app-wide one.
namespace hv {

class PreviewViewController {
public:
    virtual ~PreviewViewController() = default;

    virtual void mouseIn() = 0;
    virtual void mouseOut() = 0;
    // Cancels a pending second press of End started from the control window.
    virtual void controlsCancelEnd() = 0;
    // True once the main window's controls are set up.
    virtual bool controlsLoaded() = 0;
    // Brings the application forward and orders the main window to the front.
    virtual void bringMainWindowToFront() = 0;

    // The app-wide instance (not owned); null until the main window controller sets it.
    static PreviewViewController* sharedController();
    static void setSharedController(PreviewViewController* controller);
};

}  // namespace hv
