/*
 * Works out where the studio's tool windows go on a screen area and how they stay off the main
 * window. The placing functions are plain rectangle arithmetic on what they are given: they move
 * no window, so the caller applies the result. Far edges are taken as left + width and top +
 * height, since QRect's own right() and bottom() lie one less. The only state kept is the last
 * seen set of window decorations, which stands in for a window that has no frame yet.
 */
#include "app/shell/WindowPlaces.h"

#include <QWidget>
#include <algorithm>

namespace hv {

namespace {

// The decorations of the studio's last framed window; until one is framed,
// a title bar and thin borders.
QMargins& lastDecorations() {
    static QMargins decorations(1, 20, 1, 5);
    return decorations;
}

}  // namespace

// `aboveHeight` is the height of the window higher up in the same column and counts only for
// Overlays and Comments. The result is not fitted to the area.
QRect toolWindowPlace(ToolWindow kind, const QRect& area, QSize size, int aboveHeight) {
    const int m = kWindowMargin;
    const int left = area.left() + m, right = area.left() + area.width() - m - size.width();
    const int top = area.top() + m, bottom = area.top() + area.height() - m - size.height();
    switch (kind) {
    case ToolWindow::Scenes:
        return {QPoint(left, top), size};
    case ToolWindow::Overlays:
        return {QPoint(left, top + aboveHeight + m), size};
    case ToolWindow::Sounds:
        return {QPoint(left, bottom), size};
    // An area 1080 high gives 484 (605 capped), one 800 high gives 325, and one of 475 or less
    // gives 0.
    case ToolWindow::Effects:
        // As high as the screen leaves beside the others, at most 484 points: its sections scroll.
        return {QPoint(right, top), QSize(size.width(), std::clamp(area.height() - 475, 0, 484))};
    case ToolWindow::Comments:
        return {QPoint(right, top + aboveHeight + m), size};
    case ToolWindow::AudioLevels:
        // Along the top, right of the left column.
        return {QPoint(area.left() + 300, top), size};
    case ToolWindow::Bandwidth:
        return {QPoint(right, bottom), size};
    }
    return {QPoint(left, top), size};
}

// The size is settled before the position, because the last allowed left and top depend on it. The
// minimum wins over the area, so a frame can stay larger than the area.
QRect keptOnArea(QRect frame, QSize minimum, const QRect& area) {
    frame.setWidth(std::max(std::min(frame.width(), area.width()), minimum.width()));
    frame.setHeight(std::max(std::min(frame.height(), area.height()), minimum.height()));
    const int lastLeft = area.left() + area.width() - frame.width();
    const int lastTop = area.top() + area.height() - frame.height();
    // The inner max keeps clamp's bounds in order when the frame is wider than the area; it then
    // starts at the area's left and overhangs on the right.
    frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), lastLeft)));
    frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), lastTop)));
    return frame;
}

bool goesLeftOfTheMainWindow(ToolWindow kind) {
    return kind == ToolWindow::Scenes || kind == ToolWindow::Overlays || kind == ToolWindow::Sounds;
}

// Changes only the left edge and the width. When neither side has `minimumWidth` of room, the
// frame comes back as it was, still overlapping.
QRect keptClearOf(QRect frame, int minimumWidth, const QRect& main, const QRect& area, bool rightFirst) {
    if (!frame.intersects(main)) return frame;
    const int rightStart = main.left() + main.width() + kMainWindowGap;
    const int rightRoom = area.left() + area.width() - rightStart;
    const int leftEnd = main.left() - kMainWindowGap;  // one past the last column left of the gap
    const int leftRoom = leftEnd - area.left();
    for (const bool right : {rightFirst, !rightFirst}) {
        const int room = right ? rightRoom : leftRoom;
        if (room < minimumWidth) continue;
        QRect placed = frame;
        placed.setWidth(std::min(frame.width(), room));
        // The width never exceeds the room, so pulling the frame back to the area's edge cannot
        // push it into the gap.
        placed.moveLeft(right
                            ? std::min(std::max(frame.left(), rightStart), area.left() + area.width() - placed.width())
                            : std::max(std::min(frame.left(), leftEnd - placed.width()), area.left()));
        return placed;
    }
    return frame;
}

namespace {

// The largest size of `size`'s shape, no larger than it, that fits `room`.
QSize fitted(QSize size, QSize room) {
    if (room.width() <= 0 || room.height() <= 0) return {};
    // Bounding first prevents enlarging: 400 × 300 in a room of 200 × 600 is bounded to 200 × 300
    // and becomes 200 × 150.
    return size.scaled(size.boundedTo(room), Qt::KeepAspectRatio);
}

}  // namespace

QRect placeClearOf(QSize size, const QRect& main, const QRect& area, const QRect& current) {
    // A place that still serves is kept, so the window does not jump.
    if (current.size() == size && area.contains(current) && !current.intersects(main)) return current;
    const int m = kWindowMargin;
    const QRect inside = area.adjusted(m, m, -m, -m);
    const int mainRight = main.left() + main.width(), mainBottom = main.top() + main.height();
    const int insideRight = inside.left() + inside.width(), insideBottom = inside.top() + inside.height();
    // The strips beside the main window: right, left, above, below.
    const QRect strips[] = {
        QRect(QPoint(mainRight + m, inside.top()), QPoint(insideRight - 1, insideBottom - 1)),
        QRect(inside.topLeft(), QPoint(main.left() - m - 1, insideBottom - 1)),
        QRect(inside.topLeft(), QPoint(insideRight - 1, main.top() - m - 1)),
        QRect(QPoint(inside.left(), mainBottom + m), QPoint(insideRight - 1, insideBottom - 1)),
    };
    QRect best;
    for (const QRect& strip : strips) {
        const QSize fits = fitted(size, strip.size());
        // On equal areas the earlier strip stays, so the order of the list is the order of
        // preference.
        if (fits.isEmpty() || long(fits.width()) * fits.height() <= long(best.width()) * best.height()) continue;
        // At the strip's top right.
        best = QRect(QPoint(strip.left() + strip.width() - fits.width(), strip.top()), fits);
    }
    // Too small to be of use: the whole window at the corner that covers least of the main window.
    if (best.width() >= kSmallestClearWidth) return best;
    // Negative means no corner tried yet, so the first is always taken and replaces any small
    // strip place left in `best`.
    long bestCovered = -1;
    const int left = area.left() + m, right = area.left() + area.width() - m - size.width();
    const int top = area.top() + m, bottom = area.top() + area.height() - m - size.height();
    for (const QPoint corner : {QPoint(right, top), QPoint(right, bottom), QPoint(left, top), QPoint(left, bottom)}) {
        // Passing the size as its own minimum lets the corner place be moved but not shrunk.
        const QRect place = keptOnArea(QRect(corner, size), size, area);
        const QRect covered = place.intersected(main);
        const long coveredArea = covered.isEmpty() ? 0 : long(covered.width()) * covered.height();
        if (bestCovered < 0 || coveredArea < bestCovered) best = place, bestCovered = coveredArea;
    }
    return best;
}

QMargins windowDecorations(const QWidget& window) {
    const QRect frame = window.frameGeometry(), inside = window.geometry();
    // Equal rectangles mean no frame is known, and storing them would wipe the remembered margins
    // with zeros.
    if (window.isVisible() && frame != inside)
        lastDecorations() = QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                                     frame.right() - inside.right(), frame.bottom() - inside.bottom());
    return lastDecorations();
}

QRect decoratedFrame(const QWidget& window) { return window.geometry().marginsAdded(windowDecorations(window)); }

}  // namespace hv
