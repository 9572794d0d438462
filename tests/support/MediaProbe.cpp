/*
 * Turns the output of ffprobe and ffmpeg runs into values a test can compare. The functions that
 * start a tool go through runTool, which sets the time-out, and then read either ffprobe's JSON
 * from standard output or ffmpeg's messages from standard error. Failures come back as values
 * rather than exceptions: null, NAN, an empty map or -1, depending on the function. probeNumber
 * and probeStreamOfType start no process and only pick apart JSON that is already there.
 */
#include "tests/support/MediaProbe.h"

#include <cmath>
#include <cstdlib>

namespace hv::test {

ProcessResult runTool(const std::vector<std::string>& argv, double seconds) {
    ProcessOptions options;
    options.timeoutSeconds = seconds;
    return runProcess(argv, options);
}

Value probeMedia(const std::filesystem::path& file) {
    const auto result =
        runTool({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
    // A failed run and output that does not parse both end as null, so a caller has one case to
    // check.
    if (result.exitStatus != 0) return nullptr;
    const Value parsed = Value::parse(result.standardOutput, nullptr, false);
    return parsed.is_discarded() ? Value(nullptr) : parsed;
}

// Accepts both forms because the same quantity may arrive as 12.5 or as "12.5". Text that does not
// start with a number, such as "N/A", makes stod throw and ends as NAN.
double probeNumber(const Value& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return NAN;
    try {
        return std::stod(value.get<std::string>());
    } catch (...) {
        return NAN;
    }
}

// The pointer leads into `probe`, so the caller must keep that value alive while using it.
const Value* probeStreamOfType(const Value& probe, const std::string& type) {
    if (!probe.is_object() || !probe.contains("streams")) return nullptr;
    for (const auto& s : probe["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

std::string decodeErrors(const std::filesystem::path& file) {
    const auto result = runTool({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"}, 120);
    // The exit status goes in front so that a failed run with nothing on standard error is not
    // mistaken for the empty answer.
    if (result.exitStatus != 0) return "exit " + std::to_string(result.exitStatus) + ": " + result.standardError;
    return result.standardError;
}

std::map<std::string, int> packetCounts(const std::filesystem::path& file) {
    const auto counted = runTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                  "stream=codec_type,nb_read_packets", "-of", "json", file.string()});
    std::map<std::string, int> counts;
    const Value parsed = Value::parse(counted.standardOutput, nullptr, false);
    if (counted.exitStatus != 0 || parsed.is_discarded() || !parsed.contains("streams")) return counts;
    for (const auto& s : parsed["streams"])
        counts[s.value("codec_type", "")] = int(probeNumber(s.value("nb_read_packets", Value("0"))));
    return counts;
}

// The selector is built from the first letter of the type: "audio" gives "a:0", the first audio
// stream.
double measuredBitRate(const std::filesystem::path& file, const std::string& type) {
    const auto listed = runTool({"ffprobe", "-v", "error", "-select_streams", type.substr(0, 1) + ":0", "-show_entries",
                                 "packet=size,pts_time,duration_time", "-of", "json", file.string()},
                                120);
    const Value parsed = Value::parse(listed.standardOutput, nullptr, false);
    if (listed.exitStatus != 0 || parsed.is_discarded() || !parsed.contains("packets") || parsed["packets"].empty())
        return NAN;
    // NAN marks that no packet has been seen yet. Two packets of 1000 bytes at 0 and 0.5 s, each
    // 0.5 s long, give 2000 * 8 / 1.0 = 16000.
    double bytes = 0, first = NAN, end = NAN;
    for (const auto& packet : parsed["packets"]) {
        const double at = probeNumber(packet.value("pts_time", Value()));
        const double length = probeNumber(packet.value("duration_time", Value("0")));
        bytes += probeNumber(packet.value("size", Value("0")));
        // Takes the smallest time, not the first one listed, since packets come in decoding order
        // and reordered video frames can go back in time.
        if (std::isnan(first) || at < first) first = at;
        if (std::isnan(end) || at + length > end) end = at + (std::isnan(length) ? 0 : length);
    }
    // The comparison is also false when either bound is still NAN, and it keeps an empty span from
    // being divided by.
    return end > first ? bytes * 8 / (end - first) : NAN;
}

std::pair<int, double> firstVideoFrame(const std::filesystem::path& file) {
    // The read interval stops after one packet, so a long file is not decoded to its end.
    const auto first = runTool({"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1",
                                "-show_entries", "frame=key_frame,pts_time", "-of", "json", file.string()});
    const Value parsed = Value::parse(first.standardOutput, nullptr, false);
    if (first.exitStatus != 0 || parsed.is_discarded() || !parsed.contains("frames") || parsed["frames"].empty())
        return {-1, NAN};
    const Value& frame = parsed["frames"][0];
    return {frame.value("key_frame", 0), probeNumber(frame.value("pts_time", Value()))};
}

double meanVolume(const std::filesystem::path& file, double from, double to) {
    // Placed before -i, -ss and -t apply to the input: from 2 to 5 seconds becomes a seek to 2 and
    // a length of 3.
    const ProcessResult r =
        runTool({"ffmpeg", "-hide_banner", "-nostats", "-ss", std::to_string(from), "-t", std::to_string(to - from),
                 "-i", file.string(), "-map", "0:a:0", "-af", "volumedetect", "-f", "null", "-"});
    const auto at = r.standardError.find("mean_volume: ");
    // Skips the 13 characters of the label; atof then stops at the unit after the number.
    return at == std::string::npos ? NAN : std::atof(r.standardError.c_str() + at + 13);
}

}  // namespace hv::test
