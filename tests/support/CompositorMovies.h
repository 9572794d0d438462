#pragma once
// Small movie files for compositor and movie-reader tests, made with the
// ffmpeg command-line tool from its built-in colour source.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"

namespace hv::test {

// A movie of `seconds` of one colour ("red", "0x00FF00" …) at `width` × `height`
// and `fps`, MPEG-4 video in an MP4 file; `rotate` (degrees) is written as the
// track's display rotation when not 0. Returns an empty text on success, else
// the tool's complaint.
// With `countingRed`, frame n is red n × 20 on black instead (n < 13).
inline std::string makeCompositorMovie(const std::filesystem::path& path, const std::string& colour, int width,
                                       int height, int fps, double seconds, int rotate = 0, bool countingRed = false) {
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "color=c=" + colour + ":s=" + std::to_string(width) + "x" +
                                         std::to_string(height) + ":r=" + std::to_string(fps) +
                                         ":d=" + std::to_string(seconds)};
    if (countingRed) {
        argv.push_back("-vf");
        argv.push_back("geq=r='N*20':g=0:b=0");
    }
    for (const char* a : {"-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p"}) argv.push_back(a);
    ProcessOptions options;
    options.timeoutSeconds = 60;
    const std::filesystem::path plain = rotate != 0 ? std::filesystem::path(path.string() + ".plain.mp4") : path;
    argv.push_back(plain.string());
    ProcessResult result = runProcess(argv, options);
    if (!result.started) return "ffmpeg could not be started";
    if (result.exitStatus != 0) return "ffmpeg failed: " + result.standardError;
    if (rotate == 0) return {};
    // The rotation tag is honoured when the stream is copied, not when encoding.
    result = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-c", "copy",
                         "-metadata:s:v:0", "rotate=" + std::to_string(rotate), path.string()},
                        options);
    std::filesystem::remove(plain);
    if (result.exitStatus != 0) return "ffmpeg failed: " + result.standardError;
    return {};
}

}  // namespace hv::test
