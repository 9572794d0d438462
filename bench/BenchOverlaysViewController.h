#pragma once
// What the overlay benchmarks share: the main window controller's answers an
// overlay list needs, nothing else (a fixed render size and scale, no
// comment, no lock, every note dropped, so that they measure the list and not
// a double), and the Qt application text overlays measure their fonts with.
#include <stdlib.h>

#include <QGuiApplication>
#include <memory>
#include <string>

#include "scenes/model/OverlaysViewController.h"

namespace hv::bench {

// An offscreen Qt application for the run, made once.
inline void startGuiApplication() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "overlay_bench";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

class QuietOverlaysViewController : public OverlaysViewController {
public:
    QuietOverlaysViewController(image::Size size, float scale) : mSize(size), mScale(scale) {}

    image::Size renderDestinationSize() override { return mSize; }
    float renderDestinationScaleFactor() override { return mScale; }
    float aspectValue() override { return 16.0f / 9.0f; }
    std::string lastPromotedComment() override { return {}; }
    void setLastPromotedCommentScale(float) override {}
    void setLastPromotedCommentWidth(float) override {}
    void setLastPromotedCommentPosition(image::Point) override {}
    bool sceneLocked() override { return false; }
    bool hasRoundAvatars() override { return true; }
    void showOverlayLockedMessage(const std::string&) override {}
    void generalErrorHappened(const std::string&, const std::string&) override {}
    void overlaysChanged() override {}
    void setupOverlayMenu() override {}
    void hideOverlayCloseButton() override {}
    void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>&) override {}

private:
    image::Size mSize;
    float mScale;
};

}  // namespace hv::bench
