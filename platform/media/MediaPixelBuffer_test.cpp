/*
 * Checks pixel buffers through their public calls: plane geometry, the three sources of pixel
 * memory (a surface, a private allocation, planes from the caller), attachments, lock counting and
 * use from several threads. Each test builds its own buffers, so no state passes from one to the
 * next. Expected strides and sizes are written out in the tables instead of being asked of the
 * layout code, so a change to the row alignment has to be made here too.
 */
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/media/PixelBuffer.h"

using namespace hv::media;

TEST(MediaPixelBuffer, PlaneLayoutOfEachFormat) {
    // Expected geometry of one plane. bytesPerRow is the padded stride, not the bytes its pixels
    // need.
    struct Plane {
        int width, height;
        size_t bytesPerRow;
    };
    // One format and size with the layout it must give. Single-plane rows leave p1 zeroed; it is
    // not compared, because the loops below stop at `planes`.
    struct Case {
        uint32_t format;
        int width, height;
        size_t planes;
        Plane p0, p1;
        size_t dataSize;
    } cases[] = {
        // 1920 * 4 = 7680 is already a multiple of 64.
        {kPixelFormat_32BGRA, 1920, 1080, 1, {1920, 1080, 7680}, {}, 7680 * 1080},
        // 178 * 4 = 712 rounds up to 768.
        {kPixelFormat_32BGRA, 178, 100, 1, {178, 100, 768}, {}, 768 * 100},
        {kPixelFormat_32ARGB, 3, 2, 1, {3, 2, 64}, {}, 128},
        // NV12: Y' 1280 wide; CbCr 640 pairs of 2 bytes; chroma plane starts after the luma plane.
        {kPixelFormat_420YpCbCr8BiPlanarVideoRange,
         1280,
         720,
         2,
         {1280, 720, 1280},
         {640, 360, 1280},
         1280 * 720 + 1280 * 360},
        // Odd sizes round the chroma plane up: 101x51 -> 51x26 pairs, 102 bytes -> 128.
        {kPixelFormat_420YpCbCr8BiPlanarFullRange, 101, 51, 2, {101, 51, 128}, {51, 26, 128}, 128 * 51 + 128 * 26},
        // 4:2:2 packed: 2 bytes a pixel; 1918 -> 3836 bytes -> 3840.
        {kPixelFormat_422YpCbCr8, 1918, 2, 1, {1918, 2, 3840}, {}, 3840 * 2},
        // An odd width still holds a whole last pixel pair: 3 pixels -> 8 bytes -> 64.
        {kPixelFormat_422YpCbCr8_yuvs, 3, 1, 1, {3, 1, 64}, {}, 64},
    };
    for (const Case& c : cases) {
        // All cases share the same assertions, so the trace is what tells which format and size
        // failed.
        SCOPED_TRACE(fourCCString(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // Both kinds of storage must agree on the layout: a surface brings its own addresses and
        // strides, while private memory is addressed by the offsets of the computed layout.
        for (bool surfaceBacked : {true, false}) {
            PixelBufferAttributes a;
            a.width = c.width;
            a.height = c.height;
            a.pixelFormat = c.format;
            a.surfaceBacked = surfaceBacked;
            auto buffer = PixelBuffer::create(a);
            ASSERT_TRUE(buffer);
            EXPECT_EQ(buffer->planeCount(), c.planes);
            EXPECT_EQ(buffer->isPlanar(), c.planes == 2);
            const Plane expected[] = {c.p0, c.p1};
            for (size_t i = 0; i < c.planes; ++i) {
                EXPECT_EQ(buffer->widthOfPlane(i), expected[i].width);
                EXPECT_EQ(buffer->heightOfPlane(i), expected[i].height);
                EXPECT_EQ(buffer->bytesPerRowOfPlane(i), expected[i].bytesPerRow);
                // With the base aligned and each expected stride a multiple of 64, every row
                // starts aligned as well, not just the first.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->baseAddressOfPlane(i)) % kRowAlignment, 0u);
            }
            // The data size counts row padding: 178x100 BGRA gives 768 * 100 = 76800, although the
            // pixels fill only 71200.
            EXPECT_EQ(buffer->dataSize(), c.dataSize);
            EXPECT_EQ(buffer->surface() != nullptr, surfaceBacked);
            if (c.planes == 2) {
                // No gap is allowed between the planes: at 101x51 the chroma starts 128 * 51 =
                // 6528 bytes after the luma.
                EXPECT_EQ(buffer->baseAddressOfPlane(1) - buffer->baseAddressOfPlane(0),
                          ptrdiff_t(c.p0.bytesPerRow * size_t(c.p0.height)));
            }
            // Writing the last byte of every row of every plane stays inside the buffer (ASan checks).
            for (size_t i = 0; i < c.planes; ++i) {
                for (int y = 0; y < buffer->heightOfPlane(i); ++y) {
                    buffer->baseAddressOfPlane(
                        i)[size_t(y) * buffer->bytesPerRowOfPlane(i) + buffer->bytesPerRowOfPlane(i) - 1] = 0xff;
                }
            }
        }
    }
    EXPECT_EQ(fourCCString(kPixelFormat_32BGRA), "BGRA");
    // This code is the number 0x20, so three of its four bytes are zero and cannot be shown as
    // characters; the expected text is hexadecimal.
    EXPECT_EQ(fourCCString(kPixelFormat_32ARGB), "0x00000020");
}

TEST(MediaPixelBuffer, WrappingASurfaceSharesItsPixels) {
    auto surface = Surface::create(40, 20, kPixelFormat_420YpCbCr8BiPlanarVideoRange, false);
    ASSERT_TRUE(surface);
    auto buffer = PixelBuffer::createWithSurface(surface);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->surface(), surface);
    EXPECT_EQ(buffer->width(), 40);
    // createWithSurface() is given no size or format, so these values can only come from the
    // surface's own layout.
    EXPECT_EQ(buffer->pixelFormat(), kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    EXPECT_EQ(buffer->baseAddressOfPlane(1), surface->baseAddressOfPlane(1));
    surface->baseAddressOfPlane(1)[5] = 77;
    EXPECT_EQ(buffer->baseAddressOfPlane(1)[5], 77);
    // Drops the test's reference only. The buffer holds its own, so the plane addresses it took
    // from the surface must still be readable.
    surface.reset();
    EXPECT_EQ(buffer->baseAddressOfPlane(1)[5], 77) << "the buffer keeps its surface";
    EXPECT_FALSE(PixelBuffer::createWithSurface(nullptr));
}

TEST(MediaPixelBuffer, ExternalPlanesAreReleasedOnceAndChecked) {
    // Sizes for a 64x4 NV12 frame: luma is 4 rows of 64 bytes, chroma 2 rows of 32 pairs, also 64
    // bytes each.
    std::vector<uint8_t> luma(64 * 4), chroma(64 * 2);
    // Captured by reference in the callbacks, so it has to outlive the buffer, whose release runs
    // at the end of the inner scope.
    int released = 0;
    {
        auto buffer = PixelBuffer::createWithPlanes(64, 4, kPixelFormat_420YpCbCr8BiPlanarVideoRange,
                                                    {{luma.data(), 64}, {chroma.data(), 64}}, [&] { ++released; });
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->baseAddressOfPlane(1), chroma.data());
        EXPECT_EQ(buffer->surface(), nullptr);
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);

    // A stride too small for a row, or a missing plane, is refused; the memory goes back at once.
    int32_t status = 0;
    // A BGRA row of 64 pixels needs 256 bytes, so a stride of 128 is too small.
    EXPECT_FALSE(PixelBuffer::createWithPlanes(
        64, 4, kPixelFormat_32BGRA, {{luma.data(), 128}}, [&] { ++released; }, &status));
    EXPECT_EQ(status, kStatusInvalidArgument);
    // NV12 has two planes and only one is given. No status is passed here; the refusal and the
    // release must not depend on it.
    EXPECT_FALSE(PixelBuffer::createWithPlanes(64, 4, kPixelFormat_420YpCbCr8BiPlanarVideoRange, {{luma.data(), 64}},
                                               [&] { ++released; }));
    // One release from the destroyed buffer and one from each of the two refusals.
    EXPECT_EQ(released, 3);
}

TEST(MediaPixelBuffer, OnlyPropagatingAttachmentsAreCopied) {
    auto source = PixelBuffer::create(16, 16, kPixelFormat_32BGRA);
    auto destination = PixelBuffer::create(8, 8, kPixelFormat_32BGRA);
    ASSERT_TRUE(source && destination);
    source->setAttachment(kAttachmentYCbCrMatrixKey, kAttachmentValueITU_R_709_2, AttachmentMode::ShouldPropagate);
    source->setAttachment("PANX", 0.25, AttachmentMode::ShouldPropagate);
    source->setAttachment("local", "stay", AttachmentMode::ShouldNotPropagate);
    // Same key as in the source but another value, to show that propagation overwrites. "own"
    // below is missing from the source and must survive, since propagation merges instead of
    // clearing first.
    destination->setAttachment("PANX", 9, AttachmentMode::ShouldPropagate);
    destination->setAttachment("own", true, AttachmentMode::ShouldNotPropagate);

    source->propagateAttachments(*destination);

    EXPECT_EQ(destination->attachment(kAttachmentYCbCrMatrixKey), hv::Value(kAttachmentValueITU_R_709_2));
    EXPECT_EQ(destination->attachment("PANX"), hv::Value(0.25)) << "propagation replaces a value";
    EXPECT_FALSE(destination->attachment("local"));
    EXPECT_EQ(destination->attachment("own"), hv::Value(true));
    // Starts as the opposite of the expected mode, so the check passes only if attachment() really
    // writes it.
    AttachmentMode mode = AttachmentMode::ShouldNotPropagate;
    ASSERT_TRUE(destination->attachment("PANX", &mode));
    EXPECT_EQ(mode, AttachmentMode::ShouldPropagate);
    EXPECT_EQ(source->attachments(AttachmentMode::ShouldNotPropagate), (hv::Value{{"local", "stay"}}));

    source->propagateAttachments(*source);  // harmless
    source->removeAttachment("PANX");
    EXPECT_FALSE(source->attachment("PANX"));
    source->removeAllAttachments();
    // Empty means an empty dictionary, not a null value; callers can iterate it without a test.
    EXPECT_EQ(source->attachments(AttachmentMode::ShouldPropagate), hv::Value::object());
}

TEST(MediaPixelBuffer, LocksNestAndMustMatch) {
    auto buffer = PixelBuffer::create(16, 16, kPixelFormat_32BGRA);
    ASSERT_TRUE(buffer);
    // The seed tells readers of a surface that its pixels may have changed: writing locks change
    // it, read-only ones do not.
    const uint32_t seed = buffer->surface()->seed();
    EXPECT_EQ(buffer->unlockBaseAddress(), kStatusLockMismatch);
    EXPECT_EQ(buffer->lockBaseAddress(true), kStatusSuccess);
    EXPECT_EQ(buffer->lockBaseAddress(true), kStatusSuccess);
    EXPECT_TRUE(buffer->isLocked());
    // Two read-only locks are held but no writing one. The kinds are counted apart, so this unlock
    // must fail and leave both read locks in place for the next two calls.
    EXPECT_EQ(buffer->unlockBaseAddress(false), kStatusLockMismatch);
    EXPECT_EQ(buffer->unlockBaseAddress(true), kStatusSuccess);
    EXPECT_EQ(buffer->unlockBaseAddress(true), kStatusSuccess);
    EXPECT_FALSE(buffer->isLocked());
    EXPECT_EQ(buffer->surface()->seed(), seed);
    // Called without an argument, the pair is a writing lock, which is why the seed moves this
    // time.
    buffer->lockBaseAddress();
    buffer->unlockBaseAddress();
    EXPECT_NE(buffer->surface()->seed(), seed) << "writing through the buffer marks its surface changed";
}

TEST(MediaPixelBuffer, AHandedOverBufferStaysValidWhileReferenced) {
    auto buffer = PixelBuffer::create(256, 64, kPixelFormat_32BGRA);
    ASSERT_TRUE(buffer);
    // Fills all 1024 * 64 = 65536 bytes, so the last byte, which the consumer reads, carries the
    // pattern too.
    std::memset(buffer->baseAddress(), 0x5a, buffer->dataSize());
    // A weak pointer sees whether the buffer is alive without keeping it alive.
    std::weak_ptr<PixelBuffer> watcher = buffer;
    uint8_t* const pixels = buffer->baseAddress();
    bool sawPixels = false;
    bool sawSameMemory = false;
    // The move into `held` happens while the lambda is built, before the thread starts, so testing
    // `buffer` below does not race with the consumer. `mutable` is needed to reset `held`.
    std::thread consumer([held = std::move(buffer), pixels, &sawPixels, &sawSameMemory]() mutable {
        // Keeps the consumer's reference alive while the main thread checks the watcher; without
        // the pause the buffer could already be freed by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sawSameMemory = held->baseAddress() == pixels;
        sawPixels = held->baseAddress()[held->dataSize() - 1] == 0x5a;
        held->setAttachment("seen", true, AttachmentMode::ShouldPropagate);
        held.reset();
    });
    EXPECT_FALSE(buffer) << "handed over, not copied";
    EXPECT_FALSE(watcher.expired()) << "the consumer's reference keeps it";
    // The flags are plain bools written by the consumer, so they may be read only after the join,
    // which also puts the reset before the last check.
    consumer.join();
    EXPECT_TRUE(sawPixels);
    EXPECT_TRUE(sawSameMemory);
    EXPECT_TRUE(watcher.expired()) << "the last reference freed it";
}

TEST(MediaPixelBuffer, ConcurrentAttachmentsAndLocksAreSafe) {
    auto buffer = PixelBuffer::create(32, 32, kPixelFormat_32BGRA);
    ASSERT_TRUE(buffer);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread holds its own reference and rewrites one key 500 times, so "k0" to "k3"
        // remain: four entries. Every lock is paired with an unlock, so the counts must end at
        // zero.
        threads.emplace_back([buffer, t] {
            for (int i = 0; i < 500; ++i) {
                buffer->setAttachment("k" + std::to_string(t), i, AttachmentMode::ShouldPropagate);
                buffer->lockBaseAddress(true);
                (void)buffer->attachments(AttachmentMode::ShouldPropagate);
                buffer->unlockBaseAddress(true);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(buffer->attachments(AttachmentMode::ShouldPropagate).size(), 4u);
    EXPECT_FALSE(buffer->isLocked());
}
