#pragma once
// A single-producer, single-consumer byte ring of audio blocks for the per-track
// recorder: the audio engine's render thread pushes (no lock, no allocation), the
// recorder's writer thread pops.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hv {

// What precedes each block's samples in the ring.
struct MultiTrackBlockHeader {
    std::int64_t ptsNanos = 0;  // time of the first frame since the recording started
    std::uint32_t frames = 0;
    std::uint16_t channels = 0;  // 1 or 2; samples follow channel after channel
    std::uint8_t silent = 0;
    std::uint8_t volumeChanged = 0;  // a volume entry is due with this block
    float volume = 0;
};

class MultiTrackBlockRing {
public:
    explicit MultiTrackBlockRing(std::size_t capacityBytes) : mBuffer(capacityBytes) {}

    // Producer: queues a block of `header.channels` channel buffers of
    // `header.frames` floats each. NO (nothing queued) when there is no room.
    bool push(const MultiTrackBlockHeader& header, const float* const* channelData) {
        const std::size_t payload = std::size_t(header.frames) * header.channels * sizeof(float);
        const std::size_t need = sizeof header + payload;
        const std::size_t head = mHead.load(std::memory_order_relaxed);
        const std::size_t tail = mTail.load(std::memory_order_acquire);
        if (mBuffer.size() - (head - tail) < need) return false;
        std::size_t at = head;
        write(at, &header, sizeof header);
        at += sizeof header;
        const std::size_t channelBytes = std::size_t(header.frames) * sizeof(float);
        for (std::uint16_t c = 0; c < header.channels; ++c) {
            write(at, channelData[c], channelBytes);
            at += channelBytes;
        }
        mHead.store(head + need, std::memory_order_release);
        return true;
    }

    // Consumer: the next block into `header` and `samples` (channel after channel).
    bool pop(MultiTrackBlockHeader& header, std::vector<float>& samples) {
        const std::size_t tail = mTail.load(std::memory_order_relaxed);
        const std::size_t head = mHead.load(std::memory_order_acquire);
        if (head == tail) return false;
        read(tail, &header, sizeof header);
        const std::size_t count = std::size_t(header.frames) * header.channels;
        samples.resize(count);
        read(tail + sizeof header, samples.data(), count * sizeof(float));
        mTail.store(tail + sizeof header + count * sizeof(float), std::memory_order_release);
        return true;
    }

    bool empty() const { return mHead.load(std::memory_order_acquire) == mTail.load(std::memory_order_acquire); }

private:
    void write(std::size_t at, const void* data, std::size_t bytes) {
        const auto* src = static_cast<const std::uint8_t*>(data);
        for (std::size_t done = 0; done < bytes;) {
            const std::size_t offset = (at + done) % mBuffer.size();
            const std::size_t chunk = std::min(bytes - done, mBuffer.size() - offset);
            std::copy(src + done, src + done + chunk, mBuffer.begin() + std::ptrdiff_t(offset));
            done += chunk;
        }
    }
    void read(std::size_t at, void* data, std::size_t bytes) const {
        auto* dst = static_cast<std::uint8_t*>(data);
        for (std::size_t done = 0; done < bytes;) {
            const std::size_t offset = (at + done) % mBuffer.size();
            const std::size_t chunk = std::min(bytes - done, mBuffer.size() - offset);
            std::copy(mBuffer.begin() + std::ptrdiff_t(offset), mBuffer.begin() + std::ptrdiff_t(offset + chunk),
                      dst + done);
            done += chunk;
        }
    }

    std::vector<std::uint8_t> mBuffer;
    std::atomic<std::size_t> mHead{0};  // bytes ever pushed
    std::atomic<std::size_t> mTail{0};  // bytes ever popped
};

}  // namespace hv
