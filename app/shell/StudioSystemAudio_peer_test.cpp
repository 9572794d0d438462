// System audio in the running studio (the executable under the peers' Xvfb,
// answered by X input) on a PulseAudio server of the test's own: installing
// from the studio's question starts the audio helper, the helper's device
// becomes the default output, another program's tone plays on to the
// previous output, and the output comes back when the studio is killed; a
// helper killed during capture is started again and capture resumes.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/StudioProcess.h"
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

class StudioSystemAudio : public StudioProcessTest {
protected:
    void SetUp() override {
        if (!usePeersDisplay()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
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
    // The process listening on this home's audio-helper socket (asked of the
    // kernel: a connection would count as one of the helper's clients).
    pid_t helperPid() {
        const std::string socket = (home / "run/halvovida/com.halvo.HalvoVidaAudioXPCHelper.sock").string();
        std::istringstream lines(run({"ss", "-Hxlp"}).standardOutput);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(socket + " ");
            const auto pid = line.find("pid=");
            if (at != std::string::npos && pid != std::string::npos) return std::atoi(line.c_str() + pid + 4);
        }
        return -1;
    }

    // The studio with system audio wanted and the screen as its source (which
    // asks to install system audio at start), its question answered with Return.
    void launchAndInstall() {
        fs::create_directories(defaultsFile().parent_path());
        UserDefaults file(defaultsFile());
        const std::string scene = "11111111-1111-4111-8111-111111111111";
        const Value defaults = {
            {"EULA_AGREED", true},
            {"SHOW_LEVELS", false},
            {"SHOW_EFFECTS", false},
            {"SHOW_Overlay", false},
            {"SHOW_Scene", false},
            {"APP_AUDIO", true},
            {"ALWAYS_ON_APP_AUDIO", true},
            {"last_source", "screen"},
            {"SCENES", Value::array({{{"UUID", scene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", scene},
        };
        for (const auto& [key, value] : defaults.items()) file.setObject(key, value);
        file.synchronize();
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
        std::memcpy(samples.data(), recorded.standardOutput.data(), samples.size() * 2);
        if (samples.size() < 22050) return false;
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
    std::unique_ptr<ChildProcess> studio;
};

TEST_F(StudioSystemAudio, InstallCaptureAndTheOutputBackWhenTheStudioIsKilled) {
    ASSERT_EQ(pactl({"get-default-sink"}), "hv_real_output");
    launchAndInstall();
    EXPECT_TRUE(fs::exists(home / ".local/share/HalvoVida/Components/HalvoVidaAudioXPCHelper.xpc/Info.json"));
    ASSERT_TRUE(waitUntil([&] { return defaultSink() == kVirtual; }, 60)) << log();
    auto tone = playTone();
    // The studio plays what it captures through to the previous output.
    EXPECT_TRUE(waitUntil([&] { return toneOn("hv_real_output"); }, 60)) << "the tone is not heard on the output";
    EXPECT_TRUE(toneOn(kVirtual));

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

}  // namespace
}  // namespace hv::test
