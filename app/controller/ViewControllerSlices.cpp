// What the engine, the video pipeline, the audio engine and the scenes ask of
// the controller. Calls whose Part a later piece builds (source switching,
// scene switching, the outputs) have a minimal safe body until then.
#include <cmath>

#include "app/controller/ViewController.h"
#include "engine/destination/HVDestination.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "foundation/HalvoLogger.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {

// ---- Compositor and overlays ----

image::Size ViewController::renderDestinationSize() {
    const double height =
        double(mDefaults->integerForKey("STREAM_HEIGHT") ? mDefaults->integerForKey("STREAM_HEIGHT") : 720);
    const double aspect = services().aspectValue();
    return {std::round(height * aspect), height};
}

void ViewController::updatePIPOutlineOnMain() {
    onMain([this] { services().updateSettingsButtons(); });
}

float ViewController::aspectValue() { return services().aspectValue(); }

bool ViewController::sceneLocked() {
    const Value locked = services().settingForCurrentScene("SCENE_LOCKED");
    return locked.is_boolean() && locked.get<bool>();
}

bool ViewController::hasRoundAvatars() {
    HVDestination* d = currentDestination();
    return !d || d->hasRoundAvatars();
}

void ViewController::showOverlayLockedMessage(const std::string& uuid) {
    (void)uuid;
    onMain([this] { services().displayInlineMessage("Overlay Locked"); });
}

void ViewController::overlaysChanged() { services().rebuildOverlays(); }

void ViewController::updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) { (void)overlay; }

// ---- Engine (render queue) ----

void ViewController::rendereredFrame() {}

void ViewController::completeTransition() {}

int ViewController::transitionForScene() {
    const int scene = sceneTransition();
    return scene >= 0 ? scene : int(mDefaults->integerForKey("TRANSITION_EFFECT"));
}

float ViewController::speedForTransition(int style) {
    (void)style;
    return 1.0f;
}

// ---- Inputs, screen and movie frames (capture threads) ----

void ViewController::cameraPixelBuffer(const HVVideoInputList& inputs, bool fitToFill) {
    (void)inputs, (void)fitToFill;
}

void ViewController::cameraPixelBufferForTransition(const HVVideoInputList& inputs, bool fitToFill) {
    (void)inputs, (void)fitToFill;
}

void ViewController::updatePIPVisibleForTransition(bool transition) {
    std::shared_ptr<HVPIPSettings> pip = transition ? pipSettingsForTransition() : pipSettings();
    if (!pip) return;
    const int source = transition ? transitionSource() : currentSource();
    const bool on = source == 0   ? pip->camPIP()
                    : source == 1 ? pip->screenPIP()
                    : source == 2 ? pip->moviePIP()
                                  : pip->blankPIP();
    pip->setVisible(on);
}

void ViewController::selectPreviewWithInput(const HVVideoInputRef& input, bool shift) { (void)input, (void)shift; }

void ViewController::presentError(const std::string& message) { generalErrorHappened(message, ""); }

bool ViewController::programOverlaysExist() { return mSetup; }

std::optional<std::string> ViewController::locatedBackground(const std::string& missingPath) {
    (void)missingPath;
    return std::nullopt;
}

PlayerPIPState ViewController::pipSettings(bool forTransition) {
    std::shared_ptr<HVPIPSettings> pip = forTransition ? pipSettingsForTransition() : pipSettings();
    if (!pip) return {};
    return {pip->swapped(), pip->moviePIP()};
}

float ViewController::currentDestinationFadeOutDuration() {
    HVDestination* d = currentDestination();
    return d ? d->fadeOutDuration() : 0.0f;
}

void ViewController::removeRecentVideo(const std::string& path) { (void)path; }

// ---- Recording ----

void ViewController::recordFolderUnavailable(const std::string& storedFolder, const std::string& reason,
                                             const std::string& fallbackFolder) {
    generalErrorHappened("Recording Folder Unavailable", "Recordings cannot be saved in \"" + storedFolder + "\" (" +
                                                             reason + "). They are saved in \"" + fallbackFolder +
                                                             "\" instead.");
}

// ---- Audio engine (render and capture threads) ----

AudioControllerDelegate::VideoClock ViewController::videoClock() const { return mAudioForwarder->videoClock(); }

// ---- Scenes ----

void ViewController::pickScene(const HVOutlineItemRef& scene) {
    // Scene switching is built with its own Part; until then a pick is noted.
    (void)scene;
    HalvoLog("pickScene: scene switching is not available yet");
}

}  // namespace hv
