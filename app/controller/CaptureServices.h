#pragma once
// What the capture decisions, the screen and movie frame providers and the
// output-shape handlers ask of the objects the controller drives: the video
// inputs, the two screen grabbers (program "sgc" and transition target "sgc2"),
// the output engine's frame entry points, the stage view's movie players, the
// whole-screen demo capture and its red outline. The neutral form answers as a
// studio without those objects; EngineCapture.h is the form over the real
// ones; tests use the recording double of tests/support/AppFakeCapture.h.
//
// Frame entry points come on capture threads; the others on whichever thread
// the controller's caller is on, unless noted. The engine's transition is
// driven through SwitchEngine (SceneSwitching.h), not here.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/media/PixelBuffer.h"

namespace hv {

class CompositorInput;
class HVOutlineItem;
class HVPIPSettings;
class ScreenGrabController;
using CaptureInputList = std::vector<std::shared_ptr<CompositorInput>>;

class CaptureServices {
public:
    virtual ~CaptureServices() = default;

    // ---- Video inputs ----
    virtual void pauseInputs() {}
    virtual void unpauseInputs() {}
    virtual bool hasInputs() { return false; }

    // ---- Scene controller ----
    virtual bool hasTransitionScene() { return false; }

    // ---- Screen grabbers: the program's (false) and the target's (true) ----
    virtual ScreenGrabController* grabber(bool transition) {
        (void)transition;
        return nullptr;
    }
    // A screen change has completed: the target's grabber becomes the program's.
    virtual void swapGrabbers() {}
    virtual void startScreenGrabLoop(bool transition) { (void)transition; }
    virtual void turnOffScreenGrabbing(bool transition) { (void)transition; }
    // The grabber of that scene reads its share settings.
    virtual void getShareState(bool transition) { (void)transition; }
    // The stage view rebuilds its screen-share menu (main thread).
    virtual void populateScreenMenu() {}

    // ---- Output engine ----
    virtual void getZoomFromPrefs(bool transition) { (void)transition; }
    // One screen or movie frame as the main or the inset picture of the
    // program (false) or the transition target (true).
    virtual void videoPixelBuffer(const media::PixelBufferRef& frame, bool transition) {
        (void)frame, (void)transition;
    }
    virtual void videoPIPPixelBuffer(const media::PixelBufferRef& frame, bool transition) {
        (void)frame, (void)transition;
    }

    // ---- Stage view: the current movie player ----
    virtual bool moviePlayerHasItem() { return false; }
    // Empties the current player (main thread).
    virtual void clearMoviePlayer() {}
    // Fades the movie's sound out and then empties the player (the mixer's concern).
    virtual void fadeOutMovieVolume() {}

    // ---- Movie source ----
    // Loads a file into the stage view's current / transition player.
    virtual void setItemForPath(const std::string& path) { (void)path; }
    virtual void setTransitionItemForPath(const std::string& path) { (void)path; }
    // Empties the transition player.
    virtual void clearTransitionPlayer() {}
    // The stage view's movie transport.
    virtual void updateScrubBar() {}
    virtual void updatePlayPauseButton() {}
    // The recent movie files ("recent_videos"), newest first; adding moves a file to the top.
    virtual std::vector<std::string> recentMoviePaths() { return {}; }
    virtual void addRecentItemAtPath(const std::string& path) { (void)path; }
    // Per-scene values of the target scene, or of a scene named by its identifier.
    virtual void setObjectForTransitionScene(const Value& value, const std::string& key) { (void)value, (void)key; }
    virtual void setObjectForScene(const Value& value, const std::string& key, const std::string& sceneUUID) {
        (void)value, (void)key, (void)sceneUUID;
    }
    // Marks the current scene as the target (a change of source inside it).
    virtual void markCurrentSceneAsTarget() {}
    // The target's picture-in-picture settings to the engine's preview renderer.
    virtual void setEnginePIPSettingsForTransition(const std::shared_ptr<HVPIPSettings>& settings) { (void)settings; }
    // The target's inputs from the scene (the input controller's pickCam for the transition).
    virtual void pickCamForTransition() {}
    // The movie frame input as the inset of the program (false) or the target (true).
    virtual void videoPIPInputs(const CaptureInputList& inputs, bool transition) { (void)inputs, (void)transition; }
    // Pops the Movies menu up under the movie button.
    virtual void popUpMoviesMenu() {}
    // The scene with that identifier, for a retried change.
    virtual std::shared_ptr<HVOutlineItem> sceneWithUUID(const std::string& uuid) {
        (void)uuid;
        return nullptr;
    }
    // An open panel for one movie file as a sheet on the main window; `done`
    // gets the chosen path, or nothing when cancelled.
    virtual void chooseMovieFile(const std::string& message, std::function<void(std::optional<std::string>)> done) {
        (void)message;
        done(std::nullopt);
    }

    // ---- Live demo: the whole-screen capture and its red outline ----
    // Starts the capture; false when one runs already or it cannot be made.
    virtual bool startDisplayStream() { return false; }
    virtual void stopDisplayStream() {}
    // Main thread: the outline around the main screen, made once / taken away.
    virtual void showRedRing() {}
    virtual void hideRedRing() {}
    virtual bool hasRedRing() { return false; }
    // A direct video output screen is chosen (the outputs' concern).
    virtual bool directOutputScreen() { return false; }

    // ---- Output shape ----
    // The engine's aspect (width / height): setting it sizes the render buffers.
    virtual float engineAspect() { return 16.0f / 9.0f; }
    virtual void setEngineAspect(float aspect) { (void)aspect; }
    virtual void setStreamHeight(int height) { (void)height; }
    virtual int renderHeight() { return 720; }
    // Empties the overlay cache of scenes and the scene controller's settings cache.
    virtual void clearSceneCaches() {}
    virtual void setCurrentSceneLastAspect(float aspect) { (void)aspect; }
    // Both overlay controllers re-create their layers at the render size, and
    // the overlays are validated again.
    virtual void setupOverlayLayers() {}
    // The stage view clamps and redraws the inset's outline (main thread).
    virtual void fixPIP() {}
    // The engine's zoom and pan of the program picture; a bus's meter level in dB.
    virtual void zoomPixelBuffer(float step, double x, double y, double srcX, double srcY, double srcW, double srcH) {
        (void)step, (void)x, (void)y, (void)srcX, (void)srcY, (void)srcW, (void)srcH;
    }
    virtual void panBy(float dx, float dy) { (void)dx, (void)dy; }
    virtual float getMeterLevel(int bus, int channel) {
        (void)bus, (void)channel;
        return -120.0f;
    }
    // The preferences window refreshes its stream settings.
    virtual void updateStreamPrefs() {}

    // ---- The main window's message bubble with a titled button, shown ----
    virtual void displayInlineWelcomeMessage(const std::string& text, const std::string& buttonTitle) {
        (void)text, (void)buttonTitle;
    }
};

}  // namespace hv
