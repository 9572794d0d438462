#pragma once
// What this subsystem asks of the main window controller (ViewController). The
// application's controller implements this slice beside its others and
// registers itself as the app-wide instance; tests register the recording
// double of tests/support/ScenesFakeViewController.h.
#include <string>

namespace hv {

class ScenesViewController {
public:
    virtual ~ScenesViewController() = default;

    // A new UUID string: 36 characters, upper-case hexadecimal with hyphens
    // (random, version 4). Callable from any thread.
    static std::string UUIDString();

    // The app-wide instance (not owned); null until the main window controller sets it.
    static ScenesViewController* sharedController();
    static void setSharedController(ScenesViewController* controller);
};

}  // namespace hv
