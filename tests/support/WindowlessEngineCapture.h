#pragma once
// The capture services over the real engine, grabbers and players, without
// the windows the studio adds (app/shell/StudioCapture.h): the window-side
// calls are counted by name, the open panel is cancelled.
#include <map>
#include <string>

#include "app/controller/EngineCapture.h"

namespace hv::test {

class WindowlessEngineCapture : public EngineCapture {
public:
    using EngineCapture::EngineCapture;

    void chooseMovieFile(const std::string& message, std::function<void(std::optional<std::string>)> done) override {
        ++calls["chooseMovieFile:" + message];
        done(std::nullopt);
    }
    void popUpMoviesMenu() override { ++calls["popUpMoviesMenu"]; }
    void fadeOutMovieVolume() override { ++calls["fadeOutMovieVolume"]; }
    void updateScrubBar() override { ++calls["updateScrubBar"]; }
    void updatePlayPauseButton() override { ++calls["updatePlayPauseButton"]; }
    void populateScreenMenu() override { ++calls["populateScreenMenu"]; }
    void setupOverlayLayers() override { ++calls["setupOverlayLayers"]; }
    void fixPIP() override { ++calls["fixPIP"]; }
    void updateStreamPrefs() override { ++calls["updateStreamPrefs"]; }
    bool directOutputScreen() override { return false; }
    float getMeterLevel(int bus, int channel) override {
        (void)bus, (void)channel;
        return -120.0f;
    }
    void displayInlineWelcomeMessage(const std::string& text, const std::string& buttonTitle) override {
        (void)buttonTitle;
        ++calls["displayInlineWelcomeMessage:" + text];
    }

    std::map<std::string, int> calls;
};

}  // namespace hv::test
