#include "video/inputs/HVAVCVideoInputFormatChoice.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "foundation/HalvoLogger.h"

namespace hv {

using avio::CaptureFormat;
using avio::CaptureFrameRateRange;

HVAVCVideoInputFormatChoice::HVAVCVideoInputFormatChoice(Formats formats, Log log)
    : mFormats(std::move(formats)), mLog(std::move(log)) {}

void HVAVCVideoInputFormatChoice::log(const char* format, ...) const {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (mLog) {
        mLog(line);
    } else {
        HalvoLog("%s", line);
    }
}

int32_t HVAVCVideoInputFormatChoice::targetHeight(int32_t streamHeight, bool isLogitechC910, bool maxResolution,
                                                  bool downgradedStreamSize) {
    int32_t height = streamHeight < 720 ? streamHeight : (isLogitechC910 ? 720 : streamHeight);
    if (maxResolution) height = 2160;
    if (downgradedStreamSize) height = 720;
    return height;
}

bool HVAVCVideoInputFormatChoice::frameRateRangeMatches(const CaptureFrameRateRange& range, float fps) {
    const double f = fps;
    return (range.maxFrameRate > f + 0.01 && range.minFrameRate < f - 0.01) || std::fabs(range.maxFrameRate - f) < 0.1;
}

int HVAVCVideoInputFormatChoice::topRate(const CaptureFormat& format) { return int(format.highestFrameRate()); }

bool HVAVCVideoInputFormatChoice::checkForMultipleHeights() const {
    for (size_t i = 1; i < mFormats.size(); ++i) {
        if (mFormats[i].height != mFormats[0].height) return true;
    }
    return false;
}

HVAVCVideoInputFormatChoice::Formats HVAVCVideoInputFormatChoice::getFormatsForHeight(int32_t height) {
    Formats found;
    const double wantedWidth = double(height) * 16.0 / 9.0;
    for (const CaptureFormat& format : mFormats) {
        log("format: %s", format.description().c_str());
        const int rate = topRate(format);
        if (rate < 20) {
            log("%d is too slow: %s", rate, format.description().c_str());
            continue;
        }
        if (format.height > mMaxResolutionHeight) mMaxResolutionHeight = format.height;
        if (format.height == height && double(format.width) == wantedWidth) found.push_back(format);
    }
    return found;
}

HVAVCVideoInputFormatChoice::Formats HVAVCVideoInputFormatChoice::getLargestFormat() const {
    int largest = 0;
    for (const CaptureFormat& format : mFormats) {
        if (topRate(format) >= 15 && format.height > largest) largest = format.height;
    }
    Formats found;
    if (largest == 0) return found;
    for (const CaptureFormat& format : mFormats) {
        if (format.height == largest) found.push_back(format);
    }
    return found;
}

HVAVCVideoInputFormatChoice::Formats HVAVCVideoInputFormatChoice::getFormatsForFPS(float fps,
                                                                                   const Formats& fromFormats) const {
    Formats found;
    for (const CaptureFormat& format : fromFormats) {
        log("format: %s", format.description().c_str());
        for (const CaptureFrameRateRange& range : format.videoSupportedFrameRateRanges) {
            if (frameRateRangeMatches(range, fps)) {
                found.push_back(format);
                log("\tIncludes %f FPS", double(fps));
                break;
            }
        }
    }
    return found;
}

float HVAVCVideoInputFormatChoice::getHighestFPS(const Formats& formats) {
    double highest = 0;
    for (const CaptureFormat& format : formats) highest = std::max(highest, format.highestFrameRate());
    return float(highest);
}

CaptureFormat HVAVCVideoInputFormatChoice::getBestPixelFormat(const Formats& formats) {
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        if (it->mediaSubtype == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange) return *it;
    }
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        if (!it->isMotionJPEG()) return *it;
    }
    return formats.back();
}

std::optional<HVAVCVideoInputFormatChoice::Choice> HVAVCVideoInputFormatChoice::choose(float& camFPS,
                                                                                       int32_t targetHeight) {
    Formats candidates = getFormatsForHeight(targetHeight);
    log("Found %d possible formats for %dx%d", int(candidates.size()), targetHeight * 16 / 9, targetHeight);
    if (candidates.empty() && targetHeight > 720) {
        candidates = getFormatsForHeight(1080);
        log("Found %d possible formats for %dx%d", int(candidates.size()), 1920, 1080);
    }
    if (candidates.empty()) {
        candidates = getFormatsForHeight(720);
        log("Found %d possible formats for %dx%d", int(candidates.size()), 1280, 720);
    }
    if (candidates.empty()) {
        candidates = getLargestFormat();
        log("Picking largest format with height: %d", candidates.empty() ? 0 : candidates.front().height);
    }

    Formats withRate = getFormatsForFPS(camFPS, candidates);
    if (withRate.empty()) {
        log("trying 30 instead");
        camFPS = 30;
        withRate = getFormatsForFPS(camFPS, candidates);
    }
    if (withRate.empty()) {
        camFPS = getHighestFPS(candidates);
        log("got highest FPS: %f", double(camFPS));
        withRate = getFormatsForFPS(camFPS, candidates);
    }
    if (withRate.empty()) return std::nullopt;

    Choice choice;
    choice.format = getBestPixelFormat(withRate);
    const auto& ranges = choice.format.videoSupportedFrameRateRanges;
    if (ranges.empty()) return std::nullopt;
    choice.range = ranges.front();
    for (const CaptureFrameRateRange& range : ranges) {
        if (frameRateRangeMatches(range, camFPS)) {
            choice.range = range;
            break;
        }
    }
    return choice;
}

std::optional<std::string> HVAVCVideoInputFormatChoice::camInfoString(int32_t height, float minFPS, float maxFPS) {
    if (height == 0 || minFPS == 0) return std::nullopt;
    const bool fractional = std::fabs(minFPS - std::trunc(minFPS)) > 0.001;
    char text[96];
    if (minFPS == maxFPS) {
        if (fractional) {
            std::snprintf(text, sizeof text, "%ip%.2f", height, double(minFPS));
        } else {
            std::snprintf(text, sizeof text, "%ip%d", height, int(minFPS));
        }
    } else if (fractional) {
        std::snprintf(text, sizeof text, "%ip%.2f-%.2f", height, double(minFPS), double(maxFPS));
    } else {
        std::snprintf(text, sizeof text, "%ip%d-%d", height, int(minFPS), int(maxFPS));
    }
    std::string label = std::string("Resolution: ") + text;
    if (height == 2160) label += " (4K)";
    return label;
}

}  // namespace hv
