#pragma once
// One AAC packet as the engine's audio thread packs it: a copy of the packet's
// bytes, its presentation time in microseconds, its duration in seconds, and the
// encoder's sample buffer that holds it (which the movie writer takes). AAC
// packets are never sync samples.
#include <cstdint>
#include <vector>

#include "platform/media/SampleBuffer.h"

namespace hv {

class AACSample {
public:
    AACSample() = default;

    const std::uint8_t* sampleData() const { return mSampleData.data(); }
    void setSampleData(std::vector<std::uint8_t> data) {
        mSampleData = std::move(data);
        sampleSize_ = std::int32_t(mSampleData.size());
    }
    const std::vector<std::uint8_t>& bytes() const { return mSampleData; }
    std::int32_t sampleSize() const { return sampleSize_; }
    void setSampleSize(std::int32_t size) { sampleSize_ = size; }
    std::int64_t sampleTimestamp() const { return sampleTimestamp_; }
    void setSampleTimestamp(std::int64_t t) { sampleTimestamp_ = t; }
    double sampleDuration() const { return sampleDuration_; }
    void setSampleDuration(double seconds) { sampleDuration_ = seconds; }
    bool sampleIsSync() const { return sampleIsSync_; }
    void setSampleIsSync(bool sync) { sampleIsSync_ = sync; }
    const media::SampleBufferRef& origAACSample() const { return origAACSample_; }
    void setOrigAACSample(media::SampleBufferRef sample) { origAACSample_ = std::move(sample); }

private:
    std::vector<std::uint8_t> mSampleData;
    std::int32_t sampleSize_ = 0;
    std::int64_t sampleTimestamp_ = 0;
    double sampleDuration_ = 0;
    bool sampleIsSync_ = false;
    media::SampleBufferRef origAACSample_;
};

}  // namespace hv
