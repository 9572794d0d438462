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
#include "tests/support/StudioProcess.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

// The main button's and the pause button's blue; the end message's OK is the same.
bool isThatBlue(QRgb c) { return std::abs(qRed(c) - 73) < 30 && std::abs(qGreen(c) - 124) < 30 && qBlue(c) > 215; }
// The counter's and the destination menus' dark backgrounds (the preview is black).
bool isDarkGrey(QRgb c) {
    return qRed(c) >= 30 && qRed(c) <= 60 && std::abs(qRed(c) - qGreen(c)) < 6 && std::abs(qRed(c) - qBlue(c)) < 6;
}

// Boxes of the pixels that match, within `area`, told apart by gaps of more
// than 6 columns; left to right.
std::vector<QRect> boxesOf(const QImage& shot, QRect area, bool (*match)(QRgb)) {
    area = area.intersected(shot.rect());
    std::vector<QRect> boxes;
    QRect current;
    int lastColumn = -100;
    for (int x = area.left(); x <= area.right(); ++x) {
        int top = -1, bottom = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (match(shot.pixel(x, y))) {
                if (top < 0) top = y;
                bottom = y;
            }
        if (top < 0) continue;
        if (x - lastColumn > 6) {
            if (current.isValid() && current.width() > 8) boxes.push_back(current);
            current = QRect(x, top, 1, bottom - top + 1);
        } else {
            current = current.united(QRect(x, top, 1, bottom - top + 1));
        }
        lastColumn = x;
    }
    if (current.isValid() && current.width() > 8) boxes.push_back(current);
    return boxes;
}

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

class StudioRoad : public StudioProcessTest {
protected:
    void SetUp() override {
        StudioProcessTest::SetUp();
        if (IsSkipped()) return;
        if (!usePeersSoundAndKeyring()) GTEST_SKIP() << "needs the sound server and keyring of tools/peers";
    }

    // The main window once the studio runs, in front.
    void startStudio() {
        studio = launch();
        ASSERT_TRUE(studio->started());
        ASSERT_TRUE(waitUntil([&] { return logHas("studio running"); }, 90)) << log();
        window = waitForWindow("Halvo Vida");
        ASSERT_FALSE(window.empty());
    }
    void acceptTerms() {
        const std::string terms = waitForWindow("Terms of Use");
        ASSERT_FALSE(terms.empty()) << log();
        activate(terms);
        keys({"Return"});
        ASSERT_TRUE(waitUntil([&] { return windowNamed("Terms of Use").empty(); })) << "the terms stay up";
    }

    // The bar under the preview: the client area's lowest rows that are not black.
    QRect bar(const QImage& shot) {
        const QRect g = geometryOf(window);
        const int column = g.right() - 4;
        int bottomOfPreview = g.bottom();
        while (bottomOfPreview > g.top() && qGray(shot.pixel(column, bottomOfPreview)) > 20) --bottomOfPreview;
        return QRect(g.left(), bottomOfPreview + 1, g.width(), g.bottom() - bottomOfPreview);
    }
    // Waits for the boxes of a colour in the bar (or in `area`), from a fresh screenshot each time.
    std::vector<QRect> waitForBoxes(bool (*match)(QRgb), std::size_t count, QRect area = {}) {
        std::vector<QRect> found;
        waitUntil([&] {
            activate(window);
            shot = screenshot();
            found = boxesOf(shot, area.isNull() ? bar(shot) : area, match);
            return found.size() >= count;
        });
        return found;
    }
    void waitForLog(const std::string& text, double seconds = kGenerousSeconds) {
        ASSERT_TRUE(waitUntil([&] { return logHas(text); }, seconds)) << "no \"" << text << "\" in\n" << log();
    }
    std::size_t logCount(const std::string& text) {
        const std::string all = log();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // Picks an item of the destination pop-up (the menus' dark bubble at the
    // bar's left) with the keyboard, once the menu shows.
    void pickDestination(const std::vector<std::string>& moves) {
        const std::vector<QRect> stack = waitForBoxes(isDarkGrey, 1);
        ASSERT_FALSE(stack.empty()) << "no destination pop-up";
        clickAt(stack.front().center());
        ASSERT_TRUE(waitUntil([&] { return popUpShown(); })) << "the destination menu does not show";
        screenshot("destination-menu");
        std::vector<std::string> all = moves;
        all.push_back("Return");
        keys(all);
    }
    // The finished movies under the home (none left in a working folder).
    std::vector<fs::path> finishedMovies() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(home.path()))
            if (entry.path().extension() == ".mov" &&
                entry.path().string().find(".inProgress.nosync") == std::string::npos)
                found.push_back(entry.path());
        return found;
    }
    void quit() {
        if (!studio) return;
        studio->kill(SIGTERM);
        EXPECT_TRUE(studio->wait(60).has_value());
    }

    std::unique_ptr<ChildProcess> studio;
    std::string window;
    QImage shot;
};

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

    // Destination pop-up ▸ Custom Stream Key (the item after Facebook's group) ▸ the sheet.
    pickDestination({"Down", "Down"});
    const std::string sheet = waitForWindow("Stream Key");
    ASSERT_FALSE(sheet.empty()) << "no stream-key sheet\n" << log();
    activate(sheet);
    type(*rtmp);
    keys({"Tab"});
    type(key);
    keys({"Return"});
    ASSERT_TRUE(waitUntil([&] { return windowNamed("Stream Key").empty(); })) << "the sheet stays up";
    waitForLog("main button: \"Go Vida\"");

    // Go Vida: the blue button in the bar.
    std::vector<QRect> blue = waitForBoxes(isThatBlue, 1);
    ASSERT_FALSE(blue.empty());
    clickAt(blue.front().center());
    waitForLog("main button: \"Finish\"", 60);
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
    blue = waitForBoxes(isThatBlue, 1);
    clickAt(blue.front().center());
    waitForLog("main button: \"End Broadcast\"");
    blue = waitForBoxes(isThatBlue, 1);
    ASSERT_FALSE(blue.empty());
    {
        // Cancel: thatGray, right beside the main button.
        const QRect right(blue.front().right() + 2, blue.front().top(), 160, blue.front().height());
        const QColor c = shot.pixelColor(right.left() + 20, blue.front().top() + 4);
        EXPECT_TRUE(qAbs(c.red() - c.blue()) < 12 && c.red() > 100 && c.red() < 200)
            << "no Cancel beside the button: " << c.name().toStdString();
    }
    clickAt(blue.front().center());
    waitForLog("showing end message", 90);

    // The end message over the preview: its OK (blue) answers it.
    const QRect g = geometryOf(window);
    const QRect preview(g.left(), g.top(), g.width(), bar(screenshot()).top() - g.top());
    const std::vector<QRect> ok = waitForBoxes(isThatBlue, 1, preview);
    ASSERT_FALSE(ok.empty()) << "no end message";
    screenshot("road-end-message");
    // While it shows, the main button waits under it.
    EXPECT_TRUE(boxesOf(shot, bar(shot), isThatBlue).empty()) << "the main button shows under the end message";
    const std::size_t goVidas = logCount("main button: \"Go Vida\"\n");
    clickAt(ok.back().center());
    ASSERT_TRUE(waitUntil([&] { return logCount("main button: \"Go Vida\"\n") > goVidas; })) << log();
    EXPECT_FALSE(waitForBoxes(isThatBlue, 1).empty()) << "no Go Vida button";
    const QRect previewNow(g.left(), g.top(), g.width(), bar(shot).top() - g.top());
    EXPECT_TRUE(boxesOf(shot, previewNow, isThatBlue).empty()) << "the end message stays";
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
        if (entry.is_regular_file() && entry.file_size() < (64 << 20))
            EXPECT_EQ(readFileText(entry.path()).find(key), std::string::npos) << entry.path();
}

TEST_F(StudioRoad, RecordingOnlyPausesAndTheMovieLastsTheTimeNotPaused) {
    {
        std::ofstream settings((fs::create_directories(defaultsFile().parent_path()), defaultsFile()));
        settings << R"({"EULA_AGREED": true, "SHOW_LEVELS": false, "SHOW_EFFECTS": false})";
    }
    startStudio();
    waitForLog("main button: \"Record\"");
    // Record Only from the pop-up (the last item, after Facebook and Custom Stream Key).
    pickDestination({"Down", "Down", "Down"});
    waitForLog("destPicked: NOWHERE");
    std::vector<QRect> blue = waitForBoxes(isThatBlue, 1);
    ASSERT_FALSE(blue.empty());
    clickAt(blue.front().center());
    waitForLog("main button: \"Finish\"", 60);
    waitForLog("counter: RECORDING");
    // Finish and Pause, both blue, left to right.
    blue = waitForBoxes(isThatBlue, 2);
    ASSERT_EQ(blue.size(), 2u);
    const std::vector<QRect> recording = waitForBoxes(isDarkGrey, 1);
    ASSERT_FALSE(recording.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    clickAt(blue[1].center());
    waitForLog("counter: PAUSED");
    // The counter reads PAUSED: a shorter prefix, and a time that stands still.
    std::vector<QRect> paused = waitForBoxes(isDarkGrey, 1);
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

}  // namespace
}  // namespace hv::test
