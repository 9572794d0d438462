#pragma once
// What this subsystem asks of the main window controller (ViewController). The
// application's controller implements this slice beside its others and
// registers itself as the app-wide instance; tests register the recording
// double of tests/support/ScenesFakeViewController.h.
#include <string>

#include "scenes/model/HVOutlineItem.h"

namespace hv {

class ScenesAudioControlsWindow;
class ScenesOverlayWindow;
class ScenesPlayerLayer;
class ScenesSceneWindow;
class ScenesSoundsWindow;
class UndoManager;

class ScenesViewController {
public:
    virtual ~ScenesViewController() = default;

    // Starts a change to the scene (refused while another change runs).
    virtual void pickScene(const HVOutlineItemRef& scene) = 0;
    // Rebuilds the scene menu (titles and hot keys).
    virtual void setupSceneMenu() = 0;
    // Makes `undo` the main window's undo manager (edits are undone within the
    // current scene's history); not owned.
    virtual void setUndoManager(UndoManager* undo) = 0;

    // The stage view and the tool windows (not owned); none before they are made.
    virtual ScenesPlayerLayer* playerLayer() = 0;
    virtual ScenesSceneWindow* sceneWindow() = 0;
    virtual ScenesOverlayWindow* overlayWindow() = 0;
    virtual ScenesSoundsWindow* soundsWindow() = 0;
    virtual ScenesAudioControlsWindow* audioControlsWindow() = 0;

    // A new UUID string: 36 characters, upper-case hexadecimal with hyphens
    // (random, version 4). Callable from any thread.
    static std::string UUIDString();

    // The app-wide instance (not owned); null until the main window controller sets it.
    static ScenesViewController* sharedController();
    static void setSharedController(ScenesViewController* controller);
};

}  // namespace hv
