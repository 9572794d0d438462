#include "app/shell/StudioToolWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "foundation/HVWindowController.h"
#include "platform/foundation/UserDefaults.h"

namespace hv {

namespace {

constexpr int kGap = 8;

QRect availableArea(const QWidget& near) {
    QScreen* screen = near.screen() ? near.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
}

}  // namespace

StudioToolWindow::StudioToolWindow(ToolWindow kind, int slot, QWidget& mainWindow, Parts parts)
    : mKind(kind), mSlot(slot), mMain(mainWindow), mParts(std::move(parts)) {}

HVWindowController* StudioToolWindow::controller(bool make) const {
    return mParts.controller ? mParts.controller(make) : nullptr;
}

QWidget* StudioToolWindow::window(bool make) const {
    HVWindowController* c = controller(make);
    return c ? c->window() : nullptr;
}

void StudioToolWindow::orderFront() {
    if (QWidget* w = window(true)) w->setWindowFlag(Qt::WindowStaysOnTopHint, mLevel != kNormalWindowLevel);
    if (mParts.show) mParts.show();
    HVWindowController* c = controller();
    if (!mShownBefore && c && c->window() && UserDefaults::standard().objectForKey(c->_windowKey()).is_null())
        setToDefaultPosition();
    mShownBefore = true;
    if (QWidget* w = window()) {
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->show();
        w->raise();
    }
    UserDefaults::standard().setBool(toolWindowDefaultsKey(mKind), true);
}

void StudioToolWindow::makeKeyAndOrderFront() {
    orderFront();
    if (QWidget* w = window()) w->activateWindow();
}

void StudioToolWindow::performClose() {
    if (QWidget* w = window()) w->close();
    UserDefaults::standard().setBool(toolWindowDefaultsKey(mKind), false);
}

bool StudioToolWindow::visibleOnScreen() {
    QWidget* w = window();
    return w && w->isVisible() && !w->isMinimized();
}

// Origin at the lower left of the main screen, as the main window's frame.
image::Rect StudioToolWindow::frame() {
    QWidget* w = window();
    if (!w) return {};
    const QRect f = w->frameGeometry();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int height = screen ? screen->geometry().height() : 0;
    return {double(f.x()), double(height - f.y() - f.height()), double(f.width()), double(f.height())};
}

// In the column on the right of the main window, below the windows of the
// slots before it; a column that reaches the bottom goes on at the top of
// the next one. Without room on the right, the columns grow to the left.
void StudioToolWindow::setToDefaultPosition() {
    QWidget* w = window();
    if (!w) return;
    const QRect area = availableArea(mMain);
    const QRect main = mMain.frameGeometry();
    const QSize size = w->frameGeometry().size();
    const int columnHeight = std::max(area.height(), 1);
    // Each slot takes a fixed share of the column, so windows made later still find their place.
    const int slotHeight = std::max(columnHeight / 3, 1);
    const int column = (mSlot * slotHeight) / columnHeight;
    const int row = mSlot - column * (columnHeight / slotHeight);
    const bool roomRight = main.right() + kGap + size.width() <= area.right();
    int x = roomRight ? main.right() + kGap + column * (size.width() + kGap)
                      : main.left() - kGap - size.width() - column * (size.width() + kGap);
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
    int y = area.top() + row * slotHeight;
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height()));
    w->move(x, y);
}

void StudioToolWindow::setLevel(int level) {
    if (level == mLevel) return;
    mLevel = level;
    QWidget* w = window();
    if (!w) return;
    const bool shown = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, level != kNormalWindowLevel);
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
