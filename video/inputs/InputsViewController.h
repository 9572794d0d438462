#pragma once
// What the video inputs need of the main window controller, of the stage view
// and of the output engine: where the selected inputs' frames go, the
// picture-in-picture switches, the permission and "camera needed" questions,
// and the sheets shown for a device. The main window controller implements
// these classes beside its other slices and registers the app-wide instances.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace hv {

namespace audio {
struct AudioStreamBasicDescription;
}

class HVPIPSettings;
class HVVideoInput;

using HVVideoInputRef = std::shared_ptr<HVVideoInput>;
using HVVideoInputList = std::vector<HVVideoInputRef>;

// A sheet a device's resolution line (in the effects window) opens on the
// main window: "OK", and with `streamSettings` also "Stream Settings", which
// opens the stream settings of the preferences.
struct ResolutionSheet {
    std::string title;
    std::string text;
    bool streamSettings = false;
    bool operator==(const ResolutionSheet&) const = default;
};

class InputsViewController {
public:
    virtual ~InputsViewController() = default;

    // Frame routing: the program's inputs (to the program compositor's main or
    // picture-in-picture set) and the transition target's (to the preview compositor).
    virtual void cameraPixelBuffer(const HVVideoInputList& inputs, bool fitToFill) = 0;
    virtual void cameraPixelBufferForTransition(const HVVideoInputList& inputs, bool fitToFill) = 0;

    // Rebuilds the camera menu and the stage view's input controls (main thread).
    virtual void updateCamUI() = 0;
    // Recomputes whether the program's (false) or the transition's (true)
    // picture-in-picture shows.
    virtual void updatePIPVisibleForTransition(bool transition) = 0;
    // The program picture-in-picture setting of the current source.
    virtual bool pipSettingForCurrentSource() = 0;
    // The program's picture-in-picture settings.
    virtual std::shared_ptr<HVPIPSettings> pipSettings() = 0;
    // The audio engine has the input assigned to a microphone slot.
    virtual bool videoInputPickedAsMic(const HVVideoInput& input) = 0;
    // Sound of an input picked as a microphone, and of a call guest (to the
    // call-guest bus); the producer's thread. The first may silence `data` in place.
    virtual void inputAudioData(void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription* format,
                                std::uint64_t hostTime, const std::shared_ptr<HVVideoInput>& input) = 0;
    virtual void inputSkypeAudioData(const void* data, std::uint32_t numFrames,
                                     const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime) = 0;
    // The stage view shows the input as selected (added to the selection with shift).
    virtual void selectPreviewWithInput(const HVVideoInputRef& input, bool shift) = 0;
    // The Shift key is held in the event being handled.
    virtual bool shiftKeyDown() = 0;

    // Some output needs camera frames (desktop cameras deliver only then).
    virtual bool needCameraOn() = 0;
    // The camera is the program's or the transition's source, or shows over it
    // (call-guest frames pass only then).
    virtual bool needCameraVideo() = 0;
    // A call-recording plug-in of a compatible version is installed (call
    // guests join the inputs only then).
    virtual bool hasCompatibleVX() = 0;
    virtual bool recordOnly() = 0;
    // Shows a device error on the main window (any thread).
    virtual void presentError(const std::string& title, const std::string& details) = 0;
    // Shows a device's resolution sheet on the main window (main thread).
    virtual void presentResolutionSheet(const ResolutionSheet& sheet) = 0;
    // The effects window refreshes its camera information.
    virtual void updateCamInfo() = 0;

    // The program's overlay controller exists (settings are saved and loaded only then).
    virtual bool programOverlaysExist() = 0;
    // A backdrop file the user located again, by its missing path.
    virtual std::optional<std::string> locatedBackground(const std::string& missingPath) = 0;
    // A folder to look in for missing backdrop files, or nothing.
    virtual std::optional<std::string> pathToCheckForBackgrounds() = 0;
    // A backdrop file is gone from its place and from both of those: the user
    // is asked where it went (any thread).
    virtual void showChromaLocateMessage(const std::string& missingPath) = 0;

    // The app-wide instance (not owned); null until the main window controller
    // sets it. The reference pins it for the call; setSharedController(nullptr)
    // waits until none is held.
    static std::shared_ptr<InputsViewController> sharedController();
    static void setSharedController(InputsViewController* controller);
};

// What the inputs need of the output engine.
class InputsOutputEngine {
public:
    virtual ~InputsOutputEngine() = default;
    // A transition is under way.
    virtual bool transition() = 0;
    // The program compositor's 178 × 100 black placeholder frame.
    virtual media::PixelBufferRef emptyBlackBuffer() = 0;
    virtual void setPIPSettings(const std::shared_ptr<HVPIPSettings>& settings) = 0;

    static std::shared_ptr<InputsOutputEngine> sharedEngine();
    static void setSharedEngine(InputsOutputEngine* engine);
};

}  // namespace hv
