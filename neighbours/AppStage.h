#pragma once
// What the main window controller calls of the stage view and the on-canvas
// controls: the bubbles, the application's buttons, the floating control
// window, the hint popover, the stage view itself and the small views. They
// implement these; tests use the recording doubles of
// tests/support/AppFakeNeighbours.h.
#include <memory>
#include <optional>
#include <string>

#include <QImage>

#include "platform/image/Geometry.h"

namespace hv {

class HVOverlay;
class HVPlayer;
class HVPopupButton;

// A bubble (GrayThingView), also the output indicator's.
class AppBubble {
public:
    virtual ~AppBubble() = default;
    // Sets the opacity only when it differs from the current one.
    virtual void setAlphaValue(double alpha) = 0;
    // Sets the text, logs "Displaying message: %@" and lays the bubble out again.
    virtual void setText(const std::string& text) = 0;
    virtual void updateFrame() = 0;
};

// The comment note's bubble (HVTrackingGrayThing).
class AppTrackingBubble : public AppBubble {
public:
    // Re-arms the 30 s timer after which, unless the pointer is over it, the
    // note asks to hide the shown comment.
    virtual void setTimer() = 0;
};

// The application's layer-backed button (HalvoVidaButton).
class AppButton {
public:
    virtual ~AppButton() = default;
    virtual std::string title() = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setShowTitle(bool show) = 0;
    virtual void setImage(const QImage& image) = 0;  // a null image for none
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isHidden() = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual double alphaValue() = 0;
    virtual void setAlphaValue(double alpha) = 0;
    // 2: the image left of the title.
    virtual void setImagePosition(int position) = 0;
    // Background when off, and when on or pressed.
    virtual void setBackgroundNormalColor(image::Color colour) = 0;
    virtual void setBackgroundHighlightColor(image::Color colour) = 0;
};

// The floating control window (HVControlWindowController).
class AppControlWindow {
public:
    virtual ~AppControlWindow() = default;
    // Its scene pop-up.
    virtual HVPopupButton* sceneMenu() = 0;
    // Full alpha for the current source's button, 0.5 for the others.
    virtual void updateSourceButtons(int source) = 0;
    virtual void showControls() = 0;
    // Hides them unless the pointer is over the window's content.
    virtual void maybeHideControls() = 0;
    virtual void cancelEnd() = 0;
    virtual bool showingControls() = 0;
    // Shows the window and its controls (hidden again after 1.4 s); closes it.
    virtual void showTheWindow() = 0;
    virtual void closeTheWindow() = 0;
    // Sizes the window to an aspect ratio.
    virtual void setAspect(float aspect) = 0;
};

// The hint popover (HVHintPopoverViewController).
class AppHintPopover {
public:
    virtual ~AppHintPopover() = default;
    virtual void closeIt() = 0;
    virtual bool showing() = 0;
    // NO without showing while the main window has a sheet, or with `once` when
    // the text was shown before; else shows the text next to the rectangle
    // (above it with `top`), plays "Pop" when SOUND_EFFECTS is set, YES.
    virtual bool showHint(const std::string& text, image::Rect location, bool once, bool top) = 0;
};

// The stage view (HVPlayerLayer).
class AppPlayerLayer {
public:
    virtual ~AppPlayerLayer() = default;
    // Outlines and labels: hidden at a scene change.
    virtual void hideOutlineLayers() = 0;
    // The picture-in-picture outline.
    virtual void hidePIPOutline() = 0;
    virtual void fixPIP() = 0;
    virtual void resizePIP() = 0;
    virtual void flashPIPRect() = 0;
    virtual void updateOutlineLayer() = 0;
    // The controls bar and the camera thumbnails.
    virtual void hideControls() = 0;
    virtual void updatePreviews() = 0;
    virtual void updateSettingsButtons() = 0;
    virtual void updateInputControls() = 0;
    virtual void makeCamControls(bool force) = 0;
    virtual void setupControlsForCurrentSource() = 0;
    virtual void updateCamOptionsMenu() = 0;
    virtual void camOptionsSelectAllPicked() = 0;
    virtual void camOptionsSwapPicked() = 0;
    // Screen sharing menus.
    virtual void updateScreenMenus() = 0;
    virtual void populateScreenMenu() = 0;
    // The picture-in-picture commands.
    virtual void pip() = 0;
    virtual void swap() = 0;
    virtual void hidePIP() = 0;
    virtual void cropSplitScreen(bool crop) = 0;
    // The movie source's transport and movie-end menu.
    virtual void updateScrubBar() = 0;
    virtual void updatePlayPauseButton() = 0;
    virtual void playPause() = 0;
    virtual void loopOptionsLoopPicked() = 0;
    virtual void loopOptionsNextScenePicked() = 0;
    virtual void loopOptionsStopPicked() = 0;
    virtual void loopOptionsNothingPicked() = 0;
    virtual void forceFrame() = 0;
    virtual void updateVolumeSlider() = 0;
    virtual void updateSpeakerButton() = 0;
    // The two movie players: made once; items by path; exchanged at a transition.
    virtual void setupPlayer() = 0;
    virtual void setItemForPath(const std::optional<std::string>& path) = 0;
    virtual void setTransitionItemForPath(const std::optional<std::string>& path) = 0;
    virtual void completeTransition() = 0;
    virtual void setOutputDevice(const std::optional<std::string>& deviceUID) = 0;
    // Notes: lock (nil: "Scene Locked" with an unlock button, or the overlay's), join, mute.
    virtual void hideLockNote() = 0;
    virtual void showLockedMessage(const std::optional<std::string>& overlayUUID) = 0;
    virtual std::string overlayIDForUnlock() = 0;
    virtual void hideJoinNote() = 0;
    // A note over the preview for 7 s in that colour (a viewer joined, a paid
    // message); callable from any thread.
    virtual void showJoinMessage(const std::string& text, image::Color colour) = 0;
    virtual void hideMuteNote() = 0;
    virtual void showMuteMessage(const std::string& text) = 0;
    virtual void showUnmuteMessage(const std::string& text) = 0;
    // Re-evaluates controls and cursors.
    virtual void mouseMoved() = 0;
    // Overlays on the stage.
    virtual std::shared_ptr<HVOverlay> actionOverlay() = 0;
    virtual bool draggingOverlay() = 0;
    virtual image::Rect convertOverlayRectToWindow(image::Rect rect) = 0;
    virtual image::Point convertPointToOverlayLayer(image::Point point) = 0;
    virtual void hideOverlay(const std::shared_ptr<HVOverlay>& overlay) = 0;
    virtual void hideOverlayCloseButton() = 0;
    virtual void showButtonLayerForOverlay(const std::shared_ptr<HVOverlay>& overlay) = 0;
    virtual void hideOverlaysButtons() = 0;
    virtual void magnifyOverlay(const std::shared_ptr<HVOverlay>& overlay, float step, image::Point centre) = 0;
    virtual void movieOverlayPlayPause(bool playing, const std::shared_ptr<HVOverlay>& overlay) = 0;
    virtual void updateCountdownPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) = 0;
    virtual void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) = 0;
    virtual void updateMovieOverlayScrubBar() = 0;

    // Sources and scenes.
    // The camera thumbnail tiles shown (`previews`).
    virtual int inputPreviewCount() = 0;
    // Pops the screen-share menu up at the view that was clicked.
    virtual void screenMenuClickedForView() = 0;
    // The current and the transition movie players.
    virtual std::shared_ptr<HVPlayer> player() = 0;
    virtual std::shared_ptr<HVPlayer> player2() = 0;
};

// A picture masked round or with curved corners (CircleMaskingImageView).
class AppMaskedImage {
public:
    virtual ~AppMaskedImage() = default;
    virtual void setMakeRound(bool round) = 0;
};

// The progress ring (PCProgressView): progress clamped to 0..1.
class AppProgressRing {
public:
    virtual ~AppProgressRing() = default;
    virtual void setProgress(double progress, bool animated) = 0;
};

}  // namespace hv
