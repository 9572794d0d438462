#pragma once
// Displays, windows, pictures of them, and the pointer, on an X11 display
// (a native X session or XWayland).
//
// Coordinates are global pixels with the origin at the top left of the
// screen, y growing downwards. Pictures come back as 32-bit BGRA pixel
// buffers, opaque.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace hv::screen {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct DisplayInfo {
    uint32_t id = 0;   // stable while the output stays connected
    std::string name;  // the output's name ("HDMI-1", "screen")
    Rect bounds;
    double scale = 1.0;   // pixels per point
    bool isMain = false;  // the primary output
};

// Window layers, back to front: the numbers other parts of the system compare.
namespace layer {
inline constexpr int32_t kDesktop = -2147483624;       // the desktop picture
inline constexpr int32_t kDesktopIcons = -2147483603;  // icons on the desktop
inline constexpr int32_t kNormal = 0;
inline constexpr int32_t kFloating = 3;     // kept above others
inline constexpr int32_t kDock = 20;        // panels and docks
inline constexpr int32_t kMainMenu = 24;    // a global menu bar
inline constexpr int32_t kStatus = 25;      // notifications
inline constexpr int32_t kPopUpMenu = 101;  // drop-down and pop-up menus
inline constexpr int32_t kTooltip = 102;
}  // namespace layer

struct WindowInfo {
    uint32_t number = 0;    // the X window
    int64_t ownerPid = 0;   // 0 when the window does not say
    std::string ownerName;  // the owning program's name, else its class
    std::string title;
    Rect bounds;
    int32_t layer = layer::kNormal;
};

struct CursorImage {
    media::PixelBufferRef picture;  // BGRA, premultiplied
    double hotX = 0, hotY = 0;
};

struct PointerState {
    double x = 0, y = 0;
    bool anyButtonDown = false;
};

class ScreenConnection {
public:
    // Connects to $DISPLAY (or `display`). Nothing, with `error` saying why,
    // when no X display is reachable — e.g. a pure Wayland session.
    static std::unique_ptr<ScreenConnection> open(std::string* error = nullptr, const char* display = nullptr);
    ~ScreenConnection();
    ScreenConnection(const ScreenConnection&) = delete;
    ScreenConnection& operator=(const ScreenConnection&) = delete;

    std::vector<DisplayInfo> activeDisplays();
    // Visible windows, front to back. Without desktop elements, the desktop
    // picture and icons are left out.
    std::vector<WindowInfo> windowList(bool includeDesktopElements = true);

    // What the screen shows inside `area` (clipped to the screen); nothing on failure.
    media::PixelBufferRef captureArea(const Rect& area);
    // Only the listed windows (front to back, as windowList gives them), each
    // with its own content even where another window covers it, drawn over
    // black inside `area`; nothing when none could be read.
    media::PixelBufferRef captureWindows(const std::vector<uint32_t>& windowsFrontToBack, const Rect& area);

    std::optional<CursorImage> cursorImage();
    PointerState pointer();

    struct Impl;

private:
    explicit ScreenConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace hv::screen
