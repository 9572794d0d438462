// The program movie writer fed with real H.264 and AAC samples, checked with
// ffprobe and ffmpeg: a finished movie, and one whose writer was killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "engine/recording/ProgramRecordingSamples.h"
#include "platform/avio/ProgramMovieWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/RecordingProgramSamples.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

const std::vector<test::RecordingProgramSample>& programSamples() {
    static const auto samples = test::makeRecordingProgramSamples(10.0);
    return samples;
}

// Appends the samples whose send time is below `until` seconds.
bool writeProgram(avio::ProgramMovieWriter& writer, double until) {
    for (const auto& s : programSamples()) {
        if (s.sendTime() >= until) break;
        const bool ok =
            s.video ? appendProgramVideoSample(writer, *s.sample) : appendProgramAudioSample(writer, *s.sample);
        if (!ok) return false;
    }
    return true;
}

using test::decodeErrors;
using test::firstVideoFrame;
using test::packetCounts;

double number(const Value& v) { return test::probeNumber(v); }
const Value* streamOfType(const Value& probe, const std::string& type) { return test::probeStreamOfType(probe, type); }

class ProgramMovieRecording : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(programSamples().empty()) << "encoders unavailable"; }
    test::TempDir dir;
};

TEST_F(ProgramMovieRecording, TenSecondsPlayWholeInSyncFromAKeyFrame) {
    const auto path = dir / "program.mov";
    std::string error;
    auto writer = avio::ProgramMovieWriter::create(path.string(), &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->startWriting(&error)) << error;
    writer->startSessionAtSourceTime(media::MediaTime::zero());
    ASSERT_TRUE(writeProgram(*writer, 1e9)) << writer->lastError();
    ASSERT_TRUE(writer->finishWriting(&error)) << error;
    test::keepArtifact(path);

    const Value probe = test::probeMedia(path);
    ASSERT_FALSE(probe.is_null());
    const Value* video = streamOfType(probe, "video");
    const Value* audio = streamOfType(probe, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_EQ(video->value("width", 0), 320);
    EXPECT_NEAR(number(probe["format"]["duration"]), 10.0, 0.2);
    EXPECT_NEAR(number((*video)["duration"]), 10.0, 0.2);
    EXPECT_NEAR(number((*audio)["duration"]), 10.0, 0.2);
    EXPECT_NEAR(number((*video)["start_time"]), number((*audio)["start_time"]), 0.025);

    // Every sample handed in reached the file.
    int videoSamples = 0, audioSamples = 0;
    for (const auto& s : programSamples()) (s.video ? videoSamples : audioSamples) += 1;
    const auto counts = packetCounts(path);
    EXPECT_EQ(counts, (std::map<std::string, int>{{"video", videoSamples}, {"audio", audioSamples}}));

    const auto [keyFrame, time] = firstVideoFrame(path);
    EXPECT_EQ(keyFrame, 1);
    EXPECT_NEAR(time, 0.0, 0.025);

    EXPECT_EQ(decodeErrors(path), "");
}

// A writer killed mid-recording (as by a crash) leaves every fragment it
// completed playable.
TEST_F(ProgramMovieRecording, KilledWriterLeavesPlayableMovie) {
    const auto path = dir / "killed.mov";
    test::ChildProcess writer({test::helperProgram("Recording_testhelper").string(), "writer", path.string()});
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(writer.readUntil([](const std::string& out) { return !out.empty(); }, 300))
        << "the writing program neither wrote nor failed";
    writer.kill(SIGKILL);  // the movie is never finished
    ASSERT_TRUE(writer.wait(60));
    ASSERT_EQ(writer.output(), "k") << "the writing program could not write";
    test::keepArtifact(path);

    const Value probe = test::probeMedia(path);
    ASSERT_FALSE(probe.is_null()) << "ffprobe cannot read the killed recording";
    const Value* video = streamOfType(probe, "video");
    const Value* audio = streamOfType(probe, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    const double duration = number(probe["format"]["duration"]);
    EXPECT_GE(duration, 4.0);
    EXPECT_LE(duration, 6.1);
    EXPECT_EQ(decodeErrors(path), "");
}

// A disk that runs full mid-recording: the writer reports the failure (it does
// not claim success), and what reached the disk still plays.
TEST_F(ProgramMovieRecording, FullDiskIsReportedAndLeavesPlayableMovie) {
    const auto path = dir / "full.mov";
    test::ChildProcess writer({test::helperProgram("Recording_testhelper").string(), "full-disk", path.string()});
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(writer.readToEnd(300)) << "the writing program did not end";
    ASSERT_TRUE(writer.wait(60));
    EXPECT_EQ(writer.output(), "a") << "the writer did not report the failed appends";
    test::keepArtifact(path);

    const Value probe = test::probeMedia(path);
    ASSERT_FALSE(probe.is_null()) << "ffprobe cannot read the cut recording";
    const Value* video = streamOfType(probe, "video");
    const Value* audio = streamOfType(probe, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_GE(number(probe["format"]["duration"]), 2.0);
    // Cut back to its last complete fragment: it plays to its end without an error.
    EXPECT_EQ(decodeErrors(path), "");
}

// The first media time each track's edit list plays from, by handler type
// ("vide", "soun"), read from the movie's index.
std::map<std::string, std::int64_t> editListMediaTimes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(d[at])) << 24) | (std::uint32_t(std::uint8_t(d[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(d[at + 2])) << 8) | std::uint32_t(std::uint8_t(d[at + 3]));
    };
    std::map<std::string, std::int64_t> times;
    std::function<void(std::size_t, std::size_t, std::string*, std::int64_t*)> walk;
    walk = [&](std::size_t at, std::size_t end, std::string* handler, std::int64_t* mediaTime) {
        while (at + 8 <= end) {
            const std::size_t size = u32(at);
            const std::string type = d.substr(at + 4, 4);
            if (size < 8 || at + size > end) return;
            if (type == "trak") {
                std::string h;
                std::int64_t t = -1;
                walk(at + 8, at + size, &h, &t);
                times[h] = t;
            } else if (type == "moov" || type == "edts" || type == "mdia") {
                walk(at + 8, at + size, handler, mediaTime);
            } else if (type == "hdlr" && handler) {
                *handler = d.substr(at + 16, 4);
            } else if (type == "elst" && mediaTime && u32(at + 12) >= 1 && d[at + 8] == 0) {
                // version 0: segment duration, media time, rate per entry; the first non-empty one counts
                for (std::uint32_t i = 0; i < u32(at + 12); ++i) {
                    const std::int32_t t = std::int32_t(u32(at + 16 + 12 * i + 4));
                    if (t >= 0) {
                        *mediaTime = t;
                        break;
                    }
                }
            }
            at += size;
        }
    };
    walk(0, d.size(), nullptr, nullptr);
    return times;
}

// Priming frames the encoder left in its first packet are cut from playback by
// the audio track's edit list, so the audible audio still starts with the video.
TEST_F(ProgramMovieRecording, PrimingFramesAreTrimmedFromTheStart) {
    const auto path = dir / "primed.mov";
    std::string error;
    auto writer = avio::ProgramMovieWriter::create(path.string(), &error);
    ASSERT_TRUE(writer) << error;
    for (const auto& s : programSamples()) {
        if (s.video) continue;
        auto format = programAudioFormatOf(*s.sample);
        ASSERT_TRUE(format);
        format->primingFrames = 2112;
        ASSERT_TRUE(writer->setAudioFormat(*format));
        break;
    }
    ASSERT_TRUE(writer->startWriting(&error)) << error;
    ASSERT_TRUE(writeProgram(*writer, 3.0)) << writer->lastError();
    ASSERT_TRUE(writer->finishWriting(&error)) << error;
    test::keepArtifact(path);

    const Value probe = test::probeMedia(path);
    ASSERT_FALSE(probe.is_null());
    const Value* video = streamOfType(probe, "video");
    const Value* audio = streamOfType(probe, "audio");
    ASSERT_TRUE(video && audio);
    // The packets start 2112 frames before the first audible frame …
    EXPECT_NEAR(number((*audio)["start_time"]), -2112.0 / 44100, 0.001);
    // … and playback skips exactly those frames (ffmpeg's demuxer does not apply
    // edit lists of fragmented movies, so the index itself is read).
    const auto edits = editListMediaTimes(path);
    ASSERT_TRUE(edits.count("soun"));
    EXPECT_EQ(edits.at("soun"), 2112);
    EXPECT_NEAR(number((*video)["start_time"]), 0.0, 0.001);
}

}  // namespace
}  // namespace hv
