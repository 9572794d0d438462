#pragma once
// The stage: one transparent widget stacked over the program preview. It
// never draws the program picture (the preview shows through it); it paints
// the on-canvas controls as retained items: the controls bar with the movie
// transport, the picture-in-picture outline, the outline and buttons of the
// overlay under the pointer, the snapping guides and the three notes. Presses,
// moves and releases drive state machines that move, scale, duplicate and
// hide overlays and move and size the picture-in-picture; every edit is
// undoable on the main window controller's undo manager. It owns the movie
// source's two players.
//
// Geometry is worked out in the y-up stage space by ui/stage/StageGeometry
// and flipped once at the widget's edge. Main thread only, except the calls
// that say otherwise.
#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/AppStage.h"
#include "ui/stage/StageController.h"
#include "platform/foundation/Value.h"
#include "scenes/model/ScenesStage.h"
#include "ui/stage/StageGeometry.h"
#include "video/player/HVPlayer.h"
#include "video/player/PlayerStageView.h"

class QAction;
class QMenu;
class QPainter;

namespace hv {

class HalvoOpenGLView;
class HVOverlay;
class HVPreviewLayer;
class StageLockNote;
class HVVideoInput;
class HVVideoInputController;
class OverlayController;
class OverlayLayer;
class UndoManager;

class HVPlayerLayer : public QWidget, public AppPlayerLayer, public ScenesPlayerLayer, public PlayerStageView {
public:
    // Laid over `preview` and kept at its size. `players`: the services the two
    // movie players are made with (the stage fills in itself).
    HVPlayerLayer(HalvoOpenGLView* preview, StageController* controller, HVPlayerServices players = {});
    ~HVPlayerLayer() override;

    // A retained painted item of the stage (a layer): frame in stage points,
    // y up, relative to its parent item when it has one.
    struct Item {
        std::string parent;
        image::Rect frame;
        bool hidden = false;
        float opacity = 1;
        std::string image;  // drawn scaled into the frame
        std::string text;
        int fontSize = 11;
        bool rightAligned = false;
        bool centred = false;
        bool fill = false;  // the translucent bar background
        bool outline = false;
        std::function<void()> click, down;
    };
    // The services the movie players are made with (before setupPlayer).
    void setPlayerServices(HVPlayerServices services) { mPlayerServices = std::move(services); }
    const Item* item(const std::string& name) const;
    // The item's frame in stage points (parents added).
    image::Rect stageFrame(const std::string& name) const;
    // The stage's picture of a named image ("close", "play", "pip" ...).
    static QImage imageNamed(const std::string& name);

    // The sizes the conversions work with now.
    stage::StageSpace space() const;

    // ---- AppPlayerLayer ----
    void hideOutlineLayers() override;
    void hidePIPOutline() override;
    void fixPIP() override;
    void resizePIP() override;
    void flashPIPRect() override;
    void updateOutlineLayer() override { (void)updateOutline(); }
    void hideControls() override;
    void updatePreviews() override;
    void updateSettingsButtons() override;
    void updateInputControls() override;
    void makeCamControls(bool force) override;
    void setupControlsForCurrentSource() override;
    // The camera options menu (the strip's gear button) takes its items' states
    // each time it opens; the plus buttons follow the inputs now.
    void updateCamOptionsMenu() override { updateInputControls(); }
    void camOptionsSelectAllPicked() override;
    void camOptionsSwapPicked() override;
    void updateScreenMenus() override { populateScreenMenu(); }
    void populateScreenMenu() override { (void)populateScreenMenuItem(); }
    void pip() override;
    void swap() override;
    void hidePIP() override;
    void cropSplitScreen(bool crop) override;
    void updateScrubBar() override;
    void updatePlayPauseButton() override;
    void playPause() override { playPause(false); }
    void loopOptionsLoopPicked() override;
    void loopOptionsNextScenePicked() override;
    void loopOptionsStopPicked() override;
    void loopOptionsNothingPicked() override;
    void forceFrame() override;
    void updateVolumeSlider() override { update(); }
    void updateSpeakerButton() override;
    void setupPlayer() override;
    // Ends both players' pulls and feeds (see HVPlayer::endPlayback): done
    // before the engines they call go.
    void endPlayers();
    void setItemForPath(const std::optional<std::string>& path) override;
    void setTransitionItemForPath(const std::optional<std::string>& path) override;
    void completeTransition() override;
    void setOutputDevice(const std::optional<std::string>& deviceUID) override;
    void hideLockNote() override;
    void showLockedMessage(const std::optional<std::string>& overlayUUID) override;
    std::string overlayIDForUnlock() override;
    void hideJoinNote() override;
    void hideMuteNote() override;
    void showMuteMessage(const std::string& text) override { showNoteMessage(text, " Muted"); }
    void showUnmuteMessage(const std::string& text) override { showNoteMessage(text, " Unmuted"); }
    void mouseMoved() override;
    std::shared_ptr<HVOverlay> actionOverlay() override;
    bool draggingOverlay() override { return mDraggingOverlay; }
    image::Rect convertOverlayRectToWindow(image::Rect rect) override;
    image::Point convertPointToOverlayLayer(image::Point point) override;
    void hideOverlay(const std::shared_ptr<HVOverlay>& overlay) override;
    // The edit button and the overlay menu: the overlay's editor opens.
    void editOverlay(const std::shared_ptr<HVOverlay>& overlay);
    // A text wraps at its own width again, undoably as "Clear Overlay Fixed Width".
    void clearFixedWidth(const std::shared_ptr<HVOverlay>& overlay);
    // The microphone muted or on again, with the note saying which.
    void toggleMicMute();
    void hideOverlayCloseButton() override;
    void showButtonLayerForOverlay(const std::shared_ptr<HVOverlay>& overlay) override;
    void hideOverlaysButtons() override;
    void magnifyOverlay(const std::shared_ptr<HVOverlay>& overlay, float step, image::Point centre) override;
    void movieOverlayPlayPause(bool playing, const std::shared_ptr<HVOverlay>& overlay) override;
    void updateCountdownPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) override;
    void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) override;
    void updateMovieOverlayScrubBar() override;
    int inputPreviewCount() override { return int(mPreviews.size()); }
    void screenMenuClickedForView() override;
    std::shared_ptr<HVPlayer> player() override;
    std::shared_ptr<HVPlayer> player2() override;

    // ---- PlayerStageView (any thread: handed to the main queue) ----
    void updateCounterWithTime(float position, float remaining) override;
    void clearMovieItem() override;
    void hideMovieControls() override { hideControls(); }

    // ---- The rest of the stage's operations ----
    // Places the picture-in-picture outline; YES only when it was placed.
    bool updateOutline();
    void showControls();
    void doShowControls();
    void maybeHideControls();
    void playPause(bool dontRewind);
    void ff();
    void rw();
    // The join note (any thread); shown as plain text in the colour.
    void showJoinMessage(const std::string& text, image::Color colour) override;
    // The undo records' operations (each registers its own inverse).
    void positionOverlayWithInfo(const Value& info);
    void resizeOverlayWithInfo(const Value& info);
    void resizeWidthOverlayWithInfo(const Value& info);
    void setOverlayAlphaWithInfo(const Value& info);
    // The PDF page of the acted-on overlay, undoable as "Change PDF Page".
    void setOverlayPage(std::int64_t page);
    void setOverlayPageNumberInfo(const Value& info);
    // The screen-share menu, rebuilt from the grabber's lists; answers the item that is on.
    QAction* populateScreenMenuItem();
    QMenu* screenMenu() const { return mScreenMenu; }
    void displayPicked(std::uint32_t display, const std::string& title);
    void currentPicked();
    void appPicked(std::int64_t pid, const std::string& name);
    void windowPicked(std::int64_t pid, std::uint32_t window, const std::string& name, const std::string& title);
    // The crop check box of the screen bar: its label and picture follow what
    // is shared ("Crop To Fill" for a display, "Zoom To App Windows" for an
    // application or a window); a click flips that setting of the scene.
    void updateCheckboxes();
    void hideHalvoCheckboxClicked();
    // The camera strip's options menu (swap, select all, crop split screen).
    QMenu* camOptionsMenu() const { return mCamOptionsMenu; }
    // Flips whether the current scene's split screen crops its pictures to fill.
    void cropSplitScreenPicked();
    // The texts the notes show now ("" when hidden).
    std::string lockNoteText() const;
    std::string muteNoteText() const { return mMuteNote.shown ? mMuteNote.text : ""; }
    std::string muteNoteIcon() const { return mMuteNote.shown ? mMuteNote.icon : ""; }
    std::string joinNoteText() const { return mJoinNote.shown ? mJoinNote.text : ""; }
    bool isScrubbing() const { return mScrubbing; }
    // The players were made or exchanged: current, transition (any thread).
    std::function<void(std::shared_ptr<HVPlayer>, std::shared_ptr<HVPlayer>)> onPlayersChanged;
    // ---- The camera strip (HVPlayerLayerTiles.cpp) ----
    void selectPreviewWithInput(const std::shared_ptr<HVVideoInput>& input, bool shift);
    void plusButtonPicked(const std::shared_ptr<HVVideoInput>& input);
    void startPreviews();
    void stopPreviews();
    bool previewsUpdating() const { return mPreviewsUpdating; }
    const std::vector<HVPreviewLayer*>& previews() const { return mPreviews; }

    // ---- Overlay panels (HVPlayerLayerPanels.cpp) ----
    void movieOverlayPlayPause();
    void countdownReset();
    void updateTickerControls(const std::shared_ptr<HVOverlay>& overlay);
    void updatePdfOverlayControls(const std::shared_ptr<HVOverlay>& overlay);
    // One page back or on, never past either end of the document.
    void pdfOverlayPrevPage();
    void pdfOverlayNextPage();
    // The panel showing now ("": none).
    std::string shownPanel() const;

    // A gesture of wheel events ends after this long without one (X11 sends no end).
    static constexpr int kGestureEndMilliseconds = 300;
    static constexpr int kHoverAgainMilliseconds = 150;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Note {
        bool shown = false;
        std::string text;
        image::Color colour{0.46875, 0.46875, 0.46875, 0.7};
        std::string icon;  // the image shown before the text ("": none)
        QTimer timer;
    };
    // What a press is doing until its release.
    enum class Press { None, Button, ControlsBar, Scrub, Volume, Overlay, PIP, Window, OverlayScrub, TickerSpeed, Pan };
    enum class OverlayEdit { None, Move, Corner, Width };

    void build();
    void layoutStage();
    image::Point stagePoint(QPointF widgetPoint) const;
    QRectF widgetRect(image::Rect stageRect) const;
    OverlayController* program() const;
    std::shared_ptr<HVOverlay> overlayWithUUID(const std::string& uuid) const;
    // The overlay under a stage point, with its zones and the grab point.
    struct Hit {
        std::shared_ptr<HVOverlay> overlay;
        image::Size layerSize;
        image::Rect stageRect;
        bool corner = false, rightEdge = false;
        image::Point grab;
    };
    std::optional<Hit> hitTestOverlayImages(image::Point stagePoint, bool withZones);
    std::string hitButton(image::Point p) const;
    bool pipShowing() const;
    image::Rect pipRect() const;
    void setCursorShape(Qt::CursorShape shape);

    // Hover.
    void hover(image::Point p, bool withEvent);
    // Hover once more shortly, where the pointer rests then: what the pointer
    // brings was held back for a while (the studio still opening, a
    // transition under way), and a pointer at rest sends no further moves.
    void hoverAgainSoon(bool withEvent);
    bool handleOverlayMouseMoved(image::Point p);
    bool handlePIPMouseMoved(image::Point p);
    void maybeHideOverlayCloseButton();
    void resizeOverlayOutlineFor(const std::shared_ptr<HVOverlay>& overlay);
    void hideOverlaysButtonsButNotOutline();

    // Presses.
    bool handleOverlayMouseDown(image::Point p, Qt::KeyboardModifiers modifiers);
    bool handlePIPMouseDown(image::Point p);
    void overlayDragStep(image::Point p, Qt::KeyboardModifiers modifiers);
    void overlayRelease(image::Point p);
    void pipDragStep(image::Point p);
    void pipRelease();
    void scrubStep(image::Point p);
    void volumeStep(image::Point p);
    void registerUndo(const std::string& name, std::function<void()> inverse);
    // A copy of the overlay above it in the list (undoable with its move).
    std::shared_ptr<HVOverlay> duplicateOverlay(const std::shared_ptr<HVOverlay>& overlay);
    void insertOverlay(const std::shared_ptr<HVOverlay>& copy, const std::string& aboveUUID);
    void removeOverlay(const std::shared_ptr<HVOverlay>& copy, const std::string& aboveUUID);
    // Shows a hidden overlay or hides a shown one, undoably.
    void toggleOverlayVisibility(const std::string& uuid);
    void afterOverlayChange(bool geometry);

    // Gestures.
    // Where a wheel or pinch over a point goes: the overlay there, the shared
    // screen below (an empty stage), or nowhere (a lock note says why).
    enum class WheelTarget { Overlay, Screen, Refused };
    WheelTarget wheelTarget(image::Point p, std::optional<Hit>& hit);
    void magnifyAt(image::Point p, float amount);
    void magnifyHit(const Hit& hit, float amount);
    void opacityOf(const Hit& hit, float amount);

    // The shared screen (HVPlayerLayerScreenControls.cpp): zoom and pan by
    // the pointer, the crop check box and the camera options.
    void screenWheel(image::Point p, bool shift, bool precise, image::Point pixels, float amount);
    void zoomScreenAt(image::Point p, float amount);
    void panStep(image::Point p);
    // A right press (or Control-click) not taken by an overlay: the screen pans.
    void rightMouseDown(QMouseEvent* event);
    // Every left press on the stage or its tiles: a pending End is taken back, hints close.
    void pressBegins();
    void tileClicked(const std::shared_ptr<HVVideoInput>& input);
    void runCamOptionsButton();
    void endGesture();

    // The camera strip.
    HVVideoInputController* inputController() const;
    void layoutTiles();

    // Overlay panels.
    void makePanel(const std::string& name, image::Size size);
    void addPanelPart(const std::string& panel, const std::string& name, image::Rect frame, const std::string& image,
                      std::function<void()> click);
    void makeMovieOverlayControls();
    void makeCountdownControls();
    void makeTickerControls();
    void makePDFOverlayControls();
    void placePanelFor(const std::shared_ptr<HVOverlay>& overlay, image::Rect r);
    void hidePanels();
    void movieOverlayOptionsButton();
    bool handlePanelMouseDown(image::Point p);
    void movieOverlayScrubStep(image::Point p);
    void speedStep(image::Point p);
    void panelRelease(Press press);

    // Draws the screen bar's check box and the camera options' gear into a
    // 48 × 48 picture; false for other names.
    static bool drawControlImage(QPainter& painter, const std::string& name);
    void showNoteMessage(const std::string& text, const std::string& action);
    // The lock note's unlock button: the scene, or the overlay the note named.
    void unlockFromNote();
    // After a screen-share pick: the program switches to the screen.
    void afterScreenPick();
    // Selects the file in the desktop's file manager.
    static void showInFolder(const std::string& path);
    void showOverlayMenu(image::Point p, QPoint global);
    bool handleOverlayRightMouse(image::Point p, QPoint global);
    bool handlePIPRightMouse(image::Point p, QPoint global);
    // The movie overlay's playback choices, ticked for it.
    void fillPlaybackOptions(QMenu& menu, const std::shared_ptr<HVOverlay>& overlay);
    // The menu of the PDF's pages under the page text.
    void pdfOverlayMenu();
    // The picture of an overlay dragged off the stage, as the pointer.
    QCursor dragOffCursor(const std::shared_ptr<HVOverlay>& overlay);
    void paintOutlineGrips(QPainter& p, const std::string& name, const QRectF& r);
    void paintPIPBadges(QPainter& p, const QRectF& outline);

    HalvoOpenGLView* mPreview;
    StageController* mController;
    HVPlayerServices mPlayerServices;
    std::map<std::string, Item> mItems;
    std::vector<std::string> mOrder;  // painting order

    // The stage's own recursive lock: the players' exchange and their reads.
    mutable std::recursive_mutex mStageLock;
    std::shared_ptr<HVPlayer> mPlayer, mPlayer2;

    std::shared_ptr<HVOverlay> mActionOverlay;
    std::string mOverlayIDForUnlock;
    bool mPlaying = false;
    bool mDraggingControls = false, mDraggingPIP = false, mDraggingOverlay = false, mDuplicating = false;
    bool mScrubbing = false;
    bool mControlsShown = false;
    int mLaidOutSource = -2;  // the source whose control set shows

    // The press in progress.
    Press mPress = Press::None;
    std::string mPressedButton;
    image::Point mPressPoint, mDraggedFromPoint;
    bool mMoved = false;
    bool mResumeAfterScrub = false;
    // Overlay drags.
    OverlayEdit mEdit = OverlayEdit::None;
    Hit mHit;
    stage::OverlayDrag mDrag;
    image::Point mStartPoint, mGrabOrigin;
    float mStartScale = 1, mStartWidth = -1, mSavedScale = 0, mSavedRectWidth = 0;
    double mRightDistance = 0;
    bool mDuplicated = false, mMovedOverlay = false;
    // Picture-in-picture presses.
    stage::PIPButton mArmed = stage::PIPButton::None;
    bool mPIPResize = false;
    image::Rect mStartingPipRect;

    // Continuous gestures: the records taken at their first step.
    std::optional<Value> mMagnificationInfo, mAlphaInfo;
    QTimer mGestureEnd;
    std::shared_ptr<HVOverlay> mGestureOverlay;

    QTimer mControlsHidingTimer, mXHidingTimer, mPipShowTimer, mPipHideTimer;
    QTimer mHoverAgain;
    bool mHoverAgainWithEvent = false;
    Note mMuteNote, mJoinNote;
    StageLockNote* mLockNote = nullptr;  // a child
    std::string mTimeText = "00:00", mTimeText2 = "-00:00";
    std::optional<float> mGuide;
    bool mMarginShown = false;
    QPointer<QMenu> mMenu;
    QPointer<QMenu> mPIPMenu, mPDFMenu;
    // The press under way is the second of a double click.
    bool mDoubleClick = false;
    // Pictures of overlays dragged off the stage, by overlay; emptied when the press ends.
    std::map<std::string, QCursor> mDragCursors;
    QMenu* mScreenMenu = nullptr;  // a child of the stage
    QMenu* mCamOptionsMenu = nullptr;  // a child of the stage
    image::Point mPanFrom;  // the last point of a right drag panning the screen
    // The camera strip's tiles (children of the stage), in strip order.
    std::vector<HVPreviewLayer*> mPreviews;
    bool mPreviewsUpdating = false;
};

}  // namespace hv
