#pragma once
// Where program frames are shown or sent besides the encoder: the views that
// show sample buffers (the program preview, the view under the on-canvas
// controls, the full-screen output, the small thumbnail) and the NDI sender.
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace hv {

// A view whose layer shows the latest sample buffer enqueued to it. The
// preview widgets implement it.
class EngineFrameView {
public:
    virtual ~EngineFrameView() = default;
    // The view's display layer takes the sample (render queue or main queue).
    virtual void enqueueSampleBuffer(const media::SampleBufferRef& sample) = 0;
    // Device pixels per view pixel of the window showing the view (2 on a
    // high-density screen).
    virtual double backingScaleFactor() const { return 1.0; }
};

// The NDI sender of the program.
class EngineNDIOutput {
public:
    virtual ~EngineNDIOutput() = default;
    virtual bool haveConnections() = 0;
    virtual void sendFrame(const media::PixelBufferRef& frame) = 0;
};

}  // namespace hv
