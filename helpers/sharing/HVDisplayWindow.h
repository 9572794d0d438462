#pragma once
// The sharing window: a plain window without a frame that takes the main
// window's place on the screen, behind it, and shows the program in it, so
// that screen sharing and call applications can pick it as a window to share.
// It never takes the keyboard focus: the focus stays with the studio.
//
// Its two watchers (the line reader on standard input and the parent's
// watchdog) start with awakeFromNib; the process ends with status 0 on "Q:",
// at the end of its input, or within a second after its parent has gone.
#include <QWidget>
#include <atomic>
#include <sys/types.h>

#include "helpers/sharing/SharingWindowLines.h"

namespace hv::sharing {

class HVDisplayLayer;

class HVDisplayWindow : public QWidget {
public:
    HVDisplayWindow();

    HVDisplayLayer* displayLayer() const { return mDisplayLayer; }
    bool isMovableByWindowBackground() const { return false; }

    // Starts the line reader on `inputFd` and the watchdog of `parent`.
    void awakeFromNib(int inputFd, pid_t parent);

    // Takes the frame (x, y, width, height; origin at the bottom left of the
    // primary screen) and, the first time, shows itself behind the windows
    // already shown, the studio's main window among them (main thread).
    void placeAt(const FrameLine& frame);
    // Shows the surface of that global ID; unknown IDs are skipped (any thread).
    void showSurface(std::uint32_t surfaceID);

private:
    HVDisplayLayer* mDisplayLayer = nullptr;
    bool mFirstPlacement = true;  // main thread only
};

// Ends the process at once with status 0.
[[noreturn]] void endProcess();

}  // namespace hv::sharing
