#pragma once
// What the movie player needs of the main window controller (and, through it,
// of the input registry and the current destination). The main window
// controller implements this class beside the other slices of its services.
#include <memory>
#include <optional>
#include <string>

#include "platform/media/PixelBuffer.h"

namespace hv {

// The picture-in-picture settings of the program or of the transition target,
// as far as the movie's frame pull looks at them.
struct PlayerPIPState {
    bool swapped = false;
    bool moviePIP = false;
};

class PlayerViewController {
public:
    virtual ~PlayerViewController() = default;

    // Sources: 0 camera, 1 screen, 2 movie, -1 blank.
    virtual int currentSource() = 0;
    virtual int transitionSource() = 0;
    // A movie frame for the program (false) or the transition target (true).
    virtual void moviePixelBuffer(const media::PixelBufferRef& frame, bool forTransition) = 0;
    virtual PlayerPIPState pipSettings(bool forTransition) = 0;
    // The input registry has inputs that are not hidden.
    virtual bool hasInputs() = 0;

    // Transitions and the end of a clip.
    virtual int transitionForScene() = 0;
    virtual float speedForTransition(int style) = 0;
    virtual bool autoNextScene() = 0;
    virtual bool autoStop() = 0;
    virtual void nextSceneWithinFolder() = 0;
    // The broadcast runs / is starting / is stopping.
    virtual bool running() = 0;
    virtual bool starting() = 0;
    virtual bool stopping() = 0;
    // Ends the broadcast as the End button does (with NO).
    virtual void doStartStop(bool start) = 0;
    virtual void turnOffMoviePlaying() = 0;
    virtual void setTransitionError(bool failed) = 0;
    virtual void setAnimatingPip(bool animating) = 0;
    // The current destination's fade-out time at the end of a broadcast.
    virtual float currentDestinationFadeOutDuration() = 0;

    // The movie source's file and remembered position.
    virtual std::string lastMoviePath() = 0;
    virtual void setLastMoviePath(const std::string& path) = 0;
    virtual float lastMovieTimeIndex() = 0;
    virtual void setLastMovieTimeIndex(float seconds) = 0;
    virtual float movieVolume() = 0;
    virtual void setMovieVolume(float gain) = 0;
    virtual void removeRecentVideo(const std::string& path) = 0;

    // Errors: a sheet on the main window (any thread), and the offer to locate
    // a missing file ("Video File Not Found", "Locate File...", "Not Now") for
    // the scene being prepared, if any.
    virtual void generalErrorHappened(const std::string& title, const std::string& details) = 0;
    virtual void showLocateMessage(const std::string& path, const std::optional<std::string>& transitionSceneUUID) = 0;
};

}  // namespace hv
