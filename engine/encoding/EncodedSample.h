#pragma once
// One encoded packet on its way from an encoder to the sending thread: an
// H.264 frame (length-prefixed NAL units, as the video thread wraps it) or an
// AAC packet (as the audio thread packs it). Its bytes are not copied: they are
// read where the encoder's sample buffer holds them, and that sample buffer is
// what the movie writer takes. Times in microseconds, the duration in seconds;
// AAC packets are never sync samples.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/media/SampleBuffer.h"

namespace hv {

class EncodedSample {
public:
    struct Timing {
        std::int64_t decode = 0;        // µs
        std::int64_t presentation = 0;  // µs
        double duration = 0;            // s
    };

    // The bytes [offset, offset + size) of `source`'s data (several packets of
    // one buffer share it); none when there is no source or the bytes do not
    // lie inside its data.
    static std::shared_ptr<EncodedSample> make(media::SampleBufferRef source, std::size_t offset, std::size_t size,
                                               Timing timing, bool sync) {
        if (!source || offset > source->dataBytes().size() || size > source->dataBytes().size() - offset)
            return nullptr;
        return std::shared_ptr<EncodedSample>(new EncodedSample(std::move(source), offset, size, timing, sync));
    }
    // All of `source`'s data.
    static std::shared_ptr<EncodedSample> make(media::SampleBufferRef source, Timing timing, bool sync) {
        const std::size_t size = source ? source->dataBytes().size() : 0;
        return make(std::move(source), 0, size, timing, sync);
    }

    std::span<const std::uint8_t> bytes() const { return {mSource->dataBytes().data() + mOffset, mSize}; }
    const std::uint8_t* sampleData() const { return bytes().data(); }
    std::int32_t sampleSize() const { return std::int32_t(mSize); }
    std::int64_t sampleDecodeTimestamp() const { return mTiming.decode; }
    std::int64_t samplePresentationTimestamp() const { return mTiming.presentation; }
    // The AAC packet's time: its presentation time.
    std::int64_t sampleTimestamp() const { return mTiming.presentation; }
    double sampleDuration() const { return mTiming.duration; }
    bool sampleIsSync() const { return mSync; }
    // The encoder's sample buffer that holds the bytes.
    const media::SampleBufferRef& origSample() const { return mSource; }
    const media::SampleBufferRef& origVideoSample() const { return mSource; }
    const media::SampleBufferRef& origAACSample() const { return mSource; }

private:
    EncodedSample(media::SampleBufferRef source, std::size_t offset, std::size_t size, Timing timing, bool sync)
        : mSource(std::move(source)), mOffset(offset), mSize(size), mTiming(timing), mSync(sync) {}

    const media::SampleBufferRef mSource;
    const std::size_t mOffset;
    const std::size_t mSize;
    const Timing mTiming;
    const bool mSync;
};

// The engine's names for its two kinds of packet.
using VideoSample = EncodedSample;
using AACSample = EncodedSample;

}  // namespace hv
