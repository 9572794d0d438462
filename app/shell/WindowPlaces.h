#pragma once
// Where the studio's windows go on a screen. Each tool window has a default
// place of its own by the screen's edges: the scenes, overlays and sound
// effects windows down the left edge, the audio mixer along the top right of
// them, the effects and comments windows down the right edge (the bandwidth
// window at its bottom); the main window goes in the gap between the two
// columns. A placed window lies wholly on the
// screen's visible area and a tool window keeps clear of the main window
// (narrowed, down to its smallest width, to fit beside it).
//
// Frames here are the desktop's (origin at the top left of the primary
// screen, y downwards) and include the window manager's decorations.
#include <QMargins>
#include <QRect>
#include <QSize>

#include "app/controller/ToolWindows.h"

class QWidget;

namespace hv {

// From the screen's edges and between two tool windows of a column.
inline constexpr int kWindowMargin = 25;
// Between a tool window moved beside the main window and the main window.
inline constexpr int kMainWindowGap = 8;

// The default place of a tool window whose frame has `size` on `area` (the
// screen's visible area). The comments window goes below the effects window,
// `effectsHeight` high (its frame's).
QRect toolWindowPlace(ToolWindow kind, const QRect& area, QSize size, int effectsHeight);

// `frame` moved onto `area`; a frame larger than the area shrinks to it, no
// smaller than `minimum`.
QRect keptOnArea(QRect frame, QSize minimum, const QRect& area);

// `frame` moved beside `main`, on the right first or on the left first (the
// other side when the first has no room), narrowed down to `minimumWidth`
// when the side is narrower than the frame. A frame clear of `main`, or with
// room on neither side, stays.
QRect keptClearOf(QRect frame, int minimumWidth, const QRect& main, const QRect& area, bool rightFirst);
// The windows of the left column move to the main window's left first, the others to its right.
bool goesLeftOfTheMainWindow(ToolWindow kind);

// A place for a window of `size` on `area` that covers none of `main`: in
// the widest of the strips beside, above and below it (`kWindowMargin` from
// the edges), at its top right, shrunk to the strip with its shape kept;
// `current` when it is already on the area and clear of `main`. Where no
// strip holds it `kSmallestClearWidth` wide, the whole window at the corner
// of the area that covers least of `main`.
inline constexpr int kSmallestClearWidth = 160;
QRect placeClearOf(QSize size, const QRect& main, const QRect& area, const QRect& current = {});

// The decorations the window manager draws around `window`: its own once it
// is framed; before that those of the studio's last framed window (the
// window manager frames its windows alike), or a title bar's worth.
QMargins windowDecorations(const QWidget& window);
// The window's frame with its decorations, as it is or will be once framed.
QRect decoratedFrame(const QWidget& window);

}  // namespace hv
