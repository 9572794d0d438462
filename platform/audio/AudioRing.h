#pragma once
// A lock-free circular buffer with one producer and one consumer, mapped twice
// back to back in virtual memory so every region it hands out is contiguous.
// On top of the bytes it queues audio buffer lists, each with a time stamp: the
// producer reserves a list, fills it and commits it; the consumer peeks at the
// oldest list, copies from it and consumes whole or partial lists.
//
// Producer-side calls: head, produce, prepareEmptyAudioBufferList,
// produceAudioBufferList. Consumer-side calls: tail, consume, clear,
// nextBufferList, consumeNextBufferList, consumeNextBufferListPartial,
// framesAvailable. Each side is one thread at a time; the two sides need no lock.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/audio/AudioTypes.h"

namespace hv::audio {

class AudioRing {
public:
    // `bytes` is rounded up to a whole number of pages.
    explicit AudioRing(std::size_t bytes);
    ~AudioRing();
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    std::size_t capacity() const { return mLength; }
    bool valid() const { return mBuffer != nullptr; }

    // Bytes.
    void* head(std::uint32_t* availableBytes);
    void produce(std::uint32_t bytes);
    void* tail(std::uint32_t* availableBytes);
    void consume(std::uint32_t bytes);
    // Drops everything queued (consumer side).
    void clear();
    std::uint32_t fillCount() const { return mFillCount.load(std::memory_order_acquire); }

    // Buffer lists. Reserves a list of `numberOfBuffers` buffers of
    // `bytesPerBuffer` bytes each (mNumberChannels left 1), or null without room.
    // The list is committed by produceAudioBufferList with the time stamp
    // given here (or the one given there, when not null).
    AudioBufferList* prepareEmptyAudioBufferList(std::uint32_t numberOfBuffers, std::uint32_t bytesPerBuffer,
                                                 const AudioTimeStamp* timestamp);
    void produceAudioBufferList(const AudioTimeStamp* timestamp = nullptr);

    // The oldest queued list and its time stamp, or null when empty.
    AudioBufferList* nextBufferList(AudioTimeStamp* timestamp);
    void consumeNextBufferList();
    // Consumes `frames` frames (of `format`) from the front of the oldest list,
    // the whole list when that many or more.
    void consumeNextBufferListPartial(std::uint32_t frames, const AudioStreamBasicDescription& format);
    // Frames queued across all lists, counted with `format`'s bytes per frame.
    std::size_t framesAvailable(const AudioStreamBasicDescription& format);

private:
    struct Record;
    std::uint8_t* mBuffer = nullptr;
    std::size_t mLength = 0;
    std::atomic<std::size_t> mHead{0};  // written by the producer
    std::atomic<std::size_t> mTail{0};  // written by the consumer
    std::atomic<std::uint32_t> mFillCount{0};
};

}  // namespace hv::audio
