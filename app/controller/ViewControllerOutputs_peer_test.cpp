// The audio monitor against the peers' PulseAudio: an output picked in the
// audio-monitor menu plays the program's mix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "app/controller/OutputAudioDevices.h"
#include "app/controller/ViewController.h"
#include "engine/audio/AudioController.h"
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/AppFakeOutputs.h"
#include "tests/support/AudioRecordingDelegate.h"
#include "tests/support/PrivateNullSink.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "tests/support/LiveFakes.h"

namespace hv::test {
namespace {

// The sound server's devices and the audio engine's monitor, as the studio's services give them.
class SoundServerServices : public AppFakeOutputServices {
public:
    using AppFakeOutputServices::AppFakeOutputServices;
    std::vector<OutputAudioDevice> outputAudioDevices() override { return soundServerOutputDevices(); }
    std::uint32_t audioDeviceID(const std::string& uid) override { return soundServerDeviceID(uid); }
    std::uint32_t monitorDevice() override { return audio->monitorDevice(); }
    void startAudioMonitoring(std::uint32_t device) override { audio->startAudioMonitoring(device); }
    void stopAudioMonitoring() override { audio->stopAudioMonitoring(); }
    AudioController* audio = nullptr;
};

// A continuous 440 Hz tone played to an output for as long as it lives.
class Tone {
public:
    explicit Tone(const std::string& sink) {
        std::int32_t status = 0;
        mStream = audio::AudioPlaybackStream::open(
            sink, 44100, 2, 4096,
            [this](float* data, std::uint32_t frames) {
                for (std::uint32_t i = 0; i < frames; ++i, ++mFrame)
                    data[2 * i] = data[2 * i + 1] = 0.4f * float(std::sin(2 * M_PI * 440 * double(mFrame) / 44100));
            },
            &status);
    }
    bool playing() const { return mStream != nullptr; }

private:
    std::uint64_t mFrame = 0;
    std::unique_ptr<audio::AudioPlaybackStream> mStream;
};

// What a sink's monitor hears.
class Heard {
public:
    explicit Heard(const std::string& sink) {
        std::int32_t status = 0;
        mStream = audio::AudioCaptureStream::open(
            sink + ".monitor", 44100, 2,
            [this](const float* data, std::uint32_t frames, const audio::AudioTimeStamp&) {
                std::lock_guard<std::mutex> guard(mLock);
                mSamples.insert(mSamples.end(), data, data + 2 * frames);
            },
            nullptr, &status);
    }
    bool open() const { return mStream != nullptr; }
    // The tone is in the last quarter second heard.
    bool toneHeard() {
        std::lock_guard<std::mutex> guard(mLock);
        if (mSamples.size() < 2 * 22050) return false;
        std::vector<float> tail(mSamples.end() - 2 * 11025, mSamples.end());
        return toneShare(tail, 0, 440) > 0.3;
    }

private:
    std::mutex mLock;
    std::vector<float> mSamples;
    std::unique_ptr<audio::AudioCaptureStream> mStream;
};

TEST(ViewControllerOutputsPeer, ANullSinkPickedAsAudioMonitorReceivesTheProgramAudio) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
    PrivateNullSink program("program"), monitor("audio_monitor");
    ASSERT_TRUE(program.ready() && monitor.ready());
    const std::string programSink = program.name();
    const std::string monitorSink = monitor.name();

    TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    SoundServerServices services(defaults);
    AppFakeOutputView view;
    ManualRunLoop loop;
    NotificationCenter center;
    // The program's sound: a tone on one sink, taken in as the main microphone.
    Tone tone(programSink);
    ASSERT_TRUE(tone.playing());
    RecordingAudioDelegate mix;
    mix.keepSamples = true;
    AudioController audio(&mix, &defaults);
    audio.setMicID(programSink + ".monitor", nullptr, 0);
    audio.startAudio();
    services.audio = &audio;

    ViewController::Environment env;
    env.defaults = &defaults;
    env.services = &services;
    env.view = &view;
    env.runLoop = &loop;
    env.center = &center;
    RecordingLiveServices liveDouble;
    RecordingSessionServices sessionDouble;
    env.live = &liveDouble;
    env.session = &sessionDouble;
    ViewController controller(env);
    Heard heard(monitorSink);
    ASSERT_TRUE(heard.open());
    controller.setupSpeakerList();
    const OutputMenu& menu = view.menus[OutputMenuKind::AudioOutput];
    const auto item =
        std::find_if(menu.begin(), menu.end(), [&](const MenuItem& i) { return i.represented == monitorSink; });
    ASSERT_NE(item, menu.end()) << "the test's null sink is not in the audio-monitor menu";
    controller.speakerPicked(*item);
    EXPECT_EQ(defaults.stringForKey("directOutputAudio"), monitorSink);
    EXPECT_NE(audio.monitorDevice(), 0u);
    EXPECT_TRUE(waitUntil([&] { return heard.toneHeard(); })) << "the monitor output did not carry the program audio";

    // "Off" stops the monitor.
    controller.speakerPicked(view.menus[OutputMenuKind::AudioOutput][0]);
    EXPECT_EQ(audio.monitorDevice(), 0u);
    audio.stopAudio();
}

}  // namespace
}  // namespace hv::test
