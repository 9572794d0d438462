/*
 * Turns a recorded media file into values a test can check. One ffprobe run gives the stream
 * formats and a second the packets; readStreamingRecording gathers both, with the result of a
 * decoding pass, into a StreamingRecording whose methods work on the packet list alone.
 * expectPlayableRecording waits for the file to settle before it reads and judges it. The
 * frame-time functions run ffprobe afresh on each call, so they can be asked repeatedly about a
 * file that is still growing.
 */
#include "tests/support/StreamingRecording.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/MediaProbe.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "platform/foundation/Value.h"

namespace hv::test {

namespace {

// Takes numbers as well as numeric text such as "44100". A missing value, or text that std::stod
// rejects, becomes 0 instead of an exception.
double number(const Value& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        try {
            return std::stod(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

}  // namespace

// Takes the maximum because the packet stored last need not be the one presented last.
double StreamingRecording::end(char kind) const {
    double last = 0;
    for (const auto& p : packets)
        if (p.kind == kind) last = std::max(last, p.pts + p.duration);
    return last;
}

// The frame period is the median step, so a few dropped frames don't stretch it. Frames at 0,
// 0.033, 0.067 and 0.2 give steps of 0.033, 0.034 and 0.133; the median 0.034 puts the end at
// 0.234. A single frame has no step, so its own time is the answer.
double StreamingRecording::videoEnd() const {
    std::vector<double> times;
    for (const auto& p : packets)
        if (p.kind == 'V') times.push_back(p.pts);
    if (times.size() < 2) return times.empty() ? 0 : times.front();
    std::sort(times.begin(), times.end());
    std::vector<double> steps;
    for (size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
    std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
    return times.back() + steps[steps.size() / 2];
}

// Sorting comes first because packets are in file order, where reordered frames would give false
// or negative steps. Fewer than two frames give 0.
double StreamingRecording::longestVideoStep() const {
    std::vector<double> times;
    for (const auto& p : packets)
        if (p.kind == 'V') times.push_back(p.pts);
    std::sort(times.begin(), times.end());
    double longest = 0;
    for (size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
    return longest;
}

double StreamingRecording::firstTime() const {
    // Starts from a real packet, not 0, so a file whose times all lie above 0 reports its true
    // start.
    double first = packets.empty() ? 0 : packets.front().dts;
    for (const auto& p : packets) first = std::min(first, p.dts);
    return first;
}

// The pointer leads into `packets`: it holds only while the recording lives and that vector is
// unchanged.
const StreamingPacket* StreamingRecording::firstOf(char kind) const {
    for (const auto& p : packets)
        if (p.kind == kind) return &p;
    return nullptr;
}

// Neighbours are compared whatever their kind, so this also checks how audio and video are
// interleaved. Equal times pass.
bool StreamingRecording::monotonic() const {
    for (size_t i = 1; i < packets.size(); ++i)
        if (packets[i].dts < packets[i - 1].dts) return false;
    return true;
}

std::optional<StreamingRecording> readStreamingRecording(const std::filesystem::path& file, std::string* error) {
    const auto streams =
        runTool({"ffprobe", "-v", "error", "-show_entries",
                 "stream=codec_type,codec_name,width,height,sample_rate,channels", "-of", "json", file.string()},
                60);
    if (streams.exitStatus != 0) {
        if (error) *error = "ffprobe: " + streams.standardError;
        return std::nullopt;
    }
    StreamingRecording recording;
    // Parsing without exceptions turns malformed output into a discarded value, which the next
    // check reports as an error.
    const Value info = Value::parse(streams.standardOutput, nullptr, false);
    if (info.is_discarded() || !info.contains("streams")) {
        if (error) *error = "ffprobe printed no streams";
        return std::nullopt;
    }
    for (const Value& s : info["streams"]) {
        const std::string type = s.value("codec_type", "");
        if (type == "video") {
            recording.videoCodec = s.value("codec_name", "");
            recording.width = s.value("width", 0);
            recording.height = s.value("height", 0);
        } else if (type == "audio") {
            recording.audioCodec = s.value("codec_name", "");
            recording.sampleRate = int(number(s.value("sample_rate", Value())));
            recording.channels = s.value("channels", 0);
        }
    }

    const auto packets =
        runTool({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts_time,dts_time,duration_time,flags",
                 "-of", "json", file.string()},
                60);
    const Value list = Value::parse(packets.standardOutput, nullptr, false);
    if (packets.exitStatus != 0 || list.is_discarded() || !list.contains("packets")) {
        if (error) *error = "ffprobe could not list the packets: " + packets.standardError;
        return std::nullopt;
    }
    for (const Value& p : list["packets"]) {
        StreamingPacket packet;
        packet.kind = p.value("codec_type", "") == "video" ? 'V' : 'A';
        packet.pts = number(p.value("pts_time", Value()));
        // A packet without a decode time uses its presentation time, so order checks still have a
        // value to compare.
        packet.dts = p.contains("dts_time") ? number(p["dts_time"]) : packet.pts;
        packet.duration = number(p.value("duration_time", Value()));
        packet.key = p.value("flags", "").find('K') != std::string::npos;
        recording.packets.push_back(packet);
    }

    // Decoding errors don't make the read fail; they are kept for the caller to judge.
    recording.decodeErrors = decodeErrors(file);
    return recording;
}

// Only a file that can't be read or lacks one of the streams ends the check early. The other
// expectations record their failures and go on, so one run shows every mismatch.
std::optional<StreamingRecording> expectPlayableRecording(const std::filesystem::path& file, double seconds,
                                                          double tolerance, double startTogether) {
    if (!waitForStreamingFile(file, kGenerousSeconds)) {
        ADD_FAILURE() << file << " was not written";
        return std::nullopt;
    }
    keepArtifact(file);
    std::string error;
    auto recording = readStreamingRecording(file, &error);
    if (!recording) {
        ADD_FAILURE() << error;
        return std::nullopt;
    }
    const StreamingRecording& r = *recording;
    EXPECT_EQ(r.videoCodec, "h264");
    EXPECT_EQ(r.width, 1280);
    EXPECT_EQ(r.height, 720);
    EXPECT_EQ(r.audioCodec, "aac");
    EXPECT_EQ(r.sampleRate, 44100);
    const auto* video = r.firstOf('V');
    const auto* audio = r.firstOf('A');
    if (!video || !audio) {
        ADD_FAILURE() << "not both streams have packets in " << file;
        return std::nullopt;
    }
    EXPECT_TRUE(video->key) << "the first video frame is a key frame";
    EXPECT_NEAR(audio->pts, video->pts, startTogether) << "audio and video start together";
    const double start = std::min(audio->pts, video->pts);
    // Measured from the earlier start to the later end: audio from 0 to 10.01 and video from 0.02
    // to 10.02 make 10.02 s.
    const double length = std::max(r.videoEnd(), r.end('A')) - start;
    EXPECT_NEAR(length, seconds, tolerance) << "the length of " << file;
    EXPECT_EQ(r.decodeErrors, "") << "the file decodes without errors";
    return recording;
}

bool waitForStreamingFile(const std::filesystem::path& file, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uintmax_t lastSize = 0;
    int steady = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (!ec && size > 0 && size == lastSize) {
            // Three repeats of the same non-zero size, 200 ms apart, mean about 0.6 s without
            // growth. Any change, or a failed size query, starts the count again.
            if (++steady >= 3) return true;
        } else {
            steady = 0;
        }
        lastSize = ec ? 0 : size;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::vector<double> videoFrameTimes(const std::filesystem::path& file) {
    const auto packets = runTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time",
                                  "-of", "json", file.string()},
                                 60);
    const Value list = Value::parse(packets.standardOutput, nullptr, false);
    std::vector<double> times;
    if (list.is_discarded() || !list.contains("packets")) return times;
    for (const Value& p : list["packets"]) {
        const double pts = number(p.value("pts_time", Value()));
        // std::stod accepts the text "nan", and a NaN would break the ordering that the sort below
        // relies on.
        if (!std::isnan(pts)) times.push_back(pts);
    }
    std::sort(times.begin(), times.end());
    return times;
}

double videoSpanSeconds(const std::filesystem::path& file) {
    const std::vector<double> times = videoFrameTimes(file);
    return times.empty() ? 0 : times.back() - times.front();
}

// With frames at 0, 1, 1.5 and 2, `seconds` 1 and `longestStep` 0.6, the first gap moves the start
// to the frame at 1; the frame at 2 completes the stretch, and the answer is 1.
std::optional<double> steadyVideoStart(const std::filesystem::path& file, double seconds, double longestStep) {
    const std::vector<double> times = videoFrameTimes(file);
    size_t start = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        // The restart must come before the length test, or a stretch could be accepted across the
        // gap that breaks it.
        if (times[i] - times[i - 1] > longestStep) start = i;
        if (times[i] - times[start] >= seconds) return times[start] - times.front();
    }
    return std::nullopt;
}

}  // namespace hv::test
