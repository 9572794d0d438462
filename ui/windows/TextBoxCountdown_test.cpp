/*
 * Checks the countdown arithmetic and the text box geometry against numbers worked out by hand.
 * The countdown and picker tests hang on one fixed moment, 10:00:35 UTC, passed in as `now`, so
 * the real clock plays no part. GMT offsets are plain arguments too, except in the round-trip
 * test, which switches the process's TZ variable and has to put it back for whatever runs next.
 * Doubles are compared exactly, without a tolerance.
 */
#include "ui/windows/TextBoxCountdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace hv::editor {
namespace {

// 15 December 2026 10:00:35 UTC, in seconds since 2001.
constexpr double kCountdownNow = 1797328835.0 - kReferenceDate1970;

// 3725 s is 3600 + 120 + 5, hence 1:02:05, and 90061 s is 86400 + 3600 + 60 + 1, hence 1:01:01:01.
// Date-time rows count towards `target` and leave `start` at 0; count-up rows count from `start`
// and leave `target` at 0.
TEST(CountdownPreview, TextsOfEachStyle) {
    struct Case {
        int style;
        double target, start;
        std::string text;
    } cases[] = {
        {kStyleDateTime, kCountdownNow + 3725, 0, "1:02:05"},
        {kStyleDateTime, kCountdownNow + 90061, 0, "1:01:01:01"},
        {kStyleDateTime, kCountdownNow + 59, 0, "0:59"},
        {kStyleDateTime, kCountdownNow - 500, 0, "0:00"},  // a target in the past
        {kStyleUp, 0, kCountdownNow - 3725.5, "1:02:05.50"},
        {kStyleUp, 0, kCountdownNow - 0.25, "0:00.25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countdownPreview(c.style, kCountdownNow, c.target, c.start, 0), c.text) << c.style << " " << c.text;
}

TEST(CountdownPreview, ADurationCountsDownToZeroAndStaysThere) {
    // 19800 s is 5:30 and 45900 s is 12:45, so an offset rounded to whole hours would show up
    // here.
    for (long offset : {0L, 3600L, -28800L, 19800L, 45900L}) {
        const double target = durationPickerValue(kCountdownNow, offset);
        EXPECT_EQ(countdownPreview(kStyleFixed, kCountdownNow, target, kCountdownNow, offset), "10:00") << offset;
        // 600 - 61 = 539 s, which is 8 minutes 59.
        EXPECT_EQ(countdownPreview(kStyleFixed, kCountdownNow + 61, target, kCountdownNow, offset), "8:59") << offset;
        EXPECT_EQ(countdownPreview(kStyleFixed, kCountdownNow + 600, target, kCountdownNow, offset), "0:00") << offset;
        // 600 - 4000 is negative and must show as zero, neither with a minus sign nor wrapped into
        // the next day.
        EXPECT_EQ(countdownPreview(kStyleFixed, kCountdownNow + 4000, target, kCountdownNow, offset), "0:00") << offset;
    }
    // The count-up period is the literal 0.0333; 1.0 / 30 would fail this exact comparison.
    EXPECT_EQ(previewInterval(kStyleUp), 0.0333);
    for (int style : {kStyleFixed, kStyleDateTime, kStyleClock}) EXPECT_EQ(previewInterval(style), 0.25);
}

TEST(CountdownPicker, NewCountdownsStartTenMinutesOut) {
    // A new date-time countdown: ten minutes ahead, seconds dropped.
    EXPECT_EQ(dateTimePickerValue(kCountdownNow), kCountdownNow - 35 + 600);
    // A new duration: 00:10:00 on the local clock of the current UTC day.
    for (long offset : {0L, 3600L, -28800L}) {
        const double value = durationPickerValue(kCountdownNow, offset);
        // The reference date lies a whole 11323 days after 1970, so adding it leaves the remainder
        // alone. With an offset of 3600 the picker stands at 23:10 UTC, which reads 00:10 locally.
        EXPECT_EQ(std::fmod(value + kReferenceDate1970 + offset, 86400.0), 600.0) << offset;
    }
}

TEST(CountdownPicker, FixedEndTimeRoundTripsInEveryTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Chatham", "Europe/Berlin"}) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ before the offset is asked for.
        tzset();
        const long offset = gmtOffsetAt(kCountdownNow);
        const double picker = durationPickerValue(kCountdownNow, offset);
        const double endTime = endTimeForPicker(kStyleFixed, picker, offset);
        EXPECT_EQ(std::fmod(endTime, 86400.0), 600.0) << zone << ": the end time modulo a day is the duration";
        EXPECT_EQ(pickerValueForEndTime("fixed", endTime, offset), std::trunc(picker)) << zone;
        // Other styles hand the picker's whole seconds over unchanged.
        EXPECT_EQ(endTimeForPicker(kStyleDateTime, kCountdownNow + 0.7, offset), kCountdownNow);
        EXPECT_EQ(pickerValueForEndTime("datetime", kCountdownNow, offset), kCountdownNow);
    }
    EXPECT_NE(gmtOffsetAt(kCountdownNow), 0);  // the last zone, Berlin, is an hour off GMT in December
    // An unset TZ and an empty one mean different things, so a variable that was missing is
    // removed again.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(CountdownTypes, StylesAndStoredTypes) {
    EXPECT_EQ(countdownTypeForStyle(1), "fixed");
    EXPECT_EQ(countdownTypeForStyle(2), "datetime");
    EXPECT_EQ(countdownTypeForStyle(3), "up");
    EXPECT_EQ(countdownTypeForStyle(4), "clock");
    EXPECT_EQ(styleForCountdownType(""), 2) << "old countdowns are date-time ones";
    EXPECT_EQ(styleForCountdownType("datetime"), 2);
    EXPECT_EQ(styleForCountdownType("up"), 3);
    EXPECT_EQ(styleForCountdownType("clock"), 4);
    EXPECT_EQ(styleForCountdownType("fixed"), 1);
    // Unknown types fall to 1 but the empty one goes to 2, so the two can't share a default.
    EXPECT_EQ(styleForCountdownType("anything"), 1);
}

// The rows fit px = 0.7 and py = 0.4 of the line height, truncated, then insetX = px / 2 - 5 and
// insetY = py / 2 in whole numbers. For 10, px is 7, halved to 3, less 5 is -2; truncating 3.5 - 5
// would give -1.
TEST(TextBox, MarginGrowsWithTheLineHeight) {
    struct Case {
        double lineHeight;
        int px, py, insetX, insetY;
    } cases[] = {
        {50, 35, 20, 12, 10},
        {57.5, 40, 23, 15, 11},  // halves truncate
        {10, 7, 4, -2, 2},       // small text: the side inset goes below zero
        {0, 0, 0, -5, 0},
    };
    for (const Case& c : cases) {
        const TextBoxInsets insets = textBoxInsets(c.lineHeight);
        EXPECT_EQ(insets.px, c.px) << c.lineHeight;
        EXPECT_EQ(insets.py, c.py) << c.lineHeight;
        EXPECT_EQ(insets.insetX, c.insetX) << c.lineHeight;
        EXPECT_EQ(insets.insetY, c.insetY) << c.lineHeight;
    }
}

// A line height of 50 adds 35 across and 20 down, so 205 + 35 = 240 and 50 + 20 = 70. Of the 160
// left over in a view of 400, right alignment puts all on the left, centring half.
TEST(TextBox, BoxSizeAndPlaceByAlignment) {
    const TextBoxInsets insets = textBoxInsets(50);
    struct Case {
        double sizeWidth, boundingWidth;
        int alignment;
        TextBoxRect box;
    } cases[] = {
        {200, 205, 0, {0, 0, 240, 70}},  // the wider of the two widths counts
        {210, 205, 0, {0, 0, 245, 70}},
        {200, 205, 2, {80, 0, 240, 70}},   // centred in 400
        {200, 205, 1, {160, 0, 240, 70}},  // right
    };
    for (const Case& c : cases)
        EXPECT_EQ(textBoxRect(insets, 400, c.sizeWidth, 50, c.boundingWidth, c.alignment), c.box) << c.alignment;
}

}  // namespace
}  // namespace hv::editor
