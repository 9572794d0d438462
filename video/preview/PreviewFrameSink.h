#pragma once
// The sample-buffer display layer as its producers see it: the output engine
// enqueues each program frame into a preview view's layer, an input tile
// enqueues its input's current frame. The layer keeps the newest sample and
// shows its frame on the main thread; nothing is copied on the way in.
//
// Any thread may enqueue; the call returns at once. The layer holds a reference
// to the sample (and so to its pixel buffer) until a newer one replaces it.
// Layers are shared objects: a producer on another thread may keep its
// std::shared_ptr past the view's life, enqueueing then shows nothing.
#include <memory>

#include "platform/media/SampleBuffer.h"

namespace hv {

class PreviewFrameSink {
public:
    virtual ~PreviewFrameSink() = default;

    // Shows the sample's frame (an uncompressed-frame sample) at the next paint
    // of the main thread. Producers mark their samples for immediate display;
    // the layer keeps no schedule, so every sample replaces the one before.
    virtual void enqueueSampleBuffer(const media::SampleBufferRef& sample) = 0;
    // Forgets the sample held; the picture goes black.
    virtual void flush() = 0;
};

using PreviewFrameSinkRef = std::shared_ptr<PreviewFrameSink>;

}  // namespace hv
