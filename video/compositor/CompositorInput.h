#pragma once
// A video input as the compositor sees it: its current frame under its own
// lock, the effect settings that travel with the frame, and its chroma-key
// backdrop. The inputs of the video pipeline implement it.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/image/Filter.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/Surface.h"
#include "video/compositor/EffectsData.h"

namespace hv {

class HVDeclutterer;

// The chroma-key backdrop of an input: a picture rendered at the frame's size.
class CompositorBackdrop {
public:
    virtual ~CompositorBackdrop() = default;
    // Renders the backdrop at (width, height); `completion` runs when done with
    // `later` true when it runs afterwards on another thread.
    virtual void renderPixelBufferForSize(int width, int height, bool onThread,
                                          std::function<void(bool later)> completion) = 0;
    virtual media::PixelBufferRef chromaKeyPixelBuffer() = 0;
    // Keyed-out areas stay transparent and no backdrop is drawn.
    virtual bool transparent() = 0;
};

class CompositorInput {
public:
    virtual ~CompositorInput() = default;

    // Guards the frame slots; the compositor holds it while it reads them.
    virtual std::recursive_mutex& imageLock() = 0;
    // The current frame: a pixel buffer, or else a surface, or neither.
    virtual media::PixelBufferRef imageBuffer() = 0;
    virtual std::shared_ptr<media::Surface> ioSurface() = 0;

    // A title source shown full screen (never a tile).
    virtual bool titles() = 0;
    virtual bool isActuallyTitle() = 0;

    // The effect records of the program and of the scene being prepared.
    virtual std::shared_ptr<EffectsData> effects() = 0;
    virtual std::shared_ptr<EffectsData> effectsForTransition() = 0;
    virtual bool fitToFill() = 0;
    virtual bool deinterlace() = 0;
    virtual std::shared_ptr<image::Filter> clut() = 0;
    virtual float gamma() = 0;
    virtual float temp() = 0;
    virtual float tint() = 0;
    virtual float saturation() = 0;
    virtual float brightness() = 0;

    virtual bool chromaKey() = 0;
    virtual bool chromaKeyForTransition() = 0;
    virtual std::shared_ptr<CompositorBackdrop> chromaKeyLayer() = 0;
    virtual std::shared_ptr<CompositorBackdrop> chromaKeyLayerForTransition() = 0;
    virtual float chromaKeyThreshold() = 0;
    virtual HVDeclutterer* declutterer() = 0;
};

using CompositorInputRef = std::shared_ptr<CompositorInput>;

}  // namespace hv
