// What the engine, the video pipeline, the audio engine and the scenes ask of
// the controller. Source and scene switching live in ViewControllerSources.cpp
// and ViewControllerScenes.cpp.
#include <cmath>

#include "app/controller/ViewController.h"
#include "neighbours/AppStage.h"
#include "engine/destination/HVDestination.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "foundation/HalvoLogger.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/SettingsKeys.h"

namespace hv {

// ---- Compositor and overlays ----

image::Size ViewController::renderDestinationSize() {
    const double height =
        double(mDefaults->integerForKey(kStreamHeightKey) ? mDefaults->integerForKey(kStreamHeightKey) : 720);
    const double aspect = services().aspectValue();
    return {std::round(height * aspect), height};
}

void ViewController::updatePIPOutlineOnMain() {
    onMain([this] { services().updateSettingsButtons(); });
}

float ViewController::aspectValue() { return services().aspectValue(); }

bool ViewController::hasRoundAvatars() {
    HVDestination* d = currentDestination();
    return !d || d->hasRoundAvatars();
}

// The stage's lock note, whose unlock button unlocks that overlay.
void ViewController::showOverlayLockedMessage(const std::string& uuid) {
    onMain([this, uuid] {
        if (AppPlayerLayer* stage = services().stage()) stage->showLockedMessage(uuid);
    });
}

void ViewController::overlaysChanged() { services().rebuildOverlays(); }

// The stage's buttons over a selected overlay, on the main thread whoever asks.
void ViewController::hideOverlayCloseButton() {
    onMain([this] {
        if (AppPlayerLayer* stage = services().stage()) stage->hideOverlayCloseButton();
    });
}

void ViewController::updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) {
    onMain([this, overlay] {
        if (AppPlayerLayer* stage = services().stage()) stage->updateMovieOverlayPlayPauseButton(overlay);
    });
}

// ---- Engine (render queue) ----

void ViewController::rendereredFrame() {
    if (HVVideoInputController* inputs = services().inputController()) inputs->rendereredFrame();
}

// ---- Inputs, screen and movie frames (capture threads) ----

// The stage's tiles follow the inputs in use.
void ViewController::selectPreviewWithInput(const HVVideoInputRef& input, bool shift) {
    (void)input, (void)shift;
    if (AppPlayerLayer* stage = services().stage()) stage->updatePreviews();
}

void ViewController::presentError(const std::string& title, const std::string& details) {
    generalErrorHappened(title, details);
}

void ViewController::presentResolutionSheet(const ResolutionSheet& sheet) {
    AlertSpec alert{sheet.title, sheet.text, {"OK"}};
    if (sheet.streamSettings) alert.buttons.push_back("Stream Settings");
    view().beginSheet(AlertHost::MainWindow, alert, [this, sheet](int answer, bool) {
        if (sheet.streamSettings && answer == 0) services().showStreamPrefs();
    });
}

bool ViewController::programOverlaysExist() { return mSetup; }

// Backdrops the user located after they went missing, for this run.
std::optional<std::string> ViewController::locatedBackground(const std::string& missingPath) {
    const std::map<std::string, std::string> located = mLocatedBackgrounds.get();
    const auto it = located.find(missingPath);
    return it == located.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void ViewController::addLocatedBackground(const std::string& missingPath, const std::string& locatedPath) {
    std::map<std::string, std::string> located = mLocatedBackgrounds.get();
    located[missingPath] = locatedPath;
    mLocatedBackgrounds.set(std::move(located));
}

void ViewController::showChromaLocateMessage(const std::string& missingPath) {
    onMain([this, missingPath] { services().showChromaLocateMessage(missingPath); });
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

void ViewController::removeRecentVideo(const std::string& path) { capture().removeRecentItemAtPath(path); }

// ---- Recording ----

void ViewController::recordFolderUnavailable(const std::string& storedFolder, const std::string& reason,
                                             const std::string& fallbackFolder) {
    generalErrorHappened("Recording Folder Unavailable", "Recordings cannot be saved in \"" + storedFolder + "\" (" +
                                                             reason + "). They are saved in \"" + fallbackFolder +
                                                             "\" instead.");
}

// ---- Audio engine (render and capture threads) ----

AudioControllerDelegate::VideoClock ViewController::videoClock() const { return mAudioForwarder->videoClock(); }

}  // namespace hv
