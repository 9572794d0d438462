/*
 * Works out what a screen shot contains and how it is laid out, using plain arithmetic without
 * touching the X server. filterWindow judges one window at a time, and applicationSelection joins
 * the kept records into one rectangle and passes it to fitSelectionToAspect. shotGeometry then
 * turns a shot's size into a buffer size and a picture position. Nothing is stored here: the one
 * value carried between calls is thereWasMenus, which the caller owns, so the order in which
 * windows are filtered matters. A rectangle of width 0 means empty.
 */
#include "video/screen/ScreenGrabGeometry.h"

#include <algorithm>
#include <cmath>

namespace hv {
namespace {

using screen::layer::kDesktop;
using screen::layer::kDesktopIcons;
using screen::layer::kDock;
using screen::layer::kMainMenu;
using screen::layer::kPopUpMenu;
using screen::layer::kStatus;

bool isMenuBar(const GrabWindow& w) { return w.layer == kMainMenu || w.layer == kStatus; }

// Gives the bounding box, gaps included. An empty rectangle is not neutral here: its origin would
// still stretch the result, so callers must test for width 0 first.
Rect unite(const Rect& a, const Rect& b) {
    double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Rectangles that merely touch give an empty result, as do separate ones, so callers can test the
// width alone.
Rect intersection(const Rect& a, const Rect& b) {
    double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return Rect{};
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Halving that rounds down, also for negative differences.
int halfRoundingDown(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

// A match only stops the window from counting as an application; filterWindow may still keep it in
// the picture.
bool isSystemOwner(const std::string& owner) {
    // Our own sharing window and the desktop's panels never count as an
    // application the user can pick.
    return owner == "Halvo Vida Sharing" || owner == "halvovida-sharing";
}

// countsAsApp is settled before any early return, so a window left out of the picture can still be
// offered as an application. thereWasMenus is only ever set here, so the caller has to clear it
// before a new pass over the windows.
WindowFilterResult filterWindow(const GrabWindow& w, const GrabFilterState& s, bool& thereWasMenus) {
    WindowFilterResult out;
    bool desktopPanel = w.layer == kDock || w.layer == kStatus;
    if (!isSystemOwner(w.owner) && !desktopPanel && w.bounds.width >= 40 && w.bounds.height >= 40)
        out.countsAsApp = true;

    bool picture = w.layer == kDesktop;
    bool icons = w.layer == kDesktopIcons;
    bool appMatch = (s.currentApp && w.pid == s.currentPid) || (s.singleApp && w.pid == s.appPid);
    bool ownSelected = w.pid == s.halvoPid && s.appPid == s.halvoPid;
    // A windowID of 0 selects all windows of the application. Pop-up menus have numbers of their
    // own, so they are let through even when one window is chosen.
    bool windowMatch = appMatch && (s.windowID == 0 || w.number == s.windowID || w.layer == kPopUpMenu);

    if (picture && !s.showDesktop) return out;
    if (icons && !s.showIcons) return out;
    if (ownSelected && w.title == "Halvo Vida") return out;
    if (w.pid == s.halvoPid && w.layer == 26) return out;

    out.record = GrabWindowRecord{w.pid, w.bounds, w.number, w.layer, 0, picture, icons};
    // Whole-display mode keeps whatever passed the rules above, menu bars included, and leaves
    // thereWasMenus alone.
    if (!s.currentApp && !s.singleApp) {
        out.keep = true;
        return out;
    }
    bool isCallApp = !s.callAppOwner.empty() && w.owner == s.callAppOwner;
    if (w.layer == kPopUpMenu) {
        if (isCallApp) return out;
        bool ownWhileOtherCaptured = w.pid == s.halvoPid && s.appPid != s.halvoPid;
        // Only a menu starting within the top 25 points counts as opened from the menu bar; a
        // context menu at y = 300 does not.
        if (appMatch && !ownWhileOtherCaptured && w.bounds.y < 25) thereWasMenus = true;
    }
    if (isMenuBar(w)) {
        // The bar is shown only while such a menu is open, which works only if pop-up menus are
        // filtered before the bar.
        out.keep = thereWasMenus;
        return out;
    }
    out.keep = picture || windowMatch;
    return out;
}

// Grows one side and keeps the other, so the selection is not cut to reach the aspect. The height
// and the aspect must not be 0. The result may reach beyond u.
Rect fitSelectionToAspect(const Rect& s, const Rect& u, bool showDesktop, float aspect) {
    float current = float(s.width) / float(s.height);
    if (std::fabs(current - aspect) <= 0.01f) return s;
    if (current < aspect) {
        // Narrower than the program: widen around the centre.
        int w2 = int(float(s.height) * aspect);
        int x = int(float(s.x) - (float(w2) - float(s.width)) / 2.0f);
        if (showDesktop) {
            // Overhang on the right is moved left. If the selection is wider than the area,
            // halving the negative x centres it: 1400 in 1280 gives -120, then -60.
            if (x + w2 > u.width) {
                x = int(float(u.width) - float(w2));
                if (x < u.x) x = x - x / 2;
            }
        } else if (x < u.x) {
            // Too wide is centred, otherwise the left edge is pulled back to the area's.
            x = w2 > u.width ? int((float(u.width) - float(w2)) / 2.0f) : int(u.x);
        }
        return Rect{double(x), s.y, double(w2), s.height};
    }
    int h2 = int(float(s.width) / aspect);
    // A 1000x300 selection at y = 10 becomes 562 high at 16:9 and starts at -121; with the desktop
    // shown it is then moved to the top of the area.
    int y = int(float(s.y) - (float(h2) - float(s.height)) / 2.0f);
    if (showDesktop) {
        if (y < u.y) {
            y = int(u.y);
            if (y + h2 > u.height) y = int(float(u.height) / 2.0f - float(h2 / 2));
        }
    } else if (y + h2 > u.height) {
        y = int(float(u.height) - float(h2));
    }
    return Rect{s.x, double(y), s.width, double(h2)};
}

Rect applicationSelection(const std::vector<GrabWindowRecord>& records, const Rect& u, const Rect& mainDisplay,
                          bool addMargin, bool showDesktop, float aspect) {
    Rect sel;
    bool first = true;
    for (const auto& r : records) {
        // Low strips are ignored unless they span the full width, as a menu bar does.
        bool considered = r.windowRect.height > 35 || r.windowRect.width == u.width;
        if (!considered) continue;
        if (first) {
            first = false;
            // Icons in first place use up the first turn but leave the selection empty, so the
            // next ordinary window starts it. A desktop picture in first place is taken whole.
            if (!r.icons) sel = r.windowRect;
        } else if (!r.picture && !r.icons) {
            sel = sel.width == 0 ? r.windowRect : unite(sel, r.windowRect);
        }
    }
    if (sel.width == 0) {
        sel = mainDisplay;
    } else {
        if (addMargin) sel = Rect{sel.x - 20, sel.y - 20, sel.width + 40, sel.height + 40};
        // The margin can reach past the screen edge: a window at x = 5 gives -15, cut back to 0. A
        // window wholly outside falls back to the main display.
        sel = intersection(sel, u);
        if (sel.width == 0) sel = mainDisplay;
    }
    return fitSelectionToAspect(sel, u, showDesktop, aspect);
}

// A negative picture position means that part of the shot is cropped, a positive one that it sits
// behind a bar. The edges are set only in the bar case.
ShotGeometry shotGeometry(int w, int h, float aspect, bool applicationMode, bool zoomToApp, bool cropToFit) {
    ShotGeometry g{w, h, 0, 0, 0, 0};
    float a = float(w) / float(h);
    if (std::fabs(a - aspect) <= 0.01f) return g;
    // The selection was already fitted to the aspect, so what difference remains is accepted.
    if (applicationMode && zoomToApp) return g;
    if (!applicationMode && cropToFit) {
        if (aspect > a) {
            g.bufferHeight = int(float(w) / aspect);
            g.pictureY = halfRoundingDown(g.bufferHeight - h);
        } else {
            // A 2000x1000 shot at 16:9 gets a 1777 wide buffer and pictureX -112; plain division
            // would round -111.5 to -111.
            g.bufferWidth = int(aspect * float(h));
            g.pictureX = halfRoundingDown(g.bufferWidth - w);
        }
        return g;
    }
    // Bars: portrait shots are always fitted by their height.
    if (a < 1.0f || aspect > a) {
        // A 1000x1000 shot at 16:9 gets a 1777 wide buffer with the picture at 388.
        g.bufferWidth = int(aspect * float(h));
        g.pictureX = halfRoundingDown(g.bufferWidth - w);
        g.leftEdge = g.pictureX;
    } else {
        // A 1920x800 shot gets a 1080 high buffer with the picture at 140.
        g.bufferHeight = int(float(w) / aspect);
        g.pictureY = halfRoundingDown(g.bufferHeight - h);
        g.topEdge = g.pictureY;
    }
    return g;
}

std::optional<size_t> displayWithLargestOverlap(const std::vector<Rect>& displays, const Rect& s) {
    std::optional<size_t> best;
    double bestArea = 0;
    for (size_t i = 0; i < displays.size(); ++i) {
        Rect o = intersection(displays[i], s);
        double area = o.width * o.height;
        // Strictly greater, so equal overlaps keep the earlier display and no overlap at all
        // returns nothing.
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    return best;
}

}  // namespace hv
