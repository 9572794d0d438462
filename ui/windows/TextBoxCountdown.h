#pragma once
// The arithmetic of the text editor: the countdown preview's text and the
// times its date picker shows and hands over, and the background box the
// editor's text view draws behind the text. Times are seconds since
// 1 January 2001 00:00 UTC; `gmtOffset` is the system time zone's offset from
// GMT in seconds at the moment in question.
#include <string>

namespace hv::editor {

// 1 January 2001 in seconds since 1970.
inline constexpr double kReferenceDate1970 = 978307200.0;

// Countdown styles as the sheet numbers them.
enum CountdownStyle { kStyleFixed = 1, kStyleDateTime = 2, kStyleUp = 3, kStyleClock = 4 };

// "fixed", "datetime", "up", "clock".
std::string countdownTypeForStyle(int style);
// "datetime" or an empty (old) type → 2, "up" → 3, "clock" → 4, anything else → 1.
int styleForCountdownType(const std::string& type);

// The system time zone's offset from GMT at `seconds2001`.
long gmtOffsetAt(double seconds2001);

// The shown text of d whole seconds: "%d:%02d:%02d:%02d" from one day,
// "%d:%02d:%02d" from one hour, else "%d:%02d"; a count-up adds ".%02d"
// hundredths of `fraction`. Negative parts show as 0.
std::string formatCountdown(long long d, bool hundredths = false, double fraction = 0);

// The signed whole seconds the preview of styles 1 to 3 shows.
long long countdownSeconds(int style, double now, double target, double startTime, long gmtOffset);

// The preview text of styles 1 to 3 (the clock style is a time of day).
std::string countdownPreview(int style, double now, double target, double startTime, long gmtOffset);

// What a new duration countdown's picker shows: 00:10:00 local time of the current day.
double durationPickerValue(double now, long gmtOffset);
// What a new date-time countdown's picker shows: ten minutes ahead, seconds dropped.
double dateTimePickerValue(double now);

// The end time handed over for the picker's value: whole seconds, plus the
// GMT offset for a duration, so that the end time modulo 86400 is the duration.
double endTimeForPicker(int style, double pickerValue, long gmtOffset);
// The picker's value for an overlay's end time (the offset taken off again for "fixed").
double pickerValueForEndTime(const std::string& type, double endTime, long gmtOffset);

// Preview timer period: 1/30 s for a count-up, else 0.25 s.
double previewInterval(int style);

// The background box of the text view, from the text's line height `lineHeight`
// (taken at single precision), the width `viewWidth` being drawn, the laid-out
// size under `widthLimit` (sizeWidth × sizeHeight) and the bounding width.
struct TextBoxInsets {
    int px = 0, py = 0;          // the margin in total, horizontally and vertically
    int insetX = 0, insetY = 0;  // the text container's inset
};
TextBoxInsets textBoxInsets(double lineHeight);

struct TextBoxRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TextBoxRect&) const = default;
};
// `alignment`: 0 left, 1 right, 2 centre (countdowns use `textAlignment`,
// texts their first character's paragraph alignment with the same numbers).
TextBoxRect textBoxRect(const TextBoxInsets& insets, double viewWidth, double sizeWidth, double sizeHeight,
                        double boundingWidth, int alignment);

// The corner radius of the box.
inline constexpr double kTextBoxCornerRadius = 7.5;

}  // namespace hv::editor
