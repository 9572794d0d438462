// A call guest goes live: the studio program under the peers' display and
// sound server, the stand-in agent program as the call's agent, a stream key
// pointed at the peers' nginx; nginx's recording carries the guest's picture
// and the tone the agent wrote into the call-audio ring.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/AudioCodecProbe.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/StudioDriving.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class StudioCallGuestLive : public StudioDriving {
protected:
    // Terms accepted, one empty scene, the camera as the source, and the
    // call-recording plug-in's marker in the user's data folder.
    void prepareHome() {
        const std::string scene = "11111111-1111-4111-8111-111111111111";
        fs::create_directories(defaultsFile().parent_path());
        UserDefaults file(defaultsFile());
        const Value defaults = {
            {"EULA_AGREED", true},
            // On the test's small screen the tool windows, placed beside the
            // main window, would lie over the bar the test clicks.
            {"SHOW_EFFECTS", false}, {"SHOW_LEVELS", false}, {"SHOW_Scene", false}, {"SHOW_Overlay", false},
            {"last_source", "camera"},
            {"SCENES", Value::array({{{"UUID", scene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", scene},
        };
        for (const auto& [key, value] : defaults.items()) file.setObject(key, value);
        const fs::path bundle = home / ".local/share/HalvoVida/HalvoVideoPlugins/Voxtape.plugin";
        fs::create_directories(bundle);
        std::ofstream(bundle / "Info.json") << R"({"CFBundleVersion": "2.8.9"})";
    }
    bool command(const std::string& line) {
        if (!agent->send(line + "\n")) return false;
        agent->readUntil(
            [&](const std::string& out) {
                return out.find("ok " + line + "\n") != std::string::npos ||
                       out.find("failed " + line + "\n") != std::string::npos;
            },
            kGenerousSeconds);
        return agent->output().find("ok " + line + "\n") != std::string::npos;
    }

    std::unique_ptr<ChildProcess> agent;
};

TEST_F(StudioCallGuestLive, TheGuestsPictureAndToneReachNginx) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::mt19937 random(std::random_device{}());
    const std::string key = "guest" + std::to_string(random() % 1000000000);
    prepareHome();
    startStudio();
    // The bar's controls are drawn once the main button has its first title.
    waitForLog("main button: \"Record\"");

    // Destination pop-up ▸ Custom Stream Key ▸ the sheet, found while the
    // preview is still black.
    enterStreamKey(*rtmp, key);
    if (HasFatalFailure()) return;
    // The agent, with the studio's environment, joins the call's guest with
    // its picture and its sound.
    ChildOptions options;
    options.extraEnvironment = env;
    options.inputPipe = true;
    agent = std::make_unique<ChildProcess>(std::vector<std::string>{HV_CALL_AGENT_PROGRAM}, options);
    ASSERT_TRUE(command("connect")) << agent->output() << log();
    for (const char* line : {"participants 2", "ring", "callRunning 1", "frames 0 230 20 20", "tone 1"})
        ASSERT_TRUE(command(line)) << line << "\n" << agent->output();
    waitForLog("Turning on cam Skype Guest");

    ASSERT_NO_FATAL_FAILURE(goVida());
    const fs::path flv = fs::path(*recorded) / (key + ".flv");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(flv) && fs::file_size(flv) > 600000; }, 90)) << log();
    // Both servers tell the agent; the audio one may come a moment later.
    for (const char* told : {"video recordingWillStart\n", "audio recordingWillStart\n"})
        EXPECT_TRUE(agent->readUntil([&](const std::string& out) { return out.find(told) != std::string::npos; }, 30))
            << told << agent->output();

    // End, then look at what nginx kept.
    ASSERT_NO_FATAL_FAILURE(endBroadcast());

    // The guest's red fills the middle of a frame from the stream's middle
    // (its last seconds may already fade out with the End).
    const Value probe = probeMedia(flv);
    const double duration = probeNumber(probe["format"]["duration"]);
    ASSERT_GT(duration, 2.0) << probe.dump();
    const fs::path still = home / "guest-frame.png";
    ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(duration / 2), "-i", flv.string(),
                       "-frames:v", "1", still.string()})
                  .exitStatus,
              0);
    keepArtifact(still);
    const QImage frame(QString::fromStdString(still.string()));
    ASSERT_FALSE(frame.isNull());
    const QColor middle = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    EXPECT_TRUE(middle.red() > 150 && middle.green() < 90 && middle.blue() < 90) << qPrintable(middle.name());

    // The call's 440 Hz tone is in the stream's sound.
    const Value* audio = probeStreamOfType(probe, "audio");
    ASSERT_TRUE(audio) << probe.dump();
    const double rate = probeNumber((*audio)["sample_rate"]);
    const int channels = int(probeNumber((*audio)["channels"]));
    const auto samples = decodeToFloat(flv, channels);
    ASSERT_TRUE(samples && !samples->empty());
    EXPECT_NEAR(spectrumPeak(*samples, channels, 0, rate), 440.0, 5.0);

    command("quit");
    quit();
}

}  // namespace
}  // namespace hv::test
