#include "video/inputs/HVAVCVideoInputFormatChoice.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hv {
namespace {

using avio::CaptureFormat;
using avio::CaptureFrameRateRange;
using Formats = HVAVCVideoInputFormatChoice::Formats;

constexpr uint32_t k420v = media::fourCC("420v");
constexpr uint32_t kYuvs = media::fourCC("yuvs");
constexpr uint32_t kJpeg = avio::kCaptureSubtype_MotionJPEG;

CaptureFrameRateRange range(double minRate, double maxRate) {
    CaptureFrameRateRange r;
    r.minFrameRate = minRate;
    r.maxFrameRate = maxRate;
    r.minFrameDuration = media::MediaTime::fromSeconds(1 / maxRate, 1000000);
    r.maxFrameDuration = media::MediaTime::fromSeconds(1 / minRate, 1000000);
    return r;
}

CaptureFormat format(uint32_t subtype, int width, int height, std::vector<CaptureFrameRateRange> ranges) {
    return CaptureFormat{subtype, width, height, std::move(ranges)};
}

// A typical USB webcam: fast small raw formats, large formats in motion JPEG.
Formats webcam() {
    return {
        format(kYuvs, 640, 480, {range(30, 30), range(15, 15)}),
        format(kYuvs, 1280, 720, {range(10, 10)}),
        format(kJpeg, 1280, 720, {range(30, 30), range(15, 15)}),
        format(kJpeg, 1920, 1080, {range(30, 30)}),
    };
}

struct Outcome {
    bool found = false;
    CaptureFormat format;
    CaptureFrameRateRange range;
    float camFPS = 0;
    std::vector<std::string> log;
};

Outcome choose(const Formats& formats, float fps, int32_t height) {
    Outcome outcome;
    HVAVCVideoInputFormatChoice choice(formats, [&](const std::string& line) { outcome.log.push_back(line); });
    outcome.camFPS = fps;
    if (auto chosen = choice.choose(outcome.camFPS, height)) {
        outcome.found = true;
        outcome.format = chosen->format;
        outcome.range = chosen->range;
    }
    return outcome;
}

bool logged(const Outcome& outcome, const std::string& line) {
    return std::find(outcome.log.begin(), outcome.log.end(), line) != outcome.log.end();
}

TEST(HVAVCVideoInputFormatChoice, TargetHeight) {
    struct Case {
        int32_t stream;
        bool c910, maxResolution, downgraded;
        int32_t expected;
    };
    for (const Case& c :
         {Case{480, false, false, false, 480}, Case{480, true, false, false, 480},
          Case{1080, false, false, false, 1080}, Case{1080, true, false, false, 720},
          Case{720, true, false, false, 720}, Case{1080, true, true, false, 2160}, Case{480, false, true, false, 2160},
          Case{1080, false, true, true, 720}, Case{1080, false, false, true, 720}}) {
        EXPECT_EQ(HVAVCVideoInputFormatChoice::targetHeight(c.stream, c.c910, c.maxResolution, c.downgraded),
                  c.expected)
            << c.stream << " c910=" << c.c910 << " max=" << c.maxResolution << " down=" << c.downgraded;
    }
}

TEST(HVAVCVideoInputFormatChoice, RangeMatch) {
    struct Case {
        double minRate, maxRate;
        float fps;
        bool matches;
    };
    for (const Case& c : {Case{1, 30, 25, true},         // strictly inside
                          Case{30, 30, 30, true},        // top rate equal
                          Case{29.97, 29.97, 30, true},  // within 0.1 of the top
                          Case{15, 30, 15, false},       // at the bottom edge, not the top
                          Case{1, 30, 30.05f, true},     // |30 - 30.05| < 0.1
                          Case{1, 30, 60, false}, Case{24, 24, 25, false}}) {
        EXPECT_EQ(HVAVCVideoInputFormatChoice::frameRateRangeMatches(range(c.minRate, c.maxRate), c.fps), c.matches)
            << c.minRate << "-" << c.maxRate << " @" << c.fps;
    }
}

TEST(HVAVCVideoInputFormatChoice, ChoosesByHeightThenRateThenPixelFormat) {
    struct Case {
        const char* name;
        Formats formats;
        float fps;
        int32_t height;
        uint32_t subtype;
        int width, chosenHeight;
        double runsAt;
        float camFPS;
        std::vector<std::string> mustLog;
    };
    const std::vector<Case> cases = {
        {"720p30 is motion JPEG: the raw 720 format is too slow",
         webcam(),
         30,
         720,
         kJpeg,
         1280,
         720,
         30,
         30,
         {"Found 1 possible formats for 1280x720", "10 is too slow: " + webcam()[1].description()}},
        {"1080 lines", webcam(), 30, 1080, kJpeg, 1920, 1080, 30, 30, {"Found 1 possible formats for 1920x1080"}},
        {"480 lines match no 16:9 width and fall back to 720",
         webcam(),
         30,
         480,
         kJpeg,
         1280,
         720,
         30,
         30,
         {"Found 0 possible formats for 853x480", "Found 1 possible formats for 1280x720"}},
        {"2160 falls back to 1080",
         webcam(),
         30,
         2160,
         kJpeg,
         1920,
         1080,
         30,
         30,
         {"Found 0 possible formats for 3840x2160", "Found 1 possible formats for 1920x1080"}},
        {"25 fps inside 1-30 runs at 30",
         {format(k420v, 1280, 720, {range(1, 30)})},
         25,
         720,
         k420v,
         1280,
         720,
         30,
         25,
         {"\tIncludes 25.000000 FPS"}},
        {"60 fps on a 30 fps device tries 30", webcam(), 60, 720, kJpeg, 1280, 720, 30, 30, {"trying 30 instead"}},
        {"29.97 matches 30",
         {format(kYuvs, 1920, 1080, {range(29.97, 29.97)})},
         30,
         1080,
         kYuvs,
         1920,
         1080,
         29.97,
         30,
         {}},
        {"only slow large formats: the largest of at least 15 fps at its highest rate",
         {format(kYuvs, 1600, 1200, {range(10, 10)}), format(kYuvs, 1024, 768, {range(15, 15)}),
          format(kYuvs, 800, 600, {range(15, 15)})},
         60,
         1080,
         kYuvs,
         1024,
         768,
         15,
         15,
         {"Found 0 possible formats for 1280x720", "Picking largest format with height: 768", "trying 30 instead",
          "got highest FPS: 15.000000"}},
        {"420v preferred, the last one",
         {format(kJpeg, 1280, 720, {range(30, 30)}), format(k420v, 1280, 720, {range(30, 30)}),
          format(kYuvs, 1280, 720, {range(30, 30)})},
         30,
         720,
         k420v,
         1280,
         720,
         30,
         30,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = choose(c.formats, c.fps, c.height);
        ASSERT_TRUE(outcome.found);
        EXPECT_EQ(outcome.format.mediaSubtype, c.subtype);
        EXPECT_EQ(outcome.format.width, c.width);
        EXPECT_EQ(outcome.format.height, c.chosenHeight);
        EXPECT_NEAR(outcome.range.maxFrameRate, c.runsAt, 1e-9);
        EXPECT_EQ(outcome.camFPS, c.camFPS);
        for (const auto& line : c.mustLog) EXPECT_TRUE(logged(outcome, line)) << "missing log line: " << line;
    }
}

TEST(HVAVCVideoInputFormatChoice, NoFormatNoChoice) {
    const Outcome none = choose({}, 30, 720);
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(logged(none, "Picking largest format with height: 0"));
    // Everything below 15 fps: no candidate at all.
    EXPECT_FALSE(choose({format(kYuvs, 2592, 1944, {range(5, 5)})}, 30, 1080).found);
}

TEST(HVAVCVideoInputFormatChoice, FormatQueries) {
    HVAVCVideoInputFormatChoice choice(webcam(), [](const std::string&) {});
    EXPECT_TRUE(choice.checkForMultipleHeights());
    EXPECT_TRUE(choice.hasMultipleConfigs());
    EXPECT_EQ(choice.getFormatsForHeight(720).size(), 1u);
    EXPECT_EQ(choice.maxResolutionHeight(), 1080) << "raised by formats of at least 20 fps";
    EXPECT_FLOAT_EQ(HVAVCVideoInputFormatChoice::getHighestFPS(webcam()), 30);
    EXPECT_FLOAT_EQ(HVAVCVideoInputFormatChoice::getHighestFPS({}), 0);

    HVAVCVideoInputFormatChoice single(
        {format(kYuvs, 1280, 720, {range(30, 30)}), format(kJpeg, 1280, 720, {range(30, 30)})},
        [](const std::string&) {});
    EXPECT_FALSE(single.checkForMultipleHeights());

    // Best pixel format: last 420v, else last that is not motion JPEG, else the last.
    using F = Formats;
    const F jpegOnly = {format(kJpeg, 640, 480, {}), format(kJpeg, 1280, 720, {})};
    EXPECT_EQ(HVAVCVideoInputFormatChoice::getBestPixelFormat(jpegOnly).width, 1280);
    const F mixed = {format(kYuvs, 640, 480, {}), format(kYuvs, 800, 600, {}), format(kJpeg, 1280, 720, {})};
    EXPECT_EQ(HVAVCVideoInputFormatChoice::getBestPixelFormat(mixed).width, 800);
    const F with420 = {format(k420v, 320, 240, {}), format(k420v, 640, 480, {}), format(kYuvs, 800, 600, {})};
    EXPECT_EQ(HVAVCVideoInputFormatChoice::getBestPixelFormat(with420).width, 640);
}

TEST(HVAVCVideoInputFormatChoice, ResolutionLabel) {
    struct Case {
        int32_t height;
        float minFPS, maxFPS;
        const char* label;
    };
    for (const Case& c : {Case{720, 30, 30, "Resolution: 720p30"}, Case{1080, 29.97f, 29.97f, "Resolution: 1080p29.97"},
                          Case{720, 15, 30, "Resolution: 720p15-30"}, Case{720, 7.5f, 30, "Resolution: 720p7.50-30.00"},
                          Case{2160, 30, 30, "Resolution: 2160p30 (4K)"}}) {
        EXPECT_EQ(HVAVCVideoInputFormatChoice::camInfoString(c.height, c.minFPS, c.maxFPS), c.label);
    }
    EXPECT_FALSE(HVAVCVideoInputFormatChoice::camInfoString(0, 30, 30).has_value());
    EXPECT_FALSE(HVAVCVideoInputFormatChoice::camInfoString(720, 0, 30).has_value());
}

}  // namespace
}  // namespace hv
