#pragma once
// The seven tool windows beside the main window, as the main window
// controller opens, closes, arranges and raises them. Each window's
// controller (built with the windows themselves) answers this interface; the
// services hand them out by kind (none while a window is not made).
//
// Frames have their origin at the lower left of the main screen, as the
// main window's (ViewControllerView). Main thread only.
#include <cstdint>

#include "platform/image/Geometry.h"

namespace hv {

enum class ToolWindow { Overlays, Scenes, Sounds, AudioLevels, Effects, Comments, Bandwidth };

// The user default that remembers whether the window is open.
const char* toolWindowDefaultsKey(ToolWindow window);

// The level tool windows take while they float above other applications'
// windows, and the normal level.
inline constexpr int kFloatingWindowLevel = 19;
inline constexpr int kNormalWindowLevel = 0;
// Collection behaviour bits of a tool window: on every desktop, managed by
// the window manager's window cycling, transient, beside a full-screen window.
inline constexpr std::uint32_t kCanJoinAllSpaces = 1;
inline constexpr std::uint32_t kManaged = 4;
inline constexpr std::uint32_t kTransient = 8;
inline constexpr std::uint32_t kFullScreenAuxiliary = 256;

class ToolWindowController {
public:
    virtual ~ToolWindowController() = default;
    // Shows the window in front without taking the keyboard / taking it.
    virtual void orderFront() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    // Closes it as the user does (the window stores NO under its user default).
    virtual void performClose() = 0;
    // Whether some of it is visible on screen (not closed, not wholly covered).
    virtual bool visibleOnScreen() = 0;
    virtual image::Rect frame() = 0;
    // Moves the window to its own default place on the main screen.
    virtual void setToDefaultPosition() = 0;
    // The window's level and collection behaviour bits.
    virtual void setLevel(int level) = 0;
    virtual std::uint32_t collectionBehavior() = 0;
    virtual void setCollectionBehavior(std::uint32_t bits) = 0;

    // What some of the windows do first or after showing.
    // The window stays shown while the application is inactive (argument unused).
    virtual void isStreaming(bool streaming) = 0;
    virtual void startMetering() = 0;                       // audio levels
    virtual void maybeStartUpdatingPositionSelector() = 0;  // effects
    virtual void setupControls() = 0;                       // effects: shows the selected input's state again
    virtual void scrollToEnd() = 0;                         // comments
    virtual void selectCurrentScene() = 0;                  // scenes: selection cleared, the current scene selected
};

// A tool window's level and behaviour for a requested level: 19 lets the
// state decide (floating while live with "WINDOWS_TOPMOST" and no stop under
// way, or in full-screen mode); any other level is taken as it is.
struct HUDWindowLevel {
    int level = kNormalWindowLevel;
    std::uint32_t set = 0, cleared = 0;  // behaviour bits
};
HUDWindowLevel hudWindowLevel(int requested, bool windowsTopmost, bool running, bool stopping, bool fullScreen);

}  // namespace hv
