#pragma once
// What the movie player tells the stage view that owns it: the play position
// and remaining time for its counter, the play/pause button, and the movie
// controls after a failure. Called on the main thread.
namespace hv {

class PlayerStageView {
public:
    virtual ~PlayerStageView() = default;
    virtual void updateCounterWithTime(float position, float remaining) = 0;
    virtual void updatePlayPauseButton() = 0;
    // Forgets the stage view's movie item.
    virtual void clearMovieItem() = 0;
    virtual void hideMovieControls() = 0;
};

}  // namespace hv
