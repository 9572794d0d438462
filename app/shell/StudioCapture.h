#pragma once
// The capture services of the running studio: the engine, grabbers and movie
// players of EngineCapture, and what the windows do for the capture
// decisions: the open panel for a movie file, the Movies menu popped up at
// the movie button, the movie's fade when it leaves the program, the stage's
// movie transport, screen menu and inset outline, the overlays laid out again
// after a change of shape, and the preferences' stream settings.
#include "app/controller/EngineCapture.h"

namespace hv {

class AppServices;

class StudioCapture : public EngineCapture {
public:
    explicit StudioCapture(AppServices& services);

    void chooseMovieFile(const std::string& message, std::function<void(std::optional<std::string>)> done) override;
    void popUpMoviesMenu() override;
    void fadeOutMovieVolume() override;
    void updateScrubBar() override;
    void updatePlayPauseButton() override;
    void populateScreenMenu() override;
    void setupOverlayLayers() override;
    void fixPIP() override;
    void updateStreamPrefs() override;
    bool directOutputScreen() override;
    float getMeterLevel(int bus, int channel) override;
    void displayInlineWelcomeMessage(const std::string& text, const std::string& buttonTitle) override;

private:
    AppServices& mServices;
};

}  // namespace hv
