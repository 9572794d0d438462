// The encoder's picture: a render's picture scaled, gamma adjusted and
// converted to BT.709 video-range 4:2:0 bi-planar in its last pass. Checked
// against a textbook conversion on the CPU of the same picture rendered as
// BGRA (within one level), for every way the render can take: a picture drawn
// first and converted after, a lone layer converted as it is drawn, a frame's
// own bytes copied out; and the BGRA picture of the same render unchanged.
#include <algorithm>
#include <cmath>

#include "platform/image/ImageTestSupport.h"
#include "platform/media/PixelBuffer.h"

namespace hv::image {
namespace {

using test::bitmapImage;
using test::renderPixels;

struct Planes {
    int width = 0, height = 0;
    std::vector<double> y, cb, cr;  // levels, not rounded
};

// The reference: premultiplied colour taken as it is (over black), each
// channel raised to `gamma`, Y' from each pixel, Cb and Cr of the chroma
// sample (i, j) from the mean of columns 2i and 2i+1 over rows 2j-1...2j+2
// weighted 1, 3, 3, 1 (edge rows repeated), BT.709 video range.
Planes referenceConversion(const test::Pixels& bgra, double gamma) {
    Planes out;
    out.width = bgra.width, out.height = bgra.height;
    auto rgb = [&](int x, int y) {
        const auto p = bgra.at(x, y);
        std::array<double, 3> c{};
        const double a = p[3] / 255.0;
        for (int i = 0; i < 3; ++i) {
            const double straight = a > 0 ? std::min(1.0, p[i] / 255.0 / a) : 0.0;
            c[i] = std::pow(straight, gamma) * a;
        }
        return c;
    };
    auto luma = [](const std::array<double, 3>& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.y.push_back(16 + 219 * luma(rgb(x, y)));
    for (int y = 0; y < out.height; y += 2) {
        for (int x = 0; x < out.width; x += 2) {
            std::array<double, 3> m{};
            const double weights[4] = {1, 3, 3, 1};
            for (int dy = -1; dy <= 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const auto c = rgb(x + dx, std::clamp(y + dy, 0, out.height - 1));
                    for (int i = 0; i < 3; ++i) m[i] += c[i] * weights[dy + 1] / 16;
                }
            const double l = luma(m);
            out.cb.push_back(128 + 224 * (m[2] - l) / 1.8556);
            out.cr.push_back(128 + 224 * (m[0] - l) / 1.5748);
        }
    }
    return out;
}

// The largest difference, in levels, between the buffer and the reference.
double worstDifference(media::PixelBuffer& nv12, const Planes& ref) {
    double worst = 0;
    const int w = nv12.width(), h = nv12.height();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = nv12.baseAddressOfPlane(0)[y * nv12.bytesPerRowOfPlane(0) + x];
            worst = std::max(worst, std::fabs(v - ref.y[size_t(y * w + x)]));
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            const uint8_t* p = nv12.baseAddressOfPlane(1) + y * nv12.bytesPerRowOfPlane(1) + x * 2;
            const size_t i = size_t(y * (w / 2) + x);
            worst = std::max({worst, std::fabs(p[0] - ref.cb[i]), std::fabs(p[1] - ref.cr[i])});
        }
    }
    return worst;
}

media::PixelBufferRef nv12Buffer(int w, int h) {
    auto b = media::PixelBuffer::create(w, h, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    // Whatever was there before must not show through.
    for (size_t p = 0; p < 2; ++p)
        std::memset(b->baseAddressOfPlane(p), 0x5A, b->bytesPerRowOfPlane(p) * size_t(b->heightOfPlane(p)));
    return b;
}

// Busy colours with soft edges and a few translucent pixels.
Image busyPicture(int w, int h, bool translucent) {
    return bitmapImage(w, h, [=](int x, int y) -> std::array<int, 4> {
        const int a = translucent && (x + y) % 7 == 0 ? 128 : 255;
        return {(x * 37 + y * 11) % 256 * a / 255, (x * 5 + y * 29 + 80) % 256 * a / 255,
                (255 - (x * 13 + y * 3) % 256) * a / 255, a};
    });
}

media::PixelBufferRef bgraFrame(int w, int h, bool markedOpaque) {
    auto frame = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->baseAddress() + y * frame->bytesPerRow();
        for (int x = 0; x < w; ++x) {
            row[4 * x] = uint8_t(x * 9 + y), row[4 * x + 1] = uint8_t(y * 7 + 30), row[4 * x + 2] = uint8_t(x * y + 5);
            row[4 * x + 3] = 255;
        }
    }
    if (markedOpaque)
        frame->setAttachment(media::kAttachmentAlphaChannelIsOpaqueKey, true, media::AttachmentMode::ShouldPropagate);
    return frame;
}

media::PixelBufferRef nv12Camera(int w, int h) {
    auto frame = media::PixelBuffer::create(w, h, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame->baseAddressOfPlane(0)[y * frame->bytesPerRowOfPlane(0) + x] = uint8_t(16 + (x * 7 + y * 3) % 220);
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            uint8_t* p = frame->baseAddressOfPlane(1) + y * frame->bytesPerRowOfPlane(1) + 2 * x;
            p[0] = uint8_t(60 + (x * 11) % 140), p[1] = uint8_t(70 + (y * 13) % 120);
        }
    return frame;
}

// What the compositor makes of one full-frame input: placed, clamped and cropped over black.
Image overBlack(const Image& frame, int w, int h) {
    const Rect box{0, 0, double(w), double(h)};
    return frame.imageByClampingToExtent()
        .imageByCroppingToRect(box)
        .imageByCompositingOverImage(Image::imageWithColor({0, 0, 0, 1}))
        .imageByCroppingToRect(box);
}

TEST(ImageEncoderPicture, MatchesTheReferenceConversionOfTheSamePicture) {
    struct Case {
        const char* name;
        Image picture;
        int width, height;        // the render's
        int outWidth, outHeight;  // the encoder's
        bool withBgra;
    };
    const int w = 64, h = 36;
    const Image layers = busyPicture(24, 20, true)
                             .imageByApplyingTransform(AffineTransform::translation(9, 5))
                             .imageByCompositingOverImage(overBlack(busyPicture(w, h, false), w, h));
    const Case cases[] = {
        {"several layers, drawn then converted", layers, w, h, w, h, false},
        {"several layers with the BGRA picture", layers, w, h, w, h, true},
        {"a lone opaque layer, converted as drawn", overBlack(busyPicture(w, h, false), w, h), w, h, w, h, false},
        {"translucent picture over nothing", busyPicture(w, h, true), w, h, w, h, false},
        {"a 4:2:0 camera frame", overBlack(Image::imageWithPixelBuffer(nv12Camera(w, h)), w, h), w, h, w, h, false},
        {"a camera frame's own bytes", overBlack(Image::imageWithPixelBuffer(bgraFrame(w, h, true)), w, h), w, h, w, h,
         true},
        {"width not a multiple of four", overBlack(busyPicture(w, h, false), 30, 10), 30, 10, 30, 10, true},
        {"the smallest picture", overBlack(busyPicture(2, 2, false), 2, 2), 2, 2, 2, 2, false},
        {"scaled down to the stream size", layers, w, h, 42, 24, true},
        {"scaled down, odd-sized render", layers, 63, 35, 40, 22, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double gamma : {1.0, 1.05}) {
            SCOPED_TRACE(gamma);
            auto out = nv12Buffer(c.outWidth, c.outHeight);
            auto bgra = media::PixelBuffer::create(c.width, c.height, media::kPixelFormat_32BGRA);
            const RenderContext::EncoderPicture encoder{out.get(), gamma};
            ASSERT_TRUE(test::sharedContext().render(c.picture, c.width, c.height, c.withBgra ? bgra.get() : nullptr,
                                                     &encoder));
            // The same picture, rendered as BGRA and scaled to the encoder's size by the picture engine.
            const auto rendered = renderPixels(c.picture, c.width, c.height);
            ASSERT_TRUE(rendered.ok);
            const Image scaled = Image::imageWithBitmap(c.width, c.height, rendered.bytes.data(), size_t(c.width) * 4)
                                     .imageByApplyingTransform(AffineTransform::scale(double(c.outWidth) / c.width,
                                                                                      double(c.outHeight) / c.height));
            const auto reference = referenceConversion(renderPixels(scaled, c.outWidth, c.outHeight), gamma);
            EXPECT_LE(worstDifference(*out, reference), 1.0);
        }
    }
}

TEST(ImageEncoderPicture, TheBgraPictureOfTheSameRenderIsUnchanged) {
    const int w = 64, h = 36;
    const Image pictures[] = {
        busyPicture(24, 20, true)
            .imageByApplyingTransform(AffineTransform::translation(9, 5))
            .imageByCompositingOverImage(overBlack(busyPicture(w, h, false), w, h)),
        overBlack(Image::imageWithPixelBuffer(nv12Camera(w, h)), w, h),
        overBlack(Image::imageWithPixelBuffer(bgraFrame(w, h, true)), w, h),
    };
    for (const Image& picture : pictures) {
        const auto alone = renderPixels(picture, w, h);
        auto bgra = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
        auto out = nv12Buffer(w, h);
        const RenderContext::EncoderPicture encoder{out.get(), 1.05};
        ASSERT_TRUE(test::sharedContext().render(picture, w, h, bgra.get(), &encoder));
        for (int y = 0; y < h; ++y) {
            ASSERT_EQ(0, std::memcmp(bgra->baseAddress() + y * bgra->bytesPerRow(), &alone.bytes[size_t(y) * w * 4],
                                     size_t(w) * 4))
                << "row " << y;
        }
    }
}

TEST(ImageEncoderPicture, AnOpaqueFrameIsCopiedOutAsItIsDrawn) {
    const int w = 40, h = 24;
    // The same pixels, once marked opaque by their producer, once not.
    const auto marked = renderPixels(overBlack(Image::imageWithPixelBuffer(bgraFrame(w, h, true)), w, h), w, h);
    EXPECT_EQ(test::sharedContext().lastStatistics().draws, 0) << "a frame's own bytes need no draw";
    const auto drawn = renderPixels(overBlack(Image::imageWithPixelBuffer(bgraFrame(w, h, false)), w, h), w, h);
    EXPECT_GT(test::sharedContext().lastStatistics().draws, 0);
    ASSERT_TRUE(marked.ok && drawn.ok);
    EXPECT_EQ(marked.bytes, drawn.bytes);
}

TEST(ImageEncoderPicture, RefusesWhatItCannotFill) {
    auto odd = nv12Buffer(2, 2);
    auto bgra = media::PixelBuffer::create(10, 10, media::kPixelFormat_32BGRA);
    const Image picture = busyPicture(10, 10, false);
    auto oddSized = media::PixelBuffer::create(9, 6, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    const RenderContext::EncoderPicture odd9{oddSized.get(), 1.0};
    EXPECT_FALSE(test::sharedContext().render(picture, 10, 10, nullptr, &odd9)) << "4:2:0 needs even sides";
    const RenderContext::EncoderPicture wrongFormat{bgra.get(), 1.0};
    EXPECT_FALSE(test::sharedContext().render(picture, 10, 10, nullptr, &wrongFormat));
    EXPECT_FALSE(test::sharedContext().render(picture, 12, 10, bgra.get(), nullptr)) << "BGRA of another size";
}

}  // namespace
}  // namespace hv::image
