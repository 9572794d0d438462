#pragma once
// One compressed video frame as the engine's video thread wraps it: a copy of
// the encoder's bytes (length-prefixed NAL units), its decode and presentation
// times in microseconds, whether it is a key frame, and the encoder's sample
// itself (which the movie writer takes).
#include <cstdint>
#include <vector>

#include "platform/media/SampleBuffer.h"

namespace hv {

class VideoSample {
public:
    VideoSample() = default;

    const std::uint8_t* sampleData() const { return mSampleData.data(); }
    void setSampleData(std::vector<std::uint8_t> data) {
        mSampleData = std::move(data);
        sampleSize_ = std::int32_t(mSampleData.size());
    }
    const std::vector<std::uint8_t>& bytes() const { return mSampleData; }
    std::int32_t sampleSize() const { return sampleSize_; }
    void setSampleSize(std::int32_t size) { sampleSize_ = size; }
    std::int64_t sampleDecodeTimestamp() const { return sampleDecodeTimestamp_; }
    void setSampleDecodeTimestamp(std::int64_t t) { sampleDecodeTimestamp_ = t; }
    std::int64_t samplePresentationTimestamp() const { return samplePresentationTimestamp_; }
    void setSamplePresentationTimestamp(std::int64_t t) { samplePresentationTimestamp_ = t; }
    bool sampleIsSync() const { return sampleIsSync_; }
    void setSampleIsSync(bool sync) { sampleIsSync_ = sync; }
    const media::SampleBufferRef& origVideoSample() const { return origVideoSample_; }
    void setOrigVideoSample(media::SampleBufferRef sample) { origVideoSample_ = std::move(sample); }

private:
    std::vector<std::uint8_t> mSampleData;
    std::int32_t sampleSize_ = 0;
    std::int64_t sampleDecodeTimestamp_ = 0;
    std::int64_t samplePresentationTimestamp_ = 0;
    bool sampleIsSync_ = false;
    media::SampleBufferRef origVideoSample_;
};

}  // namespace hv
