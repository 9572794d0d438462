/*
 * Checks the ring's offset arithmetic, its byte order across the wrap and its use by two threads.
 * Most cases call reset to place both offsets close to the end of the ring, so a wrap is reached
 * without first pushing 128 MiB through. Known byte patterns then show whether data was lost,
 * repeated or moved.
 */
#include "engine/rtmp/RTMPSendRing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace hv {
namespace {

constexpr uint64_t N = RTMPSendRing::kRingSize;

// Bytes 0, 1, 2 ... (mod 251) from `start`, so a misplaced copy shows.
std::vector<uint8_t> pattern(size_t count, size_t start = 0) {
    std::vector<uint8_t> v(count);
    // 251 is prime, so a copy misplaced by a power of two doesn't line up with the pattern again.
    for (size_t i = 0; i < count; ++i) v[i] = uint8_t((start + i) % 251);
    return v;
}

// Drains everything pending, as the writer would, in reads of at most `max`.
std::vector<uint8_t> drain(RTMPSendRing& ring, uint64_t max) {
    std::vector<uint8_t> out;
    // A wrapped ring needs at least two passes, since a read stops at the end of the storage.
    // `max` must be above 0, or the loop would not advance.
    while (ring.pending()) {
        auto span = ring.readable(max);
        out.insert(out.end(), span.begin(), span.end());
        ring.advanceTake(span.size());
    }
    return out;
}

TEST(RTMPSendRing, PendingCountForPutAndTakeOffsets) {
    struct Row {
        uint64_t take, put, pending;
    } rows[] = {
        {0, 0, 0}, {5, 5, 0}, {0, 100, 100}, {100, 0, N - 100}, {N - 1, 0, 1}, {N - 1000, 24, 1024}, {1, 0, N - 1},
    };
    RTMPSendRing ring;
    for (const Row& r : rows) {
        // Places only the take offset that matters here. The put offset goes to toWrite as an
        // argument, so no data has to be written.
        ring.reset(r.take);
        EXPECT_EQ(ring.toWrite(r.put), r.pending) << r.take << " " << r.put;
    }
}

TEST(RTMPSendRing, AppendArithmetic) {
    // The ring starts empty at `start`; the consumer then drains `consumed`;
    // then a second append of `count` is tried.
    struct Row {
        // In the last two rows, starting at 100 and adding N - 100 bytes wraps the put offset to
        // 0, and consuming 50 moves the take offset to 150. That leaves room for 150, so 149 bytes
        // fit and 150 are refused.
        const char* name;
        uint64_t start, first, consumed, count;
        bool ok;
        uint64_t put, pending;
    } rows[] = {
        {"all but one byte into an empty ring", 0, 0, 0, N - 1, true, N - 1, N - 1},
        {"exactly full is an overrun", 0, 0, 0, N, false, 0, 0},
        {"more than the ring is capped, then refused", 0, 0, 0, N + 10, false, 0, 0},
        {"one byte free stays free", 0, 10, 0, N - 11, true, N - 1, N - 1},
        {"one more than that fails", 0, 10, 0, N - 10, false, 10, 10},
        {"wraps past the end", N - 10, 0, 0, 30, true, 20, 30},
        {"ends exactly at the end", N - 10, 0, 0, 10, true, 0, 10},
        {"behind the take offset, fills to one byte short", 100, N - 100, 50, 149, true, 149, N - 1},
        {"behind the take offset, exactly full fails", 100, N - 100, 50, 150, false, 0, N - 150},
    };
    RTMPSendRing ring;
    // Covers the largest request in the table, N + 10.
    const std::vector<uint8_t> source = pattern(N + 10);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ring.reset(r.start);
        size_t size = r.first;
        // Rows with no first append begin with an empty ring.
        if (r.first) {
            ASSERT_TRUE(ring.append(source.data(), &size));
        }
        if (r.consumed) ring.advanceTake(r.consumed);
        size = r.count;
        EXPECT_EQ(ring.append(source.data(), &size), r.ok);
        if (r.ok) {
            EXPECT_EQ(size, std::min<uint64_t>(r.count, N));
        }
        EXPECT_EQ(ring.putHead(), r.put);
        EXPECT_EQ(ring.pending(), r.pending);
        EXPECT_GE(ring.freeSpace(), 1u);
        // Holds after refused appends as well, which shows that a refusal leaves both offsets
        // consistent.
        EXPECT_EQ(ring.pending() + ring.freeSpace(), N);
    }
}

// The first 3000 bytes split into 1000 at the end and 2000 at the start. The next 70,000 follow
// on, so both offsets finish at 72,000.
TEST(RTMPSendRing, BytesComeOutInOrderAcrossTheWrap) {
    RTMPSendRing ring;
    ring.reset(N - 1000);
    const auto a = pattern(3000, 0);
    // Continues the pattern where `a` stops, so the joined output equals one pattern of 73,000
    // bytes.
    const auto b = pattern(70000, 3000);
    size_t size = a.size();
    ASSERT_TRUE(ring.append(a.data(), &size));
    size = b.size();
    ASSERT_TRUE(ring.append(b.data(), &size));
    // The first read stops at the end of the ring.
    EXPECT_EQ(ring.readable(65536).size(), 1000u);
    const auto out = drain(ring, 65536);
    EXPECT_EQ(out, pattern(73000));
    EXPECT_EQ(ring.takeHead(), 72000u);
    EXPECT_EQ(ring.putHead(), 72000u);
}

TEST(RTMPSendRing, OneProducerAndOneConsumerOnTwoThreads) {
    // Both sides run at once across the wrap; the consumer must see every byte in order.
    RTMPSendRing ring;
    // The wrap comes after 100,000 bytes, early in the 4 MiB transfer.
    ring.reset(N - 100000);
    constexpr size_t kTotal = 4 << 20;
    const auto source = pattern(kTotal);
    std::thread producer([&] {
        size_t done = 0;
        while (done < kTotal) {
            // Chunk sizes vary between 1 and 7919 bytes, so the wrap and the reads fall at uneven
            // places. The last chunk is cut to what remains.
            size_t size = std::min<size_t>(1 + done % 7919, kTotal - done);
            if (ring.append(source.data() + done, &size))
                done += size;
            else
                std::this_thread::yield();
        }
    });
    std::vector<uint8_t> out;
    while (out.size() < kTotal) {
        // The span is empty when the consumer has caught up. The pass then adds nothing, advances
        // by 0 and tries again.
        auto span = ring.readable(65536);
        out.insert(out.end(), span.begin(), span.end());
        ring.advanceTake(span.size());
    }
    // The producer has to be finished before the final state of the ring is checked.
    producer.join();
    EXPECT_TRUE(out == source);
    EXPECT_EQ(ring.pending(), 0u);
}

}  // namespace
}  // namespace hv
