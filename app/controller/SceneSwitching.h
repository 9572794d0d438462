#pragma once
// What a change of scene or of source drives besides the main window
// controller's own state: the output engine's transition side, the sound
// played with a scene, and the menu models the controller hands to the
// window (Camera menu, Scenes menu, scene pop-ups, Source menu ticks and the
// source buttons). The models are plain values; the window draws them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/MenuItem.h"
#include "platform/foundation/Value.h"
#include "video/compositor/CompositorInput.h"

class QImage;

namespace hv {

class EngineInputController;
class HVOutlineItem;
class HVPIPSettings;
class HVVideoInputController;
class RTMPEngine;

// The output engine as a scene or source change and the camera frame
// providers use it. Any thread.
class SwitchEngine {
public:
    virtual ~SwitchEngine() = default;
    // Stores the length, sets the preview renderer's source and marks a
    // transition as prepared; its fade clock starts with startTransition().
    virtual void primeTransitionForSource(int source, float length, bool sourceTransition) = 0;
    // Starts a primed transition's fade (repeated calls do nothing).
    virtual void startTransition() = 0;
    // A transition is primed or running.
    virtual bool transition() = 0;
    virtual void setTransition(bool transition) = 0;
    virtual void setPIPSettings(const std::shared_ptr<HVPIPSettings>& settings, bool forTransition) = 0;
    virtual void setSourceMode(int source) = 0;
    // The program picture's aspect ratio (width / height).
    virtual float aspect() = 0;
    virtual void renderUpdate() = 0;
    // Thumbnails: the next render leaves one and clears the flag.
    virtual void setGrabThumbOnNextRender(bool grab) = 0;
    virtual bool grabThumbOnNextRender() = 0;
    virtual QImage thumbImage() = 0;
    // Camera frames for the program and for the transition target.
    virtual bool videoPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill) = 0;
    virtual bool videoPIPPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill) = 0;
    virtual bool videoPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool fitToFill) = 0;
    virtual bool videoPIPPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool fitToFill) = 0;
    virtual void getNDITitles(const std::vector<CompositorInputRef>& inputs, bool forTransition) = 0;
    virtual double pipAspect() = 0;
    // The transition target's inset has its frame.
    virtual bool previewPipIsReady() = 0;
};

// A transition is primed or running on the engine (none: no).
inline bool transitionUnderWay(SwitchEngine* engine) { return engine && engine->transition(); }

// The studio's RTMPEngine behind that seam.
std::unique_ptr<SwitchEngine> makeSwitchEngine(RTMPEngine& engine);
// Registers the video input controller as the engine's input controller
// (completion of a transition, the target's inputs) for as long as the answer lives.
std::unique_ptr<EngineInputController> registerInputControllerWithEngine(HVVideoInputController& inputs);
// Registers the engine as the cameras and the screen grabbers reach it (the
// transition under way, the black stand-in frame, the picture-in-picture
// settings; the screen's pixel depth, zoom reset and the program's shape) for
// as long as the answer lives.
class EngineForSources {
public:
    virtual ~EngineForSources() = default;
};
std::unique_ptr<EngineForSources> registerEngineWithSources(RTMPEngine& engine);

// The sound-effect player as the scene sound uses it (main thread).
class SceneSoundPlayer {
public:
    virtual ~SceneSoundPlayer() = default;
    // Its current sound or group is the scene's scene sound.
    virtual bool playingSceneSoundForScene(const std::shared_ptr<HVOutlineItem>& scene) = 0;
    // now: at once; otherwise the fading stop.
    virtual void stopCurrentSound(bool now) = 0;
    virtual void playSound(const std::shared_ptr<HVOutlineItem>& sound) = 0;
    // Fades the current sound out in steps of `stepMicroseconds`.
    virtual void fadeOutSoundVolume(int stepMicroseconds) = 0;
    virtual std::shared_ptr<HVOutlineItem> currentSound() = 0;
};

// One input as the Camera menu sees it.
struct CameraMenuInput {
    std::string name, saveName;
    bool inUse = false, inSwitcher = false, newFrame = false, running = false, syphon = false;
    bool supportsAuto = true;
    std::int64_t deckLinkMode = 0;
    Value formats = Value::array();  // {"height", "name", "key"} per mode
};

struct CameraMenuFacts {
    std::vector<CameraMenuInput> inputs;  // in menu order
    bool hasInputs = false, simulateNoCam = false, builtInCam = false, locked = false;
    bool multipleInputsAvailable = false, moreThanOneInputSelected = false, hasSkypeInputs = false;
};

struct CameraMenu {
    MenuModel items;
    // The camIndex each input of the facts gets (none: it has no item).
    std::vector<std::optional<std::uint32_t>> camIndex;
};

// The Camera menu for those facts.
CameraMenu cameraMenuModel(const CameraMenuFacts& facts);
// The "Modes" submenu of a device with fixed modes.
MenuModel modeMenuModel(const CameraMenuInput& device, const std::string& key);

// The Source menu's ticks and the three source buttons' opacity.
struct SourceControls {
    bool blankTicked = false, cameraTicked = false, screenTicked = false;
    double cameraAlpha = 0.5, screenAlpha = 0.5, movieAlpha = 0.5;
    int source = 0;
};

// What a mode item of the Camera menu chose.
struct CameraModeChoice {
    std::string device;  // the input's saved name
    std::int64_t mode = 0;
};

}  // namespace hv
