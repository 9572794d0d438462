#pragma once
// Helpers for the picture engine's tests: a shared render context, small
// bitmaps, and reading rendered pixels back. Included by tests only.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/Filter.h"
#include "platform/image/Image.h"
#include "platform/image/RenderContext.h"

namespace hv::image::test {

// One context for a test program (contexts are costly to make).
inline RenderContext& sharedContext() {
    static std::unique_ptr<RenderContext> context = [] {
        std::string error;
        auto c = RenderContext::create(&error);
        if (!c) ADD_FAILURE() << "no render context: " << error;
        return c;
    }();
    if (!context) std::abort();
    return *context;
}

// Rendered pixels, BGRA, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    bool ok = false;

    // Pixel at column x, row y counted from the top: {r, g, b, a}.
    std::array<int, 4> at(int x, int y) const {
        const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
        return {p[2], p[1], p[0], p[3]};
    }
    // Pixel at the working-space position (x, y) of the rendered region's
    // own coordinates (origin at the lower left).
    std::array<int, 4> atImage(int x, int y) const { return at(x, height - 1 - y); }
};

inline Pixels renderPixels(const Image& image, const Rect& region, RenderContext& context = sharedContext()) {
    Pixels out;
    out.width = int(region.width);
    out.height = int(region.height);
    out.bytes.assign(size_t(out.width) * out.height * 4, 0xEE);
    out.ok = context.render(image, out.bytes.data(), size_t(out.width) * 4, region);
    return out;
}

inline Pixels renderPixels(const Image& image, int width, int height) {
    return renderPixels(image, Rect{0, 0, double(width), double(height)});
}

// A premultiplied BGRA bitmap filled by `fill(x, yFromTop) -> {r, g, b, a}`.
template <typename F>
Image bitmapImage(int width, int height, F fill) {
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::array<int, 4> c = fill(x, y);
            uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(c[2]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[0]), p[3] = uint8_t(c[3]);
        }
    }
    return Image::imageWithBitmap(width, height, bytes.data(), size_t(width) * 4);
}

inline Image solidImage(int width, int height, std::array<int, 4> rgba) {
    return bitmapImage(width, height, [rgba](int, int) { return rgba; });
}

inline ::testing::AssertionResult near(std::array<int, 4> actual, std::array<int, 4> expected, int tolerance) {
    for (int i = 0; i < 4; ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "pixel (" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", " << actual[3]
                   << ") differs from (" << expected[0] << ", " << expected[1] << ", " << expected[2] << ", "
                   << expected[3] << ") by more than " << tolerance;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace hv::image::test
