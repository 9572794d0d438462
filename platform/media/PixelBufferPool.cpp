#include "platform/media/PixelBufferPool.h"

#include <algorithm>
#include <deque>

#include "platform/media/PixelBufferStorage.h"

namespace hv::media {

// The pool's shared state. Buffers hold it weakly: a buffer released after
// its pool has gone frees its memory instead of returning it.
struct PoolCore {
    using Clock = std::chrono::steady_clock;
    struct FreeEntry {
        std::unique_ptr<PixelBuffer::Storage> storage;
        Clock::time_point releasedAt;
    };

    PixelBufferPoolAttributes poolAttributes;
    PixelBufferAttributes bufferAttributes;
    std::mutex mutex;
    std::deque<FreeEntry> freeEntries;  // oldest release first
    int outstanding = 0;

    Clock::time_point now() const { return poolAttributes.clock ? poolAttributes.clock() : Clock::now(); }

    // Frees free entries older than the maximum age, keeping the minimum count.
    // Called with the mutex held; returns what to free after unlocking.
    std::deque<FreeEntry> takeAged(Clock::time_point now) {
        std::deque<FreeEntry> aged;
        if (poolAttributes.maximumBufferAge.count() <= 0) return aged;
        const size_t keep = size_t(std::max(0, poolAttributes.minimumBufferCount));
        while (freeEntries.size() > keep && now - freeEntries.front().releasedAt > poolAttributes.maximumBufferAge) {
            aged.push_back(std::move(freeEntries.front()));
            freeEntries.pop_front();
        }
        return aged;
    }

    void giveBack(std::unique_ptr<PixelBuffer::Storage> storage) {
        std::deque<FreeEntry> aged;
        {
            std::lock_guard lock(mutex);
            --outstanding;
            const Clock::time_point released = now();
            if (storage) freeEntries.push_back(FreeEntry{std::move(storage), released});
            aged = takeAged(released);
        }
        // `aged` (surfaces, memory) is freed here, outside the lock.
    }

    // A pool buffer's last reference went.
    static void returnBuffer(const std::weak_ptr<PoolCore>& core, PixelBuffer* buffer) {
        std::unique_ptr<PixelBuffer> owned(buffer);
        auto storage = owned->takeStorage();
        owned.reset();
        if (auto pool = core.lock()) pool->giveBack(std::move(storage));
    }
};

namespace {

// Hands a buffer's memory back to its pool when the last reference goes.
struct ReturnToPool {
    std::weak_ptr<PoolCore> core;
    void operator()(PixelBuffer* buffer) const { PoolCore::returnBuffer(core, buffer); }
};

}  // namespace

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(const PixelBufferPoolAttributes& poolAttributes,
                                                         const PixelBufferAttributes& bufferAttributes,
                                                         int32_t* status) {
    FormatLayout layout;
    int32_t result = kStatusSuccess;
    if (!isKnownPixelFormat(bufferAttributes.pixelFormat)) {
        result = kStatusInvalidPixelFormat;
    } else if (!layoutForFormat(bufferAttributes.pixelFormat, bufferAttributes.width, bufferAttributes.height,
                                layout) ||
               poolAttributes.minimumBufferCount < 0 || poolAttributes.allocationThreshold < 0) {
        result = kStatusInvalidSize;
    }
    if (status) *status = result;
    if (result != kStatusSuccess) return nullptr;
    std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool());
    pool->mPoolAttributes = poolAttributes;
    pool->mBufferAttributes = bufferAttributes;
    pool->mCore = std::make_shared<PoolCore>();
    pool->mCore->poolAttributes = poolAttributes;
    pool->mCore->bufferAttributes = bufferAttributes;
    return pool;
}

PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer(int32_t* status) {
    int32_t ignored = 0;
    int32_t& result = status ? *status : ignored;
    std::unique_ptr<PixelBuffer::Storage> storage;
    std::deque<PoolCore::FreeEntry> aged;
    {
        std::lock_guard lock(mCore->mutex);
        aged = mCore->takeAged(mCore->now());
        // The most recently released buffer whose pixels nobody still reads
        // through a buffer of their own over its surface: its memory is the
        // warmest. (The use count's atomics also order those reads before the
        // new owner's writes.)
        auto& free = mCore->freeEntries;
        const auto reusable = std::find_if(free.rbegin(), free.rend(), [](const PoolCore::FreeEntry& entry) {
            return !entry.storage->surface || !entry.storage->surface->isInUse();
        });
        if (reusable != free.rend()) {
            storage = std::move(reusable->storage);
            free.erase(std::next(reusable).base());
        } else if (mPoolAttributes.allocationThreshold > 0 &&
                   mCore->outstanding + int(free.size()) >= mPoolAttributes.allocationThreshold) {
            result = kStatusWouldExceedAllocationThreshold;
            return nullptr;
        }
        // Count the buffer as out before allocating, so concurrent draws
        // respect the threshold.
        ++mCore->outstanding;
    }
    if (!storage) {
        storage = PixelBuffer::allocateStorage(mBufferAttributes, &result);
        if (!storage) {
            std::lock_guard lock(mCore->mutex);
            --mCore->outstanding;
            return nullptr;
        }
    }
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer(), ReturnToPool{mCore});
    buffer->adopt(std::move(storage), mBufferAttributes);
    result = kStatusSuccess;
    return buffer;
}

void PixelBufferPool::flush(FlushMode mode) {
    std::deque<PoolCore::FreeEntry> freed;
    {
        std::lock_guard lock(mCore->mutex);
        if (mode == FlushMode::AllFree) {
            freed.swap(mCore->freeEntries);
        } else {
            freed = mCore->takeAged(mCore->now());
        }
    }
}

int PixelBufferPool::freeBufferCount() const {
    std::lock_guard lock(mCore->mutex);
    return int(mCore->freeEntries.size());
}

int PixelBufferPool::outstandingBufferCount() const {
    std::lock_guard lock(mCore->mutex);
    return mCore->outstanding;
}

}  // namespace hv::media
