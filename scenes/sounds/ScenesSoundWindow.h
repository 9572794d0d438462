#pragma once
// The sounds window as the sound library and its players call it: the list
// window's calls, plus playing a sound from it. `update` refreshes a sound's row
// and the window's stop button. The window implements this class; tests use
// ScenesFakeSoundWindow of tests/support/SoundsFakes.h.
#include "scenes/model/ScenesOutlineWindow.h"

class QWidget;

namespace hv {

class ScenesSoundWindow : public ScenesOutlineWindow {
public:
    // SoundsWindowController.playSound: plays the sound through the library's
    // effect player, refreshes its row and selects it.
    virtual void playSound(const HVOutlineItemRef& sound) = 0;
    // The window the library's alerts are attached to (none without a window).
    virtual QWidget* window() = 0;
};

}  // namespace hv
