#pragma once
// The rebuild entry points of the overlay layer tree, which the main window
// controller forwards its own to: every change of the overlay list or of an
// overlay ends in one of them.
namespace hv {

class HVRenderer;

class OverlayRebuilds {
public:
    // Rebuilds the tree of the renderer's overlay controller and asks the
    // engine for a render; nothing while there is no program overlay controller.
    static void newOverlay(bool validate, HVRenderer& renderer);
    // The same for the engine's program renderer.
    static void newOverlay(bool validate);
    // The program list from the overlays window, a rebuild (unless a comment
    // promotion holds rebuilds back) and the animation timers.
    static void overlaysChanged();
    static void overlaysUpdate();
    // The same as `overlaysChanged`, with every overlay's geometry re-applied.
    static void overlaysUpdateAndValidate();
};

}  // namespace hv
