#pragma once
// The overlay side of a scene or source change on the engine's two renderers
// and their overlay controllers: the target's overlays built into the preview
// renderer's controller (or the program's taken over), the program renderer's
// controller made the app-wide program overlay controller when the renderers
// have swapped, and the old one's overlays torn down.
namespace hv {

class RTMPEngine;

class SceneOverlays {
public:
    explicit SceneOverlays(RTMPEngine& engine) : mEngine(engine) {}
    void setupTargetOverlays(bool aspectChanged);
    void useTheSameOverlays();
    // Render queue, at the swap.
    void programOverlayControllerSwapped();
    void breakDownPreviewOverlays();

private:
    RTMPEngine& mEngine;
};

}  // namespace hv
