// The stored kernel sources: every one inflates and builds, damaged stores
// fail clearly, and the compositor's three kernels (circular mask, chroma
// key, deinterlace) draw what they promise.
#include <zlib.h>

#include <cmath>

#include "platform/image/ImageTestSupport.h"
#include "platform/image/KernelStore.h"

namespace hv::image {
namespace {

using test::near;
using test::renderPixels;

// Stores text the way the build does: a zlib stream without its two header bytes.
std::vector<unsigned char> store(const std::string& text) {
    uLongf size = compressBound(uLong(text.size()));
    std::vector<unsigned char> packed(size);
    compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
              Z_DEFAULT_COMPRESSION);
    return std::vector<unsigned char>(packed.begin() + 2, packed.begin() + long(size));
}

TEST(ImageKernelStore, EveryStoredKernelInflatesAndBuilds) {
    ASSERT_GE(kStoredKernelCount, 3u);
    for (const char* name : {"myRoundKernel", "myChroma", "coreImageKernel"})
        EXPECT_TRUE(KernelStore::storedKernel(name)) << name;
    for (size_t i = 0; i < kStoredKernelCount; ++i) {
        const StoredKernel& k = kStoredKernels[i];
        SCOPED_TRACE(k.name);
        std::string error;
        auto text = KernelStore::sourceFromStoredBytes(k.bytes, k.length, &error);
        ASSERT_TRUE(text) << error;
        EXPECT_NE(text->find(std::string("kernel vec4 ") + k.name), std::string::npos);
        const bool general = text->find("sampler2D") != std::string::npos;
        if (general) {
            EXPECT_TRUE(KernelStore::generalKernelNamed(k.name));
        } else {
            EXPECT_TRUE(KernelStore::colorKernelNamed(k.name));
        }
    }
    EXPECT_FALSE(KernelStore::storedKernel("noSuchKernel"));
    EXPECT_FALSE(KernelStore::colorKernelNamed("noSuchKernel"));
}

TEST(ImageKernelStore, StoredBytesAreHeaderlessZlibWithTheChecksum) {
    const std::string text = "kernel vec4 k(sample_t s) { return s; }\n";
    auto bytes = store(text);
    // The last four bytes are the big-endian Adler-32 of the text.
    const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
    const size_t n = bytes.size();
    EXPECT_EQ(
        (uLong(bytes[n - 4]) << 24) | (uLong(bytes[n - 3]) << 16) | (uLong(bytes[n - 2]) << 8) | uLong(bytes[n - 1]),
        adler);
    EXPECT_EQ(KernelStore::sourceFromStoredBytes(bytes.data(), n), text);
    EXPECT_TRUE(KernelStore::colorKernelFromStoredBytes(bytes.data(), n));
}

TEST(ImageKernelStore, DamagedStoresFailWithAClearError) {
    const StoredKernel* k = KernelStore::storedKernel("myChroma");
    ASSERT_TRUE(k);
    std::vector<unsigned char> bytes(k->bytes, k->bytes + k->length);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* message;
    };
    auto flipped = [&](size_t at) {
        auto b = bytes;
        b[at] ^= 0x5A;
        return b;
    };
    std::vector<Case> cases = {
        {"checksum damaged", flipped(bytes.size() - 1), "corrupt"},
        {"data damaged", flipped(bytes.size() / 2), "corrupt"},
        {"cut short", std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(bytes.size() / 2)), "truncated"},
        {"checksum missing", std::vector<unsigned char>(bytes.begin(), bytes.end() - 4), "truncated"},
        {"empty", {}, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(KernelStore::sourceFromStoredBytes(c.bytes.data(), c.bytes.size(), &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_FALSE(KernelStore::colorKernelFromStoredBytes(c.bytes.data(), c.bytes.size()));
    }
}

TEST(ImageKernelStore, ParameterNamesMustBeGlslNames) {
    // A name is pasted into the patterns that rewrite the sampler helpers, so one
    // that is not a GLSL name is refused rather than read as a pattern.
    struct Case {
        const char* parameters;
        bool builds;
    };
    for (const Case& c : std::vector<Case>{{"sampler2D s(rc", false},
                                           {"sampler2D src[", false},
                                           {"sampler2D a+b, float amount", false},
                                           {"float 2x", false},
                                           {"sampler2D src_2, highp float amount", true}}) {
        SCOPED_TRACE(c.parameters);
        const std::string text =
            std::string("kernel vec4 k(") + c.parameters + ") { return hv_sample(src_2, hv_destCoord()); }\n";
        auto bytes = store(text);
        std::string error;
        EXPECT_EQ(bool(KernelStore::generalKernelFromStoredBytes(bytes.data(), bytes.size(), &error)), c.builds)
            << error;
        if (!c.builds) {
            EXPECT_NE(error.find("no usable"), std::string::npos) << error;
        }
    }
}

TEST(ImageKernelStore, CircularMaskKeepsTheCircleOfThePicture) {
    // A 64 x 36 picture, zoom 1, pan centre (0.5, 0.5): radius (18 - 0.5) / 64 of the width.
    auto kernel = KernelStore::colorKernelNamed("myRoundKernel");
    ASSERT_TRUE(kernel);
    Image white = test::solidImage(64, 36, {255, 255, 255, 255});
    Image round = kernel->applyWithExtent(white.extent(), {white, 64.0, 36.0, 1.0, 0.5, 0.5});
    auto pixels = renderPixels(round, 64, 36);
    ASSERT_TRUE(pixels.ok);
    EXPECT_TRUE(near(pixels.atImage(32, 18), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(pixels.atImage(48, 18), {255, 255, 255, 255}, 0));  // d = 0.258, inside
    EXPECT_TRUE(near(pixels.atImage(50, 18), {0, 0, 0, 0}, 0));          // d = 0.289, outside
    EXPECT_TRUE(near(pixels.atImage(0, 0), {0, 0, 0, 0}, 0));
    // Zoom 2 halves the circle; pan moves it.
    Image zoomed = kernel->applyWithExtent(white.extent(), {white, 64.0, 36.0, 2.0, 0.25, 0.5});
    auto z = renderPixels(zoomed, 64, 36);
    EXPECT_TRUE(near(z.atImage(16, 18), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(z.atImage(32, 18), {0, 0, 0, 0}, 0));
}

// The key colour: pure green in Y'CbCr without offsets, as (Y, Cr, Cb, 1).
const Vector kKey(0.504, -0.368, -0.291, 1.0);

double chromaDistance(int r, int g, int b) {
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    const double cr = 0.439 * R - 0.368 * G - 0.071 * B, cb = -0.148 * R - 0.291 * G + 0.439 * B;
    return std::hypot(cr - kKey.y(), cb - kKey.z());
}

test::Pixels chroma(std::array<int, 4> pixel, double threshold, bool declutter = false, Image mask = Image()) {
    auto kernel = KernelStore::colorKernelNamed("myChroma");
    Image picture = test::solidImage(8, 8, pixel);
    if (mask.isEmpty()) mask = Image::imageWithColor({0, 0, 0, 1}).imageByCroppingToRect(picture.extent());
    Image keyed =
        kernel->applyWithExtent(picture.extent(), {picture, picture, mask, kKey, Vector(threshold, threshold + 0.03),
                                                   declutter ? 1.0 : 0.0, 0.0, 8.0, 8.0, 1.0, 0.5, 0.5});
    return renderPixels(keyed, 8, 8);
}

TEST(ImageKernelStore, ChromaKeyMasksDespillsAndDeclutters) {
    // Pure green disappears; grey stays and is not despilled.
    EXPECT_TRUE(near(chroma({0, 255, 0, 255}, 0.1).at(4, 4), {0, 0, 0, 0}, 0));
    EXPECT_TRUE(near(chroma({128, 128, 128, 255}, 0.1).at(4, 4), {128, 128, 128, 255}, 1));
    // G = 4 x the red-blue mean: red and blue are raised 3 times, not 4.
    EXPECT_TRUE(near(chroma({40, 160, 40, 255}, 0.1).at(4, 4), {120, 160, 120, 255}, 1));
    // The mask ramps over 0.03 past the threshold: exactly at it 0, half-way 0.5.
    const double d = chromaDistance(128, 128, 128);
    EXPECT_NEAR(chroma({128, 128, 128, 255}, d - 0.015).at(4, 4)[3], 128, 2);
    EXPECT_NEAR(chroma({128, 128, 128, 255}, d + 0.0005).at(4, 4)[3], 0, 1);
    // The declutter mask's red removes what the key kept.
    Image red = Image::imageWithColor({1, 0, 0, 1}).imageByCroppingToRect({0, 0, 4, 8});
    auto decluttered = chroma(
        {128, 128, 128, 255}, 0.1, true,
        red.imageByCompositingOverImage(Image::imageWithColor({0, 0, 0, 1}).imageByCroppingToRect({0, 0, 8, 8})));
    EXPECT_TRUE(near(decluttered.atImage(1, 4), {0, 0, 0, 0}, 0));
    EXPECT_TRUE(near(decluttered.atImage(6, 4), {128, 128, 128, 255}, 1));
}

TEST(ImageKernelStore, DeinterlaceAveragesEachLineWithTheNext) {
    // Lines alternate 0 and 200 (counted from the bottom: even lines 0).
    Image lines = test::bitmapImage(4, 6, [](int, int yFromTop) -> std::array<int, 4> {
        const int y = 5 - yFromTop;
        return y % 2 == 0 ? std::array<int, 4>{0, 0, 0, 255} : std::array<int, 4>{200, 200, 200, 255};
    });
    auto kernel = KernelStore::generalKernelNamed("coreImageKernel");
    ASSERT_TRUE(kernel);
    Image out = kernel->applyWithExtent(lines.extent(), [](int, const Rect& r) { return r; }, {lines});
    auto pixels = renderPixels(out, 4, 6);
    ASSERT_TRUE(pixels.ok);
    EXPECT_TRUE(near(pixels.atImage(1, 0), {0, 0, 0, 255}, 0));  // first two lines unchanged
    EXPECT_TRUE(near(pixels.atImage(1, 1), {200, 200, 200, 255}, 0));
    EXPECT_TRUE(near(pixels.atImage(1, 2), {100, 100, 100, 255}, 1));  // averaged
    EXPECT_TRUE(near(pixels.atImage(1, 3), {100, 100, 100, 255}, 1));
    EXPECT_TRUE(near(pixels.atImage(1, 4), {100, 100, 100, 255}, 1));
    EXPECT_TRUE(near(pixels.atImage(1, 5), {200, 200, 200, 255}, 0));  // nothing above the top line
}

}  // namespace
}  // namespace hv::image
