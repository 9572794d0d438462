#pragma once
// Small movie files for the movie player's tests, made with the ffmpeg tool
// from its test picture and sine sources.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"

namespace hv::test {

struct PlayerMovieSpec {
    double seconds = 2;
    int width = 320;
    int height = 240;
    int fps = 25;
    bool video = true;
    // One audio track per entry: codec ("aac", "ac3") and sine frequency in Hz.
    std::vector<std::pair<std::string, int>> audio;
    // The angle of the video track's transform (atan2(b, a) in degrees), as a
    // phone writes it for a picture that must be turned that far clockwise.
    int rotate = 0;
    // The lavfi source of the picture ("testsrc", "testsrc2", "color=c=red").
    std::string pattern = "testsrc";
};

// Returns an empty text on success, else the tool's complaint.
inline std::string makePlayerMovie(const std::filesystem::path& path, const PlayerMovieSpec& spec) {
    const std::string duration = std::to_string(spec.seconds);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    int inputs = 0;
    if (spec.video) {
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i",
                     spec.pattern + (spec.pattern.find('=') == std::string::npos ? "=" : ":") + "size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                         ":rate=" + std::to_string(spec.fps) + ":duration=" + duration});
        ++inputs;
    }
    for (const auto& track : spec.audio) {
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i",
                     "sine=frequency=" + std::to_string(track.second) + ":sample_rate=48000:duration=" + duration});
        ++inputs;
    }
    for (int i = 0; i < inputs; ++i) argv.insert(argv.end(), {"-map", std::to_string(i)});
    if (spec.video) argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    for (size_t i = 0; i < spec.audio.size(); ++i) {
        argv.insert(argv.end(), {"-c:a:" + std::to_string(i), spec.audio[i].first});
    }
    const std::filesystem::path plain = spec.rotate ? std::filesystem::path(path.string() + ".plain.mp4") : path;
    argv.push_back(plain.string());
    ProcessOptions options;
    options.timeoutSeconds = 60;
    ProcessResult result = runProcess(argv, options);
    if (!result.started) return "ffmpeg could not be started";
    if (result.exitStatus != 0) return "ffmpeg failed: " + result.standardError;
    if (!spec.rotate) return {};
    // The rotation tag is written when the streams are copied. The tool's tag
    // turns the other way round: its 270 writes the transform (0, 1, −1, 0).
    const int tag = (360 - spec.rotate % 360) % 360;
    result = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-map", "0", "-c", "copy",
                         "-metadata:s:v:0", "rotate=" + std::to_string(tag), path.string()},
                        options);
    std::filesystem::remove(plain);
    if (result.exitStatus != 0) return "ffmpeg failed: " + result.standardError;
    return {};
}

}  // namespace hv::test
