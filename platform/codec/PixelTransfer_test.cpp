// Pixel transfer: a known colour through every format (BT.709, video range
// for Y'CbCr), scaling, pool buffers.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codec/PixelTransfer.h"

namespace hv::codec {
namespace {

// Pure red in BT.709 video range: Y' 16 + 219 × 0.2126, Cb 128 − 112 × 0.2126 / 0.9278, Cr 240.
constexpr int kRedY = 63, kRedCb = 102, kRedCr = 240;

// An opaque picture of one colour. Rows are stepped by bytesPerRow, not width * 4, since a
// buffer's rows may be padded.
media::PixelBufferRef filled(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    media::PixelBufferRef buffer = media::PixelBuffer::create(width, height, media::kPixelFormat_32BGRA);
    buffer->lockBaseAddress(false);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->baseAddress() + std::size_t(y) * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            row[x * 4] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            row[x * 4 + 3] = 255;
        }
    }
    buffer->unlockBaseAddress(false);
    return buffer;
}

// Plain memory for a picture of `format`, with its planes set.
struct Memory {
    // The pointers in image lead into this storage, so they hold only while the vector lives and
    // is not resized.
    std::vector<std::uint8_t> bytes;
    PlanarImage image;
    Memory(std::uint32_t format, int width, int height) {
        image.pixelFormat = format;
        image.width = width;
        image.height = height;
        const bool planar3 = format == kPixelFormat_420YpCbCr8Planar || format == kPixelFormat_YV12;
        const bool nv12 = format == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange;
        const bool packed422 = format == media::kPixelFormat_422YpCbCr8 || format == media::kPixelFormat_422YpCbCr8_yuvs;
        // Bytes in a row of the first plane: for width 16 that is 32 for packed 4:2:2, 16 for the
        // planar formats and 64 for four-byte pixels.
        const int luma = packed422 ? width * 2 : planar3 || nv12 ? width : width * 4;
        // Twice the first plane leaves room for the chroma behind it: 16 × 8 in 4:2:0 needs 128 +
        // 64 bytes and gets 256.
        bytes.assign(std::size_t(luma * height * 2), 0);
        image.planes[0] = bytes.data();
        image.bytesPerRow[0] = luma;
        if (nv12) {
            // Cb and Cr alternate in one plane, half as many pairs of two bytes each, so its rows
            // are as long as the luma rows.
            image.planes[1] = bytes.data() + luma * height;
            image.bytesPerRow[1] = width;
        } else if (planar3) {
            image.planes[1] = bytes.data() + luma * height;
            // Planes are laid out by position, not by meaning: for 16 × 8 they start at bytes 0,
            // 128 and 160, and the second holds Cb in I420 but Cr in YV12.
            image.planes[2] = image.planes[1] + (width / 2) * (height / 2);
            image.bytesPerRow[1] = image.bytesPerRow[2] = width / 2;
        }
    }
};

// Each format holds red as BT.709 video range puts it, at the places the format keeps Y', Cb and Cr.
TEST(PixelTransfer, RedInEveryFormatAndBack) {
    struct Case {
        const char* name;
        std::uint32_t format;
        // Offsets of the first Y', Cb and Cr: plane index and byte.
        int yPlane, yAt, cbPlane, cbAt, crPlane, crAt;
    };
    // I420 and YV12 differ only in which plane is expected to hold Cb and which Cr, so a lost swap
    // fails here.
    const std::vector<Case> cases = {
        {"420v (NV12)", media::kPixelFormat_420YpCbCr8BiPlanarVideoRange, 0, 0, 1, 0, 1, 1},
        {"y420 (I420)", kPixelFormat_420YpCbCr8Planar, 0, 0, 1, 0, 2, 0},
        {"YV12", kPixelFormat_YV12, 0, 0, 2, 0, 1, 0},
        {"2vuy (UYVY)", media::kPixelFormat_422YpCbCr8, 0, 1, 0, 0, 0, 2},
        {"yuvs (YUY2)", media::kPixelFormat_422YpCbCr8_yuvs, 0, 0, 0, 1, 0, 3},
    };
    // With a single colour, averaging chroma over neighbouring pixels changes nothing, and the
    // first sample can stand for the whole picture.
    media::PixelBufferRef red = filled(16, 8, 0, 0, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory memory(c.format, 16, 8);
        PixelTransfer transfer;
        // The PlanarImage transfer does no locking, so the buffer is locked here for as long as
        // imageOf's pointers are in use.
        red->lockBaseAddress(true);
        ASSERT_TRUE(transfer.transfer(PixelTransfer::imageOf(*red), memory.image));
        red->unlockBaseAddress(true);
        // One step of tolerance covers rounding: Y' works out at 62.56 and Cb at 102.34.
        EXPECT_NEAR(memory.image.planes[std::size_t(c.yPlane)][c.yAt], kRedY, 1);
        EXPECT_NEAR(memory.image.planes[std::size_t(c.cbPlane)][c.cbAt], kRedCb, 1);
        EXPECT_NEAR(memory.image.planes[std::size_t(c.crPlane)][c.crAt], kRedCr, 1);
        Memory back(media::kPixelFormat_32BGRA, 16, 8);
        // The same object now converts the other way, so its cached context has to be replaced.
        // The wider tolerance below allows for rounding to eight bits twice.
        ASSERT_TRUE(transfer.transfer(memory.image, back.image));
        EXPECT_NEAR(back.bytes[2], 255, 3);  // R
        EXPECT_NEAR(back.bytes[1], 0, 3);
        EXPECT_NEAR(back.bytes[0], 0, 3);
    }
    // RGBA keeps the bytes in its own order.
    Memory rgba(media::kPixelFormat_32RGBA, 16, 8);
    PixelTransfer transfer;
    red->lockBaseAddress(true);
    ASSERT_TRUE(transfer.transfer(PixelTransfer::imageOf(*red), rgba.image));
    red->unlockBaseAddress(true);
    // Red sits at byte 0 here and at byte 2 in BGRA, so a plain copy would fail both checks.
    EXPECT_EQ(rgba.bytes[0], 255);
    EXPECT_EQ(rgba.bytes[2], 0);
}

// Scaling keeps where things are: a picture red on the left, blue on the right, doubled.
TEST(PixelTransfer, ScalesIntoAPoolBuffer) {
    media::PixelBufferRef source = filled(32, 16, 255, 0, 0);  // blue
    source->lockBaseAddress(false);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Only the left 16 columns are repainted. Green and alpha already have the right
            // values, so changing blue and red is enough.
            std::uint8_t* pixel = source->baseAddress() + std::size_t(y) * source->bytesPerRow() + x * 4;
            pixel[0] = 0;
            pixel[2] = 255;
        }
    source->unlockBaseAddress(false);
    media::PixelBufferPoolAttributes poolAttributes;
    media::PixelBufferAttributes attributes;
    // The target's size comes from the pool alone: 64 × 32 is what makes this a doubling of the 32
    // × 16 source.
    attributes.width = 64;
    attributes.height = 32;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    auto pool = media::PixelBufferPool::create(poolAttributes, attributes);
    ASSERT_TRUE(pool);
    PixelTransfer transfer;
    media::PixelBufferRef scaled = transfer.transferToPool(*source, *pool);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width(), 64);
    scaled->lockBaseAddress(true);
    // Row 16 is in the middle of the height, and columns 4 and 60 lie far from the colour edge at
    // column 32, where bilinear scaling blends red and blue.
    const std::uint8_t* row = scaled->baseAddress() + 16 * scaled->bytesPerRow();
    EXPECT_GT(row[4 * 4 + 2], 240);   // red at the left
    EXPECT_LT(row[4 * 4 + 0], 15);
    EXPECT_GT(row[60 * 4 + 0], 240);  // blue at the right
    EXPECT_LT(row[60 * 4 + 2], 15);
    scaled->unlockBaseAddress(true);
}

TEST(PixelTransfer, RefusesWhatItCannotDo) {
    PixelTransfer transfer;
    Memory bgra(media::kPixelFormat_32BGRA, 8, 8), other(media::kPixelFormat_32BGRA, 8, 8);
    // The memory stays valid and only the code changes, so the refusal can come from nothing but
    // the format.
    other.image.pixelFormat = media::kPixelFormat_32ARGB;
    EXPECT_FALSE(PixelTransfer::supports(media::kPixelFormat_32ARGB));
    EXPECT_FALSE(transfer.transfer(bgra.image, other.image));
    PlanarImage empty = bgra.image;
    // Format and planes are still good, which leaves the zero width as the one reason to refuse.
    empty.width = 0;
    EXPECT_FALSE(transfer.transfer(empty, bgra.image));
}

}  // namespace
}  // namespace hv::codec
