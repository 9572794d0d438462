// System audio on a PulseAudio server of the test's own (it changes the
// default output, which the shared server's other users must not see): the
// virtual sink becomes the default, another program's tone reaches bus 4, the
// mix and a record-only run's AAC track, the studio's own players stay on the
// real output, and turning it off gives the previous default back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/audio/AudioController.h"
#include "engine/audio/HVAppAudioController.h"
#include "engine/components/HVComponents.h"
#include "platform/foundation/Dispatch.h"
#include "platform/audio/AudioDevices.h"
#include "tests/support/AppAudioFakes.h"
#include "tests/support/AudioRecordingDelegate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/E2ERecordingStudio.h"
#include "tests/support/HelperService.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// A 1 kHz tone as a 16-bit stereo WAV file.
void writeToneWav(const std::filesystem::path& path, double seconds) {
    const std::uint32_t rate = 44100, frames = std::uint32_t(seconds * rate), bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(rate), u32(rate * 4),
        u16(4), u16(16), out.write("data", 4), u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto v = std::int16_t(9000 * std::sin(2 * M_PI * 1000.0 * i / rate));
        u16(std::uint16_t(v)), u16(std::uint16_t(v));
    }
}

class SystemAudioOnAServer : public AppAudioFixture {
protected:
    ~SystemAudioOnAServer() override {
        if (engineAudio) engineAudio->stopAudio();
        engineAudio.reset();
        appAudio.reset();
        endHelperServing(HVAppAudioController::kServiceName);
        pulse.stop();
        HVComponents::setProgramDir({});
    }
    // Starts the private server with one real output; false when it cannot run here.
    bool startServer() {
        // The helper the studio starts is this test's own: its socket, its
        // preferences and the components live in the test's folder.
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        HVComponents::setProgramDir(HV_APP_PROGRAM_DIR);
        if (!pulse.start(dir.path())) return false;
        socket = pulse.socket();
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        for (int i = 0; i < 50 && !audio::AudioSystem::shared().connected(); ++i) std::this_thread::sleep_for(100ms);
        return audio::AudioSystem::shared().connected();
    }
    void wire() {
        makeWired();
        HVAppAudioController::Delegate delegate;
        ViewController* c = controller.get();
        delegate.deviceMuted = [c](bool muted) { c->setAppAudioDeviceMuted(muted); };
        delegate.audio = [c, this](const void* data, int frames, const audio::AudioStreamBasicDescription& format) {
            capturedFrames += frames;
            c->sendAppAudioData(data, frames, format);
        };
        delegate.outputDeviceChanged = [this] { outputChanges++; };
        appAudio = std::make_unique<HVAppAudioController>(delegate);
        engineAudio = std::make_unique<AudioController>(controller.get(), defaults.get());
        calls = std::make_unique<AudioControllerCalls>(*engineAudio);
        auto wiring = controller->audioWiring();
        wiring.hardware = &serverHardware;
        wiring.engine = calls.get();
        wiring.appAudio = appAudio.get();
        wiring.captureAudio = [this](const void* data, std::uint32_t frames, const audio::AudioStreamBasicDescription&,
                                     std::uint64_t) {
            std::lock_guard<std::mutex> lock(mixLock);
            const auto* f = static_cast<const float*>(data);
            mix.insert(mix.end(), f, f + 2 * frames);
        };
        controller->setAudioWiring(wiring);
    }
    std::vector<float> listen(double seconds) {
        {
            std::lock_guard<std::mutex> lock(mixLock);
            mix.clear();
        }
        // The client starts its play-through on the main queue.
        DispatchQueue::runMainQueueFor(seconds);
        std::lock_guard<std::mutex> lock(mixLock);
        return mix;
    }

    PrivatePulseServer pulse;
    std::string socket;
    ServerAudioHardware serverHardware;
    std::unique_ptr<HVAppAudioController> appAudio;
    std::unique_ptr<AudioController> engineAudio;
    std::unique_ptr<AudioControllerCalls> calls;
    std::mutex mixLock;
    std::vector<float> mix;
    std::atomic<int> outputChanges{0};
    std::atomic<std::uint64_t> capturedFrames{0};
};

TEST_F(SystemAudioOnAServer, AnotherProgramsToneReachesBus4AndOffRestoresTheDefault) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");  // the peers' machine has PulseAudio
    ASSERT_TRUE(startServer());
    audio::AudioSystem& system = audio::AudioSystem::shared();
    ASSERT_EQ(system.defaultOutputUID(), std::optional<std::string>("hv_real_output"));
    defaults->setBool("APP_AUDIO", true);
    defaults->setBool("ALWAYS_ON_APP_AUDIO", true);
    wire();
    controller->doSetVolume(1.0f, 4);  // the saved level, as start-up applies it
    EXPECT_FALSE(controller->appAudioInstalled());
    engineAudio->startAudio();

    controller->_possiblyAskAboutAppAudio();
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].alert.title, "Install System Audio?");
    view.answerSheet(1);  // "Install System Audio": installs, connects and turns capture on
    EXPECT_TRUE(controller->appAudioUpToDate());
    EXPECT_TRUE(appAudio->connected());
    DispatchQueue::runMainQueueFor(kGenerousSeconds, [this] { return appAudio->active(); });
    ASSERT_TRUE(appAudio->active());
    EXPECT_EQ(system.defaultOutputUID(), std::optional<std::string>(HVAppAudioController::kVirtualDeviceUID));
    EXPECT_EQ(appAudio->originalDeviceUID(), "hv_real_output");
    // The studio's own players go to the real output, not into the captured device.
    controller->outputDeviceChanged();
    EXPECT_EQ(effectsOutput, "hv_real_output");
    EXPECT_EQ(stage.outputDevice, "hv_real_output");

    // Long enough to still play through the mute below on a busy machine.
    const auto wav = dir / "tone.wav";
    writeToneWav(wav, 20.0);
    ChildProcess player({"/usr/bin/paplay", wav.string()});
    ASSERT_TRUE(player.started());
    bool heard = false;
    for (int i = 0; i < 12 && !heard; ++i) {
        const auto samples = listen(0.5);
        heard = samples.size() > 8192 && toneShare(samples, 0, 1000) > 0.3;
    }
    EXPECT_TRUE(heard) << "the other program's tone did not reach the mix; captured frames " << capturedFrames
                       << ", mix samples " << listen(0.2).size() << ", share " << toneShare(listen(0.5), 0, 1000)
                       << ", rms " << leftRms(listen(0.5));
    // The meter reads the last block the mix took; on a busy machine a block
    // may come before the captured sound has.
    DispatchQueue::runMainQueueFor(kGenerousSeconds, [&] { return engineAudio->getMeterLevel(4, 0) > -60.0f; });
    EXPECT_GT(engineAudio->getMeterLevel(4, 0), -60.0f);
    // Muting system audio silences bus 4.
    controller->setMuteSystemAudio(true);
    controller->doSetVolume(1.0f, 4);
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(leftRms(listen(0.5)), 0.001);
    player.kill(SIGTERM);

    defaults->setBool("ALWAYS_ON_APP_AUDIO", false);
    controller->setCurrentSource(0);
    controller->possiblyTurnOnOffAppAudio();
    EXPECT_FALSE(appAudio->active());
    EXPECT_TRUE(waitUntil([&] { return system.defaultOutputUID() == std::optional<std::string>("hv_real_output"); }));

    // Uninstalling takes the virtual device away again.
    controller->uninstallAudio();
    loop.advance(0.6);
    EXPECT_FALSE(controller->appAudioInstalled());
    EXPECT_FALSE(appAudio->connected());
}

// A record-only run with system audio always on and the microphone muted:
// the tone another program plays into the virtual device is in the movie.
TEST_F(SystemAudioOnAServer, AnotherProgramsToneIsInTheRecordedTrack) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    ASSERT_TRUE(startServer());
    defaults->setBool("APP_AUDIO", true);
    defaults->setBool("ALWAYS_ON_APP_AUDIO", true);
    E2ERecordingStudio studio;
    ASSERT_EQ(studio.startWithRecorder("unix:" + socket, "hv_real_output", true), "");
    // The studio's own audio engine gives way to one the controller drives,
    // whose mixed blocks reach the engine's encoder through the controller.
    studio.audioController->stopAudio();
    studio.audioController.reset();
    makeWired();
    HVAppAudioController::Delegate delegate;
    ViewController* c = controller.get();
    delegate.deviceMuted = [c](bool muted) { c->setAppAudioDeviceMuted(muted); };
    delegate.audio = [c](const void* data, int frames, const audio::AudioStreamBasicDescription& format) {
        c->sendAppAudioData(data, frames, format);
    };
    appAudio = std::make_unique<HVAppAudioController>(delegate);
    studio.audioController = std::make_unique<AudioController>(controller.get(), studio.defaults.get());
    AudioControllerCalls studioCalls(*studio.audioController);
    auto wiring = controller->audioWiring();
    wiring.hardware = &serverHardware;
    wiring.engine = &studioCalls;
    wiring.appAudio = appAudio.get();
    controller->setAudioWiring(wiring);
    controller->doSetVolume(1.0f, 4);
    // The virtual device loops back to the real output: a microphone on its
    // monitor would carry the tone too. Muted, only bus 4 can.
    controller->setMuteMic(true);
    studio.audioController->startAudio();
    for (int i = 0; i < 100 && !studio.audioController->running(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(studio.audioController->running());
    controller->_possiblyAskAboutAppAudio();
    ASSERT_EQ(view.shown.size(), 1u);
    view.answerSheet(1);  // installs, connects and turns capture on
    DispatchQueue::runMainQueueFor(kGenerousSeconds, [this] { return appAudio->active(); });
    ASSERT_TRUE(appAudio->active());

    const auto wav = dir / "tone.wav";
    writeToneWav(wav, 20.0);
    ChildProcess player({"/usr/bin/paplay", wav.string()});
    ASSERT_TRUE(player.started());
    bool onBus4 = false;
    for (int i = 0; i < 100 && !onBus4; ++i) {
        DispatchQueue::runMainQueueFor(0.1);
        onBus4 = studio.audioController->getMeterLevel(4, 0) > -40.0f;
    }
    ASSERT_TRUE(onBus4) << "the tone never reached bus 4";
    const std::string failed = studio.goLiveFor("nowhere", "nowhere", std::nullopt, 5.0);
    player.kill(SIGTERM);
    ASSERT_EQ(failed, "");
    controller->activateAppAudio(false);

    std::filesystem::path movie;
    for (const auto& entry : std::filesystem::directory_iterator(studio.recordings))
        if (entry.path().extension() == ".mov") movie = entry.path();
    ASSERT_FALSE(movie.empty());
    keepArtifact(movie);
    const Value probe = probeMedia(movie);
    const Value* track = probeStreamOfType(probe, "audio");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->value("codec_name", ""), "aac");
    // The tone fills the recording (the mean of a 1 kHz sine at about a quarter
    // of full scale is near -15 dB; silence reads -91 dB).
    EXPECT_GT(meanVolume(movie, 0.5, 4.0), -30.0);
}

}  // namespace
}  // namespace hv::test
