// A bitmap image gives back the very bytes it was made from (padding rows
// dropped); every other recipe gives nothing rather than pixels it would have
// to render.
#include "platform/image/ImagePixels.h"

#include <gtest/gtest.h>

namespace hv::image {
namespace {

TEST(ImagePixels, ABitmapGivesBackItsBytesAndOtherRecipesNothing) {
    const int w = 3, h = 2;
    const size_t stride = 16;  // 4 bytes of padding per row
    std::vector<uint8_t> rows(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) rows[stride * y + x] = uint8_t(y * 100 + x);
    const Image bitmap = Image::imageWithBitmap(w, h, rows.data(), stride);
    rows.assign(rows.size(), 0);  // the image holds a copy

    const BGRAPixels pixels = bitmapPixels(bitmap);
    ASSERT_EQ(pixels.width, w);
    ASSERT_EQ(pixels.height, h);
    ASSERT_EQ(pixels.bytes.size(), size_t(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) EXPECT_EQ(pixels.bytes[size_t(y * w * 4 + x)], uint8_t(y * 100 + x));

    auto buffer = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    const struct {
        const char* what;
        Image image;
    } others[] = {
        {"empty", Image()},
        {"colour", Image::imageWithColor(Color{1, 0, 0, 1})},
        {"moved bitmap", bitmap.imageByApplyingTransform(AffineTransform::translation(1, 0))},
        {"cropped bitmap", bitmap.imageByCroppingToRect(Rect{0, 0, 1, 1})},
        {"pixel buffer", Image::imageWithPixelBuffer(buffer)},
    };
    for (const auto& other : others) EXPECT_TRUE(bitmapPixels(other.image).isEmpty()) << other.what;
}

}  // namespace
}  // namespace hv::image
