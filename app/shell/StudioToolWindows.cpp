#include "app/shell/StudioToolWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "app/shell/WindowPlaces.h"
#include "foundation/HVWindowController.h"
#include "platform/foundation/UserDefaults.h"

namespace hv {

namespace {

QRect availableArea(const QWidget& near) {
    QScreen* screen = near.screen() ? near.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
}

// The height of the effects window's default frame (WindowPlaces) while it is not made.
int defaultEffectsHeight(const QRect& area) { return std::clamp(area.height() - 475, 0, 484); }

}  // namespace

StudioToolWindow::StudioToolWindow(ToolWindow kind, QWidget& mainWindow, Parts parts)
    : mKind(kind), mMain(mainWindow), mParts(std::move(parts)) {}

HVWindowController* StudioToolWindow::controller(bool make) const {
    return mParts.controller ? mParts.controller(make) : nullptr;
}

QWidget* StudioToolWindow::window(bool make) const {
    HVWindowController* c = controller(make);
    return c ? c->window() : nullptr;
}

void StudioToolWindow::orderFront() {
    if (QWidget* w = window(true)) {
        // Shown without taking the keyboard from the window that holds it,
        // not even at its first show (a tool window put back at start was
        // focused as a new window, and the window manager then handed the
        // keyboard to the main window under the sheet the user had just
        // opened): only makeKeyAndOrderFront activates.
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->setWindowFlag(Qt::WindowStaysOnTopHint, mLevel != kNormalWindowLevel);
        keepBelowTheMainWindowsDialogs(*w);
        placeTheFirstTime();
    }
    if (mParts.show) mParts.show();
    // A window its show made first.
    if (QWidget* w = window(); w && keepBelowTheMainWindowsDialogs(*w) && w->isVisible()) {
        w->hide();
        w->show();
    }
    placeTheFirstTime();
    if (QWidget* w = window()) {
        w->setAttribute(Qt::WA_ShowWithoutActivating);  // a window its show made first
        w->show();
        w->raise();
    }
    UserDefaults::standard().setBool(toolWindowDefaultsKey(mKind), true);
}

// A window shown for the first time with no place of its own saved goes to
// its default place; one put back at its saved place and size lies wholly on
// the screen's visible area (the screen may have become smaller since).
void StudioToolWindow::placeTheFirstTime() {
    HVWindowController* c = controller();
    if (mShownBefore || !c || !c->window()) return;
    if (UserDefaults::standard().objectForKey(c->_windowKey()).is_null())
        setToDefaultPosition();
    else
        keepOnTheVisibleArea();
    mShownBefore = true;
}

// Before it is shown, the window's point is its frame's saved corner.
void StudioToolWindow::keepOnTheVisibleArea() {
    QWidget* w = window();
    if (!w || w->isVisible()) return;
    const QMargins decorations = windowDecorations(*w);
    const QSize minimum = w->minimumSizeHint().expandedTo(w->minimumSize()).grownBy(decorations);
    const QRect frame(w->pos(), w->size().grownBy(decorations));
    const QRect kept = keptOnArea(frame, minimum, availableArea(mMain));
    // The inside of the frame: the window manager puts its decorations around it.
    if (kept != frame) w->setGeometry(kept.marginsRemoved(decorations));
}

// A tool window is the main window's own: the window manager stacks the main
// window's dialogs (the terms, an alert, a sheet) above it. A tool window of
// no window in particular stands above every window of the studio, those
// dialogs included.
bool StudioToolWindow::keepBelowTheMainWindowsDialogs(QWidget& w) {
    w.winId();
    mMain.winId();
    QWindow* own = w.windowHandle();
    if (!own || !mMain.windowHandle() || own->transientParent() == mMain.windowHandle()) return false;
    own->setTransientParent(mMain.windowHandle());
    return true;
}

void StudioToolWindow::makeKeyAndOrderFront() {
    orderFront();
    if (QWidget* w = window()) w->activateWindow();
}

void StudioToolWindow::performClose() {
    if (QWidget* w = window()) w->close();
    UserDefaults::standard().setBool(toolWindowDefaultsKey(mKind), false);
}

void StudioToolWindow::storePlace() {
    if (HVWindowController* c = controller(); c && visibleOnScreen()) c->_savePosition(true);
}

bool StudioToolWindow::visibleOnScreen() {
    QWidget* w = window();
    return w && w->isVisible() && !w->isMinimized();
}

// Origin at the lower left of the main screen, as the main window's frame;
// the window manager's decorations included.
image::Rect StudioToolWindow::frame() {
    QWidget* w = window();
    if (!w && mParts.madeSize.isEmpty()) return {};
    const QRect f = w ? decoratedFrame(*w) : defaultPlace(mParts.madeSize, windowDecorations(mMain));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int height = screen ? screen->geometry().height() : 0;
    return {double(f.x()), double(height - f.y() - f.height()), double(f.width()), double(f.height())};
}

// By its column at the screen's edge (WindowPlaces), on the screen's visible
// area and clear of the main window.
void StudioToolWindow::setToDefaultPosition() {
    QWidget* w = window();
    if (!w) return;
    const QMargins decorations = windowDecorations(*w);
    const QSize minimum = w->minimumSizeHint().expandedTo(w->minimumSize()).grownBy(decorations);
    const QRect frame = defaultPlace(w->size(), decorations, minimum);
    // The inside of the frame: the window manager puts its decorations around it.
    w->setGeometry(frame.marginsRemoved(decorations));
}

QRect StudioToolWindow::defaultPlace(QSize size, const QMargins& decorations, QSize minimum) const {
    const QRect area = availableArea(mMain);
    int aboveHeight = 0;
    if (mAbove) {
        QWidget* above = mAbove->window();
        aboveHeight = above                           ? decoratedFrame(*above).height()
                      : mKind == ToolWindow::Comments ? defaultEffectsHeight(area)
                                                      : size.grownBy(decorations).height();
    }
    QRect frame = toolWindowPlace(mKind, area, size.grownBy(decorations), aboveHeight);
    frame = keptOnArea(frame, minimum, area);
    return keptOnArea(
        keptClearOf(frame, minimum.width(), decoratedFrame(mMain), area, !goesLeftOfTheMainWindow(mKind)), minimum,
        area);
}

void StudioToolWindow::setLevel(int level) {
    if (level == mLevel) return;
    mLevel = level;
    QWidget* w = window();
    if (!w) return;
    const bool shown = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, level != kNormalWindowLevel);
    keepBelowTheMainWindowsDialogs(*w);
    if (shown) w->show();  // a change of flags hides the window
}

void StudioToolWindow::startMetering() {
    if (mParts.startMetering) mParts.startMetering();
}

void StudioToolWindow::maybeStartUpdatingPositionSelector() {
    if (mParts.maybeStartUpdatingPositionSelector) mParts.maybeStartUpdatingPositionSelector();
}

void StudioToolWindow::setupControls() {
    if (mParts.setupControls) mParts.setupControls();
}

void StudioToolWindow::selectCurrentScene() {
    if (mParts.selectCurrentScene) mParts.selectCurrentScene();
}

void StudioToolWindow::scrollToEnd() {
    if (mParts.scrollToEnd) mParts.scrollToEnd();
}

}  // namespace hv
