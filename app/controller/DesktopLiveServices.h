#pragma once
// The desktop's side of going live: the sound server's input list for the
// microphone check, the clipboard, the file manager (org.freedesktop.
// FileManager1, else the folder opened), desktop notifications
// (org.freedesktop.Notifications) and the folder picker. The window's part is
// the studio's own (app/shell/StudioLiveServices).
#include <functional>

#include "app/controller/LiveServices.h"

class QWidget;

namespace hv {

class DesktopLiveServices : public LiveServices {
public:
    // `window`: the parent of the folder picker (may be null).
    explicit DesktopLiveServices(QWidget* window = nullptr) : mWindow(window) {}

    bool hasAMic() override;
    bool revealFile(const std::string& path) override;
    void openFolder(const std::string& path) override;
    void chooseFolder(const std::string& start, std::function<void(std::optional<std::string>)> done) override;
    void showNotification(const std::string& title, const std::string& text) override;
    void copyURL(const std::string& text) override { putOnClipboard(text); }
    // Plain text, and a URL too when it is one.
    static void putOnClipboard(const std::string& text);
    // The spectrum meter's timer (the controller's own, set by the shell).
    void startLevelsThread() override {
        if (startLevels) startLevels();
    }
    std::function<void()> startLevels;

    // The program's overlays auto-play through the application's services.
    std::function<void()> onAutoPlayOverlays;
    void autoPlayOverlays() override {
        if (onAutoPlayOverlays) onAutoPlayOverlays();
    }

    // The floating control window, as the application wires it.
    std::function<void(float)> onShowControlWindow;
    std::function<void()> onCloseControlWindow;
    void showControlWindow(float aspect) override {
        if (onShowControlWindow) onShowControlWindow(aspect);
    }
    void closeControlWindow() override {
        if (onCloseControlWindow) onCloseControlWindow();
    }

    // Going live: the movie source starts playing (AUTO_PLAY) and the current
    // scene's sound plays, through the application's services.
    std::function<void()> onPlayMovieSource, onPlaySceneSound;
    void playMovieSource() override {
        if (onPlayMovieSource) onPlayMovieSource();
    }
    void playSceneSound() override {
        if (onPlaySceneSound) onPlaySceneSound();
    }

private:
    QWidget* mWindow;
};

}  // namespace hv
