// Telling an unchanged picture from a changed one: recipes over final pixels
// can be found to be the same picture, a recipe over a live buffer never; a
// final buffer goes up into a texture once, a live one at every render with
// whatever it holds then.
#include <cstring>

#include "platform/image/ImageTestSupport.h"
#include "platform/media/PixelFormat.h"

namespace hv::image {
namespace {

using test::near;
using test::renderPixels;
using test::sharedContext;

// Premultiplied BGRA of one colour.
media::PixelBufferRef filledBuffer(int width, int height, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
    auto buffer = media::PixelBuffer::create(width, height, media::kPixelFormat_32BGRA);
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer->baseAddress() + size_t(y) * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = r, row[4 * x + 3] = a;
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

Image faded(const Image& image, double alpha) {
    return image.imageByApplyingFilter("CIColorMatrix", {{"inputAVector", Vector(0, 0, 0, alpha)}});
}

TEST(ImageSamePicture, OnlyTheSameStepsOverTheSameFinalPixels) {
    const Image bitmap = test::solidImage(8, 8, {10, 20, 30, 255});
    const Image final = Image::imageWithFinalPixelBuffer(filledBuffer(8, 8, 1, 2, 3));
    const Image live = Image::imageWithPixelBuffer(filledBuffer(8, 8, 1, 2, 3));
    const Image black = Image::imageWithColor({0, 0, 0, 1});
    const auto moved = [](const Image& i, double x) { return i.imageByApplyingTransform(AffineTransform::translation(x, 0)); };
    const auto program = [&](const Image& overlay) {
        return moved(overlay, 4).imageByCompositingOverImage(black).imageByCroppingToRect({0, 0, 16, 16});
    };
    struct Case {
        const char* what;
        Image a, b;
        bool same;
    } cases[] = {
        {"the same colour built twice", Image::imageWithColor({0, 0, 0, 1}), black, true},
        {"another colour", Image::imageWithColor({0, 0, 0.01, 1}), black, false},
        {"a bitmap over black, built twice", program(bitmap), program(bitmap), true},
        {"a final buffer over black, built twice", program(final), program(final), true},
        {"another bitmap with the same pixels", program(test::solidImage(8, 8, {10, 20, 30, 255})), program(bitmap),
         false},
        {"moved elsewhere", moved(bitmap, 5), moved(bitmap, 4), false},
        {"cropped elsewhere", bitmap.imageByCroppingToRect({0, 0, 4, 4}), bitmap.imageByCroppingToRect({0, 0, 4, 5}),
         false},
        {"the same fade", faded(final, 0.5), faded(final, 0.5), true},
        {"another fade", faded(final, 0.5), faded(final, 0.51), false},
        {"a live buffer, even the very same recipe", program(live), program(live), false},
        {"a blur (its region of interest is code)", bitmap.imageByApplyingFilter("CIGaussianBlur"),
         bitmap.imageByApplyingFilter("CIGaussianBlur"), false},
        {"nothing and nothing", Image(), Image(), true},
        {"nothing and black", Image(), black, false},
        {"in another order", bitmap.imageByCompositingOverImage(black), black.imageByCompositingOverImage(bitmap),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(samePicture(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(samePicture(c.b, c.a), c.same) << c.what << " (turned round)";
    }
}

// A live buffer rewritten in place between two renders of one recipe shows its
// new pixels; a final buffer is sent up once while its image lives.
TEST(ImageSamePicture, AFinalBufferIsUploadedOnceALiveOneAtEveryRender) {
    auto liveBuffer = filledBuffer(4, 4, 0, 0, 255);
    const Image live = Image::imageWithPixelBuffer(liveBuffer);
    ASSERT_TRUE(near(renderPixels(live, 4, 4).at(1, 1), {255, 0, 0, 255}, 0));
    EXPECT_EQ(sharedContext().lastStatistics().uploads, 1);
    liveBuffer->lockBaseAddress();
    for (int y = 0; y < 4; ++y) std::memset(liveBuffer->baseAddress() + size_t(y) * liveBuffer->bytesPerRow(), 255, 16);
    liveBuffer->unlockBaseAddress();
    EXPECT_TRUE(near(renderPixels(live, 4, 4).at(1, 1), {255, 255, 255, 255}, 0)) << "the live buffer's new pixels";
    EXPECT_EQ(sharedContext().lastStatistics().uploads, 1);

    // Half transparent, so that it is drawn over black rather than copied out.
    const Image final = Image::imageWithFinalPixelBuffer(filledBuffer(4, 4, 128, 0, 0, 128));
    const Image over = final.imageByCompositingOverImage(Image::imageWithColor({0, 0, 0, 1}));
    ASSERT_TRUE(near(renderPixels(over, 4, 4).at(1, 1), {0, 0, 128, 255}, 1));
    EXPECT_EQ(sharedContext().lastStatistics().uploads, 1);
    ASSERT_TRUE(near(renderPixels(over, 4, 4).at(1, 1), {0, 0, 128, 255}, 1));
    EXPECT_EQ(sharedContext().lastStatistics().uploads, 0) << "the kept texture is drawn again";
}

}  // namespace
}  // namespace hv::image
