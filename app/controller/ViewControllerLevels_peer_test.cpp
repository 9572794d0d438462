// The microphone mute on a record-only run: a 1 kHz tone source as the
// remembered microphone, muted for the middle of the run; the recording's AAC
// track measured by ffmpeg's volumedetect over each part.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine/audio/AudioController.h"
#include "platform/audio/AudioDevices.h"
#include "tests/support/AppAudioFakes.h"
#include "tests/support/E2ERecordingStudio.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// ffmpeg's mean volume (dB) of the audio between `from` and `to` seconds; NAN when unreadable.
double meanVolume(const std::filesystem::path& movie, double from, double to) {
    const std::string command = "ffmpeg -hide_banner -nostats -ss " + std::to_string(from) + " -t " +
                                std::to_string(to - from) + " -i '" + movie.string() +
                                "' -map 0:a:0 -af volumedetect -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return NAN;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    const auto at = out.find("mean_volume: ");
    return at == std::string::npos ? NAN : std::atof(out.c_str() + at + 13);
}

class LevelsOnTheServer : public AppAudioFixture {};

TEST_F(LevelsOnTheServer, AMutedMicrophoneRecordsSilenceAndUnmutingRestoresTheLevel) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    const std::string server = *peerVariable("HV_TEST_PULSE_SERVER");
    setenv("PULSE_SERVER", server.c_str(), 1);
    const std::string toneSource = "hv_tone_" + std::to_string(getpid());
    auto module = audio::AudioSystem::shared().loadModule("module-sine-source",
                                                          "source_name=" + toneSource + " rate=44100 frequency=1000");
    ASSERT_TRUE(module);

    E2ERecordingStudio studio;
    ASSERT_EQ(studio.startWithRecorder(server, *peerVariable("HV_TEST_PULSE_SINK"), true), "");
    // The studio's own engine gives way to one the controller drives.
    studio.audioController->stopAudio();
    studio.audioController.reset();
    makeWired();
    ServerAudioHardware serverHardware;
    studio.audioController = std::make_unique<AudioController>(controller.get(), studio.defaults.get());
    AudioControllerCalls calls(*studio.audioController);
    auto wiring = controller->audioWiring();
    wiring.hardware = &serverHardware;
    wiring.engine = &calls;
    controller->setAudioWiring(wiring);
    controller->doSetVolume(1.0f, 0);  // the saved level, as start-up applies it
    defaults->setString("last_mic", toneSource);
    controller->refreshAudioDevices();
    ASSERT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>(toneSource));
    studio.audioController->startAudio();
    for (int i = 0; i < 100 && !studio.audioController->running(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(studio.audioController->running());

    std::thread muter([this] {
        std::this_thread::sleep_for(2s);
        controller->setMuteMic(true);
        std::this_thread::sleep_for(2s);
        controller->setMuteMic(false);
    });
    const std::string failed = studio.goLiveFor("nowhere", "nowhere", std::nullopt, 6.0);
    muter.join();
    ASSERT_EQ(failed, "");
    audio::AudioSystem::shared().unloadModule(*module);

    std::filesystem::path movie;
    for (const auto& entry : std::filesystem::directory_iterator(studio.recordings))
        if (entry.path().extension() == ".mov") movie = entry.path();
    ASSERT_FALSE(movie.empty());
    keepArtifact(movie);
    const double before = meanVolume(movie, 0.5, 1.7);
    const double muted = meanVolume(movie, 2.6, 3.6);
    const double after = meanVolume(movie, 4.6, 5.6);
    EXPECT_GT(before, -30.0);  // the tone
    EXPECT_LT(muted, -70.0);   // silence
    EXPECT_NEAR(after, before, 2.0);
}

}  // namespace
}  // namespace hv::test
