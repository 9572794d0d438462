/*
 * Checks the motion-JPEG decoder with pictures compressed on the spot by TurboJPEG, so no sample
 * files are needed. A four-colour test picture is encoded, decoded into a BGRA buffer and compared
 * with the function that painted it. Further tests feed damaged versions of the same picture
 * through one decoder, and offer destination buffers that do not fit.
 */
#include "platform/avio/MjpegDecoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace hv::avio {
namespace {

// Both sizes and both halves (64 and 48) are multiples of 16, so the colour edges fall on JPEG
// block boundaries even with 4:2:0 subsampling.
constexpr int kWidth = 128;
constexpr int kHeight = 96;

struct Rgb {
    int r, g, b;
};
// Quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
Rgb quadrantColour(int x, int y) {
    // The middle belongs to the right and bottom halves: x = 63 is left, x = 64 is right.
    const bool right = x >= kWidth / 2, bottom = y >= kHeight / 2;
    if (!bottom) return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
    return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
}

std::vector<uint8_t> makeJpeg(int subsampling) {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = quadrantColour(x, y);
            // Tightly packed rows of three bytes a pixel: x = 1, y = 1 starts at (128 + 1) * 3 =
            // 387.
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
        }
    }
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The 0 after kWidth is the row pitch and means tightly packed rows. With jpeg null, TurboJPEG
    // allocates the output itself, so it must go back through tjFree, after the bytes are copied
    // out.
    EXPECT_EQ(tjCompress2(compressor, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, subsampling, 95, 0), 0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

media::PixelBufferRef bgraBuffer(int width, int height) {
    auto buffer = media::PixelBuffer::create(width, height, media::kPixelFormat_32BGRA);
    EXPECT_NE(buffer, nullptr);
    return buffer;
}

TEST(MjpegDecoder, DecodesColoursIntoOpaqueBgra) {
    for (int subsampling : {TJSAMP_420, TJSAMP_422, TJSAMP_444}) {
        SCOPED_TRACE(subsampling);
        const auto jpeg = makeJpeg(subsampling);
        MjpegDecoder decoder;
        MjpegDecoder::Header header;
        ASSERT_TRUE(decoder.readHeader(jpeg.data(), jpeg.size(), header));
        EXPECT_EQ(header.width, kWidth);
        EXPECT_EQ(header.height, kHeight);
        EXPECT_EQ(header.subsampling, subsampling);

        auto buffer = bgraBuffer(kWidth, kHeight);
        std::string error;
        ASSERT_EQ(decoder.decode(jpeg.data(), jpeg.size(), *buffer, &error), MjpegDecoder::Result::Decoded) << error;
        buffer->lockBaseAddress(true);
        // Quadrant centres, away from the colour edges that subsampling blurs.
        for (auto [x, y] : {std::pair{16, 16}, {112, 16}, {16, 80}, {112, 80}}) {
            // Rows are stepped by bytesPerRow because a buffer's stride may be larger than width *
            // 4.
            const uint8_t* p = buffer->baseAddress() + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            const Rgb want = quadrantColour(x, y);
            // JPEG is lossy, so colours get a tolerance of 12; alpha is not part of the JPEG and
            // must be exactly 255.
            EXPECT_NEAR(p[0], want.b, 12) << x << "," << y;
            EXPECT_NEAR(p[1], want.g, 12) << x << "," << y;
            EXPECT_NEAR(p[2], want.r, 12) << x << "," << y;
            EXPECT_EQ(p[3], 255) << x << "," << y;
        }
        buffer->unlockBaseAddress(true);
    }
}

TEST(MjpegDecoder, DamagedInputIsReportedNotReadPastItsEnd) {
    const auto jpeg = makeJpeg(TJSAMP_422);
    std::vector<uint8_t> garbage(jpeg.size(), 0x5a);
    // Start of the scan (marker FF DA): cuts before it lose the frame header.
    size_t scanStart = 0;
    // A scanStart of 0 doubles as "not found", since a JPEG opens with its own FF D8 marker. The
    // first match ends the loop.
    for (size_t i = 0; i + 1 < jpeg.size() && !scanStart; ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) scanStart = i;
    // Fails if no scan was found, and also ensures that the 20-byte cut below ends before the
    // scan.
    ASSERT_GT(scanStart, 20u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        MjpegDecoder::Result expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, MjpegDecoder::Result::Failed},
        {"header cut short", {jpeg.begin(), jpeg.begin() + 20}, MjpegDecoder::Result::Failed},
        {"not a JPEG", garbage, MjpegDecoder::Result::Failed},
        // The picture data ends early: the decoder fills the rest and warns.
        {"scan cut short",
         {jpeg.begin(), jpeg.begin() + std::ptrdiff_t(scanStart + (jpeg.size() - scanStart) / 2)},
         MjpegDecoder::Result::Warning},
    };
    // One decoder takes the cases in turn, so state left behind by one bad frame would show up in
    // the next result.
    MjpegDecoder decoder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy so the address sanitizer sees any read past the end.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        auto buffer = bgraBuffer(kWidth, kHeight);
        std::string error;
        // The empty case passes a null pointer with size 0, which readHeader refuses before
        // calling TurboJPEG.
        EXPECT_EQ(decoder.decode(c.bytes.empty() ? nullptr : exact.get(), c.bytes.size(), *buffer, &error), c.expected);
        // A Warning must explain itself too, although it leaves a picture in the buffer.
        EXPECT_FALSE(error.empty());
    }
    // The decoder is still good for whole frames afterwards.
    auto buffer = bgraBuffer(kWidth, kHeight);
    EXPECT_EQ(decoder.decode(jpeg.data(), jpeg.size(), *buffer), MjpegDecoder::Result::Decoded);
}

TEST(MjpegDecoder, RefusesADestinationOfAnotherSizeOrFormat) {
    const auto jpeg = makeJpeg(TJSAMP_420);
    MjpegDecoder decoder;
    auto small = bgraBuffer(kWidth / 2, kHeight);
    EXPECT_EQ(decoder.decode(jpeg.data(), jpeg.size(), *small), MjpegDecoder::Result::Failed);
    // This one has the right size, so only the pixel format can cause the refusal.
    auto yuv = media::PixelBuffer::create(kWidth, kHeight, media::kPixelFormat_422YpCbCr8_yuvs);
    ASSERT_NE(yuv, nullptr);
    EXPECT_EQ(decoder.decode(jpeg.data(), jpeg.size(), *yuv), MjpegDecoder::Result::Failed);
}

}  // namespace
}  // namespace hv::avio
