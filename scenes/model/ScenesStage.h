#pragma once
// What this subsystem asks of the stage view (HVPlayerLayer) and of the audio
// mixer window. The stage and the window implement these; the main window
// controller hands them out (ScenesViewController); tests use the recording
// doubles of tests/support/ScenesFakeViewController.h.
#include <memory>

namespace hv {

class HVOverlay;

class ScenesPlayerLayer {
public:
    virtual ~ScenesPlayerLayer() = default;
    // YES while the user drags an overlay on the stage.
    virtual bool draggingOverlay() = 0;
    // Redraws the movie-overlay scrub bar when it is shown; callable from any thread.
    virtual void updateMovieOverlayScrubBar() = 0;
    // The play/pause image of that movie overlay's, or countdown's, stage control.
    virtual void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) = 0;
    virtual void updateCountdownPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) = 0;
};

class ScenesAudioControlsWindow {
public:
    virtual ~ScenesAudioControlsWindow() = default;
    // On the main queue: the mixer window's warning icons from the current state.
    virtual void updateAudioWarnings() = 0;
};

}  // namespace hv
