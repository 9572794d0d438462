#pragma once
// Short movies of the kinds a user drops on the overlay list, made with the
// ffmpeg command-line tool: ProRes 4444 (with alpha) as QuickTime files, and
// H.264, each with or without a sound track.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"

namespace hv::test {

enum class OverlayMovieCodec { ProRes4444, H264 };

// Half a second of ffmpeg's test pattern at width × height and 10 frames a
// second, with a sine tone as its sound when `withAudio`. Returns an empty
// text on success, else the tool's complaint.
inline std::string makeOverlayMovie(const std::filesystem::path& path, OverlayMovieCodec codec, bool withAudio,
                                    int width = 64, int height = 36) {
    std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-v",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "testsrc=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=10:d=0.5"};
    if (withAudio) {
        for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a", "aac"}) argv.push_back(a);
    }
    if (codec == OverlayMovieCodec::ProRes4444) {
        for (const char* a : {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}) argv.push_back(a);
    } else {
        for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}) argv.push_back(a);
    }
    argv.push_back(path.string());
    ProcessOptions options;
    options.timeoutSeconds = 60;
    ProcessResult result = runProcess(argv, options);
    if (!result.started) return "ffmpeg could not be started";
    if (result.exitStatus != 0) return "ffmpeg failed: " + result.standardError;
    return {};
}

}  // namespace hv::test
