/*
 * Checks how a pixel buffer pool reuses, limits and frees its buffers, judged by its counts, its
 * statuses and the identity of memory and surfaces. A buffer goes back when its last reference is
 * dropped, so each reset() and each end of a scope is a step of the test, and the order of these
 * steps decides the expected counts. The ageing test also replaces the pool's clock, which makes
 * its result independent of real time.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/PixelBufferPool.h"

using namespace hv::media;
using namespace std::chrono_literals;

namespace {

// Checks nothing itself, so a test can pass a bad size through to the pool's own check.
PixelBufferAttributes bgra(int width, int height, bool global = false) {
    PixelBufferAttributes a;
    a.width = width;
    a.height = height;
    a.pixelFormat = kPixelFormat_32BGRA;
    a.globalSurface = global;
    return a;
}

}  // namespace

TEST(MediaPixelBufferPool, ReleasedBufferIsReusedWithItsMemoryAndSurface) {
    auto pool = PixelBufferPool::create({}, bgra(320, 180));
    ASSERT_TRUE(pool);
    auto first = pool->createPixelBuffer();
    ASSERT_TRUE(first);
    first->setAttachment("old", 1, AttachmentMode::ShouldPropagate);
    // Only the address and the id are kept: a reference to the surface would count as use and stop
    // the buffer from being handed out again.
    const uint8_t* memory = first->baseAddress();
    const SurfaceID id = first->surface()->id();
    EXPECT_EQ(pool->outstandingBufferCount(), 1);

    // The last reference goes, so the buffer moves from outstanding to free: the counts change
    // from 1 and 0 to 0 and 1.
    first.reset();
    EXPECT_EQ(pool->freeBufferCount(), 1);
    EXPECT_EQ(pool->outstandingBufferCount(), 0);

    auto again = pool->createPixelBuffer();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->baseAddress(), memory);
    EXPECT_EQ(again->surface()->id(), id);
    EXPECT_FALSE(again->attachment("old")) << "a reused buffer starts without attachments";
    EXPECT_EQ(pool->freeBufferCount(), 0);

    // The free list is empty and the first buffer is still held, so this one needs new memory.
    auto second = pool->createPixelBuffer();
    ASSERT_TRUE(second);
    EXPECT_NE(second->baseAddress(), memory) << "a buffer still out is never handed out twice";
    EXPECT_EQ(pool->outstandingBufferCount(), 2);
}

TEST(MediaPixelBufferPool, ASurfaceStillShownThroughABufferOfItsOwnIsNotHandedOutAgain) {
    PixelBufferPoolAttributes attributes;
    attributes.allocationThreshold = 2;
    auto pool = PixelBufferPool::create(attributes, bgra(32, 32));
    ASSERT_TRUE(pool);
    auto drawn = pool->createPixelBuffer();
    ASSERT_TRUE(drawn);
    const SurfaceID id = drawn->surface()->id();
    // A viewer wraps the surface and lets the drawn buffer go.
    auto shown = PixelBuffer::createWithSurface(drawn->surface());
    ASSERT_TRUE(shown);
    // The buffer counts as free from here on, although shown still uses its surface.
    drawn.reset();
    EXPECT_EQ(pool->freeBufferCount(), 1);

    // The free buffer has to be passed over, so a second one is allocated, which brings the total
    // to the threshold of 2.
    auto next = pool->createPixelBuffer();
    ASSERT_TRUE(next);
    EXPECT_NE(next->surface()->id(), id) << "the producer would refill pixels still being shown";
    int32_t status = 0;
    // A third buffer would be needed, as the free one is still shown; the call returns null and
    // gives its reason in status.
    EXPECT_FALSE(pool->createPixelBuffer(&status)) << "one out and one free make the threshold";
    EXPECT_EQ(status, kStatusWouldExceedAllocationThreshold);

    // Dropping the viewer's buffer ends the last outside use of the surface, so the next request
    // succeeds without an allocation.
    shown.reset();
    auto again = pool->createPixelBuffer();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->surface()->id(), id) << "free again once nobody shows it";
}

TEST(MediaPixelBufferPool, BuffersOutliveTheirPool) {
    auto pool = PixelBufferPool::create({}, bgra(64, 64));
    ASSERT_TRUE(pool);
    auto buffer = pool->createPixelBuffer();
    ASSERT_TRUE(buffer);
    // Written while the pool exists, so reading 42 afterwards shows that the pixels stayed in
    // place when the pool went.
    buffer->baseAddress()[0] = 42;
    pool.reset();
    EXPECT_EQ(buffer->baseAddress()[0], 42);
    buffer.reset();  // freed, not returned (ASan would see a use after free)
}

TEST(MediaPixelBufferPool, AllocationThresholdLimitsBuffersOut) {
    PixelBufferPoolAttributes attributes;
    attributes.allocationThreshold = 2;
    auto pool = PixelBufferPool::create(attributes, bgra(16, 16));
    ASSERT_TRUE(pool);
    auto a = pool->createPixelBuffer();
    auto b = pool->createPixelBuffer();
    int32_t status = 0;
    // Two are held, and a third would exceed the threshold of 2.
    EXPECT_FALSE(pool->createPixelBuffer(&status));
    EXPECT_EQ(status, kStatusWouldExceedAllocationThreshold);
    a.reset();
    // status still holds the refusal from above, so the check below also shows that a successful
    // call overwrites it.
    EXPECT_TRUE(pool->createPixelBuffer(&status));
    EXPECT_EQ(status, kStatusSuccess);
}

TEST(MediaPixelBufferPool, OldFreeBuffersAgeOutAboveTheMinimumAndFlushFreesAll) {
    // Ages are read on the pool's own clock, so a slow machine cannot age a
    // buffer before the test means it to.
    auto now = std::chrono::steady_clock::time_point{};
    PixelBufferPoolAttributes attributes;
    attributes.minimumBufferCount = 1;
    attributes.maximumBufferAge = 30ms;
    // The clock reads the local variable by reference; now is declared before the pool and so
    // outlives it.
    attributes.clock = [&now] { return now; };
    auto pool = PixelBufferPool::create(attributes, bgra(16, 16));
    ASSERT_TRUE(pool);
    {
        // All three are held at once, which forces three separate buffers; the end of the scope
        // frees them together at time zero.
        auto a = pool->createPixelBuffer();
        auto b = pool->createPixelBuffer();
        auto c = pool->createPixelBuffer();
    }
    EXPECT_EQ(pool->freeBufferCount(), 3);
    // The age is now exactly 30 ms, and a buffer must be older than the maximum to go.
    now += 30ms;
    pool->flush(PixelBufferPool::FlushMode::AgedOnly);
    EXPECT_EQ(pool->freeBufferCount(), 3) << "not older than the maximum age yet";
    // At 31 ms all three are too old, yet only two are freed, because minimumBufferCount keeps
    // one.
    now += 1ms;
    pool->flush(PixelBufferPool::FlushMode::AgedOnly);
    EXPECT_EQ(pool->freeBufferCount(), 1) << "the minimum count is kept";
    // The default mode regards neither age nor minimum, so the last one goes too.
    pool->flush();
    EXPECT_EQ(pool->freeBufferCount(), 0);
}

TEST(MediaPixelBufferPool, GlobalPoolMakesSurfacesOthersCanLookUp) {
    auto pool = PixelBufferPool::create({}, bgra(32, 32, true));
    ASSERT_TRUE(pool);
    auto buffer = pool->createPixelBuffer();
    ASSERT_TRUE(buffer && buffer->surface());
    EXPECT_TRUE(buffer->surface()->isGlobal());
    EXPECT_TRUE(buffer->attributes().globalSurface);
    // Compares what the lookup returns with the buffer's own surface, not just the two ids.
    EXPECT_EQ(Surface::lookup(buffer->surface()->id()), buffer->surface());

    // The pool is a temporary that ends with this statement; the buffer stays usable without it.
    auto local = PixelBufferPool::create({}, bgra(32, 32, false))->createPixelBuffer();
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->surface()->isGlobal());
}

TEST(MediaPixelBufferPool, CreationChecksSizeAndFormat) {
    int32_t status = 0;
    EXPECT_FALSE(PixelBufferPool::create({}, bgra(0, 10), &status));
    EXPECT_EQ(status, kStatusInvalidSize);
    // Neither side is zero here, so the format is what is left to refuse.
    PixelBufferAttributes blanks = bgra(10, 10);
    blanks.pixelFormat = 0x20202020;
    EXPECT_FALSE(PixelBufferPool::create({}, blanks, &status));
    EXPECT_EQ(status, kStatusInvalidPixelFormat);
}

TEST(MediaPixelBufferPool, BuffersReleasedOnOtherThreadsComeBack) {
    auto pool = PixelBufferPool::create({}, bgra(64, 36));
    ASSERT_TRUE(pool);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy of the pool's handle.
        threads.emplace_back([pool] {
            for (int i = 0; i < 200; ++i) {
                auto buffer = pool->createPixelBuffer();
                ASSERT_TRUE(buffer);
                buffer->baseAddress()[0] = uint8_t(i);
                // The buffer moves into a short-lived thread and is released there. Joining at
                // once means it is back before this loop asks again, so each of the four threads
                // has at most one buffer out.
                std::thread([held = std::move(buffer)] {}).join();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(pool->outstandingBufferCount(), 0);
    // With at most 4 of the 800 requests out at once, 8 leaves some room; a pool that failed to
    // reuse would end far above it.
    EXPECT_LE(pool->freeBufferCount(), 8) << "steady use recycles a handful of buffers";
    EXPECT_GE(pool->freeBufferCount(), 1);
}
