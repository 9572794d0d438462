#pragma once
// What the tool windows ask of the main window controller: a key press goes
// to its hot-key handling first (scene, source, overlay and sound shortcuts,
// scene paging). The main window controller implements it and registers
// itself as the app-wide one.
//
// Called on the main thread.
class QKeyEvent;

namespace hv {

class KeyHandlingViewController {
public:
    virtual ~KeyHandlingViewController() = default;
    // True when the key was a shortcut and was used.
    virtual bool handleHotKeys(const QKeyEvent& event) = 0;

    // The app-wide instance (not owned); null until the main window controller sets it.
    static KeyHandlingViewController* sharedController();
    static void setSharedController(KeyHandlingViewController* controller);
};

}  // namespace hv
