#pragma once
// What a capture device can deliver: formats (a media subtype and a size) with
// the frame-rate ranges each supports.
//
// Media subtypes are four-character codes: the uncompressed ones are the pixel
// formats of platform/media ("yuvs", "2vuy", "420v"); motion JPEG is "dmb1".
#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelFormat.h"

namespace hv::avio {

// Motion JPEG: one JPEG picture per frame.
constexpr uint32_t kCaptureSubtype_MotionJPEG = media::fourCC("dmb1");

struct CaptureFrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    // Frame durations: the minimum duration belongs to the maximum rate.
    media::MediaTime minFrameDuration = media::MediaTime::invalid();
    media::MediaTime maxFrameDuration = media::MediaTime::invalid();

    // A range of one rate given by its frame interval (numerator / denominator seconds).
    static CaptureFrameRateRange fixed(int64_t intervalNumerator, int32_t intervalDenominator);
    // A range between two frame intervals (shortest interval = highest rate).
    static CaptureFrameRateRange between(int64_t shortestNumerator, int32_t shortestDenominator,
                                         int64_t longestNumerator, int32_t longestDenominator);
    bool operator==(const CaptureFrameRateRange& other) const;
};

struct CaptureFormat {
    uint32_t mediaSubtype = 0;
    int width = 0;
    int height = 0;
    std::vector<CaptureFrameRateRange> videoSupportedFrameRateRanges;

    bool isMotionJPEG() const { return mediaSubtype == kCaptureSubtype_MotionJPEG; }
    // The largest maxFrameRate of its ranges (0 without ranges).
    double highestFrameRate() const;
    // "'yuvs' 1280x720, { 30.00-30.00 fps, 15.00-15.00 fps }"
    std::string description() const;
    // Same subtype and size (ranges are not compared).
    bool sameFormat(const CaptureFormat& other) const {
        return mediaSubtype == other.mediaSubtype && width == other.width && height == other.height;
    }
};

}  // namespace hv::avio
