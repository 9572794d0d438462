// A new user's road through the real program, driven only with the display's
// input and read from screenshots: the terms, the destination pop-up, the
// stream-key sheet, Go Vida to the peers' nginx, the counter, End with its
// confirmation and the end message; and recording only with a pause.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/MediaProbe.h"
#include "tests/support/StudioDriving.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

int differing(const QImage& a, const QImage& b, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

// The seconds of day of the first log line whose message is `message`
// (lines read "2026-12-16 03:12:45.123 message"); -1 when there is none.
double stampOf(const std::string& log, const std::string& message) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 24 || line.substr(24) != message) continue;
        return std::stod(line.substr(11, 2)) * 3600 + std::stod(line.substr(14, 2)) * 60 + std::stod(line.substr(17, 6));
    }
    return -1;
}

class StudioRoad : public StudioDriving {};

TEST_F(StudioRoad, ANewUserEntersAStreamKeyGoesLiveAndEndsFromTheMainWindow) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::mt19937 random(std::random_device{}());
    const std::string key = "road" + std::to_string(random() % 1000000000);

    startStudio();
    acceptTerms();
    // A first start knows no stream key: the button records.
    waitForLog("main button: \"Record\"");

    enterStreamKey(*rtmp, key);
    ASSERT_NO_FATAL_FAILURE(goVida());
    const fs::path flv = fs::path(*recorded) / (key + ".flv");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(flv) && fs::file_size(flv) > 100000; }, 60)) << log();

    // The counter (the dark box in the bar while live) counts.
    std::vector<QRect> counter = waitForBoxes(isDarkGrey, 1);
    ASSERT_FALSE(counter.empty()) << "no counter";
    const QImage first = screenshot("road-counter-1");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const QImage second = screenshot("road-counter-2");
    EXPECT_GT(differing(first, second, counter.front()), 10) << "the counter's digits stay";

    // End asks once more: the button reads "End Broadcast" with Cancel beside it.
    std::vector<QRect> blue = waitForBoxes(isThatBlue, 1);
    clickAt(blue.front().center());
    waitForLog("main button: \"End Broadcast\"");
    // Cancel: thatGray, right beside the main button. The bar is painted
    // again a moment after the log names the button's new title.
    auto besideTheButton = [&] { return shot.pixelColor(blue.front().right() + 22, blue.front().top() + 4); };
    auto isThatGray = [](QColor c) { return qAbs(c.red() - c.blue()) < 12 && c.red() > 100 && c.red() < 200; };
    settledShot([&] { return frontShot(); },
                [&](const QImage& picture) {
                    shot = picture;
                    blue = boxesOf(shot, bar(shot), isThatBlue);
                    return !blue.empty() && isThatGray(besideTheButton());
                },
                "end-broadcast-asked");
    ASSERT_FALSE(blue.empty());
    EXPECT_TRUE(isThatGray(besideTheButton()))
        << "no Cancel beside the button: " << besideTheButton().name().toStdString();
    clickAt(blue.front().center());
    waitForLog("showing end message", 90);

    // The end message over the preview: its OK (blue) answers it. While it
    // shows, the main button waits under it.
    const QRect g = geometryOf(window);
    const QRect preview(g.left(), g.top(), g.width(), bar(screenshot()).top() - g.top());
    std::vector<QRect> ok;
    settledShot([&] { return frontShot(); },
                [&](const QImage& picture) {
                    shot = picture;
                    ok = boxesOf(shot, preview, isThatBlue);
                    return !ok.empty() && boxesOf(shot, bar(shot), isThatBlue).empty();
                },
                "road-end-message-missing");
    ASSERT_FALSE(ok.empty()) << "no end message";
    screenshot("road-end-message");
    EXPECT_TRUE(boxesOf(shot, bar(shot), isThatBlue).empty()) << "the main button shows under the end message";
    const std::size_t goVidas = logCount("main button: \"Go Vida\"\n");
    clickAt(ok.back().center());
    ASSERT_TRUE(waitUntil([&] { return logCount("main button: \"Go Vida\"\n") > goVidas; })) << log();
    // The message goes as the button comes back.
    auto previewNow = [&] { return QRect(g.left(), g.top(), g.width(), bar(shot).top() - g.top()); };
    settledShot([&] { return frontShot(); },
                [&](const QImage& picture) {
                    shot = picture;
                    return !boxesOf(shot, bar(shot), isThatBlue).empty() &&
                           boxesOf(shot, previewNow(), isThatBlue).empty();
                },
                "road-go-vida-missing");
    EXPECT_FALSE(boxesOf(shot, bar(shot), isThatBlue).empty()) << "no Go Vida button";
    EXPECT_TRUE(boxesOf(shot, previewNow(), isThatBlue).empty()) << "the end message stays";
    screenshot("road-go-vida-again");

    // nginx got H.264 and AAC under the key.
    const Value probe = probeMedia(flv);
    const Value* video = probeStreamOfType(probe, "video");
    const Value* audio = probeStreamOfType(probe, "audio");
    ASSERT_TRUE(video && audio) << probe.dump();
    EXPECT_EQ((*video)["codec_name"], Value("h264"));
    EXPECT_EQ((*audio)["codec_name"], Value("aac"));

    quit();
    // The recording is finished in the recordings folder.
    EXPECT_EQ(finishedMovies().size(), 1u) << log();
    // The key: in the keyring, in no file of the home and not in the log.
    std::string url = *rtmp;
    if (url.back() != '/') url += "/";
    const ProcessResult lookup = run({"secret-tool", "lookup", "service", "Halvo Vida Stream Key", "account", url});
    EXPECT_EQ(lookup.standardOutput, key);
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
        if (entry.is_regular_file() && entry.file_size() < (64 << 20)) {
            EXPECT_EQ(readFileText(entry.path()).find(key), std::string::npos) << entry.path();
        }
}

TEST_F(StudioRoad, RecordingOnlyPausesAndTheMovieLastsTheTimeNotPaused) {
    {
        std::ofstream settings((fs::create_directories(defaultsFile().parent_path()), defaultsFile()));
        settings << R"({"EULA_AGREED": true, "SHOW_LEVELS": false, "SHOW_EFFECTS": false})";
    }
    startStudio();
    waitForLog("main button: \"Record\"");
    pickRecordOnly();
    waitForLog("destPicked: NOWHERE");
    ASSERT_NO_FATAL_FAILURE(goVida());
    waitForLog("counter: RECORDING");
    // Finish and Pause, both blue, left to right.
    std::vector<QRect> blue = waitForBoxes(isThatBlue, 2);
    ASSERT_EQ(blue.size(), 2u);
    const std::vector<QRect> recording = waitForBoxes(isDarkGrey, 1);
    ASSERT_FALSE(recording.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    clickAt(blue[1].center());
    waitForLog("counter: PAUSED");
    // The counter reads PAUSED: a shorter prefix (painted a moment after the
    // log names it), and a time that stands still.
    std::vector<QRect> paused;
    settledShot([&] { return frontShot(); },
                [&](const QImage& picture) {
                    paused = boxesOf(picture, bar(picture), isDarkGrey);
                    return !paused.empty() && paused.front().width() < recording.front().width() - 10;
                },
                "record-paused-missing");
    ASSERT_FALSE(paused.empty());
    const QImage stillFirst = screenshot("record-paused");
    EXPECT_LT(paused.front().width(), recording.front().width() - 10) << "the counter does not read PAUSED";
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const QImage stillSecond = screenshot();
    EXPECT_EQ(differing(stillFirst, stillSecond, paused.front()), 0) << "the time runs on while paused";
    // Resume (the same button), record on, then Finish and End Recording.
    blue = waitForBoxes(isThatBlue, 2);
    clickAt(blue[1].center());
    waitForLog("recording resumed");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    blue = waitForBoxes(isThatBlue, 1);
    clickAt(blue.front().center());
    waitForLog("main button: \"End Recording\"");
    blue = waitForBoxes(isThatBlue, 1);
    clickAt(blue.front().center());
    waitForLog("showing end message", 90);

    const std::string all = log();
    const double started = stampOf(all, "start"), pausedAt = stampOf(all, "recording paused"),
                 resumedAt = stampOf(all, "recording resumed"),
                 stopped = stampOf(all, "stopFinishingBufferWithAsyncCompletionHandler");
    quit();
    const std::vector<fs::path> movies = finishedMovies();
    ASSERT_EQ(movies.size(), 1u) << all;
    const double duration = probeNumber(probeMedia(movies.front())["format"]["duration"]);
    ASSERT_GT(started, 0) << all;
    ASSERT_GT(stopped, resumedAt);
    // The movie runs on to the stop's cut-off, a second after Finish.
    const double notPaused = (stopped - started) - (resumedAt - pausedAt) + 1.0;
    EXPECT_NEAR(duration, notPaused, 1.0) << "paused " << resumedAt - pausedAt << " s";
}

// Size ▸ 1080p, then Go Vida to the peers' nginx: the stream it records is
// 1080 lines high.
TEST_F(StudioRoad, Size1080FromTheSizeMenuStreamsA1080LineStream) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::mt19937 random(std::random_device{}());
    const std::string key = "size" + std::to_string(random() % 1000000000);
    {
        std::ofstream settings((fs::create_directories(defaultsFile().parent_path()), defaultsFile()));
        settings << R"({"EULA_AGREED": true, "SHOW_LEVELS": false, "SHOW_EFFECTS": false, "STREAM_HEIGHT": 720})";
    }
    startStudio();
    waitForLog("main button: \"Record\"");
    enterStreamKey(*rtmp, key);
    ASSERT_TRUE(openMenu(window, "Size")) << "no Size menu";
    pickItem(4);  // 360p, 480p, 720p, 1080p
    waitForLog("size picked: 1080");
    ASSERT_NO_FATAL_FAILURE(goVida());
    const fs::path flv = fs::path(*recorded) / (key + ".flv");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(flv) && fs::file_size(flv) > 100000; }, 60)) << log();
    quit();
    ProcessOptions probe;
    probe.timeoutSeconds = 60;
    const ProcessResult height = runProcess(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=height", "-of", "csv=p=0",
         flv.string()},
        probe);
    EXPECT_EQ(height.standardOutput, "1080\n") << log();
}

}  // namespace
}  // namespace hv::test
