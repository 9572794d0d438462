#pragma once
// What the overlay layer tree asks of the main window controller beyond the
// overlay model's slice: whether the power saver is on, whether a comment
// promotion holds rebuilds back (`mDontUpdateOverlays`), and the change to the
// next scene a countdown asks for at its end. The application's controller
// implements this and registers itself; tests register a double.
namespace hv {

class OverlayLayersViewController {
public:
    virtual ~OverlayLayersViewController() = default;

    virtual bool powerSaveMode() = 0;
    virtual bool dontUpdateOverlays() = 0;
    // Starts the change to the next scene of the current folder; NO when there is none.
    virtual bool nextSceneWithinFolder() = 0;

    // The app-wide instance (not owned); null until the main window controller sets it.
    static OverlayLayersViewController* sharedController();
    static void setSharedController(OverlayLayersViewController* controller);
};

}  // namespace hv
