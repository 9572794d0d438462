// The program recording end to end: real H.264 and AAC samples handed over as
// the sending thread does, the movie checked with ffprobe and ffmpeg.
#include "engine/recording/ProgramRecorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "engine/audio/HVMultitrackRecording.h"
#include "engine/recording/RecordingPacketTrace.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/AudioCodecProbe.h"
#include "tests/support/RecordingFakeViewController.h"
#include "tests/support/RecordingProgramSamples.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {
namespace fs = std::filesystem;

// 2024-05-01 10:20:30 UTC
constexpr std::time_t kStart = 1714558830;
const std::string kStreamName = "Halvo Vida Recording";
const std::string kMovieName = "Halvo Vida Recording on 2024-05-01 at 10.20.30.mov";
constexpr std::int64_t kPlentyFree = 50LL * 1024 * 1024 * 1024;

const std::vector<test::RecordingProgramSample>& programSamples() {
    static const auto samples = test::makeRecordingProgramSamples(10.0);
    return samples;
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

ProcessResult run(const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    return runProcess(argv, options);
}

// ffmpeg decodes every stream of the file without an error.
std::string decodeErrors(const fs::path& file) {
    auto result = run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    if (result.exitStatus != 0) return "exit " + std::to_string(result.exitStatus) + ": " + result.standardError;
    return result.standardError;
}

// Packets of each stream type in the file.
std::map<std::string, int> packetCounts(const fs::path& file) {
    auto counted = run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                        "stream=codec_type,nb_read_packets", "-of", "json", file.string()});
    std::map<std::string, int> counts;
    EXPECT_EQ(counted.exitStatus, 0) << counted.standardError;
    if (counted.exitStatus != 0) return counts;
    const Value parsed = Value::parse(counted.standardOutput);
    for (const auto& s : parsed["streams"])
        counts[s.value("codec_type", "")] = std::stoi(s.value("nb_read_packets", std::string("0")));
    return counts;
}

// The first decoded video frame: key frame flag and time.
std::pair<int, double> firstVideoFrame(const fs::path& file) {
    auto first = run({"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1", "-show_entries",
                      "frame=key_frame,pts_time", "-of", "json", file.string()});
    if (first.exitStatus != 0) return {-1, NAN};
    const Value frames = Value::parse(first.standardOutput)["frames"];
    if (frames.empty()) return {-1, NAN};
    return {frames[0].value("key_frame", 0), number(frames[0]["pts_time"])};
}

// A playable H.264 + AAC movie of `seconds` (± tolerance) whose video starts
// with a key frame, audio and video starting together.
void expectProgramMovie(const fs::path& file, double seconds, double tolerance) {
    const Value probe = test::probeMedia(file);
    ASSERT_FALSE(probe.is_null()) << "ffprobe cannot read " << file;
    const Value* video = streamOfType(probe, "video");
    const Value* audio = streamOfType(probe, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_NEAR(number(probe["format"]["duration"]), seconds, tolerance);
    EXPECT_NEAR(number((*video)["start_time"]), number((*audio)["start_time"]), 0.025);
    const auto [keyFrame, time] = firstVideoFrame(file);
    EXPECT_EQ(keyFrame, 1);
    EXPECT_NEAR(time, number((*video)["start_time"]), 0.001);
    EXPECT_EQ(decodeErrors(file), "");
}

std::set<std::string> movieEntries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const auto ext = e.path().extension();
        if (ext == ".mov" || ext == ".voxtape") names.insert(e.path().filename().string());
    }
    return names;
}

struct Hooks {
    std::atomic<std::int64_t> lastVideoTime{0};
    std::atomic<int> keyFramesAsked{0};
    std::atomic<bool> recordOnly{true};
    std::vector<bool> pauses;
    HVMultitrackRecording* tracks = nullptr;

    ProgramRecorder::EngineHooks engineHooks() {
        ProgramRecorder::EngineHooks h;
        h.lastVideoTime = [this] { return lastVideoTime.load(); };
        h.forceKeyFrame = [this] { ++keyFramesAsked; };
        h.recordOnly = [this] { return recordOnly.load(); };
        h.pauseEngine = [this](bool paused) { pauses.push_back(paused); };
        h.multitrackRecorder = [this] {
            return std::shared_ptr<HVMultitrackRecording>(std::shared_ptr<void>(), tracks);
        };
        return h;
    }
};

class ProgramRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(programSamples().empty()) << "encoders unavailable";
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        fs::create_directories(folder);
        defaults.setString(kRecordFolderKey, folder.string());
    }

    ProgramRecorder::Options options() {
        ProgramRecorder::Options o;
        o.environment = {[this] { return dir / "Documents"; }, [this] { return dir / "Videos"; },
                         [] { return kStart; }};
        o.fileSystemQuery = [this](const std::string&) {
            return HVDiskSpaceChecker::FileSystemAttributes{"", freeSpace.load()};
        };
        return o;
    }
    std::unique_ptr<ProgramRecorder> makeRecorder(ProgramRecorder::Options o) {
        auto recorder = std::make_unique<ProgramRecorder>(defaults, &viewController, hooks.engineHooks(), o);
        recorder->files().setStreamName(kStreamName);
        return recorder;
    }
    std::unique_ptr<ProgramRecorder> makeRecorder() { return makeRecorder(options()); }

    // Hands over the samples sent before `until` seconds, as the sending thread
    // does.
    static void feed(ProgramRecorder& recorder, double until = 1e9) {
        for (const auto& s : programSamples()) {
            if (s.sendTime() >= until) break;
            s.video ? recorder.recordVideoSample(s.sample) : recorder.recordAudioSample(s.sample);
        }
    }
    static void stopAndWait(ProgramRecorder& recorder) {
        std::atomic<bool> finished{false};
        recorder.stopRecording([&] { finished = true; });
        recorder.waitUntilFinished();
        EXPECT_TRUE(finished);
    }

    test::TempDir dir;
    fs::path folder = dir / "Recordings";
    UserDefaults defaults{dir / "defaults.json"};
    test::RecordingFakeViewController viewController;
    Hooks hooks;
    std::atomic<std::int64_t> freeSpace{kPlentyFree};
};

TEST_F(ProgramRecorderTest, TenSecondRecordOnlyRunMakesAFinishedMovie) {
    auto recorder = makeRecorder();
    EXPECT_TRUE(recorder->recordIt()) << "RECORD_IT is written YES when absent";
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(hooks.keyFramesAsked, 1) << "the encoder is asked for a key frame at the start";
    EXPECT_EQ(recorder->files().lastFile(), (folder / kMovieName).string());
    feed(*recorder);
    EXPECT_EQ(RecordingPacketTrace::lines().size(), programSamples().size()) << "one trace line per sample";
    stopAndWait(*recorder);
    EXPECT_FALSE(recorder->isRecording());

    const fs::path movie = folder / kMovieName;
    ASSERT_TRUE(fs::exists(movie)) << "not moved out of the working folder";
    EXPECT_TRUE(movieEntries(folder / kWorkingFolderName).empty());
    EXPECT_EQ(recorder->lastFinishedFile(), movie.string());
    test::keepArtifact(movie);
    expectProgramMovie(movie, 10.0, 0.2);
}

// A recording that starts in the middle of a stream: earlier samples are
// dropped, video waits for the next key frame (every 2 s here), which is moved
// to the start time so that picture and sound still start together.
TEST_F(ProgramRecorderTest, RecordingStartedMidStreamBeginsWithAKeyFrameAtItsStart) {
    hooks.lastVideoTime = 3500000;  // the next key frame is at 4.0 s
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(recorder->recordingStartTime().seconds(), 3.5);
    feed(*recorder);
    stopAndWait(*recorder);

    const fs::path movie = folder / kMovieName;
    ASSERT_TRUE(fs::exists(movie));
    test::keepArtifact(movie);
    expectProgramMovie(movie, 6.5, 0.2);
}

TEST_F(ProgramRecorderTest, RecordingStartedInTheFirstTenthOfASecondStartsAtZero) {
    hooks.lastVideoTime = 99999;
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(recorder->recordingStartTime().seconds(), 0.0);
    stopAndWait(*recorder);
}

// Samples the movie was not ready for wait in the queue; stopping writes every
// one of them before the movie is finished.
TEST_F(ProgramRecorderTest, SamplesWaitingAtStopStillReachTheMovie) {
    auto o = options();
    std::atomic<bool> ready{true};
    o.readyForMoreMediaData = [&](bool) { return ready.load(); };
    auto recorder = makeRecorder(o);
    ASSERT_TRUE(recorder->startRecording());
    int video = 0, audio = 0;
    for (const auto& s : programSamples()) {
        if (s.sendTime() >= 4.0) break;
        if (s.sendTime() >= 3.0) ready = false;  // the last second waits
        (s.video ? video : audio) += 1;
        s.video ? recorder->recordVideoSample(s.sample) : recorder->recordAudioSample(s.sample);
    }
    EXPECT_GT(recorder->queuedSampleCount(), 60u);
    stopAndWait(*recorder);

    const fs::path movie = folder / kMovieName;
    const auto counts = packetCounts(movie);
    ASSERT_TRUE(fs::exists(movie));
    EXPECT_EQ(counts.count("video") ? counts.at("video") : -1, video);
    EXPECT_EQ(counts.count("audio") ? counts.at("audio") : -1, audio);
    expectProgramMovie(movie, 4.0, 0.1);
}

// A studio killed mid-recording leaves a movie that plays up to its last
// fragment in the working folder; the next start moves it out.
TEST_F(ProgramRecorderTest, KilledRecordingIsPlayableAndMovedOutAtNextStart) {
    const auto& samples = programSamples();  // made before forking: the child only records
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child records at the samples' own pace until it is killed; it
        // must never return into the test framework.
        ::close(ready[0]);
        ProgramRecorder recorder(defaults, nullptr, hooks.engineHooks(), options());
        recorder.files().setStreamName(kStreamName);
        const char status = recorder.startRecording() ? 'r' : 'f';
        (void)!::write(ready[1], &status, 1);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& s : samples) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(s.sendTime()));
            s.video ? recorder.recordVideoSample(s.sample) : recorder.recordAudioSample(s.sample);
        }
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char status = 0;
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ::kill(child, SIGKILL);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    ASSERT_EQ(status, 'r') << "the child could not start recording";

    const fs::path leftover = folder / kWorkingFolderName / kMovieName;
    ASSERT_TRUE(fs::exists(leftover)) << "the killed recording is not in the working folder";
    test::keepArtifact(leftover);
    const Value probe = test::probeMedia(leftover);
    ASSERT_FALSE(probe.is_null()) << "ffprobe cannot read the killed recording";
    const Value* video = streamOfType(probe, "video");
    const Value* audio = streamOfType(probe, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_GE(number(probe["format"]["duration"]), 4.0);
    EXPECT_LE(number(probe["format"]["duration"]), 6.5);
    EXPECT_EQ(decodeErrors(leftover), "");

    auto next = makeRecorder();  // the studio's next start
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(folder / kMovieName));
}

// The watchdog finds the disk nearly full during a recording: the recording
// stops by itself, its movie finished and moved out; later samples are refused.
TEST_F(ProgramRecorderTest, LowDiskSpaceStopsTheRecording) {
    hooks.recordOnly = false;  // recording while streaming
    auto o = options();
    o.diskCheckPeriod = std::chrono::milliseconds(20);
    auto recorder = makeRecorder(o);
    std::atomic<int> tooLow{0};
    auto& center = NotificationCenter::defaultCenter();
    NotificationObservation observing(
        center, center.addObserver(HVDiskSpaceCheckerDiskTooLow, nullptr, [&](const Notification&) { ++tooLow; }));

    ASSERT_TRUE(recorder->startRecording());
    feed(*recorder, 3.0);
    EXPECT_TRUE(recorder->isRecording()) << "plenty of space: still recording";
    freeSpace = std::int64_t(HVDiskSpaceChecker::kMinimumFreeSpace) - 1;
    for (int i = 0; i < 500 && recorder->isRecording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(tooLow, 1);
    feed(*recorder);  // what the sending thread still hands over is not written
    recorder->waitUntilFinished();

    const fs::path movie = folder / kMovieName;
    ASSERT_TRUE(fs::exists(movie));
    expectProgramMovie(movie, 3.0, 0.1);
}

// In a record-only run the main window controller ends the run as a whole (the
// engine drains, then stops the recording): the recorder does not cut it short.
TEST_F(ProgramRecorderTest, LowDiskSpaceInARecordOnlyRunIsLeftToTheRunsStop) {
    freeSpace = std::int64_t(HVDiskSpaceChecker::kMinimumFreeSpace) - 1;
    auto recorder = makeRecorder();
    std::atomic<int> tooLow{0};
    auto& center = NotificationCenter::defaultCenter();
    NotificationObservation observing(
        center, center.addObserver(HVDiskSpaceCheckerDiskTooLow, nullptr, [&](const Notification&) { ++tooLow; }));
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_EQ(tooLow, 1) << "checked at the start";
    EXPECT_TRUE(recorder->isRecording());
    stopAndWait(*recorder);
}

TEST_F(ProgramRecorderTest, MultiTrackRecordingMakesABundle) {
    defaults.setBool(kMultiTrackRecordKey, true);
    HVMultitrackRecording tracks;
    hooks.tracks = &tracks;
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->startRecording());
    EXPECT_TRUE(tracks.isRecording());
    const fs::path bundle = folder / "Halvo Vida Recording on 2024-05-01 at 10.20.30.voxtape";
    EXPECT_EQ(tracks.basePath(), (folder / kWorkingFolderName / bundle.filename()).string());
    EXPECT_EQ(recorder->files().lastFile(), bundle.string());
    feed(*recorder, 2.0);
    stopAndWait(*recorder);
    EXPECT_FALSE(tracks.isRecording());

    ASSERT_TRUE(fs::is_directory(bundle)) << "the bundle is not in the recordings folder";
    EXPECT_TRUE(movieEntries(folder / kWorkingFolderName).empty());
    EXPECT_EQ(recorder->lastFinishedFile(), bundle.string());
    std::set<std::string> expected = {kMovieName};
    for (int t = 1; t <= 8; ++t) expected.insert("audiotrack0" + std::to_string(t) + ".mov");
    EXPECT_EQ(movieEntries(bundle), expected);
    EXPECT_FALSE(fs::exists(bundle / kWorkingFolderName));
    expectProgramMovie(bundle / kMovieName, 2.0, 0.1);
}

// The movie cannot be opened (its folder cannot be made): "RecordingFail"
// with the error, and nothing is recorded.
TEST_F(ProgramRecorderTest, FolderThatCannotBeMadeFailsTheRecording) {
    auto recorder = makeRecorder();
    std::ofstream(dir / "plain-file") << "x";
    recorder->files().setRecordFolder((dir / "plain-file" / "Recordings").string());
    std::vector<std::string> errors;
    auto& center = NotificationCenter::defaultCenter();
    NotificationObservation observing(
        center, center.addObserver(kRecordingFailNotification, nullptr,
                                   [&](const Notification& n) { errors.push_back(n.userInfo.value("error", "")); }));
    EXPECT_FALSE(recorder->startRecording());
    EXPECT_FALSE(recorder->isRecording());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Couldn't make directory"), std::string::npos) << errors[0];
}

// Pausing acts only in a record-only run; resuming drops the samples that
// waited.
TEST_F(ProgramRecorderTest, PausingActsOnlyInARecordOnlyRun) {
    struct Case {
        bool recordOnly;
        std::vector<bool> enginePauses;
    } cases[] = {{true, {true, false}}, {false, {}}};
    for (const auto& c : cases) {
        hooks.recordOnly = c.recordOnly;
        hooks.pauses.clear();
        auto recorder = makeRecorder();
        recorder->setRecordingPaused(true);
        recorder->setRecordingPaused(true);
        EXPECT_TRUE(recorder->recordingPaused());
        recorder->setRecordingPaused(false);
        EXPECT_EQ(hooks.pauses, c.enginePauses) << "record only " << c.recordOnly;
    }
}

}  // namespace
}  // namespace hv
