#pragma once
// A pool of same-sized pixel buffers. A buffer drawn from the pool returns to it when its last
// reference goes and is handed out again (same memory, same surface ID) by a later createPixelBuffer()
// once its surface is not in use (no buffer made over it, in any process, still lives). Free buffers
// unused longer than maximumBufferAge are freed, except minimumBufferCount of them. Buffers outlive
// their pool: a buffer still referenced when the pool goes is freed when its last reference goes.
//
// Thread-safe: buffers may be drawn and released on any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/media/PixelBuffer.h"

namespace hv::media {

struct PixelBufferPoolAttributes {
    // Free buffers kept however old they are.
    int minimumBufferCount = 0;
    // Free buffers older than this are freed (zero: never).
    std::chrono::milliseconds maximumBufferAge{1000};
    // At most this many buffers out and free together (zero: no limit); a
    // draw beyond it fails with kStatusWouldExceedAllocationThreshold.
    int allocationThreshold = 0;
    // The clock buffer ages are measured on (empty: the steady clock).
    std::function<std::chrono::steady_clock::time_point()> clock;
};

struct PoolCore;

class PixelBufferPool {
public:
    // A pool for buffers of `bufferAttributes`; nothing when their size or
    // format is invalid (*status receives why).
    static std::shared_ptr<PixelBufferPool> create(const PixelBufferPoolAttributes& poolAttributes,
                                                   const PixelBufferAttributes& bufferAttributes,
                                                   int32_t* status = nullptr);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A buffer owned by the caller: a released one when there is one, else a new one.
    std::shared_ptr<PixelBuffer> createPixelBuffer(int32_t* status = nullptr);

    enum class FlushMode { AgedOnly, AllFree };
    // Frees free buffers: those past their age (AgedOnly) or all of them.
    void flush(FlushMode mode = FlushMode::AllFree);

    const PixelBufferAttributes& pixelBufferAttributes() const { return mBufferAttributes; }
    const PixelBufferPoolAttributes& attributes() const { return mPoolAttributes; }
    // Buffers waiting for reuse / buffers handed out and still referenced.
    int freeBufferCount() const;
    int outstandingBufferCount() const;

private:
    PixelBufferPool() = default;
    PixelBufferPoolAttributes mPoolAttributes;
    PixelBufferAttributes mBufferAttributes;
    std::shared_ptr<PoolCore> mCore;
};

using PixelBufferPoolRef = std::shared_ptr<PixelBufferPool>;

}  // namespace hv::media
