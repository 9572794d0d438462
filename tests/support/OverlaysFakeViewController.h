#pragma once
// The main window controller as the overlay model and the overlay lists call
// it: a fixed render size and scale, the remembered last promoted comment, and
// a record of the notes, error sheets and refreshes asked for. Registers itself
// as the app-wide controller while it lives. Also the program overlay
// controller's canvas, for overlays tested without an overlay list.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "scenes/model/HVOverlay.h"
#include "scenes/model/OverlaysViewController.h"

namespace hv::test {

class OverlaysFakeViewController : public OverlaysViewController {
public:
    explicit OverlaysFakeViewController(image::Size size = {1920, 1080}, float scale = 1.5f)
        : destinationSize(size), scaleFactor(scale) {
        OverlaysViewController::setSharedController(this);
    }
    ~OverlaysFakeViewController() override {
        if (OverlaysViewController::sharedController() == this) OverlaysViewController::setSharedController(nullptr);
    }

    image::Size renderDestinationSize() override { return destinationSize; }
    float renderDestinationScaleFactor() override { return scaleFactor; }
    float aspectValue() override { return aspect; }

    std::string lastPromotedComment() override {
        std::lock_guard<std::mutex> lock(mLock);
        return lastComment;
    }
    void setLastPromotedCommentScale(float scale) override {
        std::lock_guard<std::mutex> lock(mLock);
        lastCommentScale = scale;
    }
    void setLastPromotedCommentWidth(float width) override {
        std::lock_guard<std::mutex> lock(mLock);
        lastCommentWidth = width;
    }
    void setLastPromotedCommentPosition(image::Point position) override {
        std::lock_guard<std::mutex> lock(mLock);
        lastCommentPosition = position;
    }
    bool sceneLocked() override { return locked; }
    bool hasRoundAvatars() override { return roundAvatars; }
    void showOverlayLockedMessage(const std::string& uuid) override {
        std::lock_guard<std::mutex> lock(mLock);
        lockedNotes.push_back(uuid);
    }
    void generalErrorHappened(const std::string& title, const std::string& details) override {
        std::lock_guard<std::mutex> lock(mLock);
        errors.emplace_back(title, details);
    }
    void overlaysChanged() override { record("overlaysChanged"); }
    void setupOverlayMenu() override { record("setupOverlayMenu"); }
    void hideOverlayCloseButton() override { record("hideOverlayCloseButton"); }
    void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) override {
        record("updateMovieOverlayPlayPauseButton " + overlay->title());
    }

    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> lock(mLock);
        return std::exchange(calls, {});
    }

    image::Size destinationSize;
    float scaleFactor;
    float aspect = 16.0f / 9.0f;
    bool locked = false;
    bool roundAvatars = true;
    std::string lastComment;
    float lastCommentScale = 0, lastCommentWidth = 0;
    image::Point lastCommentPosition;
    std::vector<std::string> lockedNotes;
    std::vector<std::pair<std::string, std::string>> errors;

private:
    void record(std::string call) {
        std::lock_guard<std::mutex> lock(mLock);
        calls.push_back(std::move(call));
    }
    std::mutex mLock;
    std::vector<std::string> calls;
};

// The program overlay controller's canvas: a size and backing scale, and every
// overlay counted as shown. Registers itself while it lives.
class OverlaysFakeCanvas : public OverlayProgramController {
public:
    OverlaysFakeCanvas(int width = 1920, int height = 1080, float scale = 1.5f)
        : width(width), height(height), scale(scale) {
        OverlayProgramController::setProgramOverlayController(this);
    }
    ~OverlaysFakeCanvas() override {
        if (OverlayProgramController::programOverlayController() == this)
            OverlayProgramController::setProgramOverlayController(nullptr);
    }
    int mContextWidth() const override { return width; }
    int mContextHeight() const override { return height; }
    float mBackingScale() const override { return scale; }
    bool itemVisible(const HVOutlineItemRef&) override { return true; }

    int width, height;
    float scale;
};

}  // namespace hv::test
