#pragma once
// What the overlay model and the overlay lists ask of the main window
// controller (ViewController): the render size and scale, the output aspect,
// the remembered size and place of the last promoted comment, notes and error
// sheets, and the refreshes that follow a change of the overlay list. (The
// overlays window and the stage come through ScenesViewController.) The application's controller implements this slice beside its
// others and registers itself as the app-wide instance; tests register the
// recording double of tests/support/OverlaysFakeViewController.h.
#include <memory>
#include <string>

#include "platform/image/Geometry.h"

namespace hv {

class HVOverlay;

class OverlaysViewController {
public:
    virtual ~OverlaysViewController() = default;

    // The program's render size in pixels and its scale factor.
    virtual image::Size renderDestinationSize() = 0;
    virtual float renderDestinationScaleFactor() = 0;
    // The output engine's aspect ratio (width ÷ height; below 1 for a portrait picture).
    virtual float aspectValue() = 0;

    // The UUID of the overlay showing the last promoted comment ("" when none),
    // and the size and place remembered for the next promotion.
    virtual std::string lastPromotedComment() = 0;
    virtual void setLastPromotedCommentScale(float scale) = 0;
    virtual void setLastPromotedCommentWidth(float width) = 0;
    virtual void setLastPromotedCommentPosition(image::Point position) = 0;

    // Whether the current scene is locked against edits.
    virtual bool sceneLocked() = 0;
    // Whether the current destination shows commenters' pictures round.
    virtual bool hasRoundAvatars() = 0;

    // The stage's "Overlay Locked" note for the overlay with that UUID.
    virtual void showOverlayLockedMessage(const std::string& uuid) = 0;
    // An error sheet; callable from any thread, returns at once.
    virtual void generalErrorHappened(const std::string& title, const std::string& details) = 0;

    // After a change of the overlay list: rebuild the program's overlay tree,
    // the overlay menu, and hide the stage's overlay buttons.
    virtual void overlaysChanged() = 0;
    virtual void setupOverlayMenu() = 0;
    virtual void hideOverlayCloseButton() = 0;
    // The play/pause control of a movie overlay.
    virtual void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) = 0;

    // The app-wide instance (not owned); null until the main window controller sets it.
    static OverlaysViewController* sharedController();
    static void setSharedController(OverlaysViewController* controller);
};

}  // namespace hv
