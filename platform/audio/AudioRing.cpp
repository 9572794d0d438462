/*
 * Queues audio buffer lists in a circular byte buffer whose pages are mapped twice in a row, so a
 * record that runs past the end is still one contiguous block. The producer reserves a record at
 * the head, fills it and commits it; the consumer peeks at the tail, reads and consumes. The sides
 * meet in mFillCount, whose release updates and acquire loads hand the bytes over. When the
 * constructor fails mBuffer stays null, and reservations and peeks then return null.
 */
#include "platform/audio/AudioRing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/foundation/PlatformLog.h"

namespace hv::audio {

// A queued list: header, then the buffers' bytes. Buffer pointers point into the
// record (the mirrored mapping keeps the whole record contiguous).
struct AudioRing::Record {
    AudioTimeStamp timestamp;
    std::uint32_t totalLength;
    std::uint32_t reserved;
    AudioBufferList list;
};

namespace {
// The second mapping must start on a page boundary, so the length is a multiple of the page size:
// with 4096-byte pages 5000 becomes 8192, and 0 still gives one page.
std::size_t roundToPages(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return std::max<std::size_t>(page, (bytes + page - 1) / page * page);
}
// Rounds up to a multiple of 16, for example 776 to 784, so that queued lists and their sample
// buffers start aligned.
constexpr std::uint32_t align16(std::uint32_t n) { return (n + 15u) & ~15u; }
}  // namespace

AudioRing::AudioRing(std::size_t bytes) {
    const std::size_t length = roundToPages(bytes);
    const int fd = memfd_create("hv-audio-ring", MFD_CLOEXEC);
    if (fd < 0) {
        platformLog("AudioRing: memfd_create failed (%d)", errno);
        return;
    }
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
        platformLog("AudioRing: ftruncate failed (%d)", errno);
        close(fd);
        return;
    }
    // Reserves both halves at once, so the MAP_FIXED calls below replace address space this object
    // already owns and not another mapping.
    void* base = mmap(nullptr, 2 * length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        platformLog("AudioRing: address reservation failed (%d)", errno);
        close(fd);
        return;
    }
    auto* first = static_cast<std::uint8_t*>(base);
    void* a = mmap(first, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    // Same file offset as the first half: a byte written at length + n is the byte at n.
    void* b = mmap(first + length, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    close(fd);
    if (a == MAP_FAILED || b == MAP_FAILED) {
        platformLog("AudioRing: mirrored mapping failed (%d)", errno);
        munmap(base, 2 * length);
        return;
    }
    mBuffer = first;
    mLength = length;
}

AudioRing::~AudioRing() {
    if (mBuffer) munmap(mBuffer, 2 * mLength);
}

void* AudioRing::head(std::uint32_t* availableBytes) {
    if (!mBuffer) {
        *availableBytes = 0;
        return nullptr;
    }
    // Acquire pairs with the release in consume: the consumer is done with these bytes before they
    // are offered for writing.
    const std::uint32_t space = static_cast<std::uint32_t>(mLength) - mFillCount.load(std::memory_order_acquire);
    *availableBytes = space;
    return space == 0 ? nullptr : mBuffer + mHead.load(std::memory_order_relaxed);
}

void AudioRing::produce(std::uint32_t bytes) {
    mHead.store((mHead.load(std::memory_order_relaxed) + bytes) % mLength, std::memory_order_relaxed);
    // Publishes the bytes, so all writes to them must come before this; tail loads the count with
    // acquire.
    mFillCount.fetch_add(bytes, std::memory_order_release);
}

void* AudioRing::tail(std::uint32_t* availableBytes) {
    const std::uint32_t filled = mFillCount.load(std::memory_order_acquire);
    *availableBytes = filled;
    return filled == 0 ? nullptr : mBuffer + mTail.load(std::memory_order_relaxed);
}

void AudioRing::consume(std::uint32_t bytes) {
    mTail.store((mTail.load(std::memory_order_relaxed) + bytes) % mLength, std::memory_order_relaxed);
    mFillCount.fetch_sub(bytes, std::memory_order_release);
}

void AudioRing::clear() {
    std::uint32_t filled = 0;
    if (tail(&filled) && filled > 0) consume(filled);
}

AudioBufferList* AudioRing::prepareEmptyAudioBufferList(std::uint32_t numberOfBuffers, std::uint32_t bytesPerBuffer,
                                                        const AudioTimeStamp* timestamp) {
    if (numberOfBuffers == 0 || numberOfBuffers > kMaxAudioBuffers) return nullptr;
    const std::uint32_t header = align16(sizeof(Record));
    // Summed in 64 bits: 32 buffers of 256 MiB make 8 GiB, which in 32 bits would wrap to the
    // header size alone and seem to fit.
    const std::uint64_t total64 = std::uint64_t(header) + std::uint64_t(numberOfBuffers) * align16(bytesPerBuffer);
    std::uint32_t available = 0;
    auto* place = static_cast<std::uint8_t*>(head(&available));
    if (!place || total64 > available) return nullptr;
    auto* record = reinterpret_cast<Record*>(place);
    *record = Record{};
    if (timestamp) record->timestamp = *timestamp;
    record->totalLength = static_cast<std::uint32_t>(total64);
    record->list.mNumberBuffers = numberOfBuffers;
    std::uint8_t* data = place + header;
    for (std::uint32_t i = 0; i < numberOfBuffers; ++i) {
        record->list.mBuffers[i].mNumberChannels = 1;
        record->list.mBuffers[i].mDataByteSize = bytesPerBuffer;
        record->list.mBuffers[i].mData = data;
        data += align16(bytesPerBuffer);
    }
    return &record->list;
}

void AudioRing::produceAudioBufferList(const AudioTimeStamp* timestamp) {
    std::uint32_t available = 0;
    // The head has not moved since the reservation, so this finds the same record. Its totalLength
    // means something only after a successful prepareEmptyAudioBufferList.
    auto* record = static_cast<Record*>(head(&available));
    if (!record) return;
    if (timestamp) record->timestamp = *timestamp;
    produce(record->totalLength);
}

AudioBufferList* AudioRing::nextBufferList(AudioTimeStamp* timestamp) {
    std::uint32_t filled = 0;
    auto* record = static_cast<Record*>(tail(&filled));
    if (!record) return nullptr;
    if (timestamp) *timestamp = record->timestamp;
    // The list stays in place, out of the producer's reach, until it is consumed.
    return &record->list;
}

void AudioRing::consumeNextBufferList() {
    std::uint32_t filled = 0;
    auto* record = static_cast<Record*>(tail(&filled));
    if (record) consume(record->totalLength);
}

void AudioRing::consumeNextBufferListPartial(std::uint32_t frames, const AudioStreamBasicDescription& format) {
    std::uint32_t filled = 0;
    auto* record = static_cast<Record*>(tail(&filled));
    if (!record || format.mBytesPerFrame == 0) return;
    const std::uint32_t bytes = frames * format.mBytesPerFrame;
    AudioBufferList& list = record->list;
    if (list.mNumberBuffers == 0 || bytes >= list.mBuffers[0].mDataByteSize) {
        consume(record->totalLength);
        return;
    }
    // Trims the list in place. The tail, the fill count and totalLength stay as they are, so the
    // producer gets the space back only when the whole record is consumed.
    for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i) {
        AudioBuffer& b = list.mBuffers[i];
        // mBytesPerFrame is per buffer, so each one loses the same number of bytes; the minimum
        // keeps a shorter buffer's size from wrapping below zero.
        const std::uint32_t take = std::min(bytes, b.mDataByteSize);
        b.mData = static_cast<std::uint8_t*>(b.mData) + take;
        b.mDataByteSize -= take;
    }
    if (record->timestamp.mFlags & kAudioTimeStampSampleTimeValid) record->timestamp.mSampleTime += frames;
    if ((record->timestamp.mFlags & kAudioTimeStampHostTimeValid) && format.mSampleRate > 0)
        record->timestamp.mHostTime += static_cast<std::uint64_t>(frames / format.mSampleRate * 1e9);
}

std::size_t AudioRing::framesAvailable(const AudioStreamBasicDescription& format) {
    if (format.mBytesPerFrame == 0) return 0;
    std::uint32_t filled = 0;
    auto* place = static_cast<std::uint8_t*>(tail(&filled));
    std::size_t frames = 0;
    std::uint32_t offset = 0;
    while (place && offset < filled) {
        auto* record = reinterpret_cast<Record*>(place + offset);
        // Counted from the producer side the walk may race a consume: stop at
        // anything that does not look like a record.
        if (record->totalLength == 0 || record->totalLength > filled - offset) break;
        // The first buffer stands for the list, since non-interleaved buffers hold the same frames
        // for different channels.
        if (record->list.mNumberBuffers > 0 && record->list.mNumberBuffers <= kMaxAudioBuffers)
            frames += record->list.mBuffers[0].mDataByteSize / format.mBytesPerFrame;
        offset += record->totalLength;
    }
    return frames;
}

}  // namespace hv::audio
