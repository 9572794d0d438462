// Y'CbCr pixel buffers drawn as RGB: 4:2:0 bi-planar (video and full range)
// and packed 4:2:2 (UYVY, YUYV), BT.709 unless the buffer says BT.601. The
// reference conversion here is the textbook one; results must match within
// one level.
#include <cmath>

#include "platform/image/ImageTestSupport.h"

namespace hv::image {
namespace {

using test::renderPixels;

// Weights of red and blue in luma. Green's weight is whatever is left up to 1, so the three cannot
// drift apart.
struct Matrix {
    double kr, kb;
};
constexpr Matrix kBT709{0.2126, 0.0722};
constexpr Matrix kBT601{0.299, 0.114};

// Takes 8-bit code values as doubles, so interpolated chroma goes in without being rounded first.
// In video range luma 16 becomes 0 and 235 becomes 219 / 219 = 1, while chroma 240 becomes 112 /
// 224 = 0.5. Full range divides by 255 throughout, and chroma 128 is neutral in both.
std::array<int, 4> toRgb(double y8, double cb8, double cr8, bool fullRange, Matrix m) {
    const double y = fullRange ? y8 / 255.0 : (y8 - 16) / 219.0;
    const double cb = fullRange ? (cb8 - 128) / 255.0 : (cb8 - 128) / 224.0;
    const double cr = fullRange ? (cr8 - 128) / 255.0 : (cr8 - 128) / 224.0;
    const double kg = 1 - m.kr - m.kb;
    const double r = y + 2 * (1 - m.kr) * cr;
    const double b = y + 2 * (1 - m.kb) * cb;
    // Green comes from solving y = kr * r + kg * g + kb * b. It needs r and b before clamping,
    // otherwise an out-of-range red or blue would shift green as well.
    const double g = (y - m.kr * r - m.kb * b) / kg;
    // Some Y'CbCr triples lie outside RGB, so clamping comes before scaling and rounding: 1.2
    // gives 255, and 0.5 gives 127.5, which rounds to 128.
    auto level = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {level(r), level(g), level(b), 255};
}

// Smooth but varied test planes.
int lumaAt(int x, int y) { return 16 + (x * 7 + y * 13) % 220; }
// The chroma functions take sample indices, not pixel positions. Their values run from 40 to 209
// for Cb and 60 to 209 for Cr, and luma runs from 16 to 235, so the same bytes are legal in video
// range and in full range.
int cbAt(int x, int y) { return 40 + (x * 9 + y * 4) % 170; }
int crAt(int x, int y) { return 60 + (x * 3 + y * 11) % 150; }

// Width and height should be even, because the chroma loops run to w / 2 and h / 2. A failed
// allocation gives null, which callers assert on before drawing.
media::PixelBufferRef makeNV12(int w, int h, uint32_t format) {
    auto buffer = media::PixelBuffer::create(w, h, format);
    if (!buffer) return nullptr;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            buffer->baseAddressOfPlane(0)[y * buffer->bytesPerRowOfPlane(0) + x] = uint8_t(lumaAt(x, y));
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            // Cb and Cr alternate in plane 1, so sample x starts at byte x * 2: sample 3 occupies
            // bytes 6 and 7. Rows are stepped by the buffer's own stride, which may be wider than
            // the pixels.
            uint8_t* p = buffer->baseAddressOfPlane(1) + y * buffer->bytesPerRowOfPlane(1) + x * 2;
            p[0] = uint8_t(cbAt(x, y));
            p[1] = uint8_t(crAt(x, y));
        }
    }
    return buffer;
}

// Chroma of 4:2:0 between its samples: each sample sits in the middle of its
// 2 x 2 block, so a pixel takes 3/4 of its own block's sample and 1/4 of the
// neighbour's on each axis (edges repeat).
double chroma420(int (*plane)(int, int), int x, int y, int cw, int ch) {
    // Picks the two samples for one axis. Pixel 5 lies in block 2 on its far side, so it blends
    // samples 2 and 3; pixel 4 blends 2 and 1. Pixel 0 would want sample -1, which clamps to 0, so
    // it gets its own sample at full weight.
    auto axis = [](int v, int n, int& a, int& b, double& wb) {
        const int j = v / 2;
        a = j;
        b = std::clamp(v % 2 == 0 ? j - 1 : j + 1, 0, n - 1);
        wb = 0.25;
    };
    int x0, x1, y0, y1;
    double wx, wy;
    axis(x, cw, x0, x1, wx);
    axis(y, ch, y0, y1, wy);
    // Blends along x within one chroma row; the return line then blends two such rows along y.
    auto row = [&](int yy) { return plane(x0, yy) * (1 - wx) + plane(x1, yy) * wx; };
    return row(y0) * (1 - wy) + row(y1) * wy;
}

TEST(ImageYuv, BiPlanar420MatchesTheReferenceInBothRanges) {
    const int w = 48, h = 32;
    for (uint32_t format :
         {media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, media::kPixelFormat_420YpCbCr8BiPlanarFullRange}) {
        SCOPED_TRACE(media::fourCCString(format));
        auto buffer = makeNV12(w, h, format);
        ASSERT_TRUE(buffer);
        auto pixels = renderPixels(Image::imageWithPixelBuffer(buffer), w, h);
        ASSERT_TRUE(pixels.ok);
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto expected =
                    toRgb(lumaAt(x, y), chroma420(cbAt, x, y, w / 2, h / 2), chroma420(crAt, x, y, w / 2, h / 2),
                          format == media::kPixelFormat_420YpCbCr8BiPlanarFullRange, kBT709);
                const auto actual = pixels.at(x, y);
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(actual[c] - expected[c]));
                // The assertion leaves the test at the first bad pixel, so the worst difference is
                // recorded only for a format whose pixels all pass.
                ASSERT_TRUE(test::near(actual, expected, 1)) << "at " << x << "," << y;
            }
        }
        RecordProperty("worst_difference", worst);
    }
}

// Draws one buffer twice, before and after tagging it, so the matrix attachment is the only thing
// that differs between the two results.
TEST(ImageYuv, Bt601WhenTheBufferSaysSo) {
    auto buffer = makeNV12(8, 8, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(buffer);
    // A flat colour so that chroma interpolation plays no part.
    std::memset(buffer->baseAddressOfPlane(0), 120, buffer->bytesPerRowOfPlane(0) * 8);
    // An 8 x 8 frame has 4 x 4 chroma samples. Index 6, for example, is row 1, column 2, at byte 4
    // of that row.
    for (int i = 0; i < 4 * 4; ++i) {
        uint8_t* p = buffer->baseAddressOfPlane(1) + (i / 4) * buffer->bytesPerRowOfPlane(1) + (i % 4) * 2;
        p[0] = 90, p[1] = 200;
    }
    // This draw has to come before the attachment is set, since it checks the default matrix.
    auto bt709 = renderPixels(Image::imageWithPixelBuffer(buffer), 8, 8);
    buffer->setAttachment(media::kAttachmentYCbCrMatrixKey, media::kAttachmentValueITU_R_601_4,
                          media::AttachmentMode::ShouldPropagate);
    auto bt601 = renderPixels(Image::imageWithPixelBuffer(buffer), 8, 8);
    // The reference gives about (250, 91, 41) for BT.709 and (236, 77, 44) for BT.601. Red and
    // green differ by 14 levels, well beyond the 3 allowed in the last check, so ignoring the
    // attachment cannot pass.
    EXPECT_TRUE(test::near(bt709.at(4, 4), toRgb(120, 90, 200, false, kBT709), 1));
    EXPECT_TRUE(test::near(bt601.at(4, 4), toRgb(120, 90, 200, false, kBT601), 1));
    EXPECT_FALSE(test::near(bt709.at(4, 4), bt601.at(4, 4), 3));
}

TEST(ImageYuv, Packed422UyvyAndYuyv) {
    const int w = 30, h = 10;
    for (uint32_t format : {media::kPixelFormat_422YpCbCr8, media::kPixelFormat_422YpCbCr8_yuvs}) {
        SCOPED_TRACE(media::fourCCString(format));
        auto buffer = media::PixelBuffer::create(w, h, format);
        ASSERT_TRUE(buffer);
        const bool uyvy = format == media::kPixelFormat_422YpCbCr8;
        for (int y = 0; y < h; ++y) {
            for (int pair = 0; pair < w / 2; ++pair) {
                // Four bytes carry two neighbouring pixels, each with its own luma but sharing one
                // Cb and one Cr. The width must therefore be even.
                uint8_t* p = buffer->baseAddress() + y * buffer->bytesPerRow() + pair * 4;
                const uint8_t y0 = uint8_t(lumaAt(pair * 2, y)), y1 = uint8_t(lumaAt(pair * 2 + 1, y));
                const uint8_t cb = uint8_t(cbAt(pair, y)), cr = uint8_t(crAt(pair, y));
                if (uyvy) {
                    p[0] = cb, p[1] = y0, p[2] = cr, p[3] = y1;
                } else {
                    p[0] = y0, p[1] = cb, p[2] = y1, p[3] = cr;
                }
            }
        }
        auto pixels = renderPixels(Image::imageWithPixelBuffer(buffer), w, h);
        ASSERT_TRUE(pixels.ok);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Chroma is expected straight from the pixel's own pair, with no blending as in
                // 4:2:0: pixels 6 and 7 both use sample 3. Each row has its own chroma, so y is
                // not halved.
                const auto expected = toRgb(lumaAt(x, y), cbAt(x / 2, y), crAt(x / 2, y), false, kBT709);
                ASSERT_TRUE(test::near(pixels.at(x, y), expected, 1)) << "at " << x << "," << y;
            }
        }
    }
}

TEST(ImageYuv, ScaledCameraFrameStaysInRange) {
    // Black and white video-range extremes, scaled down: no values out of range, no colour cast.
    auto buffer = media::PixelBuffer::create(64, 64, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(buffer);
    for (int y = 0; y < 64; ++y)
        std::memset(buffer->baseAddressOfPlane(0) + y * buffer->bytesPerRowOfPlane(0), y < 32 ? 16 : 235, 64);
    // Chroma 128 is neutral, so any tint in the result would come from the conversion or the
    // scaling.
    std::memset(buffer->baseAddressOfPlane(1), 128, buffer->bytesPerRowOfPlane(1) * 32);
    Image small = Image::imageWithPixelBuffer(buffer).imageByApplyingTransform(AffineTransform::scale(0.25, 0.25));
    auto pixels = renderPixels(small, 16, 16);
    ASSERT_TRUE(pixels.ok);
    // The black and white halves meet at row 8 after scaling. Rows 2 and 13 are far enough from
    // that edge for filtering not to mix them, which is why the tolerance can be 0.
    EXPECT_TRUE(test::near(pixels.at(8, 2), {0, 0, 0, 255}, 0));
    EXPECT_TRUE(test::near(pixels.at(8, 13), {255, 255, 255, 255}, 0));
}

}  // namespace
}  // namespace hv::image
