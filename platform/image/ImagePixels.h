#pragma once
// Reading back the pixels of an image that is nothing but an in-memory copy of
// BGRA pixels (Image::imageWithBitmap), without a render context: a caller
// outside the render thread (a thumbnail handed to the windows) gets the bytes
// the image holds.
#include <cstdint>
#include <vector>

#include "platform/image/Image.h"

namespace hv::image {

// Premultiplied BGRA, rows of width × 4 bytes in the order the bitmap gave
// them (top row first for a picture read back from a render).
struct BGRAPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    bool isEmpty() const { return width <= 0 || height <= 0; }
};

// The pixels of a bitmap image; empty for any other recipe (a transformed,
// filtered or composited image, a pixel buffer, a colour, the empty image).
BGRAPixels bitmapPixels(const Image& image);

}  // namespace hv::image
