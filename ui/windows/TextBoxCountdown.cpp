#include "ui/windows/TextBoxCountdown.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace hv::editor {

std::string countdownTypeForStyle(int style) {
    switch (style) {
    case kStyleDateTime:
        return "datetime";
    case kStyleUp:
        return "up";
    case kStyleClock:
        return "clock";
    default:
        return "fixed";
    }
}

int styleForCountdownType(const std::string& type) {
    if (type == "datetime" || type.empty()) return kStyleDateTime;
    if (type == "up") return kStyleUp;
    if (type == "clock") return kStyleClock;
    return kStyleFixed;
}

long gmtOffsetAt(double seconds2001) {
    const std::time_t t = std::time_t(std::floor(seconds2001 + kReferenceDate1970));
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

std::string formatCountdown(long long d, bool hundredths, double fraction) {
    const long long days = std::max(0LL, d / 86400), hours = std::max(0LL, (d / 3600) % 24),
                    minutes = std::max(0LL, (d / 60) % 60), seconds = std::max(0LL, d % 60);
    char text[64];
    if (days >= 1)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld:%02lld", days, hours, minutes, seconds);
    else if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    std::string out = text;
    if (hundredths) {
        std::snprintf(text, sizeof text, ".%02d", std::clamp(int(fraction * 100), 0, 99));
        out += text;
    }
    return out;
}

long long countdownSeconds(int style, double now, double target, double startTime, long gmtOffset) {
    switch (style) {
    case kStyleDateTime:
        return static_cast<long long>(target - now);
    case kStyleUp:
        return static_cast<long long>(now - startTime);
    default: {
        long long r = (static_cast<long long>(target) + gmtOffset) % 86400;
        r -= static_cast<long long>(now - startTime);
        r %= 86400;
        return r >= 0 ? r : 0;
    }
    }
}

std::string countdownPreview(int style, double now, double target, double startTime, long gmtOffset) {
    const long long d = countdownSeconds(style, now, target, startTime, gmtOffset);
    if (style != kStyleUp) return formatCountdown(d);
    const double elapsed = now - startTime;
    return formatCountdown(d, true, elapsed - std::floor(elapsed));
}

double durationPickerValue(double now, long gmtOffset) {
    const double now1970 = now + kReferenceDate1970;
    const double days = std::floor(now1970 / 86400);
    return days * 86400 + 600 - gmtOffset - kReferenceDate1970;
}

double dateTimePickerValue(double now) { return std::floor((now + 600) / 60) * 60; }

double endTimeForPicker(int style, double pickerValue, long gmtOffset) {
    const double whole = std::trunc(pickerValue);
    return style == kStyleFixed ? whole + gmtOffset : whole;
}

double pickerValueForEndTime(const std::string& type, double endTime, long gmtOffset) {
    return type == "fixed" ? endTime - gmtOffset : endTime;
}

double previewInterval(int style) { return style == kStyleUp ? 0.0333 : 0.25; }

TextBoxInsets textBoxInsets(double lineHeight) {
    const double H = static_cast<float>(lineHeight);
    TextBoxInsets insets;
    insets.px = static_cast<int>(0.7 * H);
    insets.py = static_cast<int>(0.4 * H);
    insets.insetX = insets.px / 2 - 5;
    insets.insetY = insets.py / 2;
    return insets;
}

TextBoxRect textBoxRect(const TextBoxInsets& insets, double viewWidth, double sizeWidth, double sizeHeight,
                        double boundingWidth, int alignment) {
    TextBoxRect box;
    box.width = insets.px + std::max(boundingWidth, sizeWidth);
    box.height = insets.py + sizeHeight;
    if (alignment == 1)
        box.x = viewWidth - box.width;
    else if (alignment == 2)
        box.x = viewWidth / 2 - box.width / 2;
    return box;
}

}  // namespace hv::editor
