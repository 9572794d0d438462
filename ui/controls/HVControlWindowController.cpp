/*
 * Runs the small floating window that shows the preview and the controls for sources, scenes and
 * ending. The window and its widgets are built on the first call that needs them, then kept until
 * the controller goes. Clicks on the source buttons go to the view controller, while scenes and
 * ending are handled here first. The pointer's entering and leaving, with a one-shot timer, decide
 * when the controls show. Each resize keeps the content's ratio, places the parts again and stores
 * the width, which setAspect reads back for the next size.
 */
#include "ui/controls/HVControlWindowController.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "ui/controls/ControlWindowViewController.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HalvoVidaButton.h"
#include "ui/keys/SettingsKeys.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace {

// The main window controller's button colours.
const QColor kThatBlue = QColor::fromRgbF(0.28515625, 0.484375, 0.98046875, 1.0);
const QColor kThatGray = QColor::fromRgbF(0.46875, 0.46875, 0.46875, 0.7);
constexpr int kButtonFontPoints = 13;
constexpr int kMargin = 8;
constexpr float kEndEdgeMargin = -10;

QString buttonStyle(const QColor& colour) {
    return QString(
               "QPushButton { background-color: %1; color: white; border: none; border-radius: 4px;"
               " padding: 3px 10px; }")
        .arg(colour.name(QColor::HexArgb));
}

// Puts the window on every desktop (EWMH: desktop 0xFFFFFFFF), so it follows
// the user from one desktop to the next. Nothing off X11.
void showOnAllDesktops(QWidget& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const char name[] = "_NET_WM_DESKTOP";
    // The 0 asks the server to create the atom if it has none; the name is sent without its
    // closing zero byte.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    if (!atom) return;
    const uint32_t allDesktops = 0xFFFFFFFF;
    const auto id = static_cast<xcb_window_t>(window.winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // A window already mapped asks the window manager instead.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = atom->atom;
    message.data.data32[0] = allDesktops;
    message.data.data32[1] = 1;  // a normal application
    // The message goes to the root window with the substructure masks, which is where a window
    // manager listens.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    free(atom);
}

}  // namespace

// ---- The window ----

HVControlWindow::HVControlWindow(HVControlWindowController& controller) : mController(controller) {
    // Floats above other windows, never takes the keyboard, stays out of the window list.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle("Controls");
}

void HVControlWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The user's resizing keeps the content's aspect.
    if (!mAdjusting && mRatio.width() > 0 && mRatio.height() > 0) {
        // The width leads: at a ratio of 500 by 281, a width of 400 wants 400 * 281 / 500 = 224.8,
        // so 225.
        const int wanted = int(std::lround(width() * mRatio.height() / mRatio.width()));
        if (wanted != height()) {
            // resize() can re-enter this handler; the flag keeps the inner call from correcting
            // again.
            mAdjusting = true;
            resize(width(), wanted);
            mAdjusting = false;
        }
    }
    mController.layoutParts();
    mController.windowResized();
}

void HVControlWindow::mousePressEvent(QMouseEvent* event) {
    // Dragged by its background, once the pointer moves: the window manager
    // asked to move on a mere click waits for a release that has gone by,
    // holding the keyboard meanwhile.
    mPressedAt = event->button() == Qt::LeftButton ? std::optional(event->position()) : std::nullopt;
    QWidget::mousePressEvent(event);
}

void HVControlWindow::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (!mPressedAt || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position() - *mPressedAt).manhattanLength() < QApplication::startDragDistance()) return;
    // One press starts one move; the next needs a new press.
    mPressedAt.reset();
    if (QWindow* handle = windowHandle()) handle->startSystemMove();
}

void HVControlWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done at each show, since a window manager drops the desktop property from a withdrawn
    // window.
    showOnAllDesktops(*this);
}

// ---- The controller ----

HVControlWindowController::HVControlWindowController(ControlWindowViewController& viewController,
                                                     UserDefaults& defaults)
    : mViewController(viewController), mDefaults(defaults) {}

// The timer has no parent and is deleted by hand. Deleting the senders also ends the connections
// whose lambdas hold this, as they have no context object of their own; the window takes its child
// widgets, the pointer watch and an open scene menu with it.
HVControlWindowController::~HVControlWindowController() {
    delete controlsHidingTimer;
    delete mWindow;
}

// Can be called any number of times: buildWindow sets mWindow first, so later calls return at
// once. windowDidLoad then styles widgets that buildWindow has made, so the order matters.
void HVControlWindowController::loadWindow() {
    if (mWindow) return;
    buildWindow();
    windowDidLoad();
}

void HVControlWindowController::buildWindow() {
    mWindow = new HVControlWindow(*this);
    mControlGLView = new HalvoOpenGLView(mWindow);
    mControlGLView->setObjectName("controlGLView");
    mCornerThing = new QLabel(mWindow);
    mCornerThing->setObjectName("cornerThing");
    mCornerThing->setPixmap(QPixmap(":/corner"));
    mCornerThing->setAttribute(Qt::WA_TransparentForMouseEvents);
    mGrayThing = new QWidget(mWindow);
    mGrayThing->setObjectName("grayThing");
    auto* row = new QHBoxLayout(mGrayThing);
    row->setContentsMargins(4, 4, 4, 4);
    auto sourceButton = [&](const char* name, const char* title, void (ControlWindowViewController::*action)()) {
        auto* button = new QPushButton(title, mGrayThing);
        button->setObjectName(name);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(buttonStyle(kThatGray));
        QObject::connect(button, &QPushButton::clicked, [this, action] { (mViewController.*action)(); });
        row->addWidget(button);
        return button;
    };
    mCamButton = sourceButton("camButton", "Camera", &ControlWindowViewController::camPicked);
    mScreenButton = sourceButton("screenButton", "Screen", &ControlWindowViewController::screenPicked);
    mVideoButton = sourceButton("videoButton", "Movie", &ControlWindowViewController::videoButtonPicked);
    mSceneButton = new QPushButton("Scenes", mGrayThing);
    mSceneButton->setObjectName("sceneButton");
    mSceneButton->setFocusPolicy(Qt::NoFocus);
    mSceneButton->setStyleSheet(buttonStyle(kThatGray));
    QObject::connect(mSceneButton, &QPushButton::clicked, [this] { scenePicked(); });
    row->addWidget(mSceneButton);
    // Children of the window, not of the button row, so End can stay visible when hideControls
    // hides the row.
    mEndButton = new HalvoVidaButton(mWindow);
    mEndButton->setObjectName("endButton");
    mCancelEndButton = new HalvoVidaButton(mWindow);
    mCancelEndButton->setObjectName("cancelEndButton");
    for (HalvoVidaButton* button : {mEndButton, mCancelEndButton}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->awakeFromNib();
    }
    QObject::connect(mEndButton, &QPushButton::clicked, [this] { endClicked(); });
    QObject::connect(mCancelEndButton, &QPushButton::clicked, [this] { cancelClicked(); });
    // The source buttons' alpha (no effect on their container: effects do not nest).
    for (QPushButton* view : {mCamButton, mScreenButton, mVideoButton}) {
        auto* effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(1.0);
        view->setGraphicsEffect(effect);
    }
    controlsHidingTimer = new QTimer;
    controlsHidingTimer->setSingleShot(true);
    controlsHidingTimer->setInterval(kHideDelayMs);
    QObject::connect(controlsHidingTimer, &QTimer::timeout, [this] { maybeHideControls(); });
    // The pointer entering and leaving the window shows and hides the controls.
    class PointerWatch : public QObject {
    public:
        explicit PointerWatch(HVControlWindowController& c) : QObject(c.mWindow), mC(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Enter) mC.showControls();
            if (event->type() == QEvent::Leave) mC.maybeHideControls();
            return false;
        }
        HVControlWindowController& mC;
    };
    mWindow->installEventFilter(new PointerWatch(*this));
}

void HVControlWindowController::windowDidLoad() {
    menuBarVisible = true;
    mCancelEndButton->hide();
    // The main window controller's blue and grey buttons, 13 pt, 10 pt narrower.
    QFont font = mEndButton->font();
    font.setPointSize(kButtonFontPoints);
    const std::pair<HalvoVidaButton*, std::pair<const char*, QColor>> buttons[] = {
        {mEndButton, {"Finish", kThatBlue}}, {mCancelEndButton, {"Cancel", kThatGray}}};
    for (const auto& [button, look] : buttons) {
        button->setBackgroundNormalColor(look.second);
        button->setBackgroundHighlightColor(look.second);
        button->setTitle(look.first);
        button->setShowTitle(true);
        button->setFont(font);
        button->setEdgeMargin(kEndEdgeMargin);
        button->setFrame(QRect(button->pos(), button->sizeHint()));
    }
    mControlGLView->setIsControls(true);
    // The picture fills the whole window, so it goes beneath its siblings or it would cover them.
    mControlGLView->lower();
    mControlGLView->awakeFromNib();
}

// ---- Size ----

void HVControlWindowController::layoutParts() {
    if (!mWindow) return;
    const int width = mWindow->width(), height = mWindow->height();
    mControlGLView->setGeometry(mWindow->rect());
    mCornerThing->move(kMargin, kMargin);
    mGrayThing->adjustSize();
    mGrayThing->move(kMargin, height - mGrayThing->height() - kMargin);
    int right = width - kMargin;
    // From right to left: in a window 500 wide, End's right edge is at 492, and Cancel comes to
    // the left of it. A hint of 100 counts as 90, so End starts at 402.
    for (HalvoVidaButton* button : {mEndButton, mCancelEndButton}) {
        // Asked for anew each time, since the title changes between "Finish", "Stop" and the
        // longer "End Recording".
        const QSize size = button->sizeHint();
        const int narrower = int(size.width() + kEndEdgeMargin);
        button->setFrame(QRect(QPoint(right - narrower, height - size.height() - kMargin), size));
        if (!button->isHidden()) right -= button->width() + 6;
    }
}

HVControlWindowController::Limits HVControlWindowController::limitsForAspect(float aspect) {
    if (aspect == 1.0f) return {{221, 221}, {281.25, 281.25}};
    if (aspect > 1.0f) return {{221, 124.3125}, {500, 281.25}};
    return {{221, 221.0 * 16 / 9}, {281.25, 500}};
}

// For 16:9, a width of 800 is clamped to 500 and gives 500 / 1.7778 = 281.25, cut to 281.
QSizeF HVControlWindowController::sizeForAspect(float aspect, double width) {
    const Limits limits = limitsForAspect(aspect);
    // The width is kept inside the limits first, so the height stays inside them too.
    const float w = float(std::clamp(width, limits.minimum.width(), limits.maximum.width()));
    const float h = std::trunc(w / aspect);
    return {w, h};
}

void HVControlWindowController::setAspect(float aspect) {
    loadWindow();
    // Written as a negation so that NaN is refused along with zero and negatives; the window is
    // loaded all the same.
    if (!(aspect > 0)) return;
    double width = mWindow->width();
    // Read before the limits change: setMinimumSize and setMaximumSize can resize a visible
    // window, and windowResized would then overwrite the stored width.
    const Value stored = mDefaults.objectForKey(kControlsWidthKey);
    if (stored.is_number()) width = stored.get<double>();
    const Limits limits = limitsForAspect(aspect);
    // Least sizes round up and greatest are cut, so whole pixels stay within the limits: 124.3125
    // becomes 125, 281.25 becomes 281.
    mWindow->setMinimumSize(int(std::ceil(limits.minimum.width())), int(std::ceil(limits.minimum.height())));
    mWindow->setMaximumSize(int(limits.maximum.width()), int(limits.maximum.height()));
    const QSizeF size = sizeForAspect(aspect, width);
    // Set before resize(), or resizeEvent would bend the new size to the old ratio.
    mWindow->setContentAspectRatio(size);
    mWindow->resize(int(size.width()), int(size.height()));
}

void HVControlWindowController::windowResized() {
    if (mWindow) mDefaults.setDouble(kControlsWidthKey, float(mWindow->width()));
}

// ---- Showing ----

void HVControlWindowController::showTheWindow() {
    loadWindow();
    if (mWindow->isVisible()) return;
    cancelClicked();
    mShowingControls = true;
    mWindow->show();
    mWindow->raise();
    showControls();
    // The controls show at first, then go after kHideDelayMs unless the pointer is over the
    // window.
    controlsHidingTimer->start();
}

void HVControlWindowController::closeTheWindow() {
    // Cleared even without a window, so activeSpaceDidChange does not bring a closed window back.
    mShowingControls = false;
    if (!mWindow) return;
    cancelClicked();
    controlsHidingTimer->stop();
    mWindow->close();
}

void HVControlWindowController::showControls() {
    if (!mWindow) return;
    mCornerThing->show();
    mGrayThing->show();
    mEndButton->show();
}

void HVControlWindowController::hideControls() {
    if (!mWindow) return;
    mCornerThing->hide();
    mGrayThing->hide();
    // The End button stays while a confirmation is pending.
    if (mCancelEndButton->isHidden()) mEndButton->hide();
}

// Called by the timer and when the pointer leaves. It goes by where the pointer is now, so a Leave
// event with the pointer still inside hides nothing.
void HVControlWindowController::maybeHideControls() {
    if (!mWindow) return;
    const QPoint p = mWindow->mapFromGlobal(QCursor::pos());
    if (!mWindow->isVisible() || !mWindow->rect().contains(p)) hideControls();
}

bool HVControlWindowController::hideTimerPending() const {
    return controlsHidingTimer && controlsHidingTimer->isActive();
}

void HVControlWindowController::setAlpha(QWidget* view, double alpha) {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) effect->setOpacity(alpha);
}

// A view without the effect reads as fully opaque, and setAlpha leaves it alone.
double HVControlWindowController::alphaOf(const QWidget* view) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// isHidden() tells whether the view itself was hidden, so a control can count as shown while its
// window is closed.
bool HVControlWindowController::shown(const QWidget* view) { return view && !view->isHidden(); }

// 0 is the camera, 1 the screen, 2 the movie; with another number all three are dimmed.
void HVControlWindowController::updateSourceButtons(int source) {
    loadWindow();
    setAlpha(mCamButton, source == 0 ? 1.0 : kDimmedAlpha);
    setAlpha(mScreenButton, source == 1 ? 1.0 : kDimmedAlpha);
    setAlpha(mVideoButton, source == 2 ? 1.0 : kDimmedAlpha);
}

void HVControlWindowController::activeSpaceDidChange() {
    if (mShowingControls && mWindow) mWindow->show();
}

// ---- End ----

void HVControlWindowController::endClicked() {
    loadWindow();
    // Cancel being shown is itself the mark of a pending confirmation. The first click outside a
    // preview only shows it and renames End; the second click, or the first in a preview, goes on
    // to loginLogout.
    if (mCancelEndButton->isHidden() && !mViewController.isPreviewing()) {
        mCancelEndButton->show();
        mEndButton->setTitle(mViewController.recordOnly() ? "End Recording" : "End Broadcast");
        layoutParts();
        return;
    }
    mCancelEndButton->hide();
    mViewController.activateMainWindow();
    mViewController.loginLogout();
}

// Also used when showing and closing the window, so End starts again without a pending
// confirmation.
void HVControlWindowController::cancelClicked() {
    if (!mWindow) return;
    mEndButton->setTitle(mViewController.isPreviewing() ? "Stop" : "Finish");
    mCancelEndButton->hide();
}

// ---- The scene pop-up ----

void HVControlWindowController::scenePicked() {
    closeSceneMenu();
    auto* menu = new QMenu(mWindow);
    // popup() returns at once, so the menu lives on the heap and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    HVPopupButtonWidget::fillMenu(*menu, mScenePopUp.themenu());
    mShownSceneMenu = menu;
    menu->popup(mSceneButton->mapToGlobal(QPoint(-13, -5)));
}

void HVControlWindowController::closeSceneMenu() {
    // Its actions point at the items of the model: it goes before they do.
    if (mShownSceneMenu) mShownSceneMenu->close();
}

}  // namespace hv
