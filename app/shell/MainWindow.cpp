/*
 * Builds the main window around the preview and carries out what the controller asks of it:
 * placing the window, showing alerts and messages, and rendering menus and button states. State
 * comes in as whole models that are rendered afresh, and user actions go out through std::function
 * members, which may be empty. The window's frame is exchanged as the preview's rectangle with a
 * lower-left origin, so the geometry methods add or subtract the rows above and below, the chrome.
 * mChrome remembers the last chrome height, and a resize of the drop zone compares against it to
 * keep the preview's size when rows come or go.
 */
#include "app/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "ui/controls/HVDropView.h"
#include "app/shell/HVFullScreenWindow.h"
#include "app/shell/StudioCommentBubble.h"
#include "app/shell/StudioMenus.h"
#include "app/shell/WindowPlaces.h"
#include "platform/audio/SystemSound.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace {

// A button's position decides its role and thereby its answer: the first gives 1, the second 0,
// the third -1 (see answerOf). Titles after the third are ignored, and an alert without titles
// gets a plain OK.
QMessageBox* makeBox(QWidget* parent, const AlertSpec& alert) {
    auto* box = new QMessageBox(parent);
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.details));
    box->setIcon(QMessageBox::Warning);
    static constexpr QMessageBox::ButtonRole kRoles[] = {QMessageBox::AcceptRole, QMessageBox::RejectRole,
                                                         QMessageBox::DestructiveRole};
    for (std::size_t i = 0; i < alert.buttons.size() && i < 3; ++i) {
        QPushButton* button = box->addButton(QString::fromStdString(alert.buttons[i]), kRoles[i]);
        if (i == 0) box->setDefaultButton(button);
        // Left to itself, Qt would take the one RejectRole button for the Escape key, and a
        // cancelled question would answer 0 instead of -1.
        if (i == 2) box->setEscapeButton(button);  // the third is the "Cancel" of a three-way question
    }
    if (alert.buttons.empty()) box->addButton(QMessageBox::Ok);
    return box;
}

// Must follow the roles given in makeBox. The default covers the first button and the plain OK.
int answerOf(QMessageBox* box) {
    switch (box->buttonRole(box->clickedButton())) {
    case QMessageBox::RejectRole: return 0;
    case QMessageBox::DestructiveRole: return -1;
    default: return 1;
    }
}

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle("Halvo Vida");
    setObjectName("MainWindow");
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    // The preview sits inside the drop zone, which takes the drags it passes up.
    mDropZone = new GradientView(central);
    mDropZone->setObjectName("dropZone");
    auto* zone = new QVBoxLayout(mDropZone);
    zone->setContentsMargins(0, 0, 0, 0);
    mPreview = new HalvoOpenGLView(mDropZone);
    mPreview->setObjectName("openGLView");
    mPreview->setMinimumSize(640, 360);
    zone->addWidget(mPreview);
    column->addWidget(mDropZone, 1);
    // The controls under the preview; the outputs' indicator and the comment
    // buttons sit between the counter and the main button.
    mControls = new MainControls(central);
    // Inserted at 0 because the drop zone is already in the column; the row belongs above it, and
    // the controls are appended below later.
    column->insertWidget(0, mControls->detailsRow());
    QBoxLayout* bar = mControls->middle();
    // The outputs in use: one small button each, hidden while its output is off.
    mIndicator = new QWidget(central);
    mIndicator->setObjectName("directOutputThing");
    auto* indicator = new QHBoxLayout(mIndicator);
    indicator->setContentsMargins(0, 0, 0, 0);
    const std::pair<OutputMenuKind, const char*> buttons[] = {{OutputMenuKind::VideoOutput, "Monitor"},
                                                              {OutputMenuKind::AudioOutput, "Audio"},
                                                              {OutputMenuKind::NDI, "NDI"},
                                                              {OutputMenuKind::VirtualCam, "Virtual Cam"},
                                                              {OutputMenuKind::AudioDelay, "Delay"},
                                                              {OutputMenuKind::Sharing, "Sharing"}};
    for (const auto& [kind, title] : buttons) {
        auto* button = new QPushButton(title, mIndicator);
        button->setFlat(true);
        button->setVisible(false);
        indicator->addWidget(button);
        mIndicatorButtons[kind] = button;
        // The init capture makes a copy of `kind`, as C++17 does not let a lambda capture a
        // structured binding by its name.
        QObject::connect(button, &QPushButton::clicked, this, [this, kind = kind] {
            if (indicatorClicked) indicatorClicked(kind);
        });
    }
    mIndicator->setVisible(false);
    bar->addWidget(mIndicator);
    // Comments: the bubble over the preview, the views and comment buttons in the bar.
    mCommentBubble = new StudioCommentBubble(mPreview, central);
    bar->addWidget(mCommentBubble->viewsButton());
    bar->addWidget(mCommentBubble->commentButton());
    column->addWidget(mControls);
    // Both messages take the drop zone's parent, the central widget, as theirs. They can thus lie
    // over the preview without taking part in its layout.
    mEndMessage = new EndMessagePanel(mDropZone);
    mInlineMessage = std::make_unique<InlineMessage>(mDropZone);
    setCentralWidget(central);
    mPreview->awakeFromNib();
    // From here on a change of the drop zone's size reaches keepPreviewSize.
    mDropZone->installEventFilter(this);
    mControls->mainClicked = [this] {
        if (mainButtonClicked) mainButtonClicked();
    };
}

// Defined here, where HVFullScreenWindow and InlineMessage are complete types, as their smart
// pointers need for deletion.
MainWindow::~MainWindow() = default;

void MainWindow::showEndMessage(const EndMessage& message) { mEndMessage->showMessage(message); }

void MainWindow::hideEndMessage() { mEndMessage->dismiss(); }

void MainWindow::showInlineMessage(const std::string& text) { mInlineMessage->show(text); }

void MainWindow::showWelcomeMessage(const std::string& text, const std::string& buttonTitle) {
    mInlineMessage->showWelcome(text, buttonTitle);
}

// ---- Program outputs ----

// The controller places and shapes the window by its picture: the frames it
// reads and sets are the preview's, and the window adds its rows of controls.
std::pair<int, int> MainWindow::chromeAboveAndBelow() const {
    // Once visible, the laid-out positions are exact: in a window 700 high, a drop zone at y = 60
    // with height 540 gives {60, 100}.
    if (isVisible()) {
        const int above = mDropZone->mapTo(this, QPoint(0, 0)).y();
        return {above, height() - above - mDropZone->height()};
    }
    // Before that no layout can be relied on, so size hints stand in. isVisibleTo asks whether the
    // row would show along with the window; isVisible would be false for it here.
    const QWidget* details = mControls->detailsRow();
    const int above = menuBar()->sizeHint().height() + (details->isVisibleTo(this) ? details->sizeHint().height() : 0);
    return {above, mControls->sizeHint().height()};
}

// Inverse of setMainWindowFrame. On a screen 1080 high, a window at y = 100 with height 700 and
// chrome {60, 100} has a preview 540 high, and y becomes 1080 - 160 - 540 = 380. A hidden window
// gives an empty rectangle.
image::Rect MainWindow::mainWindowFrame() {
    if (!isVisible()) return {};
    // Origin at the lower left of the main screen, as setMainWindowFrame takes it.
    const auto [above, below] = chromeAboveAndBelow();
    const QRect g = geometry();
    const double previewHeight = double(g.height() - above - below);
    const image::Rect screen = mainScreenFrame();
    return {double(g.x()), screen.height - double(g.y() + above) - previewHeight, double(g.width()), previewHeight};
}

void MainWindow::setMainWindowShape(double aspect, image::Size minimum, image::Size maximum) {
    // Qt sets no aspect hint (X11's WM_NORMAL_HINTS aspect, which not every window
    // manager keeps): the preview fits the picture inside the window instead.
    (void)aspect;
    // Kept without the chrome, so that keepPreviewSize can apply the same limits again when the
    // rows change height.
    mPreviewMinimum = minimum;
    mPreviewMaximum = maximum;
    const auto [above, below] = chromeAboveAndBelow();
    limitToPreviewShape(above + below);
}

// Turns the preview's limits into the window's: a minimum of 640 x 360 with a chrome of 160
// becomes 640 x 520. The rows add height but no width.
void MainWindow::limitToPreviewShape(int chrome) {
    setMinimumSize(int(mPreviewMinimum.width), int(mPreviewMinimum.height) + chrome);
    setMaximumSize(int(mPreviewMaximum.width), int(mPreviewMaximum.height) + chrome);
}

// Runs on each resize of the drop zone. If the user resized the window, the chrome is unchanged
// and nothing happens. If a row appeared, the layout took its height from the preview, and the
// window grows by that much to give it back; a row that went away shrinks it.
void MainWindow::keepPreviewSize() {
    if (!isVisible()) return;
    const auto [above, below] = chromeAboveAndBelow();
    // A negative mChrome means nothing was measured before, so the first pass just records the
    // value.
    const int chrome = above + below, grown = mChrome < 0 ? 0 : chrome - mChrome;
    // Stored before the window is resized: the resize brings this method back through the event
    // filter, and that pass must find no difference.
    mChrome = chrome;
    if (grown == 0) return;
    // The limits move first, since Qt would clamp the new geometry to the old ones. A maximum
    // height of 0 means setMainWindowShape has not set limits yet.
    if (mPreviewMaximum.height > 0) limitToPreviewShape(chrome);
    const QScreen* on = screen() ? screen() : QApplication::primaryScreen();
    if (!on) {
        resize(width(), height() + grown);
        return;
    }
    // Work in the frame the window manager draws, then hand back the inside.
    const QRect frame = frameGeometry(), inside = geometry();
    // Heights of the title bar and the lower border, used to convert between the frame and the
    // inside.
    const int top = inside.top() - frame.top(), bottom = frame.bottom() - inside.bottom();
    const QRect placed = placeGrownWindow(frame, grown, on->availableGeometry(), minimumHeight() + top + bottom);
    setGeometry(inside.left(), placed.top() + top, inside.width(), placed.height() - top - bottom);
}

// Grows the frame downwards, then moves it up as far as the area's top allows, and cuts its height
// as a last resort. With an area 950 high from 0, a frame at 100 grown from 800 to 900 moves up to
// 50 and fits. One at 20 grown from 900 to 1000 moves to 0 and is cut to 950. The minimum height
// wins over the area, so a tall minimum may still reach past the bottom.
QRect placeGrownWindow(QRect frame, int grown, const QRect& available, int minimumHeight) {
    frame.setHeight(frame.height() + grown);
    const int over = frame.bottom() - available.bottom();
    // The inner max keeps a frame that already starts above the area from being pushed down.
    if (over > 0) frame.translate(0, -std::min(over, std::max(0, frame.top() - available.top())));
    if (frame.bottom() > available.bottom())
        frame.setBottom(std::max(available.bottom(), frame.top() + minimumHeight - 1));
    return frame;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mDropZone && event->type() == QEvent::Resize) keepPreviewSize();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::orderMainWindowFrontAsKey() {
    raise();
    activateWindow();
}

// Frames stay in Qt's desktop coordinates, with y running down, which is also how the full-screen
// window's methods use theirs.
std::vector<OutputDisplay> MainWindow::outputDisplays() {
    std::vector<OutputDisplay> displays;
    const QScreen* mine = screen() ? screen() : QApplication::primaryScreen();
    for (QScreen* s : QApplication::screens()) {
        OutputDisplay display;
        display.productName = s->model().trimmed().toStdString();
        const QRect g = s->geometry();
        display.frame = {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
        // Judged by the connector's name: "HDMI-1" counts, "DP-1" does not.
        display.hdmi = s->name().contains("HDMI", Qt::CaseInsensitive);
        display.showsMainWindow = s == mine;
        displays.push_back(display);
    }
    return displays;
}

// Creates the window on first use and keeps it for later calls. It is just positioned here;
// showFullScreenWindow brings it up and does nothing if this has not run.
bool MainWindow::createFullScreenWindow(const image::Rect& frame) {
    if (!mFullScreenWindow) mFullScreenWindow = std::make_unique<HVFullScreenWindow>();
    mFullScreenWindow->setGeometry(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
    return true;
}

void MainWindow::showFullScreenWindow(const image::Rect& frame) {
    if (mFullScreenWindow)
        mFullScreenWindow->showOn(QRect(int(frame.x), int(frame.y), int(frame.width), int(frame.height)));
}

void MainWindow::hideFullScreenWindow() {
    if (mFullScreenWindow) mFullScreenWindow->orderOut();
}

// Null until createFullScreenWindow has made the window, so callers have to check.
std::shared_ptr<EngineFrameView> MainWindow::fullScreenFrameView() const {
    return mFullScreenWindow ? mFullScreenWindow->frameView() : nullptr;
}

// Rebuilds one kind's submenu from its model. Menus are made on the first render, so submenus
// stand in the order in which their kinds first arrived. A new kind needs an entry in `titles`, as
// at() throws for a missing one.
void MainWindow::renderOutputMenu(OutputMenuKind kind, const OutputMenu& menu) {
    static const std::map<OutputMenuKind, const char*> titles = {{OutputMenuKind::VideoOutput, "Video Monitor"},
                                                                 {OutputMenuKind::AudioOutput, "Audio Monitor"},
                                                                 {OutputMenuKind::NDI, "NDI Output"},
                                                                 {OutputMenuKind::VirtualCam, "Virtual Cam"},
                                                                 {OutputMenuKind::Sharing, "Sharing Window"},
                                                                 {OutputMenuKind::AudioDelay, "Microphone Delay"}};
    if (!mOutputsMenu) {
        mOutputsMenu = menuBar()->addMenu("Outputs");
        mOutputsMenu->setWindowTitle("Outputs");  // the pop-up's name among the desktop's windows
    }
    // A reference into the map, so that the assignment below also stores the new submenu.
    QMenu*& submenu = mOutputMenus[kind];
    if (!submenu) {
        submenu = mOutputsMenu->addMenu(titles.at(kind));
        submenu->setWindowTitle(titles.at(kind));
    }
    // Deletes the submenu's old actions and with them their connections; without it each render
    // would append another set.
    submenu->clear();
    for (const MenuItem& item : menu) {
        if (item.separator) {
            submenu->addSeparator();
            continue;
        }
        QAction* action = submenu->addAction(QString::fromStdString(item.title));
        action->setVisible(!item.hidden);
        action->setEnabled(item.enabled);
        // Checkable only while ticked, so that an unticked item does not show an empty check box.
        action->setCheckable(item.ticked());
        action->setChecked(item.ticked());
        action->setShortcut(StudioMenus::shortcutFor(item.keyEquivalent, item.modifiers));
        if (!item.enabled) continue;
        // Captures the item by value, because the click comes long after `menu` has gone out of
        // reach.
        QObject::connect(action, &QAction::triggered, this, [this, kind, item] {
            if (outputItemPicked) outputItemPicked(kind, item);
        });
    }
}

// The model speaks of what is hidden, hence the negations. The constructor filled the map for
// these six kinds, so the lookups find real buttons.
void MainWindow::renderOutputIndicator(const OutputIndicator& shown) {
    mIndicatorButtons[OutputMenuKind::VideoOutput]->setVisible(!shown.directVideoHidden);
    mIndicatorButtons[OutputMenuKind::AudioOutput]->setVisible(!shown.directAudioHidden);
    mIndicatorButtons[OutputMenuKind::NDI]->setVisible(!shown.ndiHidden);
    mIndicatorButtons[OutputMenuKind::VirtualCam]->setVisible(!shown.virtualCamHidden);
    mIndicatorButtons[OutputMenuKind::AudioDelay]->setVisible(!shown.audioDelayHidden);
    mIndicatorButtons[OutputMenuKind::Sharing]->setVisible(!shown.sharingWindowHidden);
    mIndicator->setVisible(!shown.hidden);
}

// Does nothing for a kind that renderOutputMenu has not yet seen. popup() returns at once, and a
// pick arrives later through outputItemPicked.
void MainWindow::popUpOutputMenu(OutputMenuKind kind, image::Point at) {
    const auto found = mOutputMenus.find(kind);
    if (found == mOutputMenus.end() || !found->second) return;
    // Next to the indicator's button, moved by `at` (the controller's offset).
    QWidget* anchor = mIndicatorButtons[kind];
    // A hidden widget is no useful anchor: the choice falls back from the button to the whole
    // indicator, then to the window.
    if (!anchor || !anchor->isVisible()) anchor = mIndicator->isVisible() ? mIndicator : this;
    found->second->popup(anchor->mapToGlobal(QPoint(int(at.x), int(at.y) + anchor->height())));
}

// Moves made through setMainWindowFrame are reported too, not just the user's, so a handler that
// sets the frame must be ready to be called again.
void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (frameMoved) frameMoved();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (frameResized) frameResized();
}

// Every alert attaches to the main window: the control window takes no sheets
// of its own, so it never counts as a host.
bool MainWindow::hasWindow(AlertHost host) { return host == AlertHost::MainWindow && isVisible(); }

bool MainWindow::hasAttachedSheet(AlertHost host) { return host == AlertHost::MainWindow && mSheet; }

// Returns at once; `done` gets the answer when the box finishes. Window modality blocks input to
// this window but leaves the event loop running.
void MainWindow::beginSheet(AlertHost host, const AlertSpec& alert, AlertDone done) {
    (void)host;  // always the main window (hasWindow)
    QMessageBox* box = makeBox(this, alert);
    box->setObjectName("sheet");
    box->setWindowModality(Qt::WindowModal);
    mSheet = box;
    QObject::connect(box, &QMessageBox::finished, box, [this, box, done] {
        // Cleared before `done` runs, so that the reply can open the next sheet. The comparison
        // spares a newer sheet that has taken this one's place.
        if (mSheet == box) mSheet = nullptr;
        const int answer = answerOf(box);
        // Deferred, since the box is still emitting the signal that led here.
        box->deleteLater();
        if (done) done(answer, false);
    });
    box->open();
}

void MainWindow::endAttachedSheet(AlertHost host) {
    if (host != AlertHost::MainWindow || !mSheet) return;
    QWidget* sheet = mSheet;
    mSheet = nullptr;
    // Ended without an answer: its reply is not called.
    QObject::disconnect(sheet, nullptr, nullptr, nullptr);
    // close() makes the dialog emit finished, which is why the connections are cut beforehand. The
    // handler's own clean-up is cut with them, so the box is deleted here.
    sheet->close();
    sheet->deleteLater();
}

// Blocks the caller until answered, with the same 1, 0 and -1 as a sheet. exec() runs a nested
// event loop, so timers and other calls into this window can still happen meanwhile.
int MainWindow::runModal(const AlertSpec& alert) {
    QMessageBox* box = makeBox(this, alert);
    box->setObjectName("modal");
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    const int answer = answerOf(box);
    delete box;
    return answer;
}

bool MainWindow::applicationIsActive() { return QApplication::applicationState() == Qt::ApplicationActive; }

void MainWindow::activateApplication() {
    raise();
    activateWindow();
}

void MainWindow::renderButtonState(const ButtonStateModel& model) {
    mModel = model;
    mControls->render(model);
    // The model can only take the end message away; showing it needs its texts and goes through
    // showEndMessage.
    if (!model.endMessageVisible) mEndMessage->dismiss();
    mCommentBubble->viewsButton()->setVisible(model.viewsVisible);
    // Passes over actions that are not set, and an empty title leaves the action's present text
    // alone.
    auto item = [](QAction* action, const MenuItem& state) {
        if (!action) return;
        if (!state.title.empty()) action->setText(QString::fromStdString(state.title));
        action->setEnabled(state.enabled);
    };
    item(mStart, model.start);
    item(mStop, model.stop);
    item(mPause, model.pauseRecording);
    item(mLogin, model.login);
    item(mLogout, model.logout);
}

// Stores the actions without touching them: titles and enabled states follow at the next
// renderButtonState. Those passed as null are skipped there.
void MainWindow::setBroadcastMenuItems(QAction* start, QAction* stop, QAction* pause, QAction* login, QAction* logout) {
    mStart = start, mStop = stop, mPause = pause, mLogin = login, mLogout = logout;
}

void MainWindow::setCounterTitle(const std::string& prefix, const std::string& time) {
    mControls->setCounterTitle(prefix, time);
}

image::Rect MainWindow::mainScreenFrame() {
    QScreen* screen = QApplication::primaryScreen();
    if (!screen) return {};
    const QRect r = screen->geometry();
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

image::Rect MainWindow::mainScreenVisibleFrame() {
    QScreen* screen = QApplication::primaryScreen();
    if (!screen) return {};
    const QRect r = screen->availableGeometry();
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

void MainWindow::setMainWindowFrame(const image::Rect& frame) {
    // The frame's origin is at the lower left of the screen.
    const auto [above, below] = chromeAboveAndBelow();
    // Undoes the flip of mainWindowFrame: on a screen 1080 high, y = 380 and height 540 give a
    // preview top of 160, and 60 of chrome above puts the window's inside at 100.
    const image::Rect screen = mainScreenFrame();
    const int previewTop = int(screen.height - frame.y - frame.height);
    // Before the window first shows, its rows are estimated from their sizes;
    // the preview keeps the frame's height once they are laid out.
    mChrome = above + below;
    const QRect inside(int(frame.x), previewTop - above, int(frame.width), int(frame.height) + above + below);
    // Wholly on the screen's visible area, the window manager's decorations
    // included: moved onto it, and no larger than it.
    const QScreen* on = QApplication::primaryScreen();
    if (!on) return setGeometry(inside);
    // The available area has to hold the decorations as well, so the rectangle and the minimum
    // size are both widened by them before the fit.
    const QMargins decorations = windowDecorations(*this);
    const QRect placed =
        keptOnArea(inside.marginsAdded(decorations), minimumSize().grownBy(decorations), on->availableGeometry());
    // setGeometry takes the inside without decorations, so they come off again.
    setGeometry(placed.marginsRemoved(decorations));
}

void MainWindow::openURL(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

void MainWindow::openFile(const std::string& path) {
    // fromLocalFile keeps characters such as # and % as part of the file's name; parsed as a URL
    // they would have a meaning of their own.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// Ends the process at once, without destructors, atexit handlers or flushing of C streams.
// Whatever must be saved has to be saved before this call.
void MainWindow::exitProcess(int status) { std::_Exit(status); }

// ---- Comments on the main window ----

void MainWindow::setCommentLabel(const std::string& label) { mCommentBubble->setLabel(label); }
void MainWindow::setCommentText(const std::string& text) { mCommentBubble->setText(text); }
void MainWindow::setCommentImage(const QImage& image, bool round) { mCommentBubble->setImage(image, round); }
void MainWindow::showCommentBox() { mCommentBubble->showBubble(); }
void MainWindow::hideCommentBox() { mCommentBubble->hideBubble(); }
bool MainWindow::commentBoxHidden() { return mCommentBubble->bubbleHidden(); }
bool MainWindow::pointerOverCommentBox() { return mCommentBubble->pointerOver(); }
void MainWindow::setCommentButtonHidden(bool hidden) { mCommentBubble->commentButton()->setVisible(!hidden); }
// The latest comment shows only in the comment box (hideCommentBox); there is no separate note.
void MainWindow::hideCommentNote() {}
// The controls under the preview do not fade: the scene row stays opaque.
double MainWindow::sceneRowAlpha() { return 1.0; }
void MainWindow::setViewsButtonTitle(const std::string& title) { mCommentBubble->setViewsTitle(title); }
// The application's short sounds play on the desktop's output, not in the broadcast.
void MainWindow::playSound(const std::string& name) { audio::SystemSound::play(name); }

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // ActivationChange comes on losing the focus as well; isActiveWindow() picks out the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) handActivationToItsSheet();
}

// Another of the studio's windows showing (a tool window at start-up, say) can
// lead the window manager to focus this window under its open sheet, and the
// keys then went to the stage behind the editor.
void MainWindow::handActivationToItsSheet() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == this || !modal->isVisible()) return;
    // A window-modal dialog counts only if its parent lies in this window. One that belongs to
    // another window does not block this one and keeps its place.
    const bool blocksThis =
        modal->windowModality() == Qt::ApplicationModal ||
        (modal->windowModality() == Qt::WindowModal && modal->parentWidget() && modal->parentWidget()->window() == this);
    if (!blocksThis) return;
    // Put off until the current activation has been handled, so that the two do not interleave.
    // The sheet may close or be deleted before then, hence the QPointer and the second visibility
    // check.
    QTimer::singleShot(0, this, [sheet = QPointer<QWidget>(modal)] {
        if (!sheet || !sheet->isVisible()) return;
        sheet->raise();
        sheet->activateWindow();
    });
}

// Without a shouldClose hook the window closes freely. With one, a false answer ignores the event
// and the window stays open.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!shouldClose || shouldClose())
        event->accept();
    else
        event->ignore();
}

}  // namespace hv
