// The render context: drawing recipes of sources, colours, transforms, crops,
// clamps and compositing into memory and pixel buffers, from several threads.
#include <cstdlib>
#include <thread>

#include "platform/image/ImageTestSupport.h"
#include "platform/media/PixelBufferPool.h"

namespace hv::image {
namespace {

using test::near;
using test::renderPixels;
using test::sharedContext;

TEST(ImageContext, RendersWithoutADisplay) {
    // Removed before create() runs, and a fresh context is used instead of the shared one, so the
    // creation itself has to manage without a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::string error;
    auto context = RenderContext::create(&error);
    ASSERT_TRUE(context) << error;
    EXPECT_FALSE(context->rendererName().empty());
    auto pixels = renderPixels(Image::imageWithColor({0.2, 0.4, 0.6, 1}), Rect{0, 0, 4, 4}, *context);
    ASSERT_TRUE(pixels.ok);
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153.
    EXPECT_TRUE(near(pixels.at(3, 3), {51, 102, 153, 255}, 1));
}

// A context that cannot be made current is not made, and leaves no EGL
// context behind; one that is made goes with its object.
TEST(ImageContext, AFailedCreationLeavesNoContextBehind) {
    // Counted relative to what is already alive, since the shared context of other tests may exist
    // in the same process.
    const int before = RenderContext::liveNativeContexts();
    // Makes one creation fail; the create() further down has to succeed again.
    RenderContext::failNextMakeCurrent();
    std::string error;
    EXPECT_FALSE(RenderContext::create(&error));
    EXPECT_NE(error.find("made current"), std::string::npos) << error;
    EXPECT_EQ(RenderContext::liveNativeContexts(), before);
    {
        // The inner scope ends the context's life before the last count is taken.
        auto context = RenderContext::create(&error);
        ASSERT_TRUE(context) << error;
        EXPECT_EQ(RenderContext::liveNativeContexts(), before + 1);
    }
    EXPECT_EQ(RenderContext::liveNativeContexts(), before);
}

TEST(ImageContext, BitmapComesBackExactlyAndTheRightWayUp) {
    // Every pixel different, some transparent and half transparent (premultiplied).
    auto colour = [](int x, int y) -> std::array<int, 4> {
        // Alpha runs through 255, 128 and 0 along the diagonals, and each colour is scaled by it
        // to stay premultiplied. Pixel (1, 0) has alpha 128, red 37 * 128 / 255 = 18, green 2 and
        // blue 0.
        const int a = (x + y) % 3 == 0 ? 255 : ((x + y) % 3 == 1 ? 128 : 0);
        return {(x * 37 + y * 11) % 256 * a / 255, (x * 5 + y * 71) % 256 * a / 255, (x * y * 3) % 256 * a / 255, a};
    };
    Image image = test::bitmapImage(13, 7, colour);
    EXPECT_EQ(image.extent(), (Rect{0, 0, 13, 7}));
    auto pixels = renderPixels(image, 13, 7);
    ASSERT_TRUE(pixels.ok);
    for (int y = 0; y < 7; ++y) {
        // Compared with no tolerance and at the bitmap's own coordinates, so a flip, a shift by a
        // pixel or any resampling shows up.
        for (int x = 0; x < 13; ++x) ASSERT_TRUE(near(pixels.at(x, y), colour(x, y), 0)) << x << "," << y;
    }
}

TEST(ImageContext, SourceOverIsPremultipliedBlending) {
    // 50 % red over opaque blue: (128, 0, 127, 255).
    Image red = test::solidImage(4, 4, {128, 0, 0, 128});
    Image blue = test::solidImage(8, 8, {0, 0, 255, 255});
    Image composite =
        red.imageByApplyingTransform(AffineTransform::translation(2, 2)).imageByCompositingOverImage(blue);
    EXPECT_EQ(composite.extent(), (Rect{0, 0, 8, 8}));
    auto pixels = renderPixels(composite, 8, 8);
    ASSERT_TRUE(pixels.ok);
    // The moved red square covers 2 to 6 on both axes. Inside it, blue keeps 255 * (1 - 128 / 255)
    // = 127 and red adds its 128 unscaled, being premultiplied already.
    EXPECT_TRUE(near(pixels.atImage(3, 3), {128, 0, 127, 255}, 1));
    EXPECT_TRUE(near(pixels.atImage(0, 0), {0, 0, 255, 255}, 0));
    // (6, 6) is the first pixel past the red square, so its far edge must not bleed.
    EXPECT_TRUE(near(pixels.atImage(6, 6), {0, 0, 255, 255}, 0));
    // Nothing outside the extent: transparent.
    auto wider = renderPixels(red, Rect{-2, -2, 8, 8});
    // atImage() counts from the lower-left corner of the rendered rectangle here: (0, 0) is the
    // image point (-2, -2), outside the red square, and (3, 3) is (1, 1), inside it.
    EXPECT_TRUE(near(wider.atImage(0, 0), {0, 0, 0, 0}, 0));
    EXPECT_TRUE(near(wider.atImage(3, 3), {128, 0, 0, 128}, 0));
}

TEST(ImageContext, PremultiplyingAndUnpremultiplying) {
    Image premultiplied = test::solidImage(2, 2, {100, 50, 0, 128});
    // 100 * 255 / 128 is 199.2 and 50 * 255 / 128 is 99.6. The way back rounds a second time,
    // which the tolerance of one level allows for.
    EXPECT_TRUE(near(renderPixels(premultiplied.imageByUnpremultiplyingAlpha(), 2, 2).at(0, 0), {199, 100, 0, 128}, 1));
    EXPECT_TRUE(
        near(renderPixels(premultiplied.imageByUnpremultiplyingAlpha().imageByPremultiplyingAlpha(), 2, 2).at(0, 0),
             {100, 50, 0, 128}, 1));
    // A fully transparent pixel stays transparent (no division by zero).
    EXPECT_TRUE(near(renderPixels(test::solidImage(2, 2, {0, 0, 0, 0}).imageByUnpremultiplyingAlpha(), 2, 2).at(1, 1),
                     {0, 0, 0, 0}, 0));
}

TEST(ImageContext, TransformsCropsAndClamps) {
    // Left column red, rest green; 4 x 2.
    Image image = test::bitmapImage(4, 2, [](int x, int) -> std::array<int, 4> {
        return x == 0 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 255, 0, 255};
    });
    struct Case {
        const char* what;
        Image image;
        Rect extent;
        int x, y;  // image coordinates of the probe
        std::array<int, 4> expected;
    };
    // Each probe sits where the red column should land, or just where an effect shows. Mirrored, x
    // becomes 4 - x and red covers 3 to 4. Turned right, (x, y) goes to (y, 4 - x), so red becomes
    // the top row, y = 3; turned left, (2 - y, x) makes it the bottom row, y = 0. The cropped
    // probe lies in the column cut away and reads transparent.
    const Case cases[] = {
        {"moved",
         image.imageByApplyingTransform(AffineTransform::translation(10, 20)),
         {10, 20, 4, 2},
         10,
         20,
         {255, 0, 0, 255}},
        {"scaled by two",
         image.imageByApplyingTransform(AffineTransform::scale(2, 2)),
         {0, 0, 8, 4},
         0,
         3,
         {255, 0, 0, 255}},
        {"mirrored", image.imageByApplyingTransform({-1, 0, 0, 1, 4, 0}), {0, 0, 4, 2}, 3, 0, {255, 0, 0, 255}},
        {"cropped", image.imageByCroppingToRect({1, 0, 10, 10}), {1, 0, 3, 2}, 0, 0, {0, 0, 0, 0}},
        {"clamped left", image.imageByClampingToExtent(), Rect::infinite(), -5, 1, {255, 0, 0, 255}},
        {"clamped above", image.imageByClampingToExtent(), Rect::infinite(), 3, 9, {0, 255, 0, 255}},
        {"turned right", image.imageByApplyingOrientation(6), {0, 0, 2, 4}, 0, 3, {255, 0, 0, 255}},
        {"turned left", image.imageByApplyingOrientation(8), {0, 0, 2, 4}, 1, 0, {255, 0, 0, 255}},
        {"turned round", image.imageByApplyingOrientation(3), {0, 0, 4, 2}, 3, 1, {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.extent.isInfinite()) {
            EXPECT_EQ(c.image.extent(), c.extent);
        }
        // Renders only the one pixel at the probe, which works for infinite extents and negative
        // coordinates too; the probe is then pixel (0, 0) of the result.
        auto pixels = renderPixels(c.image, Rect{double(c.x), double(c.y), 1, 1});
        ASSERT_TRUE(pixels.ok);
        EXPECT_TRUE(near(pixels.at(0, 0), c.expected, 0));
    }
}

TEST(ImageContext, RendersIntoAPixelBufferAndARectangleOfIt) {
    for (uint32_t format : {media::kPixelFormat_32BGRA, media::kPixelFormat_32RGBA}) {
        auto buffer = media::PixelBuffer::create(16, 8, format);
        ASSERT_TRUE(buffer);
        // A known pattern everywhere, so that a write outside the target rectangle can be seen.
        std::memset(buffer->baseAddress(), 0x11, buffer->dataSize());
        Image red = Image::imageWithColor({1, 0, 0, 1});
        // The lower-left 4 x 2 pixels of the buffer: its last two rows, first four columns.
        ASSERT_TRUE(sharedContext().render(red, *buffer, Rect{0, 0, 4, 2}));
        // Reads the raw memory, whose rows count from the top: image row 0 is buffer row 7.
        auto pixel = [&](int x, int y) {
            const uint8_t* p = buffer->baseAddress() + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            return std::array<int, 4>{p[0], p[1], p[2], p[3]};
        };
        // The same red in the byte order of each format: last colour byte for BGRA, first for
        // RGBA.
        const std::array<int, 4> red4 = format == media::kPixelFormat_32BGRA ? std::array<int, 4>{0, 0, 255, 255}
                                                                             : std::array<int, 4>{255, 0, 0, 255};
        EXPECT_EQ(pixel(0, 7), red4);
        EXPECT_EQ(pixel(3, 6), red4);
        // One column to the right of the rectangle, and on the next line one row above it: both
        // keep the pattern.
        EXPECT_EQ(pixel(4, 7), (std::array<int, 4>{0x11, 0x11, 0x11, 0x11}));
        EXPECT_EQ(pixel(0, 5), (std::array<int, 4>{0x11, 0x11, 0x11, 0x11}));
        // Outside the buffer is refused.
        EXPECT_FALSE(sharedContext().render(red, *buffer, Rect{10, 0, 8, 2}));
    }
    auto nv12 = media::PixelBuffer::create(16, 8, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(nv12);
    // This form of render() draws into packed colour buffers; a bi-planar one is refused.
    EXPECT_FALSE(sharedContext().render(Image::imageWithColor({1, 0, 0, 1}), *nv12));
}

TEST(ImageContext, RendersIntoBuffersOfAPool) {
    media::PixelBufferAttributes attributes;
    attributes.width = 32;
    attributes.height = 18;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    auto pool = media::PixelBufferPool::create({}, attributes);
    ASSERT_TRUE(pool);
    auto buffer = sharedContext().renderToPool(Image::imageWithColor({0, 1, 0, 1}), *pool);
    ASSERT_TRUE(buffer);
    // The last pixel of the last row, so the whole 32 x 18 buffer has been covered. The row offset
    // uses the buffer's own stride, which may be wider than 32 * 4.
    const uint8_t* p = buffer->baseAddress() + 17 * buffer->bytesPerRow() + 31 * 4;
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST(ImageContext, RecipeOfTwentyNodes) {
    // Five tiles, each a bitmap moved, colour-corrected, cropped, over a
    // constant background: 1 + 5 x (source, transform, filter, crop) - in all
    // more than twenty nodes, drawn as layers with fused filters.
    Image canvas = Image::imageWithColor({0, 0, 0, 1});
    for (int i = 0; i < 5; ++i) {
        Image tile = test::solidImage(10, 10, {200, 100, 50, 255});
        // For the first tile this is the identity and adds no node; the other four get a transform
        // node each.
        tile = tile.imageByApplyingTransform(AffineTransform::translation(i * 10, 0));
        // An exposure of -1 halves the colour: (200, 100, 50) becomes the (100, 50, 25) expected
        // below.
        tile = tile.imageByApplyingFilter("CIExposureAdjust", {{kCIInputEVKey, -1.0}});
        // Keeps the left five of the tile's ten columns, so offset 2 in the checks below falls on
        // the tile and offset 7 on the bare background.
        tile = tile.imageByCroppingToRect({double(i * 10), 0, 5, 10});
        canvas = tile.imageByCompositingOverImage(canvas);
    }
    EXPECT_GE(canvas.nodeCount(), 20);
    auto pixels = renderPixels(canvas, 50, 10);
    ASSERT_TRUE(pixels.ok);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(near(pixels.atImage(i * 10 + 2, 5), {100, 50, 25, 255}, 1)) << i;
        EXPECT_TRUE(near(pixels.atImage(i * 10 + 7, 5), {0, 0, 0, 255}, 0)) << i;
    }
    // The statistics describe the latest render of this context, so they are read before anything
    // else is drawn with it.
    auto stats = sharedContext().lastStatistics();
    EXPECT_EQ(stats.intermediatePasses, 0);
    EXPECT_EQ(stats.draws, 5);  // the background is a clear; one quad per tile
}

TEST(ImageContext, TwoThreadsWithTwoContexts) {
    // The context is created, used and destroyed on the worker's own thread, because an EGL
    // context is current per thread.
    auto worker = [](double level, bool* ok) {
        auto context = RenderContext::create();
        // Leaves *ok false, so a failed creation fails the test.
        if (!context) return;
        // A power of 1 leaves the level as it is but puts a filter step into each render.
        Image image =
            Image::imageWithColor({level, 0, 0, 1}).imageByApplyingFilter("CIGammaAdjust", {{kCIInputPowerKey, 1.0}});
        bool good = true;
        for (int i = 0; i < 50 && good; ++i) {
            auto pixels = renderPixels(image.imageByCroppingToRect({0, 0, 64, 64}), Rect{0, 0, 64, 64}, *context);
            // 0.25 should come out as 64 and 0.75 as 191, each within one level; swapped contexts
            // would miss by far. The first bad render ends the loop.
            good = pixels.ok && std::abs(pixels.at(10, 10)[0] - int(level * 255 + 0.5)) <= 1;
        }
        *ok = good;
    };
    // Each thread writes a flag of its own, read only after both joins, so no lock is needed.
    bool okA = false, okB = false;
    std::thread a(worker, 0.25, &okA), b(worker, 0.75, &okB);
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST(ImageContext, EmptyRecipesAndBadInputs) {
    // The empty image renders as transparent.
    auto pixels = renderPixels(Image(), 2, 2);
    // Drawing nothing counts as a successful render, unlike the broken kernel below.
    ASSERT_TRUE(pixels.ok);
    EXPECT_TRUE(near(pixels.at(0, 0), {0, 0, 0, 0}, 0));
    // The zero width is refused before the null pointer could be read.
    EXPECT_TRUE(Image::imageWithBitmap(0, 4, nullptr, 0).isEmpty());
    // The crop starts at (10, 10), clear of the 4 x 4 picture, so nothing is left.
    EXPECT_TRUE(test::solidImage(4, 4, {1, 2, 3, 255}).imageByCroppingToRect({10, 10, 2, 2}).isEmpty());
    EXPECT_FALSE(Filter::filterWithName("NoSuchFilter"));
    // A kernel that does not compile fails the render, and is logged.
    auto broken = ColorKernel::kernelWithString("kernel vec4 broken(sample_t s) { return s * undefinedThing; }");
    // Making the kernel succeeds even though its body names something undefined; the error only
    // comes out when the recipe is rendered.
    ASSERT_TRUE(broken);
    Image bad = broken->applyWithExtent({0, 0, 2, 2}, {test::solidImage(2, 2, {0, 0, 0, 255})});
    EXPECT_FALSE(renderPixels(bad, 2, 2).ok);
    // A kernel source without an entry function gives no kernel.
    std::string error;
    // The source is a valid function but lacks the `kernel` keyword, and the message has to name
    // the form expected.
    EXPECT_FALSE(ColorKernel::kernelWithString("vec4 f(vec4 s) { return s; }", &error));
    EXPECT_NE(error.find("kernel vec4"), std::string::npos);
}

}  // namespace
}  // namespace hv::image
