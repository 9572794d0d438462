#pragma once
// The send ring of the RTMP transport: 128 MiB that the send hook fills and the
// writer thread drains into the socket.
//
// One producer and one consumer, no lock between them: only the producer moves
// the put offset and only the consumer moves the take offset; each reads the
// other's offset. Equal offsets mean empty, and one byte always stays free, so a
// full ring never reads as empty (at most kRingSize - 1 bytes pending).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace hv {

class RTMPSendRing {
public:
    static constexpr uint64_t kRingSize = 0x8000000;     // 134,217,728 bytes
    static constexpr uint64_t kStorageSize = 134221824;  // the ring plus 4 KiB of slack

    RTMPSendRing();
    RTMPSendRing(const RTMPSendRing&) = delete;
    RTMPSendRing& operator=(const RTMPSendRing&) = delete;

    // ---- Either side ----
    // Bytes pending for the put offset `putHead` and the current take offset; 0 when equal.
    uint64_t toWrite(uint64_t putHead) const;
    uint64_t pending() const { return toWrite(putHead()); }
    // Room for the producer: the take offset less the put offset when the take
    // offset is ahead, else the ring size less the put offset plus the take offset.
    uint64_t freeSpace() const;
    uint64_t takeHead() const { return mTakeHead.load(std::memory_order_acquire); }
    uint64_t putHead() const { return mPutHead.load(std::memory_order_acquire); }

    // ---- Producer ----
    // Appends *size bytes (the request capped at the ring size). Fails, taking
    // nothing, when the free space is not larger than the count; logs why.
    // On success *size holds the count appended.
    bool append(const uint8_t* data, size_t* size);

    // ---- Consumer ----
    // The pending bytes from the take offset, at most `max` and never past the
    // end of the ring.
    std::span<const uint8_t> readable(uint64_t max) const;
    // Moves the take offset on by `count` bytes (wrapping to 0 at the end).
    void advanceTake(uint64_t count);

    // ---- Only while neither side runs ----
    // Empties the ring with both offsets at `offset` (0 unless a test places it).
    void reset(uint64_t offset = 0);

private:
    std::unique_ptr<uint8_t[]> mDataBuffer;
    std::atomic<uint64_t> mTakeHead{0};
    std::atomic<uint64_t> mPutHead{0};
};

}  // namespace hv
