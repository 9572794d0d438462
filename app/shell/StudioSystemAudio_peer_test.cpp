// System audio in the running studio (the executable under the peers' Xvfb,
// answered by X input) on a PulseAudio server of the test's own: installing
// from the studio's question starts the audio helper, the helper's device
// becomes the default output, another program's tone plays on to the
// previous output, and the output comes back when the studio is killed; a
// helper killed during capture is started again and capture resumes. The
// mixer's own install button does the same, its system-audio meter moves with
// another program's tone, and going live carries the tone to nginx.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include <random>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/AudioCodecProbe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/StudioDriving.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kVirtual = "HALVOLIVE_VIRTUAL_DEVICE";

// The power of `frequency` in `samples` (Goertzel), per sample.
double powerAt(const std::vector<std::int16_t>& samples, double frequency, double rate) {
    const double k = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (std::int16_t v : samples) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(samples.size());
}

class StudioSystemAudio : public StudioDriving {
protected:
    void SetUp() override {
        StudioDriving::SetUp();
        if (IsSkipped()) return;
        // A sound server of the test's own: the helper changes its default output.
        ASSERT_TRUE(pulse.start(home.path()));
        env.push_back("PULSE_SERVER=" + pulse.address());
    }
    void TearDown() override {
        if (studio) studio->kill(SIGTERM), studio->wait(60);
        // The helper outlives the studio (it ends itself later): ended here.
        if (const pid_t helper = helperPid(); helper > 0) ::kill(helper, SIGTERM);
        waitUntil([this] { return helperPid() <= 0; });
        pulse.stop();
    }

    std::string pactl(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"pactl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string out = run(argv).standardOutput;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string defaultSink() { return pactl({"get-default-sink"}); }
    bool virtualSinkListed() { return pactl({"list", "short", "sinks"}).find(kVirtual) != std::string::npos; }
    pid_t helperPid() { return helperListening("com.halvo.HalvoVidaAudioXPCHelper"); }

    // The studio with system audio wanted and the screen as its source (which
    // asks to install system audio at start), its question answered with Return.
    void launchAndInstall() {
        writeStudioSettings({{"APP_AUDIO", true}, {"ALWAYS_ON_APP_AUDIO", true}, {"last_source", "screen"}});
        studio = launch();
        ASSERT_TRUE(waitUntil([&] { return logHas("studio running"); }, 90)) << log();
        ASSERT_TRUE(waitUntil([&] { return logHas("showing the app audio sheet: Install System Audio?"); }, 60))
            << log();
        // The question is the studio's smallest window; Return picks "Install System Audio".
        ASSERT_TRUE(answerWithReturn("They said yes, install app audio")) << windowsList() << log();
    }
    std::string windowsList() {
        screenshot("system-audio-question");
        std::string list;
        std::istringstream ids(run({"xdotool", "search", "--onlyvisible", "--class", "."}).standardOutput);
        for (std::string id; std::getline(ids, id);) {
            const QRect g = geometryOf(id);
            list += id + " " + run({"xdotool", "getwindowname", id}).standardOutput + " " + std::to_string(g.width()) +
                    "x" + std::to_string(g.height()) + "\n";
        }
        return list;
    }


    // One second of the output's monitor: is the 440 Hz tone there?
    bool toneOn(const std::string& sink) {
        // SIGINT lets parec write out what it holds.
        const ProcessResult recorded = run({"timeout", "-s", "INT", "1.5", "parec", "--latency-msec=50", "-d",
                                            sink + ".monitor", "--format=s16le", "--rate=44100", "--channels=1",
                                            "--raw"});
        std::vector<std::int16_t> samples(recorded.standardOutput.size() / 2);
        if (samples.size() < 22050) return false;  // too little recorded (nothing at all, say)
        std::memcpy(samples.data(), recorded.standardOutput.data(), samples.size() * 2);
        const double tone = powerAt(samples, 440, 44100);
        return tone > 1e5 && tone > 20 * powerAt(samples, 1000, 44100) && tone > 20 * powerAt(samples, 250, 44100);
    }
    // A 440 Hz tone played to the default output for a long while.
    std::unique_ptr<ChildProcess> playTone() {
        const fs::path wav = home / "tone.wav";
        run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=120", "-ac", "2", wav.string()});
        return std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/paplay", wav.string()},
                                              ChildOptions{env});
    }

    PrivatePulseServer pulse;
};

// The mixer's widest light box lowest down, in the mixer's own coordinates:
// before installing, its "Click to Install..." button, the lowest push
// button as wide as the window on the dark mixer.
QRect installButtonIn(const QImage& mixer) {
    auto light = [](QRgb c) { return qGray(c) > 170; };
    QRect found;
    for (int y = mixer.height() - 1; y >= 0; --y) {
        int run = 0, longest = 0, end = 0;
        for (int x = 0; x < mixer.width(); ++x) {
            run = light(mixer.pixel(x, y)) ? run + 1 : 0;
            if (run > longest) longest = run, end = x;
        }
        const bool wide = longest > mixer.width() * 6 / 10;
        const QRect row(end - longest + 1, y, longest, 1);
        if (wide)
            found = found.isNull() ? row : found.united(row);
        else if (!found.isNull())
            break;
    }
    return found;
}

TEST_F(StudioSystemAudio, InstallCaptureAndTheOutputBackWhenTheStudioIsKilled) {
    ASSERT_EQ(pactl({"get-default-sink"}), "hv_real_output");
    launchAndInstall();
    EXPECT_TRUE(fs::exists(home / ".local/share/HalvoVida/Components/HalvoVidaAudioXPCHelper.xpc/Info.json"));
    ASSERT_TRUE(waitUntil([&] { return defaultSink() == kVirtual; }, 60)) << log();
    auto tone = playTone();
    // The studio plays what it captures through to the previous output.
    EXPECT_TRUE(waitUntil([&] { return toneOn("hv_real_output"); }, 60)) << "the tone is not heard on the output";
    // One short recording can come out too short on a busy machine: record again until it holds the tone.
    EXPECT_TRUE(waitUntil([&] { return toneOn(kVirtual); }, 60)) << "the tone is not on the virtual output";

    studio->kill(SIGKILL);
    studio->wait(30);
    studio.reset();
    EXPECT_TRUE(waitUntil([&] { return defaultSink() == "hv_real_output" && !virtualSinkListed(); }, 5))
        << "the output did not come back within 5 s";
}

TEST_F(StudioSystemAudio, AHelperKilledDuringCaptureIsStartedAgainAndCaptureResumes) {
    launchAndInstall();
    ASSERT_TRUE(waitUntil([&] { return defaultSink() == kVirtual; }, 60)) << log();
    const pid_t first = helperPid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    // The studio's retry starts a new helper, which undoes the killed one's device, and capture starts again.
    EXPECT_TRUE(waitUntil([&] { return helperPid() > 0 && helperPid() != first && defaultSink() == kVirtual; }, 10))
        << log();
    auto tone = playTone();
    EXPECT_TRUE(waitUntil([&] { return toneOn("hv_real_output"); }, 60)) << "capture did not resume";
}

TEST_F(StudioSystemAudio, TheMixersInstallButtonCapturesAToneThatMovesItsMeterAndReachesNginx) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    // The mixer open with its system-audio strip shown, the question at start
    // declined once (the user installs from the mixer instead).
    writeStudioSettings({{"SHOW_LEVELS", true},
                   {"ALWAYS_ON_APP_AUDIO", true},
                   {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08},
                   {"last_source", "camera"}});
    startStudio();
    if (HasFatalFailure()) return;
    waitForLog("main button: \"Record\"");
    const std::string mixer = waitForWindow("Audio Mixer");
    ASSERT_FALSE(mixer.empty()) << log();

    // Click to Install...
    QRect button;
    ASSERT_TRUE(waitUntil([&] { return !(button = installButtonIn(windowShot(mixer))).isNull(); }))
        << "no install button in the mixer";
    clickAt(geometryOf(mixer).topLeft() + button.center());
    waitForLog("installAppAudio appAudioUpToDate", 60);
    EXPECT_TRUE(fs::exists(home / ".local/share/HalvoVida/Components/HalvoVidaAudioXPCHelper.xpc/Info.json"));
    ASSERT_TRUE(waitUntil([&] { return defaultSink() == kVirtual; }, 60)) << log();

    // The microphone is silent and nothing else plays: the system-audio meter
    // is the only one that moves, and only with the tone.
    ASSERT_TRUE(waitUntil([&] { return installButtonIn(windowShot(mixer)) != button; })) << "the button stays";
    EXPECT_LT(pixelsLike(windowShot(mixer), isMeterGreen), 10) << "a meter moves before anything plays";
    auto tone = playTone();
    EXPECT_TRUE(waitUntil([&] { return pixelsLike(windowShot(mixer), isMeterGreen) > 40; }, 60))
        << "the system-audio meter does not move";

    // The mixer put away by its key (on the small test screen it lies over the
    // bar and the first menu titles, and stays above the main window), then live.
    ASSERT_NO_FATAL_FAILURE(pressKeys(window, {"ctrl+apostrophe"}, [&] { return shownWindow("Audio Mixer").empty(); },
                                      "Ctrl+' (the mixer away)"));
    ASSERT_TRUE(waitUntil([&] { return shownWindow("Audio Mixer").empty(); })) << "the mixer stays";
    std::mt19937 random(std::random_device{}());
    const std::string key = "system" + std::to_string(random() % 1000000000);
    enterStreamKey(*rtmp, key);
    if (HasFatalFailure()) return;
    goVida();
    if (HasFatalFailure()) return;
    const fs::path flv = fs::path(*recorded) / (key + ".flv");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(flv) && fs::file_size(flv) > 400000; }, 90)) << log();
    ASSERT_NO_FATAL_FAILURE(endBroadcast());

    const Value probe = probeMedia(flv);
    const Value* audio = probeStreamOfType(probe, "audio");
    ASSERT_TRUE(audio) << probe.dump();
    const int channels = int(probeNumber((*audio)["channels"]));
    const auto samples = decodeToFloat(flv, channels);
    ASSERT_TRUE(samples && !samples->empty());
    EXPECT_NEAR(spectrumPeak(*samples, channels, 0, probeNumber((*audio)["sample_rate"])), 440.0, 5.0);
    quit();
    studio.reset();
}

}  // namespace
}  // namespace hv::test
