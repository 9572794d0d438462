// Layers hidden under opaque layers are not drawn, opaque layers are drawn
// without blending and a one-colour bottom layer is a clear: the pixels must
// be exactly those of drawing every layer, and translucent layers must still
// show what lies beneath them.
#include "platform/image/ImageNode.h"
#include "platform/image/ImageTestSupport.h"
#include "platform/image/Opacity.h"

namespace hv::image {
namespace {

using test::near;
using test::renderPixels;
using test::sharedContext;

// The same size and seed give the same bytes, so a picture can be built twice from fresh buffers
// and compared exactly. Luma stays within 16 to 235, because the remainder adds at most 219 to 16.
// The seed shifts luma and the first chroma byte, not the second.
media::PixelBufferRef makeSeededNV12(int w, int h, int seed) {
    auto buffer = media::PixelBuffer::create(w, h, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            buffer->baseAddressOfPlane(0)[y * buffer->bytesPerRowOfPlane(0) + x] =
                uint8_t(16 + (x * 7 + y * 13 + seed) % 220);
    // The chroma plane has half the width and height, with two bytes interleaved per sample, hence
    // the step of x * 2. Sizes should be even, so that the halves cover the whole plane.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            uint8_t* p = buffer->baseAddressOfPlane(1) + y * buffer->bytesPerRowOfPlane(1) + x * 2;
            p[0] = uint8_t(40 + (x * 9 + y * 4 + seed) % 170);
            p[1] = uint8_t(60 + (x * 3 + y * 11) % 150);
        }
    return buffer;
}

// A BGRA buffer (pixels that may change: their alpha is never read ahead).
media::PixelBufferRef makeBGRA(int w, int h, uint8_t alpha) {
    auto buffer = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    buffer->lockBaseAddress();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = buffer->baseAddress() + y * buffer->bytesPerRow() + x * 4;
            // Colour is premultiplied, so it is scaled by alpha with integer division. At alpha
            // 128, column 1 gets blue 20 * 128 / 255 = 10 and red 90 * 128 / 255 = 45, which the
            // half-alpha test below counts on.
            p[0] = uint8_t((x % 8) * 20 * alpha / 255), p[1] = 0, p[2] = uint8_t(90 * alpha / 255);
            p[3] = alpha;
        }
    buffer->unlockBaseAddress();
    return buffer;
}

// Every pixel of `a` and `b` equal.
::testing::AssertionResult samePixels(const test::Pixels& a, const test::Pixels& b) {
    // Checked first because renderPixels prefills its bytes with 0xEE: two failed renders could
    // otherwise compare equal. The loops run over the size of `a`, so both renders must have the
    // same size.
    if (!a.ok || !b.ok) return ::testing::AssertionFailure() << "a render failed";
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (a.at(x, y) != b.at(x, y)) {
                auto p = a.at(x, y), q = b.at(x, y);
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << ": (" << p[0] << "," << p[1] << "," << p[2] << "," << p[3]
                       << ") vs (" << q[0] << "," << q[1] << "," << q[2] << "," << q[3] << ")";
            }
        }
    return ::testing::AssertionSuccess();
}

const Rect kFrame{0, 0, 32, 18};
Image blackBase() { return Image::imageWithColor({0, 0, 0, 1}); }
// What lies beneath in these tests: a striped bitmap, half transparent.
Image stripes() {
    // Odd columns are red and even ones green, already premultiplied. With alpha 128 a stripe
    // changes whatever is drawn under it and shows through whatever fails to cover it.
    return test::bitmapImage(32, 18, [](int x, int) -> std::array<int, 4> {
        return x % 2 ? std::array<int, 4>{100, 0, 0, 128} : std::array<int, 4>{0, 60, 0, 128};
    });
}

TEST(ImageOpacity, CoveredLayersAreNotDrawnAndThePictureIsUnchanged) {
    auto camera = Image::imageWithPixelBuffer(makeSeededNV12(64, 36, 0));
    // The camera scaled into the frame, clamped and cropped as the compositor places a tile.
    auto placed = [](const Image& picture, const Rect& box) {
        // Only the box's origin is used for the move, so the picture's extent must start at 0,0.
        // Clamping comes before cropping: it extends the edge pixels without end, and the crop
        // then cuts exactly the box, with no soft or missing edge from the scaling.
        const Rect e = picture.extent();
        return picture
            .imageByApplyingTransform(AffineTransform::scale(box.width / e.width, box.height / e.height)
                                          .concat(AffineTransform::translation(box.x, box.y)))
            .imageByClampingToExtent()
            .imageByCroppingToRect(box);
    };
    const Image tile = placed(camera, kFrame);
    // The filter runs on the camera before it is placed, so this case also needs opacity to carry
    // through a colour filter.
    const Image corrected =
        placed(camera.imageByApplyingFilter("CIColorControls", {{kCIInputSaturationKey, 1.2}}), kFrame);
    struct Case {
        const char* what;
        Image picture;
        Image alone;  // the top layer by itself
    } cases[] = {
        {"one tile over black", tile.imageByCompositingOverImage(blackBase()).imageByCroppingToRect(kFrame), tile},
        {"one tile over stripes over black",
         tile.imageByCompositingOverImage(stripes().imageByCompositingOverImage(blackBase())), tile},
        {"a corrected tile over stripes", corrected.imageByCompositingOverImage(stripes()), corrected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pixels = renderPixels(c.picture, 32, 18);
        // The statistics belong to the latest render, so they are read before the next line
        // renders the top layer alone. One draw means that the stripes and the black base cost
        // nothing.
        EXPECT_EQ(sharedContext().lastStatistics().draws, 1);
        EXPECT_TRUE(samePixels(pixels, renderPixels(c.alone, 32, 18)));
    }

    // Four quarters, each opaque, hide the full-frame layer beneath them together.
    Image quarters = stripes();
    for (int i = 0; i < 4; ++i) {
        // Column is i % 2 and row is i / 2, so i = 3 gives the box {16, 9, 16, 9}. The four boxes
        // meet without overlapping and fill the 32 x 18 frame.
        const Rect box{(i % 2) * 16.0, (i / 2) * 9.0, 16, 9};
        // Each quarter goes on top of the recipe so far, which leaves the stripes at the bottom.
        // No single quarter covers them; only the four opaque areas taken together do.
        quarters = placed(Image::imageWithPixelBuffer(makeSeededNV12(32, 18, i * 50)), box)
                       .imageByCompositingOverImage(quarters);
    }
    const auto withStripes = renderPixels(quarters.imageByCompositingOverImage(blackBase()), 32, 18);
    EXPECT_EQ(sharedContext().lastStatistics().draws, 4);
    // The reference has the same quarters, rebuilt from the same seeds, over a fully transparent
    // base. Any stripe or black leaking through at a seam would make the two pictures differ.
    Image bare = Image::imageWithColor({0, 0, 0, 0}).imageByCroppingToRect(kFrame);
    for (int i = 0; i < 4; ++i) {
        const Rect box{(i % 2) * 16.0, (i / 2) * 9.0, 16, 9};
        bare =
            placed(Image::imageWithPixelBuffer(makeSeededNV12(32, 18, i * 50)), box).imageByCompositingOverImage(bare);
    }
    EXPECT_TRUE(samePixels(withStripes, renderPixels(bare, 32, 18)));
}

TEST(ImageOpacity, TranslucentOrPartialLayersStillShowWhatLiesBeneath) {
    // A BGRA frame at half alpha over stripes over black: all three count.
    const Image half = Image::imageWithPixelBuffer(makeBGRA(32, 18, 128));
    auto pixels =
        renderPixels(half.imageByCompositingOverImage(stripes()).imageByCompositingOverImage(blackBase()), 32, 18);
    ASSERT_TRUE(pixels.ok);
    // The two draws are the frame and the stripes; the black base is the clear.
    EXPECT_EQ(sharedContext().lastStatistics().draws, 2);
    // Column 1 (stripe 100,0,0,128 over black): frame (45, 0, 10, 128) + stripe * (1 - 128/255).
    EXPECT_TRUE(near(pixels.atImage(1, 0), {45 + 50, 0, 10, 255}, 1));

    // An opaque bitmap with one translucent pixel does not hide the stripes there.
    Image holed = test::bitmapImage(32, 18, [](int x, int y) -> std::array<int, 4> {
        // The hole is the very last pixel, so a look at the alpha that stops early would wrongly
        // take the bitmap for opaque.
        return x == 31 && y == 17 ? std::array<int, 4>{0, 0, 0, 0} : std::array<int, 4>{0, 0, 200, 255};
    });
    pixels = renderPixels(holed.imageByCompositingOverImage(stripes()), 32, 18);
    EXPECT_EQ(sharedContext().lastStatistics().draws, 2);
    // Column 31 is odd, so the hole shows the red stripe, untouched and still half transparent
    // because nothing lies under it.
    EXPECT_TRUE(near(pixels.at(31, 17), {100, 0, 0, 128}, 0));
    EXPECT_TRUE(near(pixels.at(0, 0), {0, 0, 200, 255}, 0));
    // The same without the hole hides them.
    pixels = renderPixels(test::solidImage(32, 18, {0, 0, 200, 255}).imageByCompositingOverImage(stripes()), 32, 18);
    EXPECT_EQ(sharedContext().lastStatistics().draws, 1);
    EXPECT_TRUE(near(pixels.at(31, 17), {0, 0, 200, 255}, 0));

    // A camera placed half a pixel off the frame's edge does not hide what is beneath.
    const Image shifted = Image::imageWithPixelBuffer(makeSeededNV12(32, 18, 0))
                              .imageByApplyingTransform(AffineTransform::translation(0.5, 0));
    // The camera now spans x = 0.5 to 32.5, so the whole pixels it covers start at column 1, and
    // column 0 still needs the stripes.
    pixels = renderPixels(shifted.imageByCompositingOverImage(stripes()), 32, 18);
    EXPECT_TRUE(pixels.ok);
    EXPECT_EQ(sharedContext().lastStatistics().draws, 2);
}

TEST(ImageOpacity, ColourBottomLayerCroppedToTheFrameIsAClear) {
    const Image grey = Image::imageWithColor({0.5, 0.25, 1, 1});
    auto pixels = renderPixels(grey.imageByCroppingToRect(kFrame), 32, 18);
    ASSERT_TRUE(pixels.ok);
    // Read before the uncropped colour is rendered below, which would replace the statistics.
    EXPECT_EQ(sharedContext().lastStatistics().draws, 0);
    EXPECT_TRUE(samePixels(pixels, renderPixels(grey, 32, 18)));
    // Cropped to less than the frame it is drawn, and nothing is outside it.
    pixels = renderPixels(grey.imageByCroppingToRect({0, 0, 16, 18}), 32, 18);
    // A clear fills the whole target, so it cannot stand in for a colour that covers only the left
    // 16 columns.
    EXPECT_EQ(sharedContext().lastStatistics().draws, 1);
    EXPECT_TRUE(near(pixels.atImage(20, 3), {0, 0, 0, 0}, 0));
    // 0.5 * 255 = 127.5 and 0.25 * 255 = 63.75, hence 128 and 64 with a tolerance of one level.
    EXPECT_TRUE(near(pixels.atImage(3, 3), {128, 64, 255, 255}, 1));
}

TEST(ImageOpacity, OpaqueRegionsOfRecipes) {
    const Image nv12 = Image::imageWithPixelBuffer(makeSeededNV12(8, 4, 0));
    const Image bgra = Image::imageWithPixelBuffer(makeBGRA(8, 4, 255));
    auto cube = [](float alpha) {
        auto data = std::make_shared<CubeData>();
        data->dimension = 2;
        // A cube of dimension 2 has 2 * 2 * 2 = 8 entries of four floats. They differ between the
        // two cubes in alpha alone, so alpha alone decides the outcome.
        for (int i = 0; i < 8; ++i) data->values.insert(data->values.end(), {1.0f, 0.5f, 0.0f, alpha});
        return std::shared_ptr<const CubeData>(data);
    };
    auto looked = [&](float alpha) {
        return nv12.imageByApplyingFilter("CIColorCube", {{"inputCubeDimension", 2.0}, {"inputCubeData", cube(alpha)}});
    };
    const SourceOpacity readAlpha = [](const SourcePixels& px) { return sourceIsOpaque(px); };
    // `rgba` is how opaqueRect may ask about a source with an alpha channel. With nullptr the BGRA
    // frame counts as not opaque, although each of its alpha bytes is 255. `expected` is in the
    // image's own coordinates: the crop {2, 1, 10, 10} meets the 8 x 4 frame in {2, 1, 6, 3}.
    struct Case {
        const char* what;
        Image image;
        SourceOpacity rgba;
        Rect expected;
    } cases[] = {
        {"Y'CbCr frame", nv12, nullptr, {0, 0, 8, 4}},
        {"BGRA frame, alpha not read", bgra, nullptr, Rect::null()},
        {"BGRA frame, alpha read", bgra, readAlpha, {0, 0, 8, 4}},
        {"moved and scaled",
         nv12.imageByApplyingTransform(AffineTransform::scale(2, 3).concat(AffineTransform::translation(1, 1))),
         nullptr,
         {1, 1, 16, 12}},
        {"turned a little", nv12.imageByApplyingTransform(AffineTransform::rotation(0.3)), nullptr, Rect::null()},
        {"cropped", nv12.imageByCroppingToRect({2, 1, 10, 10}), nullptr, {2, 1, 6, 3}},
        {"clamped", nv12.imageByClampingToExtent(), nullptr, Rect::infinite()},
        {"translucent colour", Image::imageWithColor({1, 1, 1, 0.5}), nullptr, Rect::null()},
        {"blurred", nv12.imageByApplyingFilter("CIGaussianBlur", {{kCIInputRadiusKey, 2.0}}), nullptr, Rect::null()},
        {"exposure", nv12.imageByApplyingFilter("CIExposureAdjust", {{kCIInputEVKey, 0.5}}), nullptr, {0, 0, 8, 4}},
        {"cube of opaque entries", looked(1), nullptr, {0, 0, 8, 4}},
        {"cube with translucent entries", looked(0.5f), nullptr, Rect::null()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(opaqueRect(c.image, c.rgba), c.expected) << c.what;
    }
}

TEST(ImageOpacity, CoverageAndWholePixels) {
    const std::vector<Rect> halves{{0, 0, 16, 18}, {16, 0, 16, 18}};
    EXPECT_TRUE(coveredBy(kFrame, halves));
    // This one spans x = 4 to 24 and crosses the seam at 16, so neither half covers it alone.
    EXPECT_TRUE(coveredBy({4, 4, 20, 4}, halves));
    // The gap from x = 16 to 16.5 is enough to fail, and so is the single column 31 missing from
    // the second strip on the next line.
    EXPECT_FALSE(coveredBy(kFrame, {{0, 0, 16, 18}, {16.5, 0, 16, 18}}));
    EXPECT_FALSE(coveredBy(kFrame, {{0, 0, 32, 9}, {0, 9, 31, 9}}));
    EXPECT_FALSE(coveredBy(kFrame, {}));
    // Edges round inwards: x from 0.5 to 10.5 keeps 1 to 10, and the height 4.2 keeps 4. Below,
    // 0.2 to 0.9 holds no whole pixel, so the result is empty.
    EXPECT_EQ(wholePixelsInside({0.5, 0, 10, 4.2}), (Rect{1, 0, 9, 4}));
    EXPECT_TRUE(wholePixelsInside({0.2, 0, 0.7, 4}).isEmpty());
}

TEST(ImageOpacity, AlphaBytesAreAllRead) {
    // Odd widths leave a last pixel after the eight-byte steps.
    for (uint32_t format : {media::kPixelFormat_32BGRA, media::kPixelFormat_32ARGB}) {
        const int alphaByte = format == media::kPixelFormat_32ARGB ? 0 : 3;
        // Eight bytes are two pixels: width 1 is only a leftover, 5 is two steps and a leftover,
        // and 8 has no leftover.
        for (int w : {1, 5, 8}) {
            // The 16 spare bytes stay at 0x40, as do the colour bytes, so reading past the last
            // row or at the wrong offset would spoil the opaque result.
            std::vector<uint8_t> bytes(size_t(w) * 3 * 4 + 16, 0x40);
            // Left as not immutable because the bytes change between the two calls; a remembered
            // answer is meant for immutable pixels only.
            SourcePixels px;
            px.pixelFormat = format;
            px.width = w;
            px.height = 3;
            px.bytesPerRow[0] = size_t(w) * 4;
            px.planes[0] = bytes.data();
            for (int i = 0; i < w * 3; ++i) bytes[size_t(i) * 4 + size_t(alphaByte)] = 0xff;
            EXPECT_TRUE(sourceIsOpaque(px)) << w;
            // One below full is already translucent. For width 5 the byte is 14 * 4 + 3 = 59 in
            // BGRA.
            bytes[size_t(w * 3 - 1) * 4 + size_t(alphaByte)] = 0xfe;  // the very last pixel
            EXPECT_FALSE(sourceIsOpaque(px)) << w;
        }
    }
}

}  // namespace
}  // namespace hv::image
