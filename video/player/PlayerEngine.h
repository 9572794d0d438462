#pragma once
// What the movie player needs of the output engine: its frame rate, whether
// the picture-in-picture of the program or of the transition target has its
// inputs, starting a primed transition, and the black frame shown when a movie
// has none at a tick.
#include "platform/media/PixelBuffer.h"

namespace hv {

class PlayerEngine {
public:
    virtual ~PlayerEngine() = default;
    virtual double fps() = 0;  // mFPS
    virtual bool pipIsReady() = 0;
    virtual bool previewPipIsReady() = 0;
    virtual void startTransition() = 0;
    virtual media::PixelBufferRef emptyBlackBuffer() = 0;
};

}  // namespace hv
