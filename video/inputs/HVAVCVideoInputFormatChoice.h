#pragma once
// How a camera input picks the device format and frame rate from the user's
// stream settings, over the device's list of formats (in the device's order).
// HVAVCVideoInput's configureCameraFrameRate applies the choice to the device.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/avio/CaptureFormat.h"

namespace hv {

class HVAVCVideoInputFormatChoice {
public:
    using Formats = std::vector<avio::CaptureFormat>;
    // Receives each log line; HalvoLog when none is given.
    using Log = std::function<void(const std::string& line)>;

    explicit HVAVCVideoInputFormatChoice(Formats formats, Log log = {});

    // The height to aim for: the stream height below 720 lines; otherwise 720 on
    // a C910 and the stream height elsewhere; 2160 with maximum resolution on;
    // 720 once the input has downgraded (later rules win).
    static int32_t targetHeight(int32_t streamHeight, bool isLogitechC910, bool maxResolution,
                                bool downgradedStreamSize);
    // A range offers rate f when f lies strictly inside it (0.01 margin) or its
    // top rate is within 0.1 of f.
    static bool frameRateRangeMatches(const avio::CaptureFrameRateRange& range, float fps);

    // The format queries.
    bool checkForMultipleHeights() const;
    // Formats of height N and width N × 16 / 9; raises maxResolutionHeight().
    Formats getFormatsForHeight(int32_t height);
    Formats getLargestFormat() const;
    Formats getFormatsForFPS(float fps, const Formats& fromFormats) const;
    static float getHighestFPS(const Formats& formats);
    // `formats` must not be empty.
    static avio::CaptureFormat getBestPixelFormat(const Formats& formats);

    struct Choice {
        avio::CaptureFormat format;
        avio::CaptureFrameRateRange range;  // the device runs at its maxFrameRate
    };
    // Steps of the choice for a target height: candidates by height (with the
    // 1080, 720 and largest-format fallbacks), then by rate (with the 30 fps and
    // highest-rate fallbacks), then the best pixel format. `camFPS` is updated
    // when a fallback rate is taken. Nothing when no format fits.
    std::optional<Choice> choose(float& camFPS, int32_t targetHeight);

    // The largest height of a format of at least 20 fps seen by getFormatsForHeight.
    int32_t maxResolutionHeight() const { return mMaxResolutionHeight; }
    bool hasMultipleConfigs() const { return mFormats.size() > 1; }

    // The resolution label ("Resolution: 1080p29.97"); nothing while height or
    // minimum rate is 0 (the input then shows its base text).
    static std::optional<std::string> camInfoString(int32_t height, float minFPS, float maxFPS);

private:
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    static int topRate(const avio::CaptureFormat& format);

    Formats mFormats;
    Log mLog;
    int32_t mMaxResolutionHeight = 0;
};

}  // namespace hv
