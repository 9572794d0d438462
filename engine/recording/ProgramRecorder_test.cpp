// The program recording end to end: real H.264 and AAC samples handed over as
// the sending thread does, the movie checked with ffprobe and ffmpeg.
#include "engine/recording/ProgramRecorder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "engine/audio/HVMultitrackRecording.h"
#include "engine/recording/RecordingPacketTrace.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/RecordingFakeViewController.h"
#include "tests/support/RecordingProgramSamples.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "engine/SettingsKeys.h"

namespace hv {
namespace {
namespace fs = std::filesystem;

// 2024-05-01 10:20:30 UTC
constexpr std::time_t kRecorderStart = 1714558830;
const std::string kStreamName = "Halvo Vida Recording";
const std::string kMovieName = "Halvo Vida Recording on 2024-05-01 at 10.20.30.mov";
constexpr std::int64_t kPlentyFree = 50LL * 1024 * 1024 * 1024;

const std::vector<test::RecordingProgramSample>& recorderSamples() {
    static const auto samples = test::makeRecordingProgramSamples(10.0);
    return samples;
}

using test::decodeErrors;
using test::firstVideoFrame;
using test::packetCounts;

double probed(const Value& v) { return test::probeNumber(v); }
const Value* probedStream(const Value& probe, const std::string& type) { return test::probeStreamOfType(probe, type); }

// A playable H.264 + AAC movie of `seconds` (± tolerance) whose video starts
// with a key frame, audio and video starting together.
void expectProgramMovie(const fs::path& file, double seconds, double tolerance) {
    const Value probe = test::probeMedia(file);
    ASSERT_FALSE(probe.is_null()) << "ffprobe cannot read " << file;
    const Value* video = probedStream(probe, "video");
    const Value* audio = probedStream(probe, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_NEAR(probed(probe["format"]["duration"]), seconds, tolerance);
    EXPECT_NEAR(probed((*video)["start_time"]), probed((*audio)["start_time"]), 0.025);
    const auto [keyFrame, time] = firstVideoFrame(file);
    EXPECT_EQ(keyFrame, 1);
    EXPECT_NEAR(time, probed((*video)["start_time"]), 0.001);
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
        ASSERT_FALSE(recorderSamples().empty()) << "encoders unavailable";
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        fs::create_directories(folder);
        defaults.setString(kRecordFolderKey, folder.string());
    }

    ProgramRecorder::Options options() {
        ProgramRecorder::Options o;
        o.environment = {[this] { return dir / "Documents"; }, [this] { return dir / "Videos"; },
                         [] { return kRecorderStart; }};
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
        for (const auto& s : recorderSamples()) {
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
    EXPECT_EQ(RecordingPacketTrace::lines().size(), recorderSamples().size()) << "one trace line per sample";
    stopAndWait(*recorder);
    EXPECT_FALSE(recorder->isRecording());

    const fs::path movie = folder / kMovieName;
    ASSERT_TRUE(fs::exists(movie)) << "not moved out of the working folder";
    EXPECT_TRUE(movieEntries(folder / kWorkingFolderName).empty());
    EXPECT_EQ(recorder->lastFinishedFile(), movie.string());
    EXPECT_EQ(recorder->lastFile(), movie.string());
    EXPECT_EQ(recorder->lastMP4File(), movie.string());
    test::keepArtifact(movie);
    expectProgramMovie(movie, 10.0, 0.2);
}

// The movie's name was taken while it recorded: it moves out under the next
// free name, and the last file (revealed, sent to YouTube) is that one, not
// the other file.
TEST_F(ProgramRecorderTest, TheLastFileIsTheMovieWhereItWasMovedWhenItsNameWasTaken) {
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->startRecording());
    std::ofstream(folder / kMovieName) << "another file";
    feed(*recorder, 2.0);
    stopAndWait(*recorder);
    const fs::path moved = folder / "Halvo Vida Recording on 2024-05-01 at 10.20.30 002.mov";
    ASSERT_TRUE(fs::exists(moved));
    EXPECT_EQ(recorder->lastFile(), moved.string());
    EXPECT_EQ(recorder->lastMP4File(), moved.string());
    expectProgramMovie(moved, 2.0, 0.1);
}

// A recording stopped before any sample reached it (a run stopped before its
// first frame was encoded) is a failure: "RecordingFail" with the writer's
// error, and no empty movie among the recordings; one that got samples is
// finished without a failure.
TEST_F(ProgramRecorderTest, ARecordingThatNoSampleReachedIsReportedAsFailedAndLeavesNoMovie) {
    struct Case {
        std::optional<double> fedSeconds;  // nothing: no sample at all
        bool fails;
    } cases[] = {{std::nullopt, true}, {2.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fedSeconds.value_or(0));
        std::vector<Error> errors;
        auto& center = NotificationCenter::defaultCenter();
        NotificationObservation observing(
            center, center.addObserver(kRecordingFailNotification, nullptr, [&](const Notification& n) {
                errors.push_back(Error::of(n).value_or(Error{}));
            }));
        auto recorder = makeRecorder();
        ASSERT_TRUE(recorder->startRecording());
        if (c.fedSeconds) feed(*recorder, *c.fedSeconds);
        stopAndWait(*recorder);
        const fs::path movie = folder / kMovieName;
        EXPECT_TRUE(movieEntries(folder / kWorkingFolderName).empty());
        if (c.fails) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].is(kRecordingErrorDomain, RecordingErrorCode::WriteFailed)) << errors[0].toValue();
            EXPECT_FALSE(errors[0].message.empty());
            EXPECT_FALSE(fs::exists(movie));
            EXPECT_EQ(recorder->lastFinishedFile(), "");
        } else {
            EXPECT_TRUE(errors.empty()) << errors[0].message;
            EXPECT_EQ(recorder->lastFinishedFile(), movie.string());
            expectProgramMovie(movie, 2.0, 0.1);
            fs::remove(movie);
        }
    }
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
    for (const auto& s : recorderSamples()) {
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
    // The studio records in a program of its own, killed once it has recorded
    // 6.5 s (fragments end at the key frames, every 2 s).
    test::ChildProcess studio(
        {test::helperProgram("Recording_testhelper").string(), "recorder", dir.path().string(), folder.string()});
    ASSERT_TRUE(studio.started());
    ASSERT_TRUE(studio.readUntil([](const std::string& out) { return !out.empty(); }, 300))
        << "the recording program neither recorded nor failed";
    studio.kill(SIGKILL);
    ASSERT_TRUE(studio.wait(60));
    ASSERT_EQ(studio.output(), "w") << "the recording program could not start recording";

    const fs::path leftover = folder / kWorkingFolderName / kMovieName;
    ASSERT_TRUE(fs::exists(leftover)) << "the killed recording is not in the working folder";
    test::keepArtifact(leftover);
    const Value probe = test::probeMedia(leftover);
    ASSERT_FALSE(probe.is_null()) << "ffprobe cannot read the killed recording";
    const Value* video = probedStream(probe, "video");
    const Value* audio = probedStream(probe, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_GE(probed(probe["format"]["duration"]), 4.0);
    EXPECT_LE(probed(probe["format"]["duration"]), 6.5);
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
    // The recorder hears of it first (it observed first), then this test.
    EXPECT_TRUE(test::waitUntil([&] { return !recorder->isRecording() && tooLow > 0; }));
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
    EXPECT_EQ(recorder->lastFile(), bundle.string());
    EXPECT_EQ(recorder->lastMP4File(), (bundle / kMovieName).string()) << "the movie, not its place while recording";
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
    std::vector<Error> errors;
    auto& center = NotificationCenter::defaultCenter();
    NotificationObservation observing(
        center, center.addObserver(kRecordingFailNotification, nullptr,
                                   [&](const Notification& n) { errors.push_back(Error::of(n).value_or(Error{})); }));
    EXPECT_FALSE(recorder->startRecording());
    EXPECT_FALSE(recorder->isRecording());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].is(kRecordingErrorDomain, RecordingErrorCode::CannotCreateFile)) << errors[0].toValue();
    EXPECT_NE(errors[0].message.find("Couldn't make directory"), std::string::npos) << errors[0].message;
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
