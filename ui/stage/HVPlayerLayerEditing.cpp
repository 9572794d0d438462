// The stage's pointer and keys: hover, presses and their drags, the wheel's
// scaling and fading, the overlay buttons and menu, and the undo records.

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWindow>
#include <chrono>
#include <cmath>

#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "scenes/scenes/HVSceneController.h"
#include "ui/keys/SettingsKeys.h"
#include "ui/stage/HVPlayerLayer.h"
#include "video/compositor/HVBufferCALayer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace {

// The undo records keep a point as an object with x and y. pointOf reads it back: a value that is
// no object gives a default point, and a missing coordinate counts as 0.
Value pointValue(image::Point p) { return Value{{"x", p.x}, {"y", p.y}}; }
image::Point pointOf(const Value& v) {
    if (!v.is_object()) return {};
    return {v.value("x", 0.0), v.value("y", 0.0)};
}
bool pipAboveOverlays() { return UserDefaults::standard().boolForKey(kPIPAboveOverlaysKey); }
// Wall-clock seconds since the epoch, with their fraction. The scaling record stamps its start
// with it.
double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

}  // namespace

// ---- Hit tests ----

std::optional<HVPlayerLayer::Hit> HVPlayerLayer::hitTestOverlayImages(image::Point p, bool withZones) {
    // Finds the overlay under a stage point. Hover and presses ask with zones; the wheel, gestures
    // and the right click ask without, and then corner and rightEdge keep their defaults.
    OverlayController* overlays = program();
    const stage::StageSpace s = space();
    if (!mController || !overlays || !s.valid()) return std::nullopt;
    const image::Point inLayer = stage::convertPointToOverlayLayer(s, p);
    OverlayLayerRef layer;
    HVBufferCALayerRef root;
    {
        // The tree is not rebuilt while it is hit-tested.
        std::lock_guard<std::recursive_mutex> tree(overlays->currentLayerLock());
        // Both references are declared outside the block, so the layer found can still be read
        // once the lock is released.
        root = overlays->currentLayer();
        if (root) layer = root->hitTest(inLayer);
    }
    if (!layer || !layer->overlay()) return std::nullopt;
    Hit hit;
    hit.overlay = layer->overlay();
    // A web overlay in full screen counts as no hit, so hover, drags, scaling and the menu all
    // pass it by.
    if (hit.overlay->isWeb() && hit.overlay->webFullScreen()) return std::nullopt;
    const image::Rect bounds = layer->bounds();
    hit.layerSize = {bounds.width, bounds.height};
    // The zones are tested in window coordinates, where the pointer is, while layerSize and grab
    // stay in the overlay canvas's own units.
    hit.stageRect = stage::convertOverlayRectToWindow(s, bounds);
    if (withZones) {
        hit.corner = stage::cornerZone(p, hit.stageRect, hit.overlay->isTicker());
        // Only a plain text has a right edge to drag: a countdown or a ticker passes false here.
        hit.rightEdge = stage::rightEdgeZone(
            p, hit.stageRect, hit.overlay->isText() && !hit.overlay->isCountdown() && !hit.overlay->isTicker());
    }
    // Where inside the overlay the pointer holds it, in canvas units. With the pointer at (340,
    // 200) and the bounds starting at (300, 150), grab is (40, 50). Drags and scaling both start
    // from it.
    hit.grab = {inLayer.x - bounds.x, inLayer.y - bounds.y};
    return hit;
}

std::string HVPlayerLayer::hitButton(image::Point p) const {
    // Walks the order from its end, so of two buttons that overlap the later one wins. Items with
    // neither a click nor a down action are skipped, and an empty name means that no button was
    // hit.
    for (auto it = mOrder.rbegin(); it != mOrder.rend(); ++it) {
        const Item& candidate = mItems.at(*it);
        if (!candidate.click && !candidate.down) continue;
        bool shown = true;
        // An item counts as shown only if none of its parents is hidden either.
        for (const Item* i = &candidate; i; i = i->parent.empty() ? nullptr : item(i->parent))
            if (i->hidden) shown = false;
        if (!shown || !stageFrame(*it).contains(p)) continue;
        if (*it == "hideOverlayButton" || *it == "editOverlayButton") {
            // A click on a clear pixel of the button misses it.
            const image::Rect f = stageFrame(*it);
            const QImage picture = imageNamed(candidate.image);
            // Maps the point to a pixel of the picture. The stage's y runs upwards and the
            // picture's rows run down, hence the 1 minus: in a frame 27 high with a picture of 54
            // rows, a point 20.25 above the bottom gives (1 - 0.75) * 54 = 13.5, so row 13.
            const int x = int((p.x - f.x) / f.width * picture.width());
            const int y = int((1 - (p.y - f.y) / f.height) * picture.height());
            // A pixel outside the picture, or a picture that is empty, cannot be tested for
            // clearness, and the button then counts as hit.
            if (picture.valid(x, y) && qAlpha(picture.pixel(x, y)) == 0) continue;
        }
        return *it;
    }
    return "";
}

void HVPlayerLayer::setCursorShape(Qt::CursorShape shape) { setCursor(shape); }

image::Rect HVPlayerLayer::convertOverlayRectToWindow(image::Rect rect) {
    return stage::convertOverlayRectToWindow(space(), rect);
}

image::Point HVPlayerLayer::convertPointToOverlayLayer(image::Point point) {
    return stage::convertPointToOverlayLayer(space(), point);
}

// The overlay that page changes act on. Hover, a press and a right click set it to the overlay
// under the pointer, and an arrow key may set it to a PDF; removeOverlay clears it when that
// overlay goes.
std::shared_ptr<HVOverlay> HVPlayerLayer::actionOverlay() { return mActionOverlay; }

// ---- Hover ----

void HVPlayerLayer::enterEvent(QEnterEvent* event) {
    // Qt tells only the top widget: the preview learns it from here.
    if (mPreview) mPreview->updateMouse();
    // In power save mode the controls stay away, and hover does nothing either.
    if (mController && !mController->powerSaveMode()) doShowControls();
    QWidget::enterEvent(event);
}

void HVPlayerLayer::leaveEvent(QEvent* event) {
    if (mPreview) mPreview->updateMouse();
    // A drag may leave the stage and go on, so nothing is hidden while one runs; its release puts
    // the hover state right.
    if (!mDraggingOverlay && !mDraggingPIP) {
        mControlsHidingTimer.stop();
        hidePIPOutline();
        hideOverlaysButtons();
        // Runs shortly after this event has been handled. With the stage as the timer's context,
        // the call is dropped if the stage is destroyed first.
        QTimer::singleShot(10, this, [this] { maybeHideControls(); });
    }
    QWidget::leaveEvent(event);
}

// Repeats the hover at the place where the pointer really is, for moments when no mouse event
// comes, such as the end of a drag. It does not bring up the controls. Since hover returns at once
// while a drag flag is set, callers must clear their flag first.
void HVPlayerLayer::mouseMoved() { hover(stagePoint(mapFromGlobal(QCursor::pos())), false); }

void HVPlayerLayer::hover(image::Point p, bool withEvent) {
    // Drags set their own cursor and outline, so hover must not interfere while one runs.
    if (!mController || mController->powerSaveMode() || mDraggingPIP || mDraggingOverlay) return;
    if (withEvent) {
        doShowControls();
        // The bar keeps away while the studio opens; it shows once the
        // studio has opened if the pointer still rests on the stage.
        if (!mController->appHasBeenOpen()) hoverAgainSoon(true);
    }
    // The controls bar lies before everything else: under it neither an overlay nor the inset
    // reacts.
    if (!mItems["controls"].hidden && stageFrame("controls").contains(p)) {
        setCursorShape(Qt::ArrowCursor);
        return;
    }
    // A lock note kept under the pointer hides once the pointer went elsewhere.
    mLockNote->rearm();
    for (const char* name : {"hideOverlayButton", "editOverlayButton", "movieOverlayControlsLayer",
                             "countdownControlsLayer", "tickerControlsLayer", "pdfOverlayControlsLayer"})
        if (!mItems[name].hidden && stageFrame(name).contains(p)) {
            // The pointer rests on the buttons or a panel of an overlay, so the pending hide is
            // called off; otherwise they would vanish just as the user reaches for them.
            mXHidingTimer.stop();
            setCursorShape(Qt::ArrowCursor);
            return;
        }
    // Whichever lies in front is asked first, and the other only if the first does not take the
    // point. handlePIPMouseMoved relies on the check of mController made above.
    const bool handled = pipAboveOverlays() ? (handlePIPMouseMoved(p) || handleOverlayMouseMoved(p))
                                            : (handleOverlayMouseMoved(p) || handlePIPMouseMoved(p));
    if (handled) return;
    setCursorShape(Qt::ArrowCursor);
    // While mPipHideTimer runs, the inset's outline is left alone.
    if (!mPipHideTimer.isActive()) hidePIPOutline();
}

void HVPlayerLayer::hoverAgainSoon(bool withEvent) {
    // Requests made while the timer waits are merged: one that wants the controls shown is not
    // lost to a later one that does not. A running timer is not restarted, so a stream of moves
    // cannot put the repeat off for ever.
    mHoverAgainWithEvent = mHoverAgainWithEvent || withEvent;
    if (!mHoverAgain.isActive()) mHoverAgain.start();
}

bool HVPlayerLayer::handleOverlayMouseMoved(image::Point p) {
    const std::optional<Hit> hit = hitTestOverlayImages(p, true);
    if (!hit) {
        maybeHideOverlayCloseButton();
        return false;
    }
    mActionOverlay = hit->overlay;
    // The buttons are shown before the lock is looked at, so a locked overlay shows them as well;
    // the hide started below then takes them away after a pause.
    showButtonLayerForOverlay(hit->overlay);
    OverlayController* overlays = program();
    const bool pinned = overlays && overlays->itemIsPinned(hit->overlay->uuid());
    // Being pinned frees an overlay from the scene's lock but not from its own. The false lets the
    // inset under a locked overlay take the hover.
    if (hit->overlay->locked() || (mController->sceneLocked() && !pinned)) {
        maybeHideOverlayCloseButton();
        return false;
    }
    // The first match decides: a running duplication, then the corner, then the right edge, and
    // otherwise the open hand for moving.
    setCursorShape(mDuplicating     ? Qt::DragCopyCursor
                   : hit->corner    ? Qt::SizeFDiagCursor
                   : hit->rightEdge ? Qt::SizeHorCursor
                                    : Qt::OpenHandCursor);
    if (!mPipHideTimer.isActive()) hidePIPOutline();
    return true;
}

bool HVPlayerLayer::handlePIPMouseMoved(image::Point p) {
    if (!pipShowing() || mController->sceneLocked() || !pipRect().contains(p)) return false;
    // The pointer is on the inset now, so an overlay's outline and buttons must not stay up beside
    // it.
    hideOverlaysButtons();
    if (!mController->stageSceneController() || !mController->stageSceneController()->transitionScene()) {
        // Placed on the inset as it is now: its caption and grips go with it.
        if (mItems["pipOutlineLayer"].hidden) (void)updateOutline();
        mItems["pipOutlineLayer"].hidden = false;
        update();
    } else {
        // No outline while a transition runs: it shows once the transition
        // is over if the pointer still rests on the inset.
        hoverAgainSoon(false);
    }
    const image::Rect r = pipRect();
    const stage::PIPRects rects = stage::pipRects(r, mController->currentSource());
    const int source = mController->currentSource();
    // The resize grip is asked before the buttons. The swap spot counts as a button here only
    // while the current source is the movie or the screen; elsewhere on the inset the hand shows
    // that it can be moved.
    if (rects.resize.contains(p))
        setCursorShape(Qt::SizeFDiagCursor);
    else if (rects.close.contains(p) || rects.mute.contains(p) ||
             ((source == stage::kMovie || source == stage::kScreen) && rects.swap.contains(p)))
        setCursorShape(Qt::ArrowCursor);
    else
        setCursorShape(Qt::OpenHandCursor);
    return true;
}

// ---- Overlay buttons ----

void HVPlayerLayer::showButtonLayerForOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    // A group, a heading or a hidden overlay gets neither outline nor buttons.
    if (!overlay || !overlay->visible() || overlay->group() || overlay->isHeading()) return;
    if (overlay->overlayLoading() || (mController && mController->stageSceneController() &&
                                      mController->stageSceneController()->transitionScene())) {
        // Its buttons show once it has loaded and the transition is over, if
        // the pointer still rests on it.
        hoverAgainSoon(false);
        return;
    }
    const stage::StageSpace s = space();
    if (!s.valid()) return;
    mXHidingTimer.stop();
    const image::Rect r = stage::convertOverlayRectToWindow(s, overlay->rect());
    stage::OverlayKind kind;
    kind.text = overlay->isText();
    // Only a text whose background colour is set and fully clear counts here; a text without any
    // background colour does not.
    kind.clearBackground = overlay->isText() && overlay->bkgndColor() && overlay->bkgndColor()->alpha == 0;
    placePanelFor(overlay, r);
    const image::Point hide = stage::hideButtonOrigin(r, {27, 27}, kind);
    mItems["hideOverlayButton"].frame = {hide.x, hide.y, 27, 27};
    // The edit button touches the hide button from below: with the hide button at y 200, this one
    // starts at 173 and is 27 high.
    mItems["editOverlayButton"].frame = {hide.x, hide.y - 27, 27, 27};
    resizeOverlayOutlineFor(overlay);
    mItems["overlayOutlineLayer"].hidden = false;
    mItems["overlayLabelLayer"].hidden = !overlay->isWeb();
    // During a drag only the outline and the label come up. overlayRelease clears the flag before
    // it calls this method, and so brings the buttons back.
    if (!mDraggingOverlay) {
        mItems["hideOverlayButton"].hidden = false;
        // Texts and web overlays are the kinds that a double click opens in the editor too.
        mItems["editOverlayButton"].hidden = !(overlay->isText() || overlay->isWeb());
    }
    update();
    if (mController) mController->stageRenderUpdate();
}

void HVPlayerLayer::resizeOverlayOutlineFor(const std::shared_ptr<HVOverlay>& overlay) {
    const stage::StageSpace s = space();
    if (!overlay || !s.valid()) return;
    const image::Rect r = stage::convertOverlayRectToWindow(s, overlay->rect());
    stage::OverlayKind kind;
    kind.text = overlay->isText();
    kind.clearBackground = overlay->isText() && overlay->bkgndColor() && overlay->bkgndColor()->alpha == 0;
    // Without a frame from the layout the outline keeps the one it had.
    if (auto frame = stage::overlayOutlineFrame(r, kind, std::trunc(stage::horizontalMargin(s))))
        mItems["overlayOutlineLayer"].frame = *frame;
    if (overlay->isWeb()) {
        // The label leaves 10 free at either side, so an overlay 300 wide gets a label of 280.
        mItems["overlayLabelLayer"].frame = {r.x + 10, r.y + 8, r.width - 20, 16};
        mItems["overlayLabelLayer"].text = overlay->title();
    }
    update();
}

// The smaller of the two hides: drags and scaling use it, since the outline has to stay and follow
// the overlay.
void HVPlayerLayer::hideOverlaysButtonsButNotOutline() {
    hidePanels();
    mItems["hideOverlayButton"].hidden = true;
    mItems["editOverlayButton"].hidden = true;
    update();
}

void HVPlayerLayer::hideOverlaysButtons() {
    mItems["overlayOutlineLayer"].hidden = true;
    mItems["overlayLabelLayer"].hidden = true;
    hideOverlaysButtonsButNotOutline();
}

void HVPlayerLayer::hideOutlineLayers() {
    mItems["pipOutlineLayer"].hidden = true;
    hideOverlaysButtons();
}

void HVPlayerLayer::hideOverlayCloseButton() {
    // The hide happens now, so a pending one must not fire later, perhaps on buttons that have
    // been shown again since.
    mXHidingTimer.stop();
    hideOverlaysButtons();
}

void HVPlayerLayer::maybeHideOverlayCloseButton() {
    // Starts the two seconds only if they are not already running. Further moves off the overlay
    // do not prolong them, so the hide comes two seconds after the first one.
    if (!mXHidingTimer.isActive()) mXHidingTimer.start(2000);
}

void HVPlayerLayer::hideOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    if (!overlay || !mController) return;
    // The visibility is toggled, not set, so this hides only an overlay that is visible when it is
    // called. The toggle also records the undo step.
    toggleOverlayVisibility(overlay->uuid());
    hideOverlaysButtons();
}

void HVPlayerLayer::editOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    if (!overlay || !mController) return;
    hideOverlayCloseButton();
    mController->editOverlay(overlay);
}

// ---- Presses ----

void HVPlayerLayer::mousePressEvent(QMouseEvent* event) {
    const image::Point p = stagePoint(event->position());
    // Control-click is a right click.
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier))) {
        rightMouseDown(event);
        return;
    }
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressBegins();
    // Starts from no press at all. A branch that leaves it so lets the moves that follow count as
    // plain hover.
    mPress = Press::None;
    mPressPoint = p;
    mMoved = false;
    if (const std::string button = hitButton(p); !button.empty()) {
        const Item& it = mItems[button];
        if (it.down) {
            // A down action runs at once and leaves mPress at None, so the release has nothing
            // more to do for it.
            it.down();
            return;
        }
        // A click action waits for the release, and runs only if the pointer is then still on the
        // same button.
        mPress = Press::Button;
        mPressedButton = button;
        return;
    }
    if (handlePanelMouseDown(p)) return;
    if (!mItems["controls"].hidden) {
        if (!mItems["scrubBarLayer"].hidden && stageFrame("scrubBarLayer").contains(p)) {
            std::lock_guard<std::recursive_mutex> guard(mStageLock);
            // Remembers whether to play on after the scrub. No player, or a rate under 1 such as
            // 0.5, means no. The lock is held through the first scrub step as well.
            mResumeAfterScrub = mPlayer && mPlayer->rate() >= 1;
            mPress = Press::Scrub;
            scrubStep(p);
            return;
        }
        if (!mItems["volumeLayer"].hidden && stageFrame("volumeLayer").contains(p)) {
            mPress = Press::Volume;
            volumeStep(p);
            return;
        }
        // The bar itself comes last, after the buttons, the scrub bar and the volume; asked
        // earlier it would turn presses on them into drags of the bar.
        if (stageFrame("controls").contains(p)) {
            mPress = Press::ControlsBar;
            const image::Rect bar = stageFrame("controls");
            // The offset of the press within the bar, so that the bar does not jump to the pointer
            // when the drag starts.
            mDraggedFromPoint = {p.x - bar.x, p.y - bar.y};
            return;
        }
    }
    // The same order as in hover, so a press goes to whatever the cursor announced.
    const bool taken = pipAboveOverlays() ? (handlePIPMouseDown(p) || handleOverlayMouseDown(p, event->modifiers()))
                                          : (handleOverlayMouseDown(p, event->modifiers()) || handlePIPMouseDown(p));
    // The bare picture: a drag from it moves the window (mouseMoveEvent). A
    // click leaves the window manager out: asked to move on the press, it
    // holds the keyboard until a release it never sees when the button is up
    // by then, and the studio counts itself in the background meanwhile.
    if (!taken) mPress = Press::Window;
}

void HVPlayerLayer::mouseMoveEvent(QMouseEvent* event) {
    const image::Point p = stagePoint(event->position());
    // Moves without a button, and moves of a press that nothing took or that has already ended,
    // are hover.
    if (!(event->buttons() & (Qt::LeftButton | Qt::RightButton)) || mPress == Press::None) return hover(p, true);
    mMoved = true;
    switch (mPress) {
    case Press::Pan:
        panStep(p);
        break;
    case Press::Button:
        break;
    case Press::ControlsBar: {
        mDraggingControls = true;
        const image::Rect bar = stageFrame("controls");
        // The bar's size stays as it is; the whole widget is handed over as the area for the drag.
        mItems["controls"].frame = stage::dragControlsBar(p, mDraggedFromPoint, {bar.width, bar.height},
                                                          {0, 0, double(width()), double(height())});
        layoutTiles();
        update();
        break;
    }
    case Press::Scrub:
        mScrubbing = true;
        scrubStep(p);
        break;
    case Press::Volume:
        volumeStep(p);
        break;
    case Press::OverlayScrub:
        movieOverlayScrubStep(p);
        break;
    case Press::TickerSpeed:
        speedStep(p);
        break;
    case Press::Overlay:
        overlayDragStep(p, event->modifiers());
        break;
    case Press::PIP:
        pipDragStep(p);
        break;
    case Press::Window:
        // Small shakes of the hand do not move the window. With a drag distance of 10, a move of 6
        // across and 8 up measures exactly 10 and starts it.
        if (std::hypot(p.x - mPressPoint.x, p.y - mPressPoint.y) < QApplication::startDragDistance()) break;
        // The press is over for the stage: the window system handles the pointer from here, and
        // further moves must not ask it again.
        mPress = Press::None;
        // The window follows the pointer.
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
        break;
    default:
        break;
    }
}

void HVPlayerLayer::mouseReleaseEvent(QMouseEvent* event) {
    const image::Point p = stagePoint(event->position());
    // Kept aside and cleared first, so that the handlers below run with no press in progress.
    const Press press = mPress;
    mPress = Press::None;
    switch (press) {
    case Press::Button:
        if (hitButton(p) == mPressedButton && mItems[mPressedButton].click) mItems[mPressedButton].click();
        break;
    case Press::ControlsBar: {
        mDraggingControls = false;
        const int source = mController ? mController->currentSource() : stage::kBlank;
        // The place is worked out from the source, the number of previews and the stage's size as
        // well as from the bar's frame, and then stored in the user's defaults.
        const image::Point saved = stage::savedBarPosition(source, int(mPreviews.size()), stageFrame("controls"),
                                                           {double(width()), double(height())});
        UserDefaults::standard().setObject(kPlayerXKey, float(saved.x));
        UserDefaults::standard().setObject(kPlayerYKey, float(saved.y));
        break;
    }
    case Press::Scrub:
        mScrubbing = false;
        // Playback goes on only if it ran at full rate or faster when the scrub began; otherwise
        // just the button is brought up to date.
        if (mResumeAfterScrub)
            playPause(true);
        else
            updatePlayPauseButton();
        break;
    case Press::Overlay:
        overlayRelease(p);
        break;
    case Press::PIP:
        pipRelease();
        break;
    case Press::OverlayScrub:
    case Press::TickerSpeed:
        panelRelease(press);
        break;
    default:
        break;
    }
    mDraggingControls = false;
    mDuplicating = false;
    // Cleared only now because overlayRelease above still reads it. Clearing it for every kind of
    // press keeps a double click from leaking into the next one.
    mDoubleClick = false;
}

// The second press of a double click starts a press as the first did; an
// overlay's release without a drag then opens its editor (see overlayRelease).
void HVPlayerLayer::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
    // Read after the press has been sorted out, because only mPress tells whether an overlay took
    // it. A double click on a button, the inset or a locked overlay does not count.
    mDoubleClick = event->button() == Qt::LeftButton && mPress == Press::Overlay;
}

// ---- Overlay drags ----

void HVPlayerLayer::registerUndo(const std::string& name, std::function<void()> inverse) {
    // Without a controller or an undo manager the change still stands, only without an undo step.
    // The inverses registered in this code first register their own opposite when they run, so the
    // same methods can carry a change back and forth.
    UndoManager* undo = mController ? mController->undoManager() : nullptr;
    if (!undo) return;
    undo->registerUndo(std::move(inverse), this);
    undo->setActionName(name);
}

void HVPlayerLayer::afterOverlayChange(bool geometry) {
    // Saves first, then refreshes. Changes of place, scale, width, opacity or page pass true and
    // ask for a rebuild; changes of visibility or of the list pass false and go through the
    // controller.
    if (OverlayController* overlays = program()) overlays->saveOverlays();
    if (geometry)
        OverlayRebuilds::overlaysUpdate();
    else if (mController)
        mController->overlaysChanged();
}

// Starts a press on an overlay and notes all that the drag and the release need. True means that
// the press is taken and mPress is set; false offers it to whatever is asked next.
bool HVPlayerLayer::handleOverlayMouseDown(image::Point p, Qt::KeyboardModifiers) {
    std::optional<Hit> hit = hitTestOverlayImages(p, true);
    if (!hit || !mController) return false;
    OverlayController* overlays = program();
    const bool pinned = overlays && overlays->itemIsPinned(hit->overlay->uuid());
    // In a locked scene the press is taken as one on the bare picture, so a drag moves the window.
    // A pinned overlay is exempt, and for it the check with its warning is not even made.
    if (!pinned && mController->checkSceneLockedWithWarning()) {
        mPress = Press::Window;
        return true;
    }
    if (hit->overlay->checkOverlayLockedWithWarning()) {
        // With the inset showing, the press is passed on, since the inset may lie under the locked
        // overlay.
        if (mController->showingPIP()) return false;
        mPress = Press::Window;
        return true;
    }
    mHit = *hit;
    mActionOverlay = hit->overlay;
    const stage::StageSpace s = space();
    const image::Point p0 = stage::convertPointToOverlayLayer(s, p);
    const image::Rect rect = hit->overlay->rect();
    // How far the press is from the overlay's right edge, kept during a resize so that the edge
    // does not jump to the pointer. With the overlay at x 100 and 200 wide, a press at 290 gives
    // 10.
    mRightDistance = float(rect.x + rect.width - p0.x);
    mStartPoint = hit->overlay->point();
    mGrabOrigin = {p0.x - hit->grab.x, p0.y - hit->grab.y};
    mStartWidth = hit->overlay->width();
    mStartScale = hit->overlay->scale();
    // Zero in these two means that no resize step has run yet. The first step stores the real
    // value, and the release takes anything but zero as a sign of a drag.
    mSavedScale = 0;
    mSavedRectWidth = 0;
    // Where the two zones meet, the corner wins over the right edge.
    mEdit = hit->corner ? OverlayEdit::Corner : hit->rightEdge ? OverlayEdit::Width : OverlayEdit::Move;
    mDuplicated = mMovedOverlay = false;
    double textAdjust = 0;
    // A text on a clear background hands the drag the negated bottom inset of its inner rectangle;
    // all other overlays hand it 0.
    if (hit->overlay->isText() && hit->overlay->bkgndColor() && hit->overlay->bkgndColor()->alpha == 0)
        textAdjust = -hit->overlay->textInnerRect(true).bottom;
    // Without an input controller the drag reckons with a single input.
    int inputs = 1;
    if (HVVideoInputController* controller = mController->stageInputController())
        inputs = controller->numInputsSelected();
    mDrag.begin(s, hit->grab, hit->layerSize, textAdjust, inputs, hit->overlay->isText());
    mPress = Press::Overlay;
    return true;
}

void HVPlayerLayer::overlayDragStep(image::Point p, Qt::KeyboardModifiers modifiers) {
    std::shared_ptr<HVOverlay> overlay = mHit.overlay;
    if (!overlay) return;
    // Set on the first step, not on the press, so a plain click never counts as a drag for hover
    // or for the leave event.
    mDraggingOverlay = true;
    hideOverlaysButtonsButNotOutline();
    const stage::StageSpace s = space();
    const image::Point inLayer = stage::convertPointToOverlayLayer(s, p);
    if (mEdit == OverlayEdit::Corner) {
        if (mSavedScale == 0) mSavedScale = overlay->scale();
        setCursorShape(Qt::SizeFDiagCursor);
        // The new width is measured from the left edge to the pointer plus the distance kept from
        // the press: with the overlay at 100 and the distance 10, a pointer at 340 asks for 250.
        overlay->resize(float(inLayer.x - overlay->rect().x + mRightDistance));
    } else if (mEdit == OverlayEdit::Width) {
        if (mSavedRectWidth == 0) mSavedRectWidth = float(overlay->rect().width);
        setCursorShape(Qt::SizeHorCursor);
        const image::Rect r = overlay->rect();
        const double x = inLayer.x;
        const double pad = overlay->bkgndColor() && overlay->bkgndColor()->alpha != 0 ? 10 : 0;
        const double c = program() ? program()->mContextWidth() : s.ow;
        // The right edge stops at the canvas's edge, or 10 beyond it when a background is visible.
        // With c 1920, pad 10, the left edge at 1000 and a distance of 5, a pointer at 1500 gives
        // 505; one at 1950 would reach 1955, past 1930, so the width becomes 930.
        const double w = x + mRightDistance > c + pad ? (c - r.x) + pad : (x - r.x) + mRightDistance;
        // The model's width is the one before scaling, so the width on the canvas is divided by
        // the scale: 505 at scale 0.5 is stored as 1010. It never goes under 100.
        overlay->setWidth(std::max(float(w / overlay->scale()), 100.0f));
    } else {
        // Alt counts only at the first step of the move, because mMovedOverlay is set right after.
        // Pressing it later in the drag makes no copy.
        if (!mMovedOverlay && (modifiers & Qt::AltModifier)) {
            // The copy moves; the original stays. The copy and its move are one undo step.
            if (UndoManager* undo = mController ? mController->undoManager() : nullptr) undo->beginUndoGrouping();
            if (std::shared_ptr<HVOverlay> copy = duplicateOverlay(overlay)) {
                // Both the local pointer and the hit switch to the copy, so this step, the later
                // ones and the release all deal with it. The undo group stays open until
                // overlayRelease closes it.
                overlay = mHit.overlay = copy;
                mDuplicating = mDuplicated = true;
            } else if (UndoManager* undo = mController ? mController->undoManager() : nullptr) {
                // No copy came about, so the group just opened is closed again and the original
                // moves instead.
                undo->endUndoGrouping();
            }
        }
        mMovedOverlay = true;
        const bool inside = image::Rect{0, 0, s.vw, s.vh}.contains(p);
        const stage::OverlayDrag::Step step = mDrag.move(p, overlay->point(), modifiers & Qt::ShiftModifier);
        mGuide = step.guide;
        mItems["centerLine"].hidden = !step.guide;
        if (step.guide) {
            const float pw = float(s.vh / s.rh * s.rw);
            // The guide is a share of pw, counted from the left edge of a centred strip of that
            // width. With vw 1000, vh 450, rw 1600 and rh 900, pw is 800 and the strip starts at
            // 100, so a guide of 0.5 puts the line at 500.
            const double x = std::trunc((s.vw - pw) * 0.5) + *step.guide * pw;
            mItems["centerLine"].frame = {x, 0, 1, s.vh};
        }
        mItems["margin"].hidden = !step.margin;
        if (step.margin) mItems["margin"].frame = stage::marginBounds(s);
        overlay->setPoint(step.origin);
        if (inside) {
            setCursorShape(mDuplicating ? Qt::DragCopyCursor : Qt::ClosedHandCursor);
            // The visibility changes only when the pointer crosses the stage's edge, so the
            // controller is told once per crossing and not at every step.
            if (!overlay->visible()) {
                overlay->setVisible(true);
                if (mController) mController->overlaysChanged();
            }
        } else {
            // Off the stage: its picture, half transparent, follows the pointer.
            setCursor(dragOffCursor(overlay));
            if (overlay->visible()) {
                overlay->setVisible(false);
                if (mController) mController->overlaysChanged();
            }
        }
    }
    resizeOverlayOutlineFor(overlay);
    // Each step redraws the overlays but saves nothing; saving and the undo record wait for the
    // release.
    OverlayRebuilds::overlaysUpdate();
}

void HVPlayerLayer::overlayRelease(image::Point) {
    std::shared_ptr<HVOverlay> overlay = mHit.overlay;
    // Cleared before the early return and before mouseMoved, which would do nothing with the flag
    // still set.
    mDraggingOverlay = false;
    mItems["centerLine"].hidden = true;
    mItems["margin"].hidden = true;
    if (!overlay) return;
    const std::string uuid = overlay->uuid();
    if (mEdit == OverlayEdit::Move && mMovedOverlay) {
        // The drag has left the visibility as the drop should have it: visible if it ended on the
        // stage, hidden if it ended off it.
        if (overlay->visible()) {
            const Value info{{"point", pointValue(mStartPoint)}, {"uuid", uuid}};
            registerUndo("Move Overlay", [this, info] { positionOverlayWithInfo(info); });
            if (OverlayController* overlays = program()) overlays->saveOverlays();
        } else {
            // Dropped off the stage: back to its place, hidden, undoable.
            overlay->setPoint(mStartPoint);
            registerUndo("Hide Overlay", [this, uuid] { toggleOverlayVisibility(uuid); });
            afterOverlayChange(false);
        }
        mouseMoved();
        showButtonLayerForOverlay(overlay);
    } else if (mEdit == OverlayEdit::Corner && mSavedScale != 0) {
        // A drag that ends at the scale it started from leaves no undo step. The record carries
        // the starting point as well, because resizeOverlayWithInfo sets both.
        if (overlay->scale() != mSavedScale) {
            const Value info{{"uuid", uuid}, {"point", pointValue(mStartPoint)}, {"scale", mStartScale}};
            registerUndo("Resize Overlay", [this, info] { resizeOverlayWithInfo(info); });
            if (OverlayController* overlays = program()) overlays->saveOverlays();
        }
        mouseMoved();
    } else if (mEdit == OverlayEdit::Width && mSavedRectWidth != 0) {
        // The comparison uses the width as laid out on the canvas, while the record holds the
        // model's own width from before the drag, which is what setWidth takes back.
        if (float(overlay->rect().width) != mSavedRectWidth) {
            const Value info{{"uuid", uuid}, {"width", mStartWidth}};
            registerUndo("Resize Overlay Width", [this, info] { resizeWidthOverlayWithInfo(info); });
            if (OverlayController* overlays = program()) overlays->saveOverlays();
        }
        mouseMoved();
    }
    // A double click whose second press turned into a drag must not open the editor.
    const bool dragged = mMovedOverlay || mSavedScale != 0 || mSavedRectWidth != 0;
    if (mDoubleClick && !dragged) {
        // A double click on a text's right edge lets it wrap at its own width again.
        if (overlay->isText() && mHit.rightEdge)
            clearFixedWidth(overlay);
        else if (overlay->isText() || overlay->isWeb())
            editOverlay(overlay);
    }
    mDragCursors.clear();
    // Closes the group that overlayDragStep opened for the copy. Left open, it would swallow the
    // undo steps of later, unrelated changes.
    if (mDuplicated) {
        if (UndoManager* undo = mController ? mController->undoManager() : nullptr) {
            // Named while open: the copy and its move are one step.
            undo->setActionName("Duplicate Overlay");
            undo->endUndoGrouping();
        }
    }
    mEdit = OverlayEdit::None;
    // Lets go of the overlay, so that the finished press does not hold on to it.
    mHit = Hit{};
}

std::shared_ptr<HVOverlay> HVPlayerLayer::duplicateOverlay(const std::shared_ptr<HVOverlay>& overlay) {
    OverlayController* overlays = program();
    if (!overlays || !overlay) return nullptr;
    // The copy is built from the overlay's dictionary form. If nothing can be built from it,
    // nothing is inserted and the caller gets null.
    std::shared_ptr<HVOverlay> copy = HVOverlay::initWithDictionary(overlay->dictionary(true, false));
    if (!copy) return nullptr;
    insertOverlay(copy, overlay->uuid());
    return copy;
}

void HVPlayerLayer::insertOverlay(const std::shared_ptr<HVOverlay>& copy, const std::string& aboveUUID) {
    OverlayController* overlays = program();
    if (!overlays) return;
    HVOutlineItemList list = overlays->sortedOverlays();
    auto at = std::find_if(list.begin(), list.end(), [&](const HVOutlineItemRef& i) { return i->uuid() == aboveUUID; });
    // The copy goes directly before the overlay with aboveUUID: copying B in A, B, C gives A,
    // copy, B, C. If that overlay is no longer in the list, the copy goes to the end.
    list.insert(at, copy);
    overlays->setOverlays(list);
    const std::string uuid = copy->uuid();
    // The undo step holds the copy itself, so the same object can be put back after it has been
    // taken out of the list. insertOverlay and removeOverlay register each other.
    registerUndo("Duplicate Overlay", [this, copy, aboveUUID] { removeOverlay(copy, aboveUUID); });
    afterOverlayChange(false);
}

void HVPlayerLayer::removeOverlay(const std::shared_ptr<HVOverlay>& copy, const std::string& aboveUUID) {
    OverlayController* overlays = program();
    if (!overlays) return;
    HVOutlineItemList list = overlays->sortedOverlays();
    // Takes out this very object by comparing pointers, not uuids.
    list.erase(std::remove(list.begin(), list.end(), std::static_pointer_cast<HVOutlineItem>(copy)), list.end());
    overlays->setOverlays(list);
    // The buttons must not stay up for an overlay that has left the list.
    if (mActionOverlay == copy) {
        mActionOverlay = nullptr;
        hideOverlaysButtons();
    }
    registerUndo("Duplicate Overlay", [this, copy, aboveUUID] { insertOverlay(copy, aboveUUID); });
    afterOverlayChange(false);
}

void HVPlayerLayer::toggleOverlayVisibility(const std::string& uuid) {
    std::shared_ptr<HVOverlay> overlay = overlayWithUUID(uuid);
    if (!overlay) return;
    // The name is chosen before the change: a visible overlay is about to be hidden, so the step
    // is called Hide Overlay. The step keeps only the uuid and looks the overlay up again when it
    // runs.
    registerUndo(overlay->visible() ? "Hide Overlay" : "Show Overlay", [this, uuid] { toggleOverlayVisibility(uuid); });
    overlay->setVisible(!overlay->visible());
    afterOverlayChange(false);
}

// ---- Undo records ----

void HVPlayerLayer::positionOverlayWithInfo(const Value& info) {
    std::shared_ptr<HVOverlay> overlay = overlayWithUUID(info.value("uuid", ""));
    // The overlay may be gone by the time the record is used. Then nothing is changed or
    // registered, and only the save and the rebuild below run. The other records for scale, width
    // and opacity do the same.
    if (overlay) {
        hideOverlayCloseButton();
        // The present place is noted before it is overwritten; it becomes the step that leads back
        // here.
        const Value back{{"point", pointValue(overlay->point())}, {"uuid", overlay->uuid()}};
        registerUndo("Move Overlay", [this, back] { positionOverlayWithInfo(back); });
        overlay->setPoint(pointOf(info["point"]));
        resizeOverlayOutlineFor(overlay);
    }
    afterOverlayChange(true);
}

void HVPlayerLayer::resizeOverlayWithInfo(const Value& info) {
    std::shared_ptr<HVOverlay> overlay = overlayWithUUID(info.value("uuid", ""));
    if (overlay) {
        hideOverlaysButtonsButNotOutline();
        const Value back{
            {"uuid", overlay->uuid()}, {"point", pointValue(overlay->point())}, {"scale", overlay->scale()}};
        registerUndo("Resize Overlay", [this, back] { resizeOverlayWithInfo(back); });
        overlay->setScale(info.value("scale", 1.0f));
        // The point is set after the scale, so the recorded place stands whatever the scaling did
        // to it.
        overlay->setPoint(pointOf(info["point"]));
        resizeOverlayOutlineFor(overlay);
    }
    afterOverlayChange(true);
}

void HVPlayerLayer::resizeWidthOverlayWithInfo(const Value& info) {
    std::shared_ptr<HVOverlay> overlay = overlayWithUUID(info.value("uuid", ""));
    if (overlay) {
        const Value back{{"uuid", overlay->uuid()}, {"width", overlay->width()}};
        registerUndo("Resize Overlay Width", [this, back] { resizeWidthOverlayWithInfo(back); });
        // A record without a width falls back to -1.
        overlay->setWidth(info.value("width", -1.0f));
        resizeOverlayOutlineFor(overlay);
    }
    afterOverlayChange(true);
}

void HVPlayerLayer::setOverlayAlphaWithInfo(const Value& info) {
    std::shared_ptr<HVOverlay> overlay = overlayWithUUID(info.value("uuid", ""));
    if (overlay) {
        const Value back{{"uuid", overlay->uuid()}, {"alpha", overlay->alpha()}};
        registerUndo("Change Overlay Opacity", [this, back] { setOverlayAlphaWithInfo(back); });
        overlay->setAlpha(info.value("alpha", 1.0f));
        // The opacity has changed, so the overlay's cache is dropped before the rebuild that
        // follows.
        overlay->clearCache();
    }
    afterOverlayChange(true);
}

void HVPlayerLayer::setOverlayPage(std::int64_t page) {
    std::shared_ptr<HVOverlay> overlay = mActionOverlay;
    if (!overlay) return;
    // The record names the overlay by its uuid, since another overlay may be the action overlay by
    // the time the step is undone.
    const Value back{{"uuid", overlay->uuid()}, {"pageNumber", overlay->pageNumber()}};
    registerUndo("Change PDF Page", [this, back] { setOverlayPageNumberInfo(back); });
    overlay->setPageNumber(page);
    overlay->clearCache();
    afterOverlayChange(true);
    updatePdfOverlayControls(overlay);
}

void HVPlayerLayer::setOverlayPageNumberInfo(const Value& info) {
    std::shared_ptr<HVOverlay> overlay = overlayWithUUID(info.value("uuid", ""));
    // Unlike the records above, this one stops here when the overlay is gone, because the page
    // controls below need one.
    if (!overlay) return;
    const Value back{{"uuid", overlay->uuid()}, {"pageNumber", overlay->pageNumber()}};
    registerUndo("Change PDF Page", [this, back] { setOverlayPageNumberInfo(back); });
    overlay->setPageNumber(info.value("pageNumber", std::int64_t(0)));
    overlay->clearCache();
    afterOverlayChange(true);
    updatePdfOverlayControls(overlay);
}

// ---- Picture-in-picture presses ----

bool HVPlayerLayer::handlePIPMouseDown(image::Point p) {
    if (!pipShowing() || !pipRect().contains(p)) return false;
    // In a locked scene the inset does not take the press, which then goes on to the overlays or
    // becomes a press on the bare picture.
    if (mController->checkSceneLockedWithWarning()) return false;
    const image::Rect r = pipRect();
    const int source = mController->currentSource();
    mPIPResize = stage::pipRects(r, source).resize.contains(p);
    // A button is only armed here and acts in pipRelease.
    mArmed = stage::armPIPButton(p, r, source);
    mDraggedFromPoint = {p.x - r.x, p.y - r.y};
    // A resize is reckoned from this rectangle and from the press point at every step, so rounding
    // does not add up over a long drag.
    mStartingPipRect = r;
    // Set on the press already, so hover and the leave event keep still even before the first
    // move.
    mDraggingPIP = true;
    mPress = Press::PIP;
    return true;
}

void HVPlayerLayer::pipDragStep(image::Point p) {
    const auto settings = mController ? mController->pipSettings() : nullptr;
    if (!settings) return;
    const stage::StageSpace s = space();
    if (mPIPResize) {
        // Only the vertical travel since the press goes into the new size.
        settings->setPercentage(
            stage::resizePIPPercentage(s, mStartingPipRect, mPressPoint.y, p.y, settings->aspect()));
    } else {
        // Keeps the point that was grabbed under the pointer. An inset at (500, 300) pressed at
        // (520, 310) has an offset of (20, 10), so a pointer at (600, 400) asks for (580, 390).
        settings->setLocation(
            stage::dragPIPLocation(s, pipRect(), {p.x - mDraggedFromPoint.x, p.y - mDraggedFromPoint.y}));
    }
    (void)updateOutline();
}

void HVPlayerLayer::pipRelease() {
    const image::Rect r = pipRect();
    const int source = mController->currentSource();
    // A button acts only when the inset did not move away from under the press.
    const stage::PIPRects rects = stage::pipRects(r, source);
    bool acted = false;
    if (mArmed == stage::PIPButton::Close && rects.close.contains(mPressPoint)) {
        // Closing leaves acted false, so doneDraggingPIP still runs after it, as it does after a
        // move or a resize.
        hidePIP();
    } else if (mArmed == stage::PIPButton::Mute && rects.mute.contains(mPressPoint)) {
        toggleMicMute();
        acted = true;
    } else if (mArmed == stage::PIPButton::Swap && rects.swap.contains(mPressPoint)) {
        if (source == stage::kCamera) {
            // With the camera as the source the inputs are shuffled among themselves; any other
            // source changes places through swap.
            if (HVVideoInputController* inputs = mController->stageInputController()) inputs->shuffleInputs();
        } else {
            swap();
        }
        acted = true;
    }
    if (!acted) mController->doneDraggingPIP();
    // Must come before mouseMoved, as hover returns at once while the inset is being dragged.
    mDraggingPIP = false;
    mArmed = stage::PIPButton::None;
    mouseMoved();
}

// ---- Gestures ----

bool HVPlayerLayer::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const image::Point p = stagePoint(gesture->position());
        // The value is the change since the last event, so each one is passed on as a single step
        // of the scaling.
        if (gesture->gestureType() == Qt::ZoomNativeGesture) magnifyAt(p, float(gesture->value()));
        if (gesture->gestureType() == Qt::EndNativeGesture) endGesture();
        // Every native gesture counts as handled, including the kinds that do nothing here.
        return true;
    }
    return QWidget::event(event);
}

void HVPlayerLayer::wheelEvent(QWheelEvent* event) {
    const image::Point p = stagePoint(event->position());
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // The device reports that the fingers are up: this closes the gesture and writes its undo
    // record.
    if (event->phase() == Qt::ScrollEnd) {
        endGesture();
        return;
    }
    // Lines of a wheel, or points of a precise device.
    const bool precise = !event->pixelDelta().isNull();
    // One notch of a common wheel is 120 in Qt's angle units, so it makes one line and an amount
    // of 0.01. A precise device that moves 15 points gives 0.15.
    double dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    // With Shift held some systems turn the scroll sideways, so the horizontal travel stands in
    // when there is no vertical one.
    if (dy == 0 && shift) dy = precise ? event->pixelDelta().x() : event->angleDelta().x() / 120.0;
    const float amount = float(dy / 100);
    // A precise step without vertical travel still goes on, because screenWheel is given the
    // sideways travel too.
    if (amount != 0 || precise) {
        std::optional<Hit> hit;
        switch (wheelTarget(p, hit)) {
        case WheelTarget::Overlay:
            if (shift)
                opacityOf(*hit, amount);
            else
                magnifyHit(*hit, amount);
            break;
        case WheelTarget::Screen:
            screenWheel(p, shift, precise, {event->pixelDelta().x(), event->pixelDelta().y()}, amount);
            break;
        case WheelTarget::Refused:
            break;
        }
    }
    // No end event comes from a plain wheel (nor after a flick's momentum):
    // the gesture ends after a pause. A precise device ends its own gesture,
    // however long its steps take to handle.
    if (event->phase() == Qt::NoScrollPhase || event->phase() == Qt::ScrollMomentum) mGestureEnd.start();
}

// Decides who gets a wheel step or a pinch. On Overlay the hit is sure to be filled, which is why
// the callers may dereference it; on the other answers it may be empty.
HVPlayerLayer::WheelTarget HVPlayerLayer::wheelTarget(image::Point p, std::optional<Hit>& hit) {
    if (pipAboveOverlays() && pipShowing() && pipRect().contains(p)) return WheelTarget::Screen;
    hit = hitTestOverlayImages(p, false);
    if (!hit || !mController) return WheelTarget::Screen;
    OverlayController* overlays = program();
    const bool pinned = overlays && overlays->itemIsPinned(hit->overlay->uuid());
    if (!pinned && mController->checkSceneLockedWithWarning()) return WheelTarget::Refused;
    if (hit->overlay->locked()) {
        // The shared screen under a locked overlay takes the gesture instead.
        if (mController->currentSource() == stage::kScreen) return WheelTarget::Screen;
        // Called for its warning alone; the lock is already known here.
        hit->overlay->checkOverlayLockedWithWarning();
        return WheelTarget::Refused;
    }
    return WheelTarget::Overlay;
}

void HVPlayerLayer::magnifyAt(image::Point p, float amount) {
    std::optional<Hit> hit;
    switch (wheelTarget(p, hit)) {
    case WheelTarget::Overlay:
        magnifyHit(*hit, amount);
        break;
    case WheelTarget::Screen:
        zoomScreenAt(p, amount);
        break;
    case WheelTarget::Refused:
        break;
    }
}

void HVPlayerLayer::magnifyHit(const Hit& hit, float amount) {
    // A ticker is not scaled by the wheel or a pinch.
    if (hit.overlay->isTicker()) return;
    hideOverlaysButtonsButNotOutline();
    // The pointer has come to another overlay in the middle of a gesture. Ending the gesture first
    // writes the first overlay's undo record before the second one starts its own.
    if (mGestureOverlay && mGestureOverlay != hit.overlay) endGesture();
    mGestureOverlay = hit.overlay;
    magnifyOverlay(hit.overlay, amount, hit.grab);
}

// Does two jobs: an amount other than 0 scales one step, and an amount of 0 ends the scaling and
// turns the whole of it into one undo step.
void HVPlayerLayer::magnifyOverlay(const std::shared_ptr<HVOverlay>& overlay, float amount, image::Point centre) {
    if (!overlay) return;
    if (amount != 0) {
        // Only the first step notes the state, before anything has changed. Later steps leave it
        // alone, so one undo goes back to the start of the gesture.
        if (!mMagnificationInfo)
            mMagnificationInfo = Value{{"uuid", overlay->uuid()},
                                       {"point", pointValue(overlay->point())},
                                       {"scale", overlay->scale()},
                                       {"time", now()}};
        // The centre is measured from the overlay's origin; the model scales
        // around a point of the canvas.
        const image::Point origin = overlay->point();
        // With the overlay at (300, 150) and a grab of (40, 50), the scaling is centred on (340,
        // 200), the place under the pointer.
        overlay->magnify(amount, {origin.x + centre.x, origin.y + centre.y});
        resizeOverlayOutlineFor(overlay);
        OverlayRebuilds::overlaysUpdate();
        return;
    }
    if (!mMagnificationInfo) return;
    const Value info = *mMagnificationInfo;
    // The record belongs to this gesture alone: a later gesture starts its own.
    mMagnificationInfo.reset();
    // A gesture that ends at the scale it began with, or a record that belongs to another overlay,
    // leaves no undo step.
    if (info.value("uuid", "") == overlay->uuid() && overlay->scale() != info.value("scale", 0.0f)) {
        registerUndo("Resize Overlay", [this, info] { resizeOverlayWithInfo(info); });
        resizeOverlayOutlineFor(overlay);
        if (OverlayController* overlays = program()) overlays->saveOverlays();
    }
}

void HVPlayerLayer::opacityOf(const Hit& hit, float amount) {
    if (amount == 0) return;
    if (mGestureOverlay && mGestureOverlay != hit.overlay) endGesture();
    mGestureOverlay = hit.overlay;
    // Read before the change, since the record needs the old opacity. Only the first change of a
    // gesture is recorded, and a step that changes nothing neither records nor redraws.
    const float before = hit.overlay->alpha();
    if (hit.overlay->changeAlpha(amount)) {
        hit.overlay->clearCache();
        OverlayRebuilds::overlaysUpdate();
        if (!mAlphaInfo) mAlphaInfo = Value{{"uuid", hit.overlay->uuid()}, {"alpha", before}};
    }
}

void HVPlayerLayer::endGesture() {
    mGestureEnd.stop();
    if (mAlphaInfo) {
        const Value info = *mAlphaInfo;
        // Cleared as soon as it is copied, so that ending the gesture a second time cannot
        // register the same step twice.
        mAlphaInfo.reset();
        registerUndo("Change Overlay Opacity", [this, info] { setOverlayAlphaWithInfo(info); });
        if (OverlayController* overlays = program()) overlays->saveOverlays();
    }
    // The amount of 0 makes magnifyOverlay write the scaling's record. It needs the overlay, so
    // mGestureOverlay may be cleared only afterwards.
    if (mGestureOverlay) magnifyOverlay(mGestureOverlay, 0, {});
    mMagnificationInfo.reset();
    mGestureOverlay = nullptr;
}

// ---- Right clicks ----

void HVPlayerLayer::contextMenuEvent(QContextMenuEvent* event) {
    const image::Point p = stagePoint(event->pos());
    const QPoint global = event->globalPos();
    // The menu goes to whichever lies in front, in the same order as hover and presses; the other
    // is asked only if the first declines.
    const bool taken = pipAboveOverlays()
                           ? (handlePIPRightMouse(p, global) || handleOverlayRightMouse(p, global))
                           : (handleOverlayRightMouse(p, global) || handlePIPRightMouse(p, global));
    if (!taken) QWidget::contextMenuEvent(event);
}

bool HVPlayerLayer::handleOverlayRightMouse(image::Point p, QPoint global) {
    std::optional<Hit> hit = hitTestOverlayImages(p, false);
    if (!hit || !mController) return false;
    OverlayController* overlays = program();
    const bool pinned = overlays && overlays->itemIsPinned(hit->overlay->uuid());
    // A locked overlay shows no menu; the inset under it may offer its own.
    if (hit->overlay->locked() || (mController->sceneLocked() && !pinned)) return !pipShowing();
    mActionOverlay = hit->overlay;
    showOverlayMenu(p, global);
    return true;
}

// ---- Keys ----

void HVPlayerLayer::keyPressEvent(QKeyEvent* event) {
    stage::StageKey key = stage::StageKey::Other;
    if (event->key() == Qt::Key_Left) key = stage::StageKey::Left;
    if (event->key() == Qt::Key_Right) key = stage::StageKey::Right;
    if (event->key() == Qt::Key_Space) key = stage::StageKey::Space;
    bool pdf = mActionOverlay && mActionOverlay->isPDF();
    // An arrow key turns pages even when the action overlay is no PDF: any PDF among the overlays
    // then becomes the action overlay, because the page methods work on that one. If there is
    // none, the key is routed by the source.
    if (!pdf && (key == stage::StageKey::Left || key == stage::StageKey::Right))
        if (OverlayController* overlays = program())
            if (std::shared_ptr<HVOverlay> any = overlays->anyPDF()) {
                mActionOverlay = any;
                pdf = true;
            }
    const int source = mController ? mController->currentSource() : stage::kBlank;
    switch (stage::routeKey(key, pdf, source)) {
    case stage::KeyAction::PreviousPage:
        pdfOverlayPrevPage();
        return;
    case stage::KeyAction::NextPage:
        pdfOverlayNextPage();
        return;
    case stage::KeyAction::PlayPause:
        playPause(false);
        return;
    case stage::KeyAction::FrameBack:
    case stage::KeyAction::FrameForward: {
        // The player is looked up and stepped under the stage's lock. Left goes one frame back and
        // Right one forward, and the button is brought up to date even when there is no player.
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        if (mPlayer) {
            mPlayer->frame(key == stage::StageKey::Left ? -1 : 1);
            mPlayer->clearMyRate();
        }
        updatePlayPauseButton();
        return;
    }
    case stage::KeyAction::HotKeys:
        break;
    }
    // Only keys that the stage has no use for get here. The controller's hot keys come first, and
    // the base class gets what they leave.
    if (!mController || !mController->handleHotKeys(*event)) QWidget::keyPressEvent(event);
}

}  // namespace hv
