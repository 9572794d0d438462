#pragma once
// HVKeyHandlingWindowController: the base of the tool-window controllers that
// must not swallow the studio's keyboard shortcuts. A key press that no
// control of the window used (a focused text field keeps its typing) reaches
// the window, and there goes first to the main window controller's
// handleHotKeys; only a key that is no shortcut goes on to the window's own
// handling (keyDown).
//
// The window keeps its place as HVWindowController keeps it. Main thread only.
#include <memory>

#include "foundation/HVWindowController.h"
#include "platform/foundation/UserDefaults.h"

class QKeyEvent;

namespace hv {

class KeyHandlingViewController;

class HVKeyHandlingWindowController : public HVWindowController {
public:
    // `viewController` answers the hot keys; null: the app-wide main window controller.
    explicit HVKeyHandlingWindowController(UserDefaults& defaults = UserDefaults::standard(),
                                           KeyHandlingViewController* viewController = nullptr);
    ~HVKeyHandlingWindowController() override;

    // Routes the key presses that reach the window through keyDown.
    void windowDidLoad() override;

    // A key press that reached the window: true when the main window
    // controller used it as a shortcut; otherwise the window's own key
    // handling runs next.
    bool keyDown(const QKeyEvent& event);

private:
    class KeyFilter;
    KeyHandlingViewController* handler() const;

    KeyHandlingViewController* mViewController;
    std::unique_ptr<KeyFilter> mFilter;
};

}  // namespace hv
