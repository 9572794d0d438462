#pragma once
// The main window controller's answers an overlay list needs, nothing else:
// a fixed render size and scale, no comment, no lock, and every note
// dropped, so that the benchmarks measure the list and not a double.
#include <memory>
#include <string>

#include "scenes/model/OverlaysViewController.h"

namespace hv::bench {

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
