/*
 * Does exact arithmetic and comparison on rational times. Products and sums are formed in 128 bits
 * and narrowed only after a range check, so overflow gives an invalid time instead of a wrapped
 * one. Addition and subtraction share combine(), which brings both times to one timescale through
 * convertScale(); comparison cross-multiplies and does not round.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace hv::media {
namespace {

using Wide = __int128;

// n / d rounded half away from zero; d > 0.
Wide divideRounded(Wide n, Wide d) {
    // Division truncates toward zero, so the remainder decides the last step: -1500000 / 1000000
    // gives -1 with 500000 left, half of d, and becomes -2.
    Wide q = n / d;
    Wide r = n % d;
    if (r < 0) r = -r;
    if (2 * r >= d) q += (n < 0) ? -1 : 1;
    return q;
}

bool fitsInt64(Wide v) { return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max(); }

// A timescale both times can be expressed in: the least common multiple when
// it fits, else the finer of the two (rounding the other).
int32_t commonTimescale(int32_t a, int32_t b) {
    if (a == b) return a;
    // Timescales 2 and 3 give 6, so 1/2 + 1/3 is computed as 3/6 + 2/6 without rounding.
    const int64_t l = std::lcm(int64_t(a), int64_t(b));
    if (l <= std::numeric_limits<int32_t>::max()) return int32_t(l);
    return a > b ? a : b;
}

// Computes a + sign * b, with sign 1 or -1. Rescaling can overflow by itself, so the converted
// times are checked again.
MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    const int32_t scale = commonTimescale(a.timescale, b.timescale);
    const MediaTime x = a.convertScale(scale);
    const MediaTime y = b.convertScale(scale);
    if (!x.isValid() || !y.isValid()) return MediaTime::invalid();
    const Wide v = Wide(x.value) + sign * Wide(y.value);
    if (!fitsInt64(v)) return MediaTime::invalid();
    return MediaTime::make(int64_t(v), scale);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
    if (timescale <= 0 || !std::isfinite(seconds)) return invalid();
    const double v = std::round(seconds * timescale);
    // INT64_MAX as a double rounds up to 2^63, which does not fit, hence >= here; the minimum is
    // exactly -2^63 and is allowed.
    if (v < double(std::numeric_limits<int64_t>::min()) || v >= double(std::numeric_limits<int64_t>::max())) {
        return invalid();
    }
    return make(int64_t(v), timescale);
}

double MediaTime::seconds() const {
    if (!isValid()) return std::nan("");
    return double(value) / double(timescale);
}

MediaTime MediaTime::convertScale(int32_t newTimescale) const {
    if (!isValid() || newTimescale <= 0) return invalid();
    if (newTimescale == timescale) return *this;
    const Wide v = divideRounded(Wide(value) * newTimescale, timescale);
    if (!fitsInt64(v)) return invalid();
    return make(int64_t(v), newTimescale);
}

std::string MediaTime::description() const {
    if (!isValid()) return "INVALID";
    char text[96];
    std::snprintf(text, sizeof text, "%lld/%d = %.3f", static_cast<long long>(value), timescale, seconds());
    return text;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return combine(a, b, 1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return combine(a, b, -1); }

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    // false orders before true, so an invalid time is less than a valid one and equal to another
    // invalid one.
    if (!a.isValid() || !b.isValid()) return a.isValid() <=> b.isValid();
    // Both timescales are positive here, so cross-multiplying keeps the order.
    const Wide left = Wide(a.value) * b.timescale;
    const Wide right = Wide(b.value) * a.timescale;
    if (left < right) return std::strong_ordering::less;
    if (left > right) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == std::strong_ordering::equal; }

}  // namespace hv::media
