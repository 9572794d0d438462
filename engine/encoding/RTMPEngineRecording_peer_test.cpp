// End to end: the engine records the program while it composes a moving camera
// picture and the audio engine mixes a tone from a sound server. A record-only
// run leaves a finished movie in the recordings folder; a stream to nginx with
// recording on leaves both nginx's recording and the local movie; and a stream
// started from the custom destination's stream-key sheet reaches nginx under the
// key given in the sheet. Movies are read with ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "engine/destination/HLStreamKeyDestination.h"
#include "engine/destination/HVPopupButton.h"
#include "engine/destination/HVStreamKeyWindowController.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Value.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/E2ERecordingStudio.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/StreamingRecording.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::uniqueKey;
class RTMPEngineRecordingEndToEnd : public ::testing::Test {
protected:
    std::string startStudio(bool recordIt) {
        return studio.startWithRecorder(*test::peerVariable("HV_TEST_PULSE_SERVER"),
                                        *test::peerVariable("HV_TEST_PULSE_SINK"), recordIt);
    }

    // The one finished movie of the run, named after the stream and its start.
    std::filesystem::path finishedMovie() {
        for (const auto& left : studio.inProgressEntries()) ADD_FAILURE() << "left in the working folder: " << left;
        const auto names = studio.expectedMovieNames();
        std::vector<std::string> movies;
        for (const auto& name : studio.recordingsFolderEntries())
            if (name.ends_with(".mov")) movies.push_back(name);
        EXPECT_EQ(movies.size(), 1u) << "one movie per run";
        for (const auto& name : movies) {
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                ADD_FAILURE() << "unexpected movie name: " << name << " (expected " << names.front() << ")";
                continue;
            }
            const auto path = studio.recordings / name;
            EXPECT_EQ(studio.recorder->lastFinishedFile(), path.string());
            return path;
        }
        return {};
    }

    test::E2ERecordingStudio studio;
};

TEST_F(RTMPEngineRecordingEndToEnd, RecordOnlyRunLeavesATenSecondMovieNamedAfterTheStream) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    // RECORD_IT off: a record-only run records all the same.
    ASSERT_EQ(startStudio(false), "");
    ASSERT_EQ(studio.goLiveFor("nowhere", "nowhere", std::nullopt, 10.0), "");
    EXPECT_TRUE(studio.recordingStarted);
    EXPECT_TRUE(studio.failuresPosted().empty()) << studio.failuresPosted().front();
    const auto movie = finishedMovie();
    ASSERT_FALSE(movie.empty());
    // The sound clock may run a few tenths ahead of the pictures on a busy
    // machine (captured sound held back, then mixed at once).
    test::expectPlayableRecording(movie, studio.streamed, 0.5);
}

TEST_F(RTMPEngineRecordingEndToEnd, PausedTimeOfARecordOnlyRunIsLeftOutOfTheMovie) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    ASSERT_EQ(startStudio(false), "");
    // 2 s recorded, 2 s of sound mixed while paused, then 2 s more recorded.
    double pausedAt = -1, resumedAt = -1, soundWhilePaused = 0;
    const std::string result = studio.goLiveFor("nowhere", "nowhere", std::nullopt, 2.0, [&] {
        const double soundAtPause = studio.soundClock();
        studio.engine->setRecordingPaused(true);
        pausedAt = studio.streamTime();
        test::waitUntil([&] { return studio.soundClock() >= soundAtPause + 2.0; });
        resumedAt = studio.streamTime();
        studio.engine->setRecordingPaused(false);
        soundWhilePaused = studio.soundClock() - soundAtPause;
        EXPECT_EQ(studio.waitForSound(soundWhilePaused + 4.0), "");
    });
    ASSERT_EQ(result, "");
    EXPECT_FALSE(studio.engine->recordingPaused());
    EXPECT_GE(soundWhilePaused, 2.0) << "the audio engine went on mixing while the recording was paused";
    EXPECT_EQ(resumedAt, pausedAt) << "the stream time stood still while paused";
    const auto movie = finishedMovie();
    ASSERT_FALSE(movie.empty());
    // The movie holds the sound mixed while recording, none of the pause.
    test::expectPlayableRecording(movie, studio.streamed - soundWhilePaused, 0.25);
}

TEST_F(RTMPEngineRecordingEndToEnd, StreamToNginxWhileRecordingLeavesBothRecordings) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    ASSERT_EQ(startStudio(true), "");
    EXPECT_TRUE(studio.engine->recordIt());
    EXPECT_TRUE(studio.recorder->recordIt()) << "the engine and the recorder read the same RECORD_IT";
    const std::string key = uniqueKey("e2e-rec");
    ASSERT_EQ(studio.goLiveFor(*test::peerVariable("HV_TEST_RTMP_URL"), key, std::nullopt, 5.0), "");
    EXPECT_TRUE(studio.recordingStarted);
    EXPECT_TRUE(studio.failuresPosted().empty()) << studio.failuresPosted().front();
    test::expectPlayableRecording(
        std::filesystem::path(*test::peerVariable("HV_TEST_RTMP_RECORD_DIR")) / (key + ".flv"), studio.streamed, 0.5);
    const auto movie = finishedMovie();
    ASSERT_FALSE(movie.empty());
    test::expectPlayableRecording(movie, studio.streamed, 0.5);
}

TEST_F(RTMPEngineRecordingEndToEnd, StreamWithoutRecordItMakesNoMovie) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    ASSERT_EQ(startStudio(false), "");
    studio.engine->setRecordIt(true);
    studio.engine->setRecordIt(false);
    EXPECT_FALSE(studio.recorder->recordIt()) << "switching RECORD_IT on the engine reaches the recorder";
    ASSERT_EQ(studio.goLiveFor(*test::peerVariable("HV_TEST_RTMP_URL"), uniqueKey("e2e-norec"), std::nullopt, 1.0), "");
    EXPECT_FALSE(studio.recordingStarted);
    EXPECT_TRUE(studio.recordingsFolderEntries().empty() ||
                studio.recordingsFolderEntries() == std::vector<std::string>{".inProgress.nosync"});
    EXPECT_TRUE(studio.inProgressEntries().empty());
}

// The custom destination as the user sets it up: the server URL and a key typed
// into the stream-key sheet, then Go Vida.
class StreamKeyDestinationEndToEnd : public RTMPEngineRecordingEndToEnd {
protected:
    static void SetUpTestSuite() { test::destinationQtApp(); }
    void SetUp() override {
        Keystash::setBackend(keychain);
        Keystash::setHost({});
    }
    void TearDown() override { Keystash::setBackend(nullptr); }

    std::shared_ptr<test::MemoryPasswordStore> keychain = std::make_shared<test::MemoryPasswordStore>();
    test::DestinationViewControllerRecorder viewController;
    HVPopupButton postWhere;
};

TEST_F(StreamKeyDestinationEndToEnd, KeyFromTheSheetStreamsToNginx) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    ASSERT_EQ(startStudio(false), "");
    HLStreamKeyDestination destination(&viewController, &postWhere, *studio.defaults);
    destination.setup();
    auto sheet = destination.streamKeyWindow();
    ASSERT_TRUE(sheet);
    const std::string server = *test::peerVariable("HV_TEST_RTMP_URL");
    const std::string key = uniqueKey("e2e-sheet");
    sheet->showStreamKeySheet();
    sheet->field()->setText(QString::fromStdString(server));
    sheet->field2()->setText(QString::fromStdString(key));
    sheet->loginSwitch()->setChecked(false);
    ASSERT_TRUE(sheet->okButton()->isEnabled());
    sheet->okButton()->click();
    ASSERT_FALSE(viewController.called("generalErrorHappened")) << viewController.recordedCalls().back();
    destination.validateKeys();

    // The stream-start values, as the main window controller builds them: the
    // full path of the sheet, split at its last "/" into server and key.
    const std::optional<std::string> fullPath = sheet->fullPathForURL();
    ASSERT_TRUE(fullPath);
    Value dict = {{"stream_url", *fullPath}};
    if (auto loginPass = sheet->loginPass()) dict["loginPass"] = *loginPass;
    const std::string url = dict["stream_url"].get<std::string>();
    const auto slash = url.rfind('/');
    ASSERT_NE(slash, std::string::npos);
    const std::string serverPart = url.substr(0, slash);
    const std::string keyPart = url.substr(slash + 1);
    EXPECT_EQ(keyPart, key);
    const std::optional<std::string> loginPass =
        dict.contains("loginPass") ? std::optional<std::string>(dict["loginPass"].get<std::string>()) : std::nullopt;
    EXPECT_FALSE(loginPass) << "no login was given";

    studio.engine->setStreamName(destination.streamName());
    ASSERT_EQ(studio.goLiveFor(serverPart, keyPart, loginPass, 5.0), "");
    EXPECT_TRUE(studio.failuresPosted().empty()) << studio.failuresPosted().front();
    test::expectPlayableRecording(
        std::filesystem::path(*test::peerVariable("HV_TEST_RTMP_RECORD_DIR")) / (key + ".flv"), studio.streamed, 0.5);
}

}  // namespace
}  // namespace hv
