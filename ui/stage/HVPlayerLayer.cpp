
/*
 * Draws the controls that lie over the stage preview and carries out what they ask for. Controls
 * are Item records, not widgets: build files them by name in mItems and in paint order in mOrder,
 * setupControlsForCurrentSource hides those the current source has no use for, and paintEvent
 * draws the rest. Item frames count y upward and are relative to their parent; stageFrame and
 * widgetRect turn them into widget pixels. Actions go to the StageController, often after its
 * scene lock check, while single-shot timers take the bar and the notes away again. The movie
 * player is read under mStageLock.
 */
#include "ui/stage/HVPlayerLayer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <utility>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "ui/keys/SettingsKeys.h"
#include "ui/stage/StageLockNote.h"
#include "video/compositor/HVBufferCALayer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace {

QColor colourOf(image::Color c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// Fills in white whatever pen and brush the painter has, and leaves both as they were.
void drawTriangle(QPainter& p, QPointF a, QPointF b, QPointF c) {
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.fillPath(path, Qt::white);
}

}  // namespace

// ---- Images ----

QImage HVPlayerLayer::imageNamed(const std::string& name) {
    // Each picture is drawn once per name and kept until the program ends. The drawing is 48 by 48
    // whatever the control's size; paintEvent scales it to the item's frame.
    static std::map<std::string, QImage> cache;
    if (auto found = cache.find(name); found != cache.end()) return found->second;
    QImage picture(48, 48, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is drawn on it.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    if (name == "close" || name == "edit") {
        // A dark disc; the middle is opaque, the corners stay clear.
        p.setBrush(QColor(40, 40, 40, 230));
        p.drawEllipse(QRectF(4, 4, 40, 40));
        if (name == "close") {
            p.drawLine(QPointF(17, 17), QPointF(31, 31));
            p.drawLine(QPointF(17, 31), QPointF(31, 17));
        } else {
            p.drawLine(QPointF(16, 32), QPointF(31, 17));
        }
    } else if (name == "play" || name == "prev") {
        if (name == "play")
            drawTriangle(p, {12, 6}, {42, 24}, {12, 42});
        else
            drawTriangle(p, {36, 6}, {6, 24}, {36, 42});
    } else if (name == "pause") {
        p.fillRect(QRectF(10, 6, 10, 36), Qt::white);
        p.fillRect(QRectF(28, 6, 10, 36), Qt::white);
    } else if (name == "ff" || name == "rw") {
        const bool forward = name == "ff";
        // Two triangles side by side, each 22 wide: the first spans x 2 to 24, the second 24 to
        // 46.
        for (int i = 0; i < 2; ++i) {
            const double x = 2 + i * 22;
            if (forward)
                drawTriangle(p, {x, 8}, {x + 22, 24}, {x, 40});
            else
                drawTriangle(p, {x + 22, 8}, {x, 24}, {x + 22, 40});
        }
    } else if (name == "pip") {
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(4, 8, 40, 32));
        p.fillRect(QRectF(24, 24, 16, 12), Qt::white);
    } else if (name.rfind("speaker", 0) == 0) {
        drawTriangle(p, {4, 24}, {22, 6}, {22, 42});
        // The last character is the number of waves, so "speaker3" draws three arcs and "speaker0"
        // none. A name of this family must end in a digit.
        const int waves = name.back() - '0';
        p.setBrush(Qt::NoBrush);
        // The arcs share the centre (24, 24) and grow by 6 on each side: 20, 32, then 44 across.
        // Qt counts angles in sixteenths of a degree, so each arc runs from -45 to 45 degrees and
        // opens to the right.
        for (int i = 0; i < waves; ++i)
            p.drawArc(QRectF(14 - i * 6, 14 - i * 6, 20 + i * 12, 20 + i * 12), -45 * 16, 90 * 16);
    } else if (name == "swap") {
        // Two arrows passing each other.
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(8, 16), QPointF(38, 16));
        drawTriangle(p, {44, 16}, {32, 6}, {32, 26});
        p.drawLine(QPointF(40, 32), QPointF(10, 32));
        drawTriangle(p, {4, 32}, {16, 22}, {16, 42});
    } else if (name == "mic" || name == "mute" || name == "notmuted") {
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(17, 4, 14, 26), 7, 7);
        p.setBrush(Qt::NoBrush);
        // Starting at 180 degrees and sweeping another 180 counterclockwise gives the lower half
        // of the ellipse, the cradle under the microphone.
        p.drawArc(QRectF(10, 14, 28, 22), 180 * 16, 180 * 16);
        p.drawLine(QPointF(24, 36), QPointF(24, 44));
        // "mic" and "notmuted" share one drawing; "mute" adds the red stroke across it.
        if (name == "mute") {
            p.setPen(QPen(QColor(230, 60, 60), 5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(6, 6), QPointF(42, 42));
        }
    } else if (drawControlImage(p, name)) {
    } else {
        // Loop and end-of-movie marks, zoom and the rest: a plain ring with its initial.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(6, 6, 36, 36));
        p.setFont(QFont("DejaVu Sans", 16, QFont::Bold));
        p.drawText(QRectF(0, 0, 48, 48), Qt::AlignCenter, QString::fromStdString(name.substr(0, 1)).toUpper());
    }
    // Painting ends before the picture is copied into the cache, so the two can share their
    // pixels.
    p.end();
    return cache[name] = picture;
}

// ---- Building ----

HVPlayerLayer::HVPlayerLayer(HalvoOpenGLView* preview, StageController* controller, HVPlayerServices players)
    : QWidget(preview), mPreview(preview), mController(controller), mPlayerServices(std::move(players)) {
    setObjectName("playerLayer");
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Right presses are dispatched by the press handler alone (overlay menu,
    // screen pan), not a second time as a context-menu event.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setGeometry(preview->rect());
    // The layer is a plain child with no layout to size it, so it watches the preview's resize
    // events and follows them in eventFilter.
    preview->installEventFilter(this);
    // Each timer fires once per start, and starting it again while it runs begins the wait anew.
    for (QTimer* timer : {&mControlsHidingTimer, &mXHidingTimer, &mPipShowTimer, &mPipHideTimer, &mGestureEnd,
                          &mHoverAgain, &mMuteNote.timer, &mJoinNote.timer})
        timer->setSingleShot(true);
    mHoverAgain.setInterval(kHoverAgainMilliseconds);
    connect(&mHoverAgain, &QTimer::timeout, this, [this] {
        // The flag is read and cleared in one step, before the early return, so a request counts
        // for one timeout even when the hover is skipped.
        const bool withEvent = std::exchange(mHoverAgainWithEvent, false);
        // Only while the pointer still rests on the stage, no button held.
        if (!underMouse() || QApplication::mouseButtons() != Qt::NoButton || mPress != Press::None) return;
        hover(stagePoint(mapFromGlobal(QCursor::pos())), withEvent);
    });
    mGestureEnd.setInterval(kGestureEndMilliseconds);
    connect(&mGestureEnd, &QTimer::timeout, this, [this] { endGesture(); });
    connect(&mControlsHidingTimer, &QTimer::timeout, this, [this] { maybeHideControls(); });
    connect(&mXHidingTimer, &QTimer::timeout, this, [this] { hideOverlayCloseButton(); });
    connect(&mPipShowTimer, &QTimer::timeout, this, [this] {
        // The lock and the inset are checked when the timer fires, not when it was started, since
        // either may change during the wait.
        if (mController && mController->sceneLocked()) return;
        if (mController && mController->showingPIP() && updateOutline()) {
            mItems["pipOutline"].hidden = false;
            mPipHideTimer.start(1000);
            update();
        }
    });
    connect(&mPipHideTimer, &QTimer::timeout, this, [this] {
        const image::Point pointer = stagePoint(mapFromGlobal(QCursor::pos()));
        // A pointer resting on the inset keeps the outline. The timer is not started again here,
        // so later hiding has to come from elsewhere.
        if (!pipRect().contains(pointer)) hidePIPOutline();
    });
    // Must exist before build, which ends in layoutStage and there places the note.
    mLockNote = new StageLockNote(this);
    mLockNote->onUnlock = [this] { unlockFromNote(); };
    connect(&mMuteNote.timer, &QTimer::timeout, this, [this] { hideMuteNote(); });
    connect(&mJoinNote.timer, &QTimer::timeout, this, [this] { hideJoinNote(); });
    // Runs after the timers and the note are set up, because building also lays out the stage for
    // the current source.
    build();
    raise();
}

HVPlayerLayer::~HVPlayerLayer() {
    // The preview is checked first because it may already be gone.
    if (mPreview) mPreview->removeEventFilter(this);
    // The players are released under the lock that guards reading mPlayer, so no reader holding it
    // loses the player halfway.
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    mPlayer.reset();
    mPlayer2.reset();
}

// The order of the add calls is the paint order, so a later item covers an earlier one. Frames of
// the bar's children are relative to the bar's lower left corner.
void HVPlayerLayer::build() {
    auto add = [this](const std::string& name, Item item) {
        mItems[name] = std::move(item);
        mOrder.push_back(name);
    };
    Item bar;
    bar.fill = true;
    // Hiding the bar hides its children too, since paintEvent checks every parent; showControls
    // turns this one flag.
    bar.hidden = true;
    add("controls", bar);
    auto child = [&](const std::string& name, image::Rect frame, const std::string& image,
                     std::function<void()> click) {
        Item item;
        item.parent = "controls";
        item.frame = frame;
        item.image = image;
        item.click = std::move(click);
        add(name, item);
    };
    child("playButton", {190, 22, 22, 24}, "play", [this] { playPause(false); });
    child("rwButton", {145, 27, 24, 14}, "rw", [this] { rw(); });
    child("ffButton", {233, 27, 24, 14}, "ff", [this] { ff(); });
    child("pipButton", {19, 37, 24, 16}, "pip", [this] { pip(); });
    child("muteButton", {59, 26, 17, 17}, "mic", [this] { toggleMicMute(); });
    child("camOptionsButton", {11, 22, 40, 14}, "gearthing", nullptr);
    mItems["camOptionsButton"].down = [this] { runCamOptionsButton(); };
    child("loopButton", {90, 25, 36, 18}, "justend", nullptr);
    mItems["loopButton"].down = [this] {
        // The lock is checked before the menu opens, so a locked scene gives its warning instead
        // of choices.
        if (!mController || mController->checkSceneLockedWithWarning()) return;
        QMenu menu(this);
        auto pick = [&](const char* title, bool on, std::function<void()> act) {
            QAction* a = menu.addAction(title);
            a->setCheckable(true);
            a->setChecked(on);
            connect(a, &QAction::triggered, this, std::move(act));
        };
        // Only a stored true counts as on; a setting with another value reads as off.
        const bool loop = mController->stageSettingForCurrentScene("LOOP_VIDEO") == Value(true);
        const bool next = mController->stageSettingForCurrentScene("AUTO_NEXT_SCENE") == Value(true);
        const bool stop = mController->stageSettingForCurrentScene("AUTO_STOP") == Value(true);
        // Stopping has no setting of its own here: it is ticked when the other three are all off.
        pick("Stop At End", !loop && !next && !stop, [this] { loopOptionsNothingPicked(); });
        pick("Loop", loop, [this] { loopOptionsLoopPicked(); });
        pick("Next Scene At End", next, [this] { loopOptionsNextScenePicked(); });
        pick("End Broadcast At End", stop, [this] { loopOptionsStopPicked(); });
        const image::Rect at = stageFrame("loopButton");
        // exec returns once the menu has closed, which lets the menu and its actions live on the
        // stack.
        menu.exec(mapToGlobal(widgetRect(at).topLeft().toPoint() + QPoint(-90, 25)));
    };
    child("speakerButton", {290, 27, 15, 15}, "speaker3", nullptr);
    child("volumeLayer", {310, 22, 65, 25}, "", nullptr);
    child("scrubBarLayer", {73, -1, 250, 25}, "", nullptr);
    Item time;
    time.parent = "controls";
    time.frame = {9, -1, 50, 20};
    time.rightAligned = true;
    add("timeTextLayer", time);
    // add takes a copy, so the same record can be changed and filed again for the second time
    // label without touching the first.
    time.frame = {338, -1, 50, 20};
    time.rightAligned = false;
    add("timeTextLayer2", time);

    // The screen set.
    child("hideHalvoCheckboxLayer", {75, 12, 14, 14}, "uncheck", [this] { hideHalvoCheckboxClicked(); });
    Item text;
    text.parent = "controls";
    text.frame = {95, 11.5, 140, 14};
    text.text = "Crop To Fill";
    // The label does what its checkbox does, so a click on the words toggles it too.
    text.click = [this] { hideHalvoCheckboxClicked(); };
    add("labelTextLayer", text);
    // Cleared before the record is used again, or "Show:" and the screen name would toggle the
    // checkbox as well.
    text.click = nullptr;
    text.frame = {75, 35, 140, 14};
    text.text = "Show:";
    // The size stays in the record and so applies to the screen name below too; "Crop To Fill" was
    // filed before it and keeps the default.
    text.fontSize = 13;
    add("menuTextLayer", text);
    child("popupArrowLayer", {118, 37, 10, 5}, "downarrow", nullptr);
    text.frame = {133, 31, 140, 18};
    text.text = "Entire Screen";
    add("popupTextLayer", text);
    auto openScreenMenu = [this] { screenMenuClickedForView(); };
    mItems["popupArrowLayer"].down = openScreenMenu;
    mItems["popupTextLayer"].down = openScreenMenu;
    auto zoom = [this](float step) {
        if (!mController || mController->checkSceneLockedWithWarning()) return;
        // Zooms about the middle of the stage: on a layer of 400 by 300 the fixed point is (200,
        // 150) and the area is the whole layer.
        mController->magnifyScreen(step, {width() / 2.0, height() / 2.0}, {0, 0, double(width()), double(height())});
    };
    child("zoomInButton", {294, 9, 16, 16}, "zoomout", [zoom] { zoom(-0.06f); });
    child("zoomOutButton", {294, 29, 16, 16}, "zoomin", [zoom] { zoom(0.06f); });

    Item outline;
    outline.outline = true;
    outline.hidden = true;
    add("pipOutlineLayer", outline);
    add("overlayOutlineLayer", outline);
    Item label;
    label.hidden = true;
    label.fontSize = 13;
    add("overlayLabelLayer", label);
    Item button;
    button.hidden = true;
    button.frame = {0, 0, 27, 27};
    button.image = "close";
    // The overlay is looked up when the button is clicked, not when it is built, so one pair of
    // buttons serves whichever overlay is current.
    button.click = [this] { hideOverlay(mActionOverlay); };
    add("hideOverlayButton", button);
    button.image = "edit";
    button.click = [this] { editOverlay(mActionOverlay); };
    add("editOverlayButton", button);
    makeMovieOverlayControls();
    makeCountdownControls();
    makeTickerControls();
    makePDFOverlayControls();
    // The guides are added last and so lie over every other item.
    Item guide;
    guide.hidden = true;
    add("centerLine", guide);
    add("margin", guide);
    // Has to come after every add: it sets the hidden flags by name, and an add that followed
    // would replace them with the record's own.
    setupControlsForCurrentSource();
}

// Gives null for an unknown name, where mItems[name] would create an empty item that has no place
// in mOrder.
const HVPlayerLayer::Item* HVPlayerLayer::item(const std::string& name) const {
    auto found = mItems.find(name);
    return found == mItems.end() ? nullptr : &found->second;
}

// Adds up the origins of the item and its parents and keeps the item's own size. With the bar at
// (100, 50), playButton at (190, 22) comes out at (290, 72). An unknown name gives an empty
// rectangle.
image::Rect HVPlayerLayer::stageFrame(const std::string& name) const {
    const Item* it = item(name);
    if (!it) return {};
    image::Rect r = it->frame;
    if (!it->parent.empty()) {
        const image::Rect p = stageFrame(it->parent);
        r.x += p.x;
        r.y += p.y;
    }
    return r;
}

bool HVPlayerLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mPreview && event->type() == QEvent::Resize) {
        setGeometry(mPreview->rect());
        layoutStage();
    }
    // The event is passed on, not consumed, so the preview still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Gathers the three sizes that placing needs: the layer (vw, vh), the render destination (rw, rh)
// and the overlay canvas (ow, oh). The canvas takes the render size until the program's overlay
// controller reports a width above zero.
stage::StageSpace HVPlayerLayer::space() const {
    stage::StageSpace s;
    s.vw = width();
    s.vh = height();
    if (mController) {
        const image::Size render = mController->renderDestinationSize();
        s.rw = render.width;
        s.rh = render.height;
    }
    s.ow = s.rw;
    s.oh = s.rh;
    if (OverlayController* overlays = program(); overlays && overlays->mContextWidth() > 0) {
        s.ow = overlays->mContextWidth();
        s.oh = overlays->mContextHeight();
    }
    return s;
}

// Widget y runs down and stage y runs up: in a layer 300 high, widget y 20 is stage y 280.
image::Point HVPlayerLayer::stagePoint(QPointF w) const { return {w.x(), height() - w.y()}; }

// The stage origin is the rectangle's lower edge, so its height comes off too: in a layer 300
// high, y 20 with height 30 gives a top of 250.
QRectF HVPlayerLayer::widgetRect(image::Rect r) const {
    return QRectF(r.x, height() - r.y - r.height, r.width, r.height);
}

OverlayController* HVPlayerLayer::program() const { return OverlayController::programOverlayController(); }

std::shared_ptr<HVOverlay> HVPlayerLayer::overlayWithUUID(const std::string& uuid) const {
    // Null also comes back for an empty id and for an item that is not an HVOverlay, so callers
    // must test the result.
    OverlayController* overlays = program();
    if (!overlays || uuid.empty()) return nullptr;
    return std::dynamic_pointer_cast<HVOverlay>(overlays->itemWithUUID(uuid));
}

void HVPlayerLayer::layoutStage() {
    const int source = mController ? mController->currentSource() : stage::kBlank;
    std::optional<image::Point> stored;
    UserDefaults& defaults = UserDefaults::standard();
    // The stored position counts only when both coordinates are numbers; one alone is ignored and
    // the bar is placed without it.
    if (defaults.objectForKey(kPlayerXKey).is_number() && defaults.objectForKey(kPlayerYKey).is_number())
        stored = image::Point{defaults.objectForKey(kPlayerXKey).get<double>(),
                              defaults.objectForKey(kPlayerYKey).get<double>()};
    // When no frame comes back the bar keeps the one it had.
    if (auto frame =
            stage::controlsBarFrame(source, int(mPreviews.size()), {double(width()), double(height())}, stored))
        mItems["controls"].frame = *frame;
    layoutTiles();
    mLockNote->place();
    (void)updateOutline();
    // The overlay outline is fitted again only while it is shown.
    if (mActionOverlay && !mItems["overlayOutlineLayer"].hidden) resizeOverlayOutlineFor(mActionOverlay);
    update();
}

// ---- Painting ----

void HVPlayerLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Walks from the item up through its parents; one hidden link hides the item whatever its own
    // flag says.
    auto shown = [this](const std::string& name) {
        for (const Item* it = item(name); it; it = it->parent.empty() ? nullptr : item(it->parent))
            if (it->hidden) return false;
        return true;
    };
    for (const std::string& name : mOrder) {
        const Item& it = mItems[name];
        if (!shown(name)) continue;
        const QRectF r = widgetRect(stageFrame(name));
        // Set for each item, so a dimmed button does not dim the items painted after it.
        p.setOpacity(it.opacity);
        if (it.fill) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 128));
            p.drawRoundedRect(r, 5, 5);
        }
        if (it.outline) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(255, 255, 255, 128), 2));
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 2, 2);
            paintOutlineGrips(p, name, r);
            if (name == "pipOutlineLayer") paintPIPBadges(p, r);
        }
        if (name == "centerLine" || name == "margin") {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor::fromRgbF(0.4f, 0.8f, 1.0f), 1));
            p.drawRect(r);
        }
        if (!it.image.empty()) p.drawImage(r, imageNamed(it.image));
        if (!it.text.empty()) {
            p.setPen(Qt::white);
            QFont font("Helvetica");
            font.setPixelSize(it.fontSize);
            p.setFont(font);
            p.drawText(r,
                       (it.centred        ? Qt::AlignHCenter
                        : it.rightAligned ? Qt::AlignRight
                                          : Qt::AlignLeft) |
                           Qt::AlignVCenter,
                       QString::fromStdString(it.text));
        }
        if (name == "scrubBarLayer" || name == "volumeLayer" || name == "movieOverlayScrubBarLayer" ||
            name == "tickerSpeedLayer") {
            // The groove lies at half the height in whole pixels: a bar 25 high has it 12 below
            // the top.
            const double m = std::trunc(r.height() / 2);
            p.setPen(QPen(QColor::fromRgbF(0.8f, 0.8f, 0.8f), 2));
            p.drawLine(QPointF(r.left(), r.top() + m), QPointF(r.right(), r.top() + m));
            p.setPen(QPen(Qt::white, 2));
            if (name == "scrubBarLayer" || name == "movieOverlayScrubBarLayer") {
                // Stays empty when there is no player or overlay to ask, and then the groove is
                // drawn without a position mark.
                std::optional<int> x;
                if (name == "movieOverlayScrubBarLayer") {
                    if (mActionOverlay)
                        x = stage::scrubLineX(r.width(), mActionOverlay->movieCurrentTime(),
                                              mActionOverlay->movieDuration());
                } else {
                    // Held just while the position is read, not during the drawing that follows.
                    std::lock_guard<std::recursive_mutex> guard(mStageLock);
                    if (mPlayer)
                        x = stage::scrubLineX(r.width(), mPlayer->currentSeconds(), mPlayer->movieTimeLength());
                }
                if (x) p.drawLine(QPointF(r.left() + *x, r.top() + m - 6), QPointF(r.left() + *x, r.top() + m + 6));
            } else {
                float v = mController ? mController->movieVolume() : 0;
                if (name == "tickerSpeedLayer") v = mActionOverlay ? mActionOverlay->tickerSpeed() : 0;
                // The value runs the knob's left edge along the width less 5: a volume of 0.5 on
                // the 65 wide bar puts it at 30.
                const double knob = std::trunc((r.width() - 5) * v);
                p.setBrush(Qt::gray);
                p.drawEllipse(QRectF(r.left() + knob, r.top() + m - 3, 6, 6));
            }
        }
    }
    // The last item may have left the painter dimmed, and the notes are drawn at full strength.
    p.setOpacity(1);
    // The notes: grey bubbles over the top of the picture, texts as plain text.
    int y = mLockNote->shown() ? 46 : 12;  // below the lock note, a widget of its own
    for (const Note* note : {&mMuteNote, &mJoinNote}) {
        if (!note->shown) continue;
        QFont font("DejaVu Sans");
        font.setPixelSize(13);
        p.setFont(font);
        const QString text = QString::fromStdString(note->text);
        const int iconWidth = note->icon.empty() ? 0 : 24;
        // The bubble is the text plus 24 for margins, and 24 more with an icon: a text 100 wide
        // with an icon makes 148.
        const int w = QFontMetrics(font).horizontalAdvance(text) + 24 + iconWidth;
        const QRectF bubble((width() - w) / 2.0, y, w, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(colourOf(note->colour));
        p.drawRoundedRect(bubble, 8, 8);
        if (iconWidth) p.drawImage(QRectF(bubble.left() + 10, bubble.top() + 4, 20, 20), imageNamed(note->icon));
        p.setPen(QColor(255, 255, 255, 220));
        p.drawText(bubble.adjusted(iconWidth, 0, 0, 0), Qt::AlignCenter, text);
        // A bubble is 28 high, so the next starts 6 below it. Without a lock note the two tops are
        // 12 and 46; a hidden note takes no room.
        y += 34;
    }
}

// ---- The controls bar ----

void HVPlayerLayer::setupControlsForCurrentSource() {
    const int source = mController ? mController->currentSource() : stage::kBlank;
    // Remembers which source the bar was laid out for; showControls compares it and lays out again
    // after a change.
    mLaidOutSource = source;
    for (const char* name : {"playButton", "rwButton", "ffButton", "loopButton", "speakerButton", "muteButton",
                             "volumeLayer", "scrubBarLayer", "timeTextLayer", "timeTextLayer2"})
        mItems[name].hidden = source != stage::kMovie;
    for (const char* name : {"hideHalvoCheckboxLayer", "labelTextLayer", "menuTextLayer", "popupArrowLayer",
                             "popupTextLayer", "zoomInButton", "zoomOutButton"})
        mItems[name].hidden = source != stage::kScreen;
    // A source that is neither movie nor screen gets by with the camera options, the inset button
    // and the tiles.
    mItems["camOptionsButton"].hidden = source != stage::kCamera && source != stage::kBlank;
    Item& pipButton = mItems["pipButton"];
    pipButton.frame = source == stage::kMovie    ? image::Rect{19, 26, 24, 16}
                      : source == stage::kScreen ? image::Rect{25, 21, 24, 16}
                                                 : image::Rect{13, 41, 24, 16};
    // Comes after the flags and the button's frame are set, so the layout and repaint work with
    // the new state.
    layoutStage();
    updateSettingsButtons();
}

void HVPlayerLayer::showControls() {
    if (!mController) return;
    if (mController->powerSaveMode() || !mController->appHasBeenOpen() || mController->showingEndMessage()) return;
    const int source = mController->currentSource();
    if (source == stage::kMovie) {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        // A movie that is missing or failed has nothing to control, so the bar stays away. The
        // lock is let go again at the end of this block.
        if (!mPlayer || !mPlayer->currentItem() || mPlayer->currentItem()->status() == PlayerItemStatus::Failed) return;
    }
    // The camera and blank sources have a bar only with two tiles or more.
    if (source != stage::kMovie && source != stage::kScreen && mPreviews.size() < 2) return;
    if (source != mLaidOutSource) setupControlsForCurrentSource();
    updatePlayPauseButton();
    // Previews start when the bar goes from hidden to shown; calls while it is already up leave
    // them running.
    const bool wasHidden = mItems["controls"].hidden;
    mItems["controls"].hidden = false;
    mControlsShown = true;
    if (wasHidden) startPreviews();
    layoutTiles();
    update();
}

void HVPlayerLayer::doShowControls() {
    showControls();
    // Every call starts the two seconds afresh, so the bar stays up while calls keep coming.
    mControlsHidingTimer.start(2000);
}

void HVPlayerLayer::maybeHideControls() {
    const image::Point pointer = stagePoint(mapFromGlobal(QCursor::pos()));
    // A pointer on the bar keeps it up. The timer has run out by then and is not started again
    // here.
    if (!mItems["controls"].hidden && stageFrame("controls").contains(pointer)) return;
    hideControls();
}

void HVPlayerLayer::hideControls() {
    mItems["controls"].hidden = true;
    mControlsShown = false;
    // The counterpart of the start in showControls: previews run while the bar is up.
    stopPreviews();
    layoutTiles();
    update();
}

void HVPlayerLayer::updateSettingsButtons() {
    if (!mController) return;
    auto on = [this](const char* key) { return mController->stageSettingForCurrentScene(key) == Value(true); };
    mItems["loopButton"].image = stage::loopImage(on("LOOP_VIDEO"), on("AUTO_NEXT_SCENE"), on("AUTO_STOP"));
    // Opacity carries the state: 0.9 while the inset is on and 0.4 while it is off. The microphone
    // below is the dim one when muted.
    mItems["pipButton"].opacity = mController->pipSettingForCurrentSource() ? 0.9f : 0.4f;
    mItems["muteButton"].opacity = mController->muteMic() ? 0.4f : 0.9f;
    update();
}

void HVPlayerLayer::updateSpeakerButton() {
    // The work is queued on the main queue and the layer may be destroyed before it runs; the
    // QPointer is then null and nothing happens.
    DispatchQueue::main().async([self = QPointer<HVPlayerLayer>(this)] {
        if (!self || !self->mController) return;
        self->mItems["speakerButton"].image =
            stage::speakerImage(self->mController->muteMovie(), self->mController->movieVolume());
        self->update();
    });
}

// ---- The picture-in-picture outline ----

bool HVPlayerLayer::pipShowing() const { return mController && mController->showingPIP(); }

// The inset's rectangle in stage coordinates, worked out anew from the settings at each call. It
// is empty without a valid space, a controller or settings.
image::Rect HVPlayerLayer::pipRect() const {
    const stage::StageSpace s = space();
    if (!s.valid() || !mController || !mController->pipSettings()) return {};
    const auto settings = mController->pipSettings();
    return stage::layerRectFromScalePoint(s, settings->location(), settings->size());
}

// Returns whether the outline could be placed. If not, the item keeps its last frame, but the
// repaint and the render update are asked for all the same.
bool HVPlayerLayer::updateOutline() {
    if (!space().valid()) return false;
    const stage::OutlinePlacement placed = stage::placePIPOutline(pipRect());
    if (placed.logged) {
        const image::Rect& r = placed.frame;
        HalvoLog("Ummm, currentPipRect was {{%g, %g}, {%g, %g}}", r.x, r.y, r.width, r.height);
    }
    if (placed.placed) mItems["pipOutlineLayer"].frame = placed.frame;
    update();
    if (mController) mController->stageRenderUpdate();
    return placed.placed;
}

void HVPlayerLayer::hidePIPOutline() {
    mPipShowTimer.stop();
    mItems["pipOutlineLayer"].hidden = true;
    update();
}

void HVPlayerLayer::flashPIPRect() {
    if (!mController) return;
    const int source = mController->currentSource();
    // Sources other than a movie count as ready at once; a movie must have an item that is ready
    // to play, read under the lock.
    bool ready = source != stage::kMovie;
    if (!ready) {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        ready = mPlayer && mPlayer->currentItem() && mPlayer->currentItem()->status() == PlayerItemStatus::ReadyToPlay;
    }
    if (ready && mController->showingPIP()) mPipShowTimer.start(600);
}

void HVPlayerLayer::fixPIP() {
    const stage::StageSpace s = space();
    if (!s.valid() || !mController || !mController->pipSettings()) return;
    const auto settings = mController->pipSettings();
    settings->setPercentage(settings->percentage());
    // The correction is worked out from the present rectangle, then both its parts are stored
    // before the outline is placed by them.
    const stage::PIPFix fix =
        stage::fixPIPPlacement(s, pipRect(), mController->stageEngineAspect(), settings->aspect());
    settings->setLocation(fix.location);
    settings->setPercentage(fix.percentage);
    (void)updateOutline();
    // The inset may have come under (or left) a resting pointer: its outline
    // follows once the change is over.
    hoverAgainSoon(false);
}

void HVPlayerLayer::resizePIP() {
    if (!mController || !mController->pipSettings() || !space().valid()) return;
    const auto settings = mController->pipSettings();
    // The size is stored as a share of the layer's height, held between 0.1 and 1: an inset 90
    // high in a layer of 300 gives 0.3, and one 15 high is raised from 0.05 to 0.1.
    settings->setPercentage(std::clamp(float(pipRect().height / height()), 0.1f, 1.0f));
    (void)updateOutline();
}

void HVPlayerLayer::pip() {
    if (!mController || mController->checkSceneLockedWithWarning()) return;
    // Asks for the opposite of the current source's setting, then refreshes the buttons so that
    // the opacity follows.
    mController->showHidePip(!mController->pipSettingForCurrentSource(), false);
    updateSettingsButtons();
}

void HVPlayerLayer::swap() {
    if (!mController || mController->checkSceneLockedWithWarning()) return;
    const int source = mController->currentSource();
    // A movie flips its stored swap setting, and one not yet stored counts as off. A screen source
    // passes its inset setting on unchanged with the second argument set; other sources do
    // nothing.
    if (source == stage::kMovie)
        mController->setSwapMoviePIP(
            !(mController->stageSettingForCurrentScene("SWAP_VIDEO_PIP") == Value(true)));
    else if (source == stage::kScreen)
        mController->showHidePip(mController->pipSettingForCurrentSource(), true);
}

// ---- Notes ----

void HVPlayerLayer::showLockedMessage(const std::optional<std::string>& uuid) {
    // An empty id stands for the scene itself, and unlockFromNote relies on that to choose what it
    // unlocks.
    mOverlayIDForUnlock = uuid.value_or("");
    // This note and the mute note take each other's place: showNoteMessage hides the lock note in
    // the same way.
    hideMuteNote();
    mLockNote->showMessage(uuid ? "Overlay Locked" : "Scene Locked");
    update();
}

std::string HVPlayerLayer::lockNoteText() const { return mLockNote->shown() ? mLockNote->text() : ""; }

void HVPlayerLayer::unlockFromNote() {
    if (!mController) return;
    if (mOverlayIDForUnlock.empty())
        mController->unlockButtonClicked();
    else
        mController->overlayUnlockButtonClickedForUUID(mOverlayIDForUnlock);
    // The id is kept after unlocking; the next locked message overwrites it.
    hideLockNote();
}

std::string HVPlayerLayer::overlayIDForUnlock() { return mOverlayIDForUnlock; }

void HVPlayerLayer::hideLockNote() {
    mLockNote->hideNote();
    update();
}

void HVPlayerLayer::hideMuteNote() {
    // Drops a pending timeout when the note is taken away early.
    mMuteNote.timer.stop();
    mMuteNote.shown = false;
    update();
}

void HVPlayerLayer::hideJoinNote() {
    mJoinNote.timer.stop();
    mJoinNote.shown = false;
    update();
}

void HVPlayerLayer::showNoteMessage(const std::string& text, const std::string& action) {
    mMuteNote.text = text + action;
    // The icon follows the end of the action: "Unmuted" shows the microphone, anything else the
    // struck-out one. The length is tested first because size() - 7 would wrap round for a shorter
    // action.
    mMuteNote.icon = action.size() >= 7 && action.compare(action.size() - 7, 7, "Unmuted") == 0 ? "mic" : "mute";
    hideLockNote();
    mMuteNote.shown = true;
    // The time shown depends on the whole text and is turned from seconds into milliseconds.
    mMuteNote.timer.start(stage::muteNoteSeconds(mMuteNote.text) * 1000);
    update();
}

void HVPlayerLayer::showJoinMessage(const std::string& text, image::Color colour) {
    // Checked at the call, before queuing; a message already queued is still shown.
    if (mController && mController->doubleCheckedStop()) return;
    DispatchQueue::main().async([self = QPointer<HVPlayerLayer>(this), text, colour] {
        if (!self) return;
        Note& note = self->mJoinNote;
        // When the new text does not replace the one on show, the old note keeps its colour and
        // its remaining time.
        if (!stage::joinTextReplaces(note.shown, note.text, text)) return;
        note.text = text;
        note.colour = colour;
        note.shown = true;
        note.timer.start(7000);
        self->update();
    });
}

// The screen-share menu under the "Show:" arrow, the shown screen ticked.
void HVPlayerLayer::screenMenuClickedForView() {
    if (!mController || mController->checkSceneLockedWithWarning()) return;
    // The menu is filled at each opening and gives back the ticked action, which popup lines up
    // with the given point.
    QAction* on = populateScreenMenuItem();
    const image::Rect at = stageFrame("popupArrowLayer");
    // Stage y runs up, so adding 12 puts the point above the arrow's lower edge; the empty size
    // makes widgetRect flip a bare point. popup returns at once, so this menu has to outlive the
    // call, unlike the loop menu.
    mScreenMenu->popup(mapToGlobal(widgetRect({at.x, at.y + 12, 0, 0}).topLeft().toPoint()), on);
}

}  // namespace hv
