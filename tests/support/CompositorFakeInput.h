/*
 * Answers the compositor's questions straight from public fields, so a test arranges a case by
 * plain assignment. The input hands out the same backdrop objects the test holds, which lets the
 * test read afterwards what was requested of them. The getters take no lock themselves:
 * imageLock() only gives the mutex to the caller, and a test that changes fields during rendering
 * on another thread has to hold it.
 */
#pragma once
// A video input as the compositor reads it, with every value in plain view:
// tests set its frame and settings and hand it to HVRenderer.
#include <memory>
#include <mutex>

#include "video/compositor/CompositorInput.h"

namespace hv::test {

class CompositorFakeBackdrop : public CompositorBackdrop {
public:
    // Draws nothing: `pixelBuffer` stays what the test set, whatever size is asked for. The
    // completion runs before this returns, with `later` false. The size and thread flag keep the
    // last request only, while `requests` counts them all.
    void renderPixelBufferForSize(int width, int height, bool onThread,
                                  std::function<void(bool later)> completion) override {
        requestedWidth = width;
        requestedHeight = height;
        requestedOnThread = onThread;
        ++requests;
        // Calling an empty std::function would throw, so a request without a completion is just
        // recorded.
        if (completion) completion(false);
    }
    media::PixelBufferRef chromaKeyPixelBuffer() override { return pixelBuffer; }
    bool transparent() override { return isTransparent; }

    media::PixelBufferRef pixelBuffer;
    bool isTransparent = false;
    int requestedWidth = 0;
    int requestedHeight = 0;
    bool requestedOnThread = false;
    int requests = 0;
};

class CompositorFakeInput : public CompositorInput {
public:
    // Without a frame the input starts with a null buffer.
    explicit CompositorFakeInput(media::PixelBufferRef frame = nullptr) : buffer(std::move(frame)) {}

    std::recursive_mutex& imageLock() override { return lock; }
    media::PixelBufferRef imageBuffer() override { return buffer; }
    std::shared_ptr<media::Surface> ioSurface() override { return surface; }
    bool titles() override { return isTitle; }
    // Shares `isTitle` with titles(), so the two answers cannot differ.
    bool isActuallyTitle() override { return isTitle; }
    std::shared_ptr<EffectsData> effects() override { return programEffects; }
    std::shared_ptr<EffectsData> effectsForTransition() override { return transitionEffects; }
    bool fitToFill() override { return fill; }
    bool deinterlace() override { return deinterlaceOn; }
    std::shared_ptr<image::Filter> clut() override { return lookup; }
    float gamma() override { return gammaValue; }
    float temp() override { return tempValue; }
    float tint() override { return tintValue; }
    float saturation() override { return saturationValue; }
    float brightness() override { return brightnessValue; }
    bool chromaKey() override { return chroma; }
    bool chromaKeyForTransition() override { return chromaForTransition; }
    std::shared_ptr<CompositorBackdrop> chromaKeyLayer() override {
        return realBackdrop ? realBackdrop : std::shared_ptr<CompositorBackdrop>(backdrop);
    }
    // `realBackdrop` has no effect here; a transition gets `backdropForTransition` or null.
    std::shared_ptr<CompositorBackdrop> chromaKeyLayerForTransition() override { return backdropForTransition; }
    float chromaKeyThreshold() override { return threshold; }
    HVDeclutterer* declutterer() override { return declutter; }

    std::recursive_mutex lock;
    media::PixelBufferRef buffer;
    std::shared_ptr<media::Surface> surface;
    bool isTitle = false;
    // Program and transition start with separate default objects, so changing the effects of one
    // leaves the other as it was.
    std::shared_ptr<EffectsData> programEffects = std::make_shared<EffectsData>();
    std::shared_ptr<EffectsData> transitionEffects = std::make_shared<EffectsData>();
    bool fill = true;
    bool deinterlaceOn = false;
    std::shared_ptr<image::Filter> lookup;
    float gammaValue = 0, tempValue = 0, tintValue = 0, saturationValue = 0, brightnessValue = 0;
    bool chroma = false;
    bool chromaForTransition = false;
    std::shared_ptr<CompositorFakeBackdrop> backdrop;
    std::shared_ptr<CompositorFakeBackdrop> backdropForTransition;
    // A real backdrop (an HVChromaKeyOverlay) used for the program instead of `backdrop`.
    std::shared_ptr<CompositorBackdrop> realBackdrop;
    // Not owned: the test keeps the object alive for as long as the input may be asked for it.
    HVDeclutterer* declutter = nullptr;
    float threshold = 0.33f;
};

}  // namespace hv::test
