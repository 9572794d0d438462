#pragma once
// A rational media time: value / timescale seconds. A time with timescale 0 or
// without the valid flag is invalid; arithmetic with an invalid time gives an
// invalid time, and an invalid time compares below every valid one.
#include <compare>
#include <cstdint>
#include <string>

namespace hv::media {

struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 0;
    bool valid = false;

    static constexpr MediaTime make(int64_t value, int32_t timescale) {
        return MediaTime{value, timescale, timescale > 0};
    }
    static constexpr MediaTime invalid() { return MediaTime{}; }
    static constexpr MediaTime zero() { return MediaTime{0, 1, true}; }
    // Seconds rounded to the nearest tick of the timescale.
    static MediaTime fromSeconds(double seconds, int32_t timescale);

    constexpr bool isValid() const { return valid && timescale > 0; }
    double seconds() const;
    // The same time in another timescale, rounded half away from zero.
    MediaTime convertScale(int32_t newTimescale) const;
    std::string description() const;  // "1001/30000 = 0.033" or "INVALID"
};

MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a, const MediaTime& b);
// Exact comparison across timescales.
std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
bool operator==(const MediaTime& a, const MediaTime& b);

}  // namespace hv::media
