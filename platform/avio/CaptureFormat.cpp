#include "platform/avio/CaptureFormat.h"

#include <algorithm>
#include <cstdio>

namespace hv::avio {

namespace {

double rateOf(int64_t numerator, int32_t denominator) {
    return numerator > 0 ? double(denominator) / double(numerator) : 0.0;
}

}  // namespace

CaptureFrameRateRange CaptureFrameRateRange::fixed(int64_t intervalNumerator, int32_t intervalDenominator) {
    return between(intervalNumerator, intervalDenominator, intervalNumerator, intervalDenominator);
}

CaptureFrameRateRange CaptureFrameRateRange::between(int64_t shortestNumerator, int32_t shortestDenominator,
                                                     int64_t longestNumerator, int32_t longestDenominator) {
    CaptureFrameRateRange range;
    range.maxFrameRate = rateOf(shortestNumerator, shortestDenominator);
    range.minFrameRate = rateOf(longestNumerator, longestDenominator);
    range.minFrameDuration = media::MediaTime::make(shortestNumerator, shortestDenominator);
    range.maxFrameDuration = media::MediaTime::make(longestNumerator, longestDenominator);
    return range;
}

bool CaptureFrameRateRange::operator==(const CaptureFrameRateRange& other) const {
    return minFrameRate == other.minFrameRate && maxFrameRate == other.maxFrameRate &&
           minFrameDuration == other.minFrameDuration && maxFrameDuration == other.maxFrameDuration;
}

double CaptureFormat::highestFrameRate() const {
    double highest = 0;
    for (const auto& range : videoSupportedFrameRateRanges) highest = std::max(highest, range.maxFrameRate);
    return highest;
}

std::string CaptureFormat::description() const {
    std::string text =
        "'" + media::fourCCString(mediaSubtype) + "' " + std::to_string(width) + "x" + std::to_string(height) + ", {";
    for (size_t i = 0; i < videoSupportedFrameRateRanges.size(); ++i) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s %.2f-%.2f fps", i ? "," : "",
                      videoSupportedFrameRateRanges[i].minFrameRate, videoSupportedFrameRateRanges[i].maxFrameRate);
        text += buffer;
    }
    return text + " }";
}

}  // namespace hv::avio
