// The microphone mute on a record-only run: a 1 kHz tone source as the
// remembered microphone, muted for the middle of the run; the recording's AAC
// track measured by ffmpeg's volumedetect over each part.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/audio/AudioController.h"
#include "platform/audio/AudioDevices.h"
#include "tests/support/AppAudioFakes.h"
#include "tests/support/E2ERecordingStudio.h"
#include "tests/support/MediaProbe.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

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

    // On the sound clock from when the engine sends (what comes before its
    // first frame may not reach the movie): the tone, two seconds muted, the
    // tone again.
    const std::string failed = studio.goLiveFor("nowhere", "nowhere", std::nullopt, 1.0, [&] {
        const double sending = studio.soundSinceStart();
        EXPECT_EQ(studio.waitForSound(sending + 1.5), "");
        controller->setMuteMic(true);
        EXPECT_EQ(studio.waitForSound(sending + 3.5), "");
        controller->setMuteMic(false);
        const double unmuted = studio.soundSinceStart();
        EXPECT_EQ(studio.waitForSound(sending + 5.5), "");
        // A stop loses what the encoder still holds (seconds of frames on a
        // busy machine): the stream goes on until what was sent reaches two
        // seconds past the unmuting.
        EXPECT_TRUE(waitUntil([&] { return studio.engine->totalDurPlayedOut() >= unmuted + 2.0; }))
            << "sent " << studio.engine->totalDurPlayedOut() << " s, unmuted at " << unmuted << " s";
    });
    ASSERT_EQ(failed, "");
    audio::AudioSystem::shared().unloadModule(*module);

    std::filesystem::path movie;
    for (const auto& entry : std::filesystem::directory_iterator(studio.recordings))
        if (entry.path().extension() == ".mov") movie = entry.path();
    ASSERT_FALSE(movie.empty());
    keepArtifact(movie);
    // Half-second windows: the tone, then silence while muted, then the tone
    // again at the same level (where the parts fall in the movie depends on
    // when the recording opened, so the pattern is looked for).
    std::vector<double> levels;
    const double length = probeNumber(probeMedia(movie)["format"]["duration"]);
    for (double at = 0; at + 0.5 <= length; at += 0.5) levels.push_back(meanVolume(movie, at, at + 0.5));
    std::string seen;
    for (double level : levels) seen += std::to_string(int(level)) + " ";
    auto loud = [](double level) { return level > -30.0; };
    auto silent = [](double level) { return level < -70.0; };
    std::size_t i = 0;
    while (i < levels.size() && !loud(levels[i])) ++i;
    ASSERT_LT(i, levels.size()) << seen;
    double before = -200;
    for (; i < levels.size() && loud(levels[i]); ++i) before = std::max(before, levels[i]);
    std::size_t silentWindows = 0;
    for (; i < levels.size() && !loud(levels[i]); ++i) silentWindows += silent(levels[i]);
    EXPECT_GE(silentWindows, 2u) << seen;  // at least a second of silence
    ASSERT_LT(i, levels.size()) << "the tone did not come back: " << seen;
    double after = -200;
    for (; i < levels.size() && loud(levels[i]); ++i) after = std::max(after, levels[i]);
    EXPECT_NEAR(after, before, 1.5) << seen;
}

}  // namespace
}  // namespace hv::test
