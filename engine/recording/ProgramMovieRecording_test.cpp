// The program movie writer fed with real H.264 and AAC samples, checked with
// ffprobe and ffmpeg: a finished movie, and one whose writer was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "engine/recording/ProgramRecordingSamples.h"
#include "platform/avio/ProgramMovieWriter.h"
#include "platform/foundation/Process.h"
#include "tests/support/AudioCodecProbe.h"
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

double number(const Value& v) {
    if (v.is_string()) return std::stod(v.get<std::string>());
    return v.is_number() ? v.get<double>() : NAN;
}

const Value* streamOfType(const Value& probe, const std::string& type) {
    for (const auto& s : probe["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

// ffmpeg decodes every stream of the file without an error.
std::string decodeErrors(const std::filesystem::path& file) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    auto result = runProcess({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"}, options);
    if (result.exitStatus != 0) return "exit " + std::to_string(result.exitStatus) + ": " + result.standardError;
    return result.standardError;
}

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
    ProcessOptions options;
    options.timeoutSeconds = 60;
    auto counted = runProcess({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                               "stream=codec_type,nb_read_packets", "-of", "json", path.string()},
                              options);
    ASSERT_EQ(counted.exitStatus, 0) << counted.standardError;
    int videoSamples = 0, audioSamples = 0;
    for (const auto& s : programSamples()) (s.video ? videoSamples : audioSamples) += 1;
    const Value counts = Value::parse(counted.standardOutput);
    for (const auto& stream : counts["streams"]) {
        const int expected = stream.value("codec_type", "") == "video" ? videoSamples : audioSamples;
        EXPECT_EQ(stream.value("nb_read_packets", std::string()), std::to_string(expected));
    }

    auto first = runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1",
                             "-show_entries", "frame=key_frame,pts_time", "-of", "json", path.string()},
                            options);
    ASSERT_EQ(first.exitStatus, 0) << first.standardError;
    const Value frames = Value::parse(first.standardOutput)["frames"];
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].value("key_frame", 0), 1);
    EXPECT_NEAR(number(frames[0]["pts_time"]), 0.0, 0.025);

    EXPECT_EQ(decodeErrors(path), "");
}

// A writer killed mid-recording (as by a crash) leaves every fragment it
// completed playable.
TEST_F(ProgramMovieRecording, KilledWriterLeavesPlayableMovie) {
    const auto path = dir / "killed.mov";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe exits from here: the child must not run the
        // test framework's teardown.
        ::close(ready[0]);
        std::string error;
        auto writer = avio::ProgramMovieWriter::create(path.string(), &error);
        bool ok = writer && writer->startWriting(&error);
        if (ok) ok = writeProgram(*writer, 6.0);
        const char status = ok ? 'k' : 'f';
        (void)!::write(ready[1], &status, 1);
        for (;;) ::pause();  // killed here, the movie never finished
    }
    ::close(ready[1]);
    char status = 0;
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    ASSERT_EQ(status, 'k') << "the child could not write";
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
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        // The file may not grow beyond 250 kB: as on a full disk, writes then fail.
        const rlimit limit{250000, 250000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        std::string error;
        auto writer = avio::ProgramMovieWriter::create(path.string(), &error);
        char status = 'n';  // could not start
        if (writer && writer->startWriting(&error)) {
            const bool appended = writeProgram(*writer, 1e9);
            const bool finished = writer->finishWriting(&error);
            status = appended ? (finished ? 'k' : 'c') : 'a';
        }
        (void)!::write(result[1], &status, 1);
        ::_exit(0);
    }
    ::close(result[1]);
    char status = 0;
    ASSERT_EQ(::read(result[0], &status, 1), 1);
    ::close(result[0]);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    EXPECT_EQ(status, 'a') << "the writer did not report the failed appends";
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
