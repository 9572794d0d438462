#include "app/shell/MainWindowPlace.h"

#include <fmt/format.h>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <sstream>

#include "app/shell/MainWindow.h"

#include "app/shell/WindowPlaces.h"
#include "foundation/HVWindowController.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UserDefaults.h"

namespace hv {

namespace {

std::string positionKey() { return HVWindowController::windowKeyForAutosaveName("MainWindow"); }

}  // namespace

MainWindowPlace::MainWindowPlace(MainWindow& window, UserDefaults& defaults,
                                 std::function<bool()> finishedLoadingWindows)
    : mWindow(window), mDefaults(defaults), mFinishedLoadingWindows(std::move(finishedLoadingWindows)) {
    mWindow.installEventFilter(this);
    // The window may go first.
    QObject::connect(&mWindow, &QObject::destroyed, this, [this] { mAlive = false; });
}

MainWindowPlace::~MainWindowPlace() {
    if (mAlive) mWindow.removeEventFilter(this);
}

void MainWindowPlace::restore() {
    // The preview's size ("x y width height" of the preview, then the screen's frame).
    const Value frame = mDefaults.objectForKey(kMainWindowFrameKey);
    if (frame.is_string()) {
        std::istringstream numbers(frame.get<std::string>());
        double x = 0, y = 0, width = 0, height = 0;
        if (numbers >> x >> y >> width >> height && width > 0 && height > 0)
            mWindow.setMainWindowFrame({x, y, width, height});
    }
    const Value saved = mDefaults.objectForKey(positionKey());
    const std::optional<QPointF> point =
        saved.is_string() ? HVWindowController::pointFromString(saved.get<std::string>()) : std::nullopt;
    if (!point) return;
    std::vector<QRectF> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.emplace_back(screen->geometry());
    if (HVWindowController::savedPointIsOnScreen(*point, mWindow.frameGeometry().width(), screens)) {
        moveFrameTo(point->toPoint());
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame's size: the window's inside and its decorations.
    const QSize frameSize = mWindow.size().grownBy(windowDecorations(mWindow));
    const QPoint centred = HVWindowController::defaultTopLeft(screen->availableGeometry(), frameSize).toPoint();
    moveFrameTo(centred);
    mDefaults.setString(positionKey(), HVWindowController::stringFromPoint(centred));
}

// The point is the frame's. Until the window manager has framed the window
// its decorations are those of the studio's last framed window (or a title
// bar's worth); once framed, a frame that is not at the point goes there.
void MainWindowPlace::moveFrameTo(QPoint topLeft) {
    const QMargins decorations = windowDecorations(mWindow);
    mGuessedDecorations = QPoint(decorations.left(), decorations.top());
    mWindow.setGeometry(QRect(topLeft + mGuessedDecorations, mWindow.size()));
    mFramePoint = topLeft;
}

void MainWindowPlace::store() {
    if (!mWindow.isVisible()) return;
    mDefaults.setString(positionKey(), HVWindowController::stringFromPoint(mWindow.pos()));
    const image::Rect preview = mWindow.mainWindowFrame(), area = mWindow.mainScreenFrame();
    mDefaults.setString(kMainWindowFrameKey, fmt::format("{} {} {} {} {} {} {} {}", preview.x, preview.y, preview.width,
                                                         preview.height, area.x, area.y, area.width, area.height));
}

bool MainWindowPlace::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &mWindow || (event->type() != QEvent::Move && event->type() != QEvent::Resize))
        return QObject::eventFilter(watched, event);
    // Framed now: the frame goes to the restored point if its decorations
    // were not those guessed.
    if (mFramePoint && mWindow.isVisible() && mWindow.frameGeometry() != mWindow.geometry()) {
        const QPoint wanted = *mFramePoint;
        mFramePoint.reset();
        // Off by the guess's error only: a frame moved anywhere else stays.
        const QPoint real = mWindow.geometry().topLeft() - mWindow.frameGeometry().topLeft();
        const QPoint off = mWindow.frameGeometry().topLeft() - wanted;
        if (off != QPoint(0, 0) && off == mGuessedDecorations - real) mWindow.move(wanted);
    }
    if (mFinishedLoadingWindows && mFinishedLoadingWindows()) store();
    return QObject::eventFilter(watched, event);
}

}  // namespace hv
