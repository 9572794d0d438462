// The studio's output engine as a scene or source change drives it.
#include "app/controller/SceneSwitching.h"
#include "engine/encoding/RTMPEngine.h"
#include "platform/image/ImagePixels.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/inputs/InputsViewController.h"
#include "video/screen/ScreenGrabController.h"

#include <QImage>

namespace hv {

namespace {

class RTMPEngineSwitch : public SwitchEngine {
public:
    explicit RTMPEngineSwitch(RTMPEngine& engine) : mEngine(engine) {}

    void primeTransitionForSource(int source, float length, bool sourceTransition) override {
        mEngine.primeTransitionForSource(source, length, sourceTransition);
    }
    void startTransition() override { mEngine.startTransition(); }
    bool transition() override { return mEngine.transition(); }
    void setTransition(bool transition) override { mEngine.setTransition(transition); }
    void setPIPSettings(const std::shared_ptr<HVPIPSettings>& settings, bool forTransition) override {
        mEngine.setPIPSettings(settings, forTransition);
    }
    void setSourceMode(int source) override { mEngine.setSourceMode(source); }
    float aspect() override { return mEngine.aspectValue(); }
    void renderUpdate() override { mEngine.renderUpdate(); }
    void setGrabThumbOnNextRender(bool grab) override { mEngine.setGrabThumbOnNextRender(grab); }
    bool grabThumbOnNextRender() override { return mEngine.grabThumbOnNextRender(); }
    // The engine keeps its last thumbnail of the program picture as a bitmap.
    QImage thumbImage() override {
        const image::BGRAPixels pixels = image::bitmapPixels(mEngine.thumbImage());
        if (pixels.isEmpty()) return QImage();
        return QImage(pixels.bytes.data(), pixels.width, pixels.height, pixels.width * 4,
                      QImage::Format_ARGB32_Premultiplied)
            .copy();
    }
    bool videoPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill) override {
        return mEngine.videoPixelBuffer(inputs, fitToFill);
    }
    bool videoPIPPixelBuffer(const std::vector<CompositorInputRef>& inputs, bool fitToFill) override {
        return mEngine.videoPIPPixelBuffer(inputs, fitToFill);
    }
    bool videoPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool fitToFill) override {
        return mEngine.videoPixelBufferPreview(inputs, fitToFill);
    }
    bool videoPIPPixelBufferPreview(const std::vector<CompositorInputRef>& inputs, bool fitToFill) override {
        return mEngine.videoPIPPixelBufferPreview(inputs, fitToFill);
    }
    void getNDITitles(const std::vector<CompositorInputRef>& inputs, bool forTransition) override {
        mEngine.getNDITitles(inputs, forTransition);
    }
    double pipAspect() override { return mEngine.pipAspect(); }
    bool previewPipIsReady() override { return mEngine.previewPipIsReady(); }

private:
    RTMPEngine& mEngine;
};

// The video input controller as the engine calls it, registered app-wide
// while it lives.
class InputControllerForEngine : public EngineInputController {
public:
    explicit InputControllerForEngine(HVVideoInputController& inputs) : mInputs(inputs) {
        EngineInputController::setSharedController(this);
    }
    ~InputControllerForEngine() override { EngineInputController::setSharedController(nullptr); }
    std::vector<CompositorInputRef> cameraInputsForTransition(bool transition) override {
        const HVVideoInputList list = mInputs.cameraInputsForTransition(transition);
        return std::vector<CompositorInputRef>(list.begin(), list.end());
    }
    void completeTransition() override { mInputs.completeTransition(); }

private:
    HVVideoInputController& mInputs;
};

// The engine as the cameras' frame hand-off and the screen grabbers call it,
// registered app-wide while it lives. Without it a camera's frames never
// reach a transition's target, which then waits for its time-out.
class EngineForInputsAndGrabbers : public EngineForSources, public InputsOutputEngine, public ScreenGrabEngine {
public:
    explicit EngineForInputsAndGrabbers(RTMPEngine& engine) : mEngine(engine) {
        InputsOutputEngine::setSharedEngine(this);
        ScreenGrabEngine::setSharedEngine(this);
    }
    ~EngineForInputsAndGrabbers() override {
        if (InputsOutputEngine::sharedEngine().get() == this) InputsOutputEngine::setSharedEngine(nullptr);
        if (ScreenGrabEngine::sharedEngine().get() == this) ScreenGrabEngine::setSharedEngine(nullptr);
    }
    bool transition() override { return mEngine.transition(); }
    media::PixelBufferRef emptyBlackBuffer() override { return mEngine.emptyBlackBuffer(); }
    void setPIPSettings(const std::shared_ptr<HVPIPSettings>& settings) override { mEngine.setPIPSettings(settings); }
    void setScreenDepth(int depth, bool forTransition) override { mEngine.setScreenDepth(float(depth), forTransition); }
    void resetZoom() override { mEngine.resetZoom(); }
    float aspect() override { return mEngine.aspectValue(); }

private:
    RTMPEngine& mEngine;
};

}  // namespace

std::unique_ptr<EngineForSources> registerEngineWithSources(RTMPEngine& engine) {
    return std::make_unique<EngineForInputsAndGrabbers>(engine);
}

std::unique_ptr<EngineInputController> registerInputControllerWithEngine(HVVideoInputController& inputs) {
    return std::make_unique<InputControllerForEngine>(inputs);
}

std::unique_ptr<SwitchEngine> makeSwitchEngine(RTMPEngine& engine) {
    return std::make_unique<RTMPEngineSwitch>(engine);
}

}  // namespace hv
