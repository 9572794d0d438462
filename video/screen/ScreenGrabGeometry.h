#pragma once
// The rules of the screen grabber that need no screen: which windows of the
// window list are kept, the selection of an application capture fitted to the
// program aspect, where the shot goes in the output buffer, and the flicker
// filter. Coordinates are global with the origin at the top left, y down.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen/ScreenConnection.h"

namespace hv {

using screen::Rect;

// One window of the window list as the filter sees it.
struct GrabWindow {
    int64_t pid = 0;
    std::string owner;
    std::string title;
    uint32_t number = 0;
    int32_t layer = 0;
    Rect bounds;
};

// The window record kept for a shot.
struct GrabWindowRecord {
    int64_t applicationPID = 0;
    Rect windowRect;
    uint32_t windowID = 0;
    int32_t windowLevel = 0;
    int32_t windowOrder = 0;
    bool picture = false;  // the desktop picture
    bool icons = false;    // the desktop icons
};

// What the filter reads of the grabber's share state.
struct GrabFilterState {
    bool currentApp = false;
    bool singleApp = false;
    int64_t currentPid = 0;
    int64_t appPid = 0;
    uint32_t windowID = 0;
    int64_t halvoPid = 0;
    bool showDesktop = true;
    bool showIcons = true;
    // Owner name of the outside video-call program whose pop-up menus are never captured.
    std::string callAppOwner;
};

// Owners whose windows never count as a capturable application.
bool isSystemOwner(const std::string& owner);

struct WindowFilterResult {
    bool countsAsApp = false;  // goes into checkApps
    bool keep = false;
    GrabWindowRecord record;  // when kept (windowOrder left for the caller)
};

// Applies the window filter to one window, front to back; `thereWasMenus`
// carries over between windows and shots.
WindowFilterResult filterWindow(const GrabWindow& w, const GrabFilterState& s, bool& thereWasMenus);

// The selection rectangle of an application capture (before the display
// choice): the considered windows' union, widened by the margin and clipped
// to `displaysUnion`, then fitted to `aspect`.
Rect applicationSelection(const std::vector<GrabWindowRecord>& records, const Rect& displaysUnion,
                          const Rect& mainDisplay, bool addMargin, bool showDesktop, float aspect);

// Aspect fit of a selection, the arithmetic of the application modes.
Rect fitSelectionToAspect(const Rect& s, const Rect& displaysUnion, bool showDesktop, float aspect);

// Where a w x h shot goes in the output buffer.
struct ShotGeometry {
    int bufferWidth = 0;
    int bufferHeight = 0;
    int pictureX = 0;  // may be negative: cropped
    int pictureY = 0;
    int leftEdge = 0;
    int topEdge = 0;
};

ShotGeometry shotGeometry(int w, int h, float aspect, bool applicationMode, bool zoomToApp, bool cropToFit);

// The display (index into `displays`) whose overlap with `s` is largest; ties
// keep the earlier; none → nothing.
std::optional<size_t> displayWithLargestOverlap(const std::vector<Rect>& displays, const Rect& s);

// The four-deep shot history: push the newest, get what to hand out (the frame
// taken three shots before) or nothing when the flicker filter holds it back.
template <typename Frame>
struct ShotHistory {
    struct Slot {
        Frame frame{};
        uint32_t value = 0;  // top-left pixel
    };
    Slot shots[4];  // oldest first

    // Returns the frame to hand out (empty Frame{} when none).
    Frame push(Frame newest, uint32_t newestValue) {
        Slot result = shots[1];
        uint32_t fourBefore = shots[0].value;
        shots[0] = shots[1];
        shots[1] = shots[2];
        shots[2] = shots[3];
        shots[3] = Slot{std::move(newest), newestValue};
        // A frame that differs from the one before it while that earlier picture
        // comes back in a later frame is a flicker: never hand it out.
        if (fourBefore != result.value &&
            (fourBefore == shots[1].value || fourBefore == shots[2].value || fourBefore == shots[3].value))
            return Frame{};
        return result.frame;
    }
    void clear() { *this = ShotHistory{}; }
};

}  // namespace hv
