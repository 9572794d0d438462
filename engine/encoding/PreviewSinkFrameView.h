#pragma once
// An engine frame view that hands the program frames to a preview view's
// display layer. The layer is shared, so the render queue may keep this view
// after the window is gone; its frames are then simply not shown.
#include <memory>

#include "engine/encoding/EngineFrameOutputs.h"
#include "video/preview/PreviewFrameSink.h"

namespace hv {

class PreviewSinkFrameView : public EngineFrameView {
public:
    explicit PreviewSinkFrameView(PreviewFrameSinkRef sink, double backingScaleFactor = 1.0)
        : mSink(std::move(sink)), mBackingScaleFactor(backingScaleFactor) {}

    void enqueueSampleBuffer(const media::SampleBufferRef& sample) override {
        if (mSink) mSink->enqueueSampleBuffer(sample);
    }
    double backingScaleFactor() const override { return mBackingScaleFactor; }

private:
    PreviewFrameSinkRef mSink;
    double mBackingScaleFactor;
};

}  // namespace hv
