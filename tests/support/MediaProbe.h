#pragma once
// Looking at media a test produced the way a person would: with the real
// ffprobe and ffmpeg tools, each run with a time-out.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Process.h"
#include "platform/foundation/Value.h"

namespace hv::test {

// Runs a command-line tool (ffmpeg, ffprobe, openssl …), killed after `seconds`.
ProcessResult runTool(const std::vector<std::string>& argv, double seconds = 60);

// ffprobe's streams and format of a media file as JSON ({"streams": […], "format": {…}}),
// or null when ffprobe failed.
Value probeMedia(const std::filesystem::path& file);

// A number ffprobe wrote as a number or as text; NAN when it is neither.
double probeNumber(const Value& value);

// The first stream of `type` ("video", "audio") in a probeMedia answer, or null.
const Value* probeStreamOfType(const Value& probe, const std::string& type);

// What ffmpeg prints when it decodes every stream of the file: "" when the file
// decodes cleanly.
std::string decodeErrors(const std::filesystem::path& file);

// Packets of each stream type ("video", "audio") in the file.
std::map<std::string, int> packetCounts(const std::filesystem::path& file);

// The bits per second the packets of the first stream of `type` ("audio", "video")
// carry: their sizes over the time from the first packet to the end of the last
// (ffprobe's packet list); NAN when the file has no such stream.
double measuredBitRate(const std::filesystem::path& file, const std::string& type);

// The first decoded video frame: its key-frame flag (-1 when there is none)
// and its presentation time.
std::pair<int, double> firstVideoFrame(const std::filesystem::path& file);

// ffmpeg's mean volume (dB, volumedetect) of the first audio track between
// `from` and `to` seconds; NAN when it cannot be read.
double meanVolume(const std::filesystem::path& file, double from, double to);

}  // namespace hv::test
