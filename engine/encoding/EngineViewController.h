#pragma once
// What the output engine asks of the main window controller and of the other
// long-lived controllers it calls on the render queue. Each is a narrow slice:
// the application's controllers implement them and register their one
// instance as the app-wide one; tests register the doubles of
// tests/support/EngineFakes.h.
//
// A lookup pins the registered controller for as long as the reference is
// held (keep it for the call, no longer); setSharedController(nullptr), the
// first step of a controller's destructor, waits until nothing holds it.
#include <memory>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "video/compositor/CompositorInput.h"

namespace hv {

class EngineViewController {
public:
    virtual ~EngineViewController() = default;

    // After every program render (render queue): the input controller promotes
    // each input's pending frame to current.
    virtual void rendereredFrame() = 0;
    // A transition has completed and the renderers have exchanged roles (render queue).
    virtual void completeTransition() = 0;
    // The transition style of the current scene change (0 dissolve … 8 page curl).
    virtual int transitionForScene() = 0;

    // Outputs switched on by the user; read on every render tick.
    virtual bool virtualCamOutputSetting() = 0;
    virtual bool sharingWindowSetting() = 0;
    // The virtual camera is on and a frame for it is worth rendering (an app reads it).
    virtual bool virtualCamWanted() { return virtualCamOutputSetting(); }
    // A 1920x1080 frame on a global surface. sendVirtualFrame takes the buffer
    // over; sendFrameToSharing keeps its own reference until the next frame.
    virtual void sendVirtualFrame(media::PixelBufferRef frame) = 0;
    virtual void sendFrameToSharing(const media::PixelBufferRef& frame) = 0;
    // Demo mode: the stream shows a capture of the screen instead of the program.
    virtual bool demonstrateHalvoVidaConfirmed() = 0;

    // Reads and clears "the user has just accepted the terms of use".
    virtual bool takeJustAgreed() = 0;

    static std::shared_ptr<EngineViewController> sharedController();
    static void setSharedController(EngineViewController* controller);
};

// The video input controller as the engine calls it.
class EngineInputController {
public:
    virtual ~EngineInputController() = default;
    // The camera inputs of the program (false) or of the transition target (true).
    virtual std::vector<CompositorInputRef> cameraInputsForTransition(bool transition) = 0;
    virtual void completeTransition() = 0;

    static std::shared_ptr<EngineInputController> sharedController();
    static void setSharedController(EngineInputController* controller);
};

// The scene controller as the engine calls it.
class EngineSceneController {
public:
    virtual ~EngineSceneController() = default;
    virtual void completeTransition() = 0;

    static std::shared_ptr<EngineSceneController> sharedController();
    static void setSharedController(EngineSceneController* controller);
};

// The overlay controller of one renderer as the engine calls it.
class EngineOverlayController {
public:
    virtual ~EngineOverlayController() = default;
    virtual void stopAnimations() = 0;
};

}  // namespace hv
