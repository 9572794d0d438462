#pragma once
// Internal to the media layer: the memory behind a pixel buffer, shared by
// PixelBuffer and PixelBufferPool (pools keep Storage objects for reuse).
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace hv::media {

struct PixelBuffer::Storage {
    FormatLayout layout;
    std::shared_ptr<Surface> surface;
    struct FreeMemory {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeMemory> memory;  // plain memory, or
    std::vector<ExternalPlane> external;          // the producer's planes, or neither (a surface)
    ReleaseCallback release;                      // gives the producer's memory back
    bool marksSurfaceInUse = false;               // a buffer made over another's surface

    ~Storage() {
        if (release) release();
        if (marksSurfaceInUse) surface->decrementUseCount();
    }
};

}  // namespace hv::media
