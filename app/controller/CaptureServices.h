#pragma once
// What the capture decisions, the screen and movie frame providers and the
// output-shape handlers ask of the objects the controller drives: the video
// inputs, the two screen grabbers (program "sgc" and transition target "sgc2"),
// the output engine's frame entry points, the stage view's movie players, the
// whole-screen demo capture and its red outline. EngineCapture.h answers over
// the real objects and app/shell/StudioCapture.h adds the windows' part; tests
// use the recording double of tests/support/AppFakeCapture.h.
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
    virtual void pauseInputs() = 0;
    virtual void unpauseInputs() = 0;
    virtual bool hasInputs() = 0;

    // ---- Scene controller ----
    virtual bool hasTransitionScene() = 0;

    // ---- Screen grabbers: the program's (false) and the target's (true) ----
    virtual ScreenGrabController* grabber(bool transition) = 0;
    // A screen change has completed: the target's grabber becomes the program's.
    virtual void swapGrabbers() = 0;
    virtual void startScreenGrabLoop(bool transition) = 0;
    virtual void turnOffScreenGrabbing(bool transition) = 0;
    // The grabber of that scene reads its share settings.
    virtual void getShareState(bool transition) = 0;
    // The stage view rebuilds its screen-share menu (main thread).
    virtual void populateScreenMenu() = 0;

    // ---- Output engine ----
    virtual void getZoomFromPrefs(bool transition) = 0;
    // One screen or movie frame as the main or the inset picture of the
    // program (false) or the transition target (true).
    virtual void videoPixelBuffer(const media::PixelBufferRef& frame, bool transition) = 0;
    virtual void videoPIPPixelBuffer(const media::PixelBufferRef& frame, bool transition) = 0;

    // ---- Stage view: the current movie player ----
    virtual bool moviePlayerHasItem() = 0;
    // Empties the current player (main thread).
    virtual void clearMoviePlayer() = 0;
    // Fades the movie's sound out and then empties the player (the mixer's concern).
    virtual void fadeOutMovieVolume() = 0;

    // ---- Movie source ----
    // Loads a file into the stage view's current / transition player.
    virtual void setItemForPath(const std::string& path) = 0;
    virtual void setTransitionItemForPath(const std::string& path) = 0;
    // Empties the transition player.
    virtual void clearTransitionPlayer() = 0;
    // The stage view's movie transport.
    virtual void updateScrubBar() = 0;
    virtual void updatePlayPauseButton() = 0;
    // The recent movie files ("recent_videos"), newest first; adding moves a file to the top.
    virtual std::vector<std::string> recentMoviePaths() = 0;
    virtual void addRecentItemAtPath(const std::string& path) = 0;
    // A movie that could not be played leaves the recents.
    virtual void removeRecentItemAtPath(const std::string& path) = 0;
    // Per-scene values of the target scene, or of a scene named by its identifier.
    virtual void setObjectForTransitionScene(const Value& value, const std::string& key) = 0;
    virtual void setObjectForScene(const Value& value, const std::string& key, const std::string& sceneUUID) = 0;
    // Marks the current scene as the target (a change of source inside it).
    virtual void markCurrentSceneAsTarget() = 0;
    // The target's picture-in-picture settings to the engine's preview renderer.
    virtual void setEnginePIPSettingsForTransition(const std::shared_ptr<HVPIPSettings>& settings) = 0;
    // The target's inputs from the scene (the input controller's pickCam for the transition).
    virtual void pickCamForTransition() = 0;
    // The movie frame input as the inset of the program (false) or the target (true).
    virtual void videoPIPInputs(const CaptureInputList& inputs, bool transition) = 0;
    // Pops the Movies menu up under the movie button.
    virtual void popUpMoviesMenu() = 0;
    // The scene with that identifier, for a retried change.
    virtual std::shared_ptr<HVOutlineItem> sceneWithUUID(const std::string& uuid) = 0;
    // An open panel for one movie file as a sheet on the main window; `done`
    // gets the chosen path, or nothing when cancelled.
    virtual void chooseMovieFile(const std::string& message, std::function<void(std::optional<std::string>)> done) = 0;

    // ---- Live demo: the whole-screen capture and its red outline ----
    // Starts the capture; false when one runs already or it cannot be made.
    virtual bool startDisplayStream() = 0;
    virtual void stopDisplayStream() = 0;
    // Main thread: the outline around the main screen, made once / taken away.
    virtual void showRedRing() = 0;
    virtual void hideRedRing() = 0;
    virtual bool hasRedRing() = 0;
    // A direct video output screen is chosen (the outputs' concern).
    virtual bool directOutputScreen() = 0;

    // ---- Output shape ----
    // The engine's aspect (width / height): setting it sizes the render buffers.
    virtual float engineAspect() = 0;
    virtual void setEngineAspect(float aspect) = 0;
    virtual void setStreamHeight(int height) = 0;
    virtual int renderHeight() = 0;
    // Empties the overlay cache of scenes and the scene controller's settings cache.
    virtual void clearSceneCaches() = 0;
    virtual void setCurrentSceneLastAspect(float aspect) = 0;
    // Both overlay controllers re-create their layers at the render size, and
    // the overlays are validated again.
    virtual void setupOverlayLayers() = 0;
    // The stage view clamps and redraws the inset's outline (main thread).
    virtual void fixPIP() = 0;
    // The engine's zoom and pan of the program picture; a bus's meter level in dB.
    virtual void zoomPixelBuffer(float step, double x, double y, double srcX, double srcY, double srcW,
                                 double srcH) = 0;
    virtual void panBy(float dx, float dy) = 0;
    virtual float getMeterLevel(int bus, int channel) = 0;
    // The preferences window refreshes its stream settings.
    virtual void updateStreamPrefs() = 0;

    // ---- The main window's message bubble with a titled button, shown ----
    virtual void displayInlineWelcomeMessage(const std::string& text, const std::string& buttonTitle) = 0;
};

}  // namespace hv
