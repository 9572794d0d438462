#pragma once
// Pictures for compositor tests: BGRA frames painted by a function, and the
// rendered output read back as pixels with the origin at the top-left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/RenderContext.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"

namespace hv::test {

struct CompositorColour {
    int b = 0, g = 0, r = 0, a = 255;
};

inline constexpr CompositorColour kCompositorRed{0, 0, 255, 255};
inline constexpr CompositorColour kCompositorGreen{0, 255, 0, 255};
inline constexpr CompositorColour kCompositorBlue{255, 0, 0, 255};
inline constexpr CompositorColour kCompositorWhite{255, 255, 255, 255};
inline constexpr CompositorColour kCompositorBlack{0, 0, 0, 255};

// A BGRA frame whose pixel (x, y) (top-left origin) is paint(x, y).
inline media::PixelBufferRef compositorPicture(int width, int height,
                                               const std::function<CompositorColour(int x, int y)>& paint) {
    auto buffer = media::PixelBuffer::create(width, height, media::kPixelFormat_32BGRA);
    if (!buffer) return nullptr;
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            CompositorColour c = paint(x, y);
            row[4 * x + 0] = uint8_t(c.b);
            row[4 * x + 1] = uint8_t(c.g);
            row[4 * x + 2] = uint8_t(c.r);
            row[4 * x + 3] = uint8_t(c.a);
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

inline media::PixelBufferRef compositorSolid(int width, int height, CompositorColour colour) {
    return compositorPicture(width, height, [colour](int, int) { return colour; });
}

// Rendered pixels, premultiplied BGRA, top row first.
struct CompositorPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;

    CompositorColour at(int x, int y) const {
        const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    bool near(int x, int y, CompositorColour c, int tolerance = 4) const {
        CompositorColour p = at(x, y);
        return std::abs(p.b - c.b) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
               std::abs(p.r - c.r) <= tolerance && std::abs(p.a - c.a) <= tolerance;
    }
    std::string describe(int x, int y) const {
        CompositorColour p = at(x, y);
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") = b" + std::to_string(p.b) + " g" +
               std::to_string(p.g) + " r" + std::to_string(p.r) + " a" + std::to_string(p.a);
    }
};

// The OpenGL ES context of the test program, made on first use (the program
// ends when there is none: nothing could be rendered).
inline image::RenderContext& compositorContext() {
    static std::unique_ptr<image::RenderContext> context = [] {
        std::string error;
        auto made = image::RenderContext::create(&error);
        if (!made) ADD_FAILURE() << "no OpenGL ES context: " << error;
        return made;
    }();
    if (!context) std::abort();
    return *context;
}

inline CompositorPixels compositorRender(image::RenderContext& context, const image::Image& picture, int width,
                                         int height) {
    CompositorPixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.bgra.assign(size_t(width) * height * 4, 0);
    context.render(picture, pixels.bgra.data(), size_t(width) * 4, image::Rect{0, 0, double(width), double(height)});
    return pixels;
}

}  // namespace hv::test

// Expects the pixel at (x, y) near `colour`, and names what it found.
#define EXPECT_PIXEL(px, x, y, colour) EXPECT_TRUE((px).near(x, y, colour)) << (px).describe(x, y)
