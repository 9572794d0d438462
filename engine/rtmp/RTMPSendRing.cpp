/*
 * Moves bytes from one producer thread to one consumer thread through a fixed ring. The producer
 * copies data in and then publishes the new put offset; the consumer reads a contiguous span and
 * then publishes the new take offset. Each release store pairs with the acquire load on the other
 * side, so an offset is not seen before the work it stands for.
 */
#include "engine/rtmp/RTMPSendRing.h"

#include <algorithm>
#include <cstring>

#include "foundation/HalvoLogger.h"

namespace hv {

// The storage starts uninitialized, since a byte is read only after an append has written it.
RTMPSendRing::RTMPSendRing() : mDataBuffer(std::make_unique_for_overwrite<uint8_t[]>(kStorageSize)) {}

uint64_t RTMPSendRing::toWrite(uint64_t put) const {
    const uint64_t take = takeHead();
    if (put == take) return 0;
    // A put offset behind the take offset has wrapped: take at N - 1000 and put at 24 leave 1024
    // bytes pending, N being the ring size.
    return put > take ? put - take : put + kRingSize - take;
}

uint64_t RTMPSendRing::freeSpace() const {
    const uint64_t take = takeHead();
    const uint64_t put = putHead();
    return take > put ? take - put : kRingSize - put + take;
}

bool RTMPSendRing::append(const uint8_t* data, size_t* size) {
    const uint64_t count = std::min<uint64_t>(*size, kRingSize);
    // Read once for the whole call. If the consumer moves on meanwhile there is only more room, so
    // the decision stays valid.
    const uint64_t take = takeHead();
    uint64_t put = mPutHead.load(std::memory_order_relaxed);
    const uint64_t room = take > put ? take - put : kRingSize - put + take;
    // An exact fit is refused too, because the put offset would land on the take offset and the
    // full ring would read as empty.
    if (room <= count) {
        HalvoLog("buffer overrun");
        HalvoLog(take > put ? "overlapping overrun" : "non-overlapping overrun");
        return false;
    }
    uint64_t done = 0;
    if (put >= take) {
        // Fills up to the end of the ring first. With 10 bytes left there and 30 to add, 10 go
        // here and 20 to the start.
        const uint64_t first = std::min(count, kRingSize - put);
        std::memcpy(mDataBuffer.get() + put, data, first);
        put += first;
        done = first;
        if (put == kRingSize) {
            put = 0;
            HalvoLog("wrapping put head mTake: %llx", static_cast<unsigned long long>(take));
        }
    }
    if (done < count) {
        // Either the put offset was behind the take offset, or it has just wrapped to 0;
        // in both cases the rest fits below the take offset (checked above).
        std::memcpy(mDataBuffer.get() + put, data + done, count - done);
        put += count - done;
    }
    // Must follow both copies, or the consumer could read bytes not yet written.
    mPutHead.store(put, std::memory_order_release);
    *size = static_cast<size_t>(count);
    return true;
}

std::span<const uint8_t> RTMPSendRing::readable(uint64_t max) const {
    const uint64_t take = takeHead();
    // Wrapped data therefore takes two reads, the second after advanceTake has brought the offset
    // back to 0.
    const uint64_t count = std::min({toWrite(putHead()), max, kRingSize - take});
    return {mDataBuffer.get() + take, static_cast<size_t>(count)};
}

// `count` must not exceed what was readable. The producer may overwrite those bytes after the
// store, so the caller has to be done with the span.
void RTMPSendRing::advanceTake(uint64_t count) {
    uint64_t take = mTakeHead.load(std::memory_order_relaxed) + count;
    if (take >= kRingSize) {
        take -= kRingSize;
        HalvoLog("wrapping take head putHead: %llx takeHead %llx", static_cast<unsigned long long>(putHead()),
                 static_cast<unsigned long long>(take));
    }
    mTakeHead.store(take, std::memory_order_release);
}

void RTMPSendRing::reset(uint64_t offset) {
    offset %= kRingSize;
    mTakeHead.store(offset, std::memory_order_release);
    mPutHead.store(offset, std::memory_order_release);
}

}  // namespace hv
