// Capture cards while live, in the studio program under the peers' display,
// on the driver's stand-in (HV_DECKLINK_LIBRARY) and streaming to the peers'
// nginx by a stream key typed into the sheet:
//  - the card on the program pulled out (HV_FAKE_DECKLINK_UNPLUG): the
//    program goes on with the other card, the stream does not stop, and
//    nginx's recording has the first card's picture, then the second's;
//  - the card picked as the microphone (Audio ▸ Microphone): its 1 kHz tone
//    is in nginx's recording.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/AudioCodecProbe.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/StudioDriving.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

bool isCardGreen(QColor c) { return c.green() > 150 && c.red() < 80 && c.blue() < 80; }
bool isCardMagenta(QColor c) { return c.red() > 150 && c.blue() > 150 && c.green() < 80; }

class StudioCaptureCards : public StudioDriving {
protected:
    void SetUp() override {
        StudioDriving::SetUp();
        if (IsSkipped()) return;
        rtmp = peerVariable("HV_TEST_RTMP_URL");
        recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
        if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
        env.push_back(std::string("HV_DECKLINK_LIBRARY=") + HV_FAKE_DECKLINK_LIBRARY);
        env.push_back("HV_FAKE_DECKLINK_UNPLUG=" + unplugFile().string());
        std::mt19937 random(std::random_device{}());
        streamKey = "card" + std::to_string(random() % 1000000000);
    }
    fs::path unplugFile() { return home / "unplugged-cards"; }
    fs::path flv() { return fs::path(*recorded) / (streamKey + ".flv"); }
    std::uintmax_t flvSize() {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(flv(), error);
        return error ? 0 : size;
    }

    // The studio on the first card, streaming to nginx.
    void goLiveOnTheFirstCard() {
        writeStudioSettings({{"last_source", "camera"}});
        startStudio();
        waitForLog(
            "add: DeckLink Devices: (HVDeckLink:Fake Recorder Auto(1111), "
            "HVDeckLink:Fake Recorder Modes(2222))");
        ASSERT_TRUE(waitUntil([&] { return programShare(isCardGreen) > 0.8; }))
            << "the first card is not on the program";
        waitForLog("main button: \"Record\"");
        enterStreamKey(*rtmp, streamKey);
        if (HasFatalFailure()) return;
        goVida();
    }
    // The share of the preview's middle for which `match` holds.
    double programShare(bool (*match)(QColor)) {
        const QImage shot = windowShot(window);
        if (shot.isNull()) return 0;
        const QRect middle(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 3);
        int n = 0, all = 0;
        for (int y = middle.top(); y <= middle.bottom(); y += 2)
            for (int x = middle.left(); x <= middle.right(); x += 2, ++all) n += match(shot.pixelColor(x, y)) ? 1 : 0;
        return all ? double(n) / all : 0;
    }
    // The middle of the recording's picture at the place `seek` (ffmpeg's options) names.
    QColor recordedMiddle(const std::vector<std::string>& seek, const std::string& name) {
        const fs::path still = home / (name + ".png");
        std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y"};
        command.insert(command.end(), seek.begin(), seek.end());
        for (const std::string& word :
             {std::string("-i"), flv().string(), std::string("-frames:v"), std::string("1"), still.string()})
            command.push_back(word);
        const int status = runTool(command).exitStatus;
        if (status != 0) return {};
        keepArtifact(still);
        const QImage frame(QString::fromStdString(still.string()));
        return frame.isNull() ? QColor() : frame.pixelColor(frame.width() / 2, frame.height() / 2);
    }

    std::optional<std::string> rtmp, recorded;
    std::string streamKey;
};

TEST_F(StudioCaptureCards, ACardPulledOutWhileLiveGivesTheProgramToTheOtherAndTheStreamGoesOn) {
    ASSERT_NO_FATAL_FAILURE(goLiveOnTheFirstCard());
    // A still picture costs the stream little: its sound (128 kb/s) makes most of it.
    ASSERT_TRUE(waitUntil([&] { return flvSize() > 100000; }, 90)) << log();

    std::ofstream(unplugFile()) << "1111\n";
    waitForLog("remove: DeckLink Devices: (HVDeckLink:Fake Recorder Modes(2222))");
    EXPECT_TRUE(waitUntil([&] { return programShare(isCardMagenta) > 0.8; }))
        << "the program did not go on with the other card\n"
        << log();
    screenshot("card-pulled-out-while-live");
    // The stream goes on: nginx keeps receiving and the main button still ends a broadcast.
    const std::uintmax_t atRemoval = flvSize();
    EXPECT_TRUE(waitUntil([&] { return flvSize() > atRemoval + 100000; }, 90)) << "the stream stopped";
    EXPECT_TRUE(logHas("main button: \"Finish\"")) << log();
    EXPECT_FALSE(logHas("Streaming Stopped")) << log();
    ASSERT_NO_FATAL_FAILURE(endBroadcast());

    // The recording: the first card's green near its start, the other's magenta near its end.
    // (The end fades the program out: the hue is what tells the cards apart there.)
    const QColor before = recordedMiddle({"-ss", "1"}, "card-before-removal");
    const QColor after = recordedMiddle({"-sseof", "-3"}, "card-after-removal");
    EXPECT_TRUE(isCardGreen(before)) << qPrintable(before.name());
    EXPECT_TRUE(after.red() > 2 * after.green() + 40 && after.blue() > 2 * after.green() + 40 &&
                std::abs(after.red() - after.blue()) < 40)
        << qPrintable(after.name());
    quit();
}

TEST_F(StudioCaptureCards, ACardPickedAsTheMicrophoneIsHeardInTheRecording) {
    ASSERT_NO_FATAL_FAILURE(goLiveOnTheFirstCard());
    ASSERT_TRUE(openMenu(window, "Audio")) << "no Audio menu";
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenu({"Right"}, [&] { return !shownWindow("Microphone").empty(); },
                                            "Right on the Microphone item"));
    ASSERT_TRUE(waitUntil([&] { return !shownWindow("Microphone").empty(); }, 10)) << "no Microphone menu";
    screenshot("card-microphone-menu");
    pickItem(1);  // Fake Recorder Auto, Fake Recorder Modes, Null Input (the peers' silent input)
    waitForLog("muxMicPicked: HVDeckLink:Fake Recorder Auto(1111)", 30);
    // A still picture costs the stream little: its sound (128 kb/s) makes most of it.
    const std::uintmax_t atPick = flvSize();
    ASSERT_TRUE(waitUntil([&] { return flvSize() > atPick + 150000; }, 90)) << log();
    ASSERT_NO_FATAL_FAILURE(endBroadcast());

    // The card's 1 kHz tone is in the last seconds of the stream's sound.
    const Value probe = probeMedia(flv());
    const Value* audio = probeStreamOfType(probe, "audio");
    ASSERT_TRUE(audio) << probe.dump();
    const double rate = probeNumber((*audio)["sample_rate"]);
    const int channels = int(probeNumber((*audio)["channels"]));
    const auto samples = decodeToFloat(flv(), channels);
    ASSERT_TRUE(samples && samples->size() > std::size_t(rate * channels * 4));
    const std::vector<float> last(samples->end() - long(rate * channels * 3), samples->end());
    EXPECT_NEAR(spectrumPeak(last, channels, 0, rate), 1000.0, 5.0);
    quit();
}

}  // namespace
}  // namespace hv::test
