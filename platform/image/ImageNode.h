#pragma once
// The nodes of an image recipe. Shared by Image (which builds them) and the
// render context (which turns them into draws); not for other callers.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/image/Image.h"
#include "platform/media/PixelBuffer.h"

namespace hv::image {

// Pixels in memory as the renderer uploads them.
struct SourcePixels {
    uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    const uint8_t* planes[2] = {nullptr, nullptr};
    size_t bytesPerRow[2] = {0, 0};
    bool bt601 = false;
    // The pixels never change (an owned copy): an upload may be kept.
    bool immutable = false;
    // For immutable pixels: whether every alpha byte is full, once found out
    // (-1 while unknown).
    mutable std::atomic<int> opaque{-1};
    // Keeps the memory alive (the buffer, the surface, or an owned copy).
    std::shared_ptr<const void> owner;
};

struct ImageNode {
    enum class Kind {
        Source,         // source: pixels
        Color,          // color
        Transform,      // inputs[0], transform
        Crop,           // inputs[0], rect
        Clamp,          // inputs[0], rect = the clamped extent
        SourceOver,     // inputs[0] over inputs[1]
        Premultiply,    // inputs[0]
        Unpremultiply,  // inputs[0]
        Kernel,         // kernel, arguments (image arguments also in inputs), roi
    };

    Kind kind = Kind::Source;
    Rect extent;
    std::vector<Image> inputs;
    std::shared_ptr<const SourcePixels> source;
    Color color;
    AffineTransform transform;
    Rect rect;
    std::shared_ptr<const Kernel> kernel;
    std::vector<KernelValue> arguments;
    RegionOfInterest roi;
};

}  // namespace hv::image
