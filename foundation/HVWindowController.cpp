/*
 * Puts a window back at the point and size kept in the user defaults, and stores both again as the
 * window changes. An event filter on the window turns move and resize events into calls that end
 * in _savePosition, which asks a process-wide query whether start-up is over before it writes.
 * placeWindow reads the same keys back. The keys are built from the autosave name at each call, so
 * the window and its name must be set before windowDidLoad.
 */
#include "foundation/HVWindowController.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace hv {
namespace {

// One instance serves all controllers; `lock` guards the function object, not the call to it.
struct LoadingState {
    std::mutex lock;
    std::function<bool()> finishedLoadingWindows;
};

LoadingState& loadingState() {
    // Allocated once and not deleted, so the reference stays valid while other statics are being
    // destroyed.
    static auto* shared = new LoadingState;
    return *shared;
}

// Copies the query under the lock and calls it after release, so a query that itself installs
// another one does not deadlock. An empty query gives false.
bool finishedLoadingWindows() {
    std::function<bool()> query;
    {
        LoadingState& s = loadingState();
        std::lock_guard<std::mutex> guard(s.lock);
        query = s.finishedLoadingWindows;
    }
    return query && query();
}

// Reads a number after optional white space; advances `cursor`.
std::optional<double> readNumber(const char*& cursor) {
    char* end = nullptr;
    const double value = std::strtod(cursor, &end);
    // strtod also accepts "nan" and "inf"; the finite check refuses them, and `cursor` then stays
    // put.
    if (end == cursor || !std::isfinite(value)) return std::nullopt;
    cursor = end;
    return value;
}

// White space before `expected` is skipped, even when the match then fails. The end of the text is
// no white space, so the loop stops there.
bool readChar(const char*& cursor, char expected) {
    while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    if (*cursor != expected) return false;
    ++cursor;
    return true;
}

}  // namespace

// Routes the window's move and resize events to the controller.
class HVWindowController::WindowEvents : public QObject {
public:
    explicit WindowEvents(HVWindowController& controller) : mController(controller) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Runs before windowDidMove, so that a correction of the frame is made before the position
        // is stored.
        if (event->type() == QEvent::Move) mController.frameTheWindowWhereItWasPut();
        if (event->type() == QEvent::Move) mController.windowDidMove();
        if (event->type() == QEvent::Resize) mController.windowDidResize();
        // The base filter returns false, so the window still handles the event itself.
        return QObject::eventFilter(watched, event);
    }

private:
    HVWindowController& mController;
};

HVWindowController::HVWindowController(UserDefaults& defaults)
    : mDefaults(defaults), mEvents(std::make_unique<WindowEvents>(*this)) {}

HVWindowController::~HVWindowController() {
    // Members are destroyed after this body, the window before mEvents. Without the removal,
    // events from the window's teardown would reach a controller already being destroyed.
    if (mWindow) mWindow->removeEventFilter(mEvents.get());
}

void HVWindowController::setWindow(std::unique_ptr<QWidget> window) {
    if (mWindow) mWindow->removeEventFilter(mEvents.get());
    // Deletes the previous window. A null `window` is accepted and leaves the controller with
    // nothing to place or save.
    mWindow = std::move(window);
    if (mWindow) mWindow->installEventFilter(mEvents.get());
}

void HVWindowController::setFinishedLoadingWindows(std::function<bool()> query) {
    LoadingState& s = loadingState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.finishedLoadingWindows = std::move(query);
}

// Keys and text

std::string HVWindowController::windowKeyForAutosaveName(const std::string& autosaveName) {
    if (autosaveName == "main_window") return std::string(kPositionKeyPrefix) + "MainWindow";
    return kPositionKeyPrefix + autosaveName;
}

std::string HVWindowController::_windowKey() const { return windowKeyForAutosaveName(mFrameAutosaveName); }

std::string HVWindowController::_sizeKey() const { return kSizeKeyPrefix + mFrameAutosaveName; }

std::string HVWindowController::stringFromPoint(QPointF point) {
    // Doubled braces print as single ones. fmt writes the shortest text that reads back as the
    // same double, so 100.0 becomes "100".
    return fmt::format("{{{}, {}}}", point.x(), point.y());
}

std::optional<QPointF> HVWindowController::pointFromString(const std::string& text) {
    const char* cursor = text.c_str();
    if (!readChar(cursor, '{')) return std::nullopt;
    const std::optional<double> x = readNumber(cursor);
    if (!x || !readChar(cursor, ',')) return std::nullopt;
    const std::optional<double> y = readNumber(cursor);
    if (!y || !readChar(cursor, '}')) return std::nullopt;
    while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    // Text after the closing brace makes the whole string unreadable, as in "{1, 2} x".
    if (*cursor) return std::nullopt;
    return QPointF(*x, *y);
}

std::optional<QSize> HVWindowController::sizeFromString(const std::string& text) {
    const std::optional<QPointF> pair = pointFromString(text);
    // Checked before the conversion to int, which drops fractions: 300.7 gives 300, while 0.5 is
    // refused instead of becoming 0.
    if (!pair || pair->x() < 1 || pair->y() < 1 || pair->x() > 100000 || pair->y() > 100000) return std::nullopt;
    return QSize(int(pair->x()), int(pair->y()));
}

// Placement rules

bool HVWindowController::savedPointIsOnScreen(QPointF saved, double windowWidth,
                                              const std::vector<QRectF>& screenFrames) {
    const QRectF topStrip(saved.x(), saved.y(), windowWidth, 1.0);
    for (const QRectF& frame : screenFrames) {
        // Touching edges do not intersect: a 400 wide strip at x = -400 ends at 0 and misses a
        // screen that starts there.
        if (frame.intersects(topStrip)) return true;
    }
    return false;
}

QPointF HVWindowController::defaultTopLeft(const QRectF& visibleFrame, QSizeF windowSize) {
    return QPointF(visibleFrame.x() + (visibleFrame.width() - windowSize.width()) / 2.0,
                   visibleFrame.y() + (visibleFrame.height() - windowSize.height()) / 2.0);
}

// The window

void HVWindowController::windowDidLoad() { placeWindow(); }

void HVWindowController::placeWindow() {
    if (!mWindow) return;
    // The size comes first because the on-screen check below uses the window's resulting frame
    // width.
    const Value savedSize = mDefaults.objectForKey(_sizeKey());
    if (savedSize.is_string())
        if (const std::optional<QSize> size = sizeFromString(savedSize.get<std::string>())) mWindow->resize(*size);
    const Value saved = mDefaults.objectForKey(_windowKey());
    if (!saved.is_string()) return;
    const std::optional<QPointF> point = pointFromString(saved.get<std::string>());
    if (!point) return;

    std::vector<QRectF> screenFrames;
    for (QScreen* screen : QGuiApplication::screens()) screenFrames.emplace_back(screen->geometry());
    if (savedPointIsOnScreen(*point, mWindow->frameGeometry().width(), screenFrames)) {
        mWindow->move(point->toPoint());
        // Remembers the point while the window has no frame yet; frameTheWindowWhereItWasPut uses
        // it on a later move event.
        if (!framed()) mFramePoint = point->toPoint();
        return;
    }
    setToDefaultPosition();
    // Forced, because the window is usually still hidden and loading here, and the unreachable
    // point would otherwise stay stored.
    _savePosition(true);
}

void HVWindowController::setToDefaultPosition() {
    if (!mWindow) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QPointF topLeft = defaultTopLeft(screen->availableGeometry(), mWindow->frameGeometry().size());
    mWindow->move(topLeft.toPoint());
    mWindow->update();
}

bool HVWindowController::framed() const {
    return mWindow && mWindow->isVisible() && mWindow->frameGeometry() != mWindow->geometry();
}

// Put at a point before the window manager framed it, the window's frame
// lands off the point by its decorations: once framed, the frame goes there
// (a frame moved anywhere else stays).
void HVWindowController::frameTheWindowWhereItWasPut() {
    if (!mFramePoint || !framed()) return;
    const QPoint wanted = *mFramePoint;
    mFramePoint.reset();
    const QPoint decorations = mWindow->geometry().topLeft() - mWindow->frameGeometry().topLeft();
    // With wanted (100, 150) and decorations of (4, 24), only a frame at (104, 174) is moved back.
    // mFramePoint is already cleared, so the move event this causes corrects nothing again.
    if (mWindow->frameGeometry().topLeft() - wanted == decorations) mWindow->move(wanted);
}

void HVWindowController::windowDidMove() { _savePosition(); }

void HVWindowController::windowDidResize() { _savePosition(); }

void HVWindowController::_savePosition() { _savePosition(false); }

void HVWindowController::_savePosition(bool force) {
    if (!mWindow) return;
    if (!force && (!finishedLoadingWindows() || !mWindow->isVisible())) return;
    // pos() is the frame's corner, the same point that move() takes in placeWindow.
    mDefaults.setString(_windowKey(), stringFromPoint(mWindow->pos()));
    // A forced save of a hidden window stores its point alone and leaves the saved size untouched.
    if (mWindow->isVisible())
        mDefaults.setString(_sizeKey(), stringFromPoint(QPointF(mWindow->width(), mWindow->height())));
}

}  // namespace hv
