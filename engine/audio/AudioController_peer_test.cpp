// The audio engine against a real sound server: a PulseAudio daemon with the null
// sinks hv_sink_a and hv_sink_b and the null source hv_mic (tools/peers).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/audio/AudioController.h"
#include "engine/audio/HVDirectOutputAudioQueueController.h"
#include "tests/support/AudioRecordingDelegate.h"
#include "tests/support/PrivateNullSink.h"
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using audio::AudioSystem;
using test::RecordingAudioDelegate;

#define REQUIRE_PULSE()                      \
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER"); \
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");   \
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK2");  \
    HV_REQUIRE_PEER("HV_TEST_PULSE_SOURCE"); \
    setenv("PULSE_SERVER", test::peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1)

std::string sinkA() { return *test::peerVariable("HV_TEST_PULSE_SINK"); }
std::string sinkB() { return *test::peerVariable("HV_TEST_PULSE_SINK2"); }
std::string source() { return *test::peerVariable("HV_TEST_PULSE_SOURCE"); }

// Plays a continuous tone to an output device for as long as it lives.
class TonePlayer {
public:
    TonePlayer(const std::string& sink, double frequency, float amplitude) {
        std::int32_t status = 0;
        mStream = audio::AudioPlaybackStream::open(
            sink, 44100, 2, 4096,
            [this, frequency, amplitude](float* data, std::uint32_t frames) {
                for (std::uint32_t i = 0; i < frames; ++i, ++mFrame) {
                    const float v = amplitude * float(std::sin(2 * M_PI * frequency * double(mFrame) / 44100.0));
                    data[2 * i] = v;
                    data[2 * i + 1] = v;
                }
            },
            &status);
    }
    bool playing() const { return mStream != nullptr; }

private:
    std::uint64_t mFrame = 0;
    std::unique_ptr<audio::AudioPlaybackStream> mStream;
};

// Keeps what a capture stream hands over.
class Recorder {
public:
    explicit Recorder(const std::string& device) {
        std::int32_t status = 0;
        mStream = audio::AudioCaptureStream::open(
            device, 44100, 2,
            [this](const float* data, std::uint32_t frames, const audio::AudioTimeStamp&) {
                std::lock_guard<std::mutex> lock(mMutex);
                mSamples.insert(mSamples.end(), data, data + 2 * frames);
            },
            nullptr, &status);
    }
    bool open() const { return mStream != nullptr; }
    std::vector<float> samples() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSamples;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mSamples.clear();
    }

private:
    std::mutex mMutex;
    std::vector<float> mSamples;
    std::unique_ptr<audio::AudioCaptureStream> mStream;
};

// Waits until the last `window` seconds of the mix hold the tone.
bool waitForTone(RecordingAudioDelegate& delegate, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(250ms);
        auto samples = delegate.samples();
        const std::size_t window = 2 * 11025;
        if (samples.size() < window) continue;
        std::vector<float> tail(samples.end() - window, samples.end());
        if (test::toneShare(tail, 0, 440) > 0.3) return true;
    }
    return false;
}

// Whether the last second heard on an output holds the 440 Hz tone. Measured
// over the blocks that carry sound: on a busy machine the way from the tone
// through the mix to the output runs dry now and then, and a gap breaks the
// tone's phase across a longer stretch.
bool carriesTheTone(const std::vector<float>& heard) {
    const std::size_t second = 2 * 44100;
    if (heard.size() < second) return false;
    const std::vector<float> tail(heard.end() - std::ptrdiff_t(second), heard.end());
    return test::toneShareOfSoundingBlocks(tail, 0, 440, 0.03) > 0.3;  // the tone's amplitude is 0.4
}

class AudioPeerTest : public ::testing::Test {
protected:
    AudioPeerTest() : defaults(dir / "defaults.json") {}
    test::TempDir dir;
    UserDefaults defaults;
    RecordingAudioDelegate delegate;
};

TEST_F(AudioPeerTest, ListsDevicesWithStableIdsAndFollowsArrivalAndRemoval) {
    REQUIRE_PULSE();
    AudioSystem& system = AudioSystem::shared();
    ASSERT_TRUE(system.connected());
    auto outputs = system.outputDevices();
    auto inputs = system.inputDevices();
    auto find = [](const std::vector<audio::AudioDeviceInfo>& list, const std::string& uid) {
        auto it = std::find_if(list.begin(), list.end(), [&](auto& d) { return d.uid == uid; });
        return it == list.end() ? std::optional<audio::AudioDeviceInfo>() : *it;
    };
    ASSERT_TRUE(find(outputs, sinkA()));
    ASSERT_TRUE(find(outputs, sinkB()));
    auto mic = find(inputs, source());
    auto monitor = find(inputs, sinkA() + ".monitor");
    ASSERT_TRUE(mic);
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(mic->isMonitor);
    EXPECT_TRUE(monitor->isMonitor);
    EXPECT_FALSE(mic->name.empty());
    EXPECT_NE(mic->id, 0u);
    EXPECT_EQ(system.deviceIDForUID(source()), mic->id);
    EXPECT_EQ(system.uidForDeviceID(mic->id), source());
    EXPECT_NE(system.deviceIDForUID(sinkA()), system.deviceIDForUID(sinkB()));
    EXPECT_EQ(system.deviceIDForUID("hv-no-such-device"), 0u);

    AudioController controller(&delegate, &defaults);
    EXPECT_FALSE(controller.isNotValidInputDevice(source()));
    EXPECT_TRUE(controller.isNotValidInputDevice(sinkA() + ".monitor"));
    EXPECT_TRUE(controller.isNotValidInputDevice(std::nullopt));

    std::mutex mutex;
    std::vector<std::pair<audio::AudioDeviceEvent, std::string>> events;
    auto token = system.addListener([&](audio::AudioDeviceEvent e, bool, const std::string& uid) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(e, uid);
    });
    const std::string extra = "hv_h6_extra_" + std::to_string(getpid());
    auto module = system.loadModule("module-null-sink", "sink_name=" + extra);
    ASSERT_TRUE(module);
    EXPECT_TRUE(system.outputDeviceForUID(extra));
    const AudioDeviceID extraID = system.deviceIDForUID(extra);
    auto saw = [&](audio::AudioDeviceEvent e, const std::string& uid) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (auto& [event, name] : events)
                    if (event == e && name == uid) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // The listener names a new device by asking the server about it; a device
    // already gone by then has no name to give, so it is removed only once seen.
    EXPECT_TRUE(saw(audio::AudioDeviceEvent::Added, extra));
    system.unloadModule(*module);
    EXPECT_TRUE(saw(audio::AudioDeviceEvent::Removed, extra));
    EXPECT_TRUE(saw(audio::AudioDeviceEvent::Removed, extra + ".monitor"));
    EXPECT_FALSE(system.outputDeviceForUID(extra));
    EXPECT_EQ(system.uidForDeviceID(extraID), extra);  // ids stay given for the run
    system.removeListener(token);
}

// A tone played into a null sink, captured from its monitor as the main
// microphone, comes out of the mix as a tone at the real-time rate.
TEST_F(AudioPeerTest, MixesTheMainMicrophoneFromASinkMonitorInRealTime) {
    REQUIRE_PULSE();
    test::PrivateNullSink played("mix");
    ASSERT_TRUE(played.ready());
    TonePlayer tone(played.name(), 440, 0.4f);
    ASSERT_TRUE(tone.playing());
    AudioController controller(&delegate, &defaults);
    controller.setMicID(played.monitor(), nullptr, 0);
    controller.startAudio();
    ASSERT_TRUE(waitForTone(delegate, 10s)) << "no 440 Hz tone in the mix";
    EXPECT_EQ(controller.busSamplesPerChunk(0), 2205u);
    EXPECT_TRUE(controller.running());
    EXPECT_GT(controller.getMeterLevel(0, 0), -30.0f);
    EXPECT_EQ(controller.getMeterLevel(0, 1), -1000.0f);  // mono mode: one level for the microphone

    // Pace: the blocks arrive at 44,100 frames per second of the test's clock,
    // measured over the blocks themselves (a busy machine only delays some).
    delegate.reset();
    ASSERT_TRUE(delegate.waitForBlocks(4 * 44100 / 1024, 60s));
    EXPECT_NEAR(test::pacedClockRateError(delegate.blockList(), 1024, 44100), 0.0, 0.05);
    // The tone is measured block by block over the blocks that carry sound all
    // through: on a busy machine the capture may leave part of the mix silent
    // now and then, and a gap breaks the tone's phase and, inside a block,
    // spreads it over every frequency.
    const auto samples = delegate.samples();
    const std::size_t block = 2 * 1024, eighth = block / 8;
    const auto soundsThroughout = [&](std::size_t start) {
        for (std::size_t from = start; from < start + block; from += eighth) {
            const std::vector<float> part(samples.begin() + std::ptrdiff_t(from),
                                          samples.begin() + std::ptrdiff_t(from + eighth));
            if (test::leftRms(part) <= 0.03) return false;  // the tone's amplitude is 0.4
        }
        return true;
    };
    double share440[2] = {0, 0}, share1000 = 0;
    int sounding = 0;
    for (std::size_t start = 0; start + block <= samples.size(); start += block) {
        const std::vector<float> part(samples.begin() + std::ptrdiff_t(start),
                                      samples.begin() + std::ptrdiff_t(start + block));
        if (!soundsThroughout(start)) continue;
        ++sounding;
        share440[0] += test::toneShare(part, 0, 440);
        share440[1] += test::toneShare(part, 1, 440);
        share1000 = std::max(share1000, test::toneShare(part, 0, 1000));
    }
    ASSERT_GE(sounding, 44100 / 1024) << "not a second of the tone in four seconds of the mix";
    EXPECT_GT(share440[0] / sounding, 0.3);
    EXPECT_GT(share440[1] / sounding, 0.3);
    EXPECT_LT(share1000, 0.01);

    // Stereo microphone mode rebuilds the units and shows the second channel.
    defaults.setBool("STEREO_MIC", true);
    EXPECT_TRUE(test::waitUntil([&] { return controller.getMeterLevel(0, 1) > -30.0f; }))
        << "channel 1 of the main microphone stayed off in stereo mode";
}

TEST_F(AudioPeerTest, TheMonitorPlaysTheMixToTheChosenOutput) {
    REQUIRE_PULSE();
    test::PrivateNullSink played("monitored"), monitorOutput("monitor");
    ASSERT_TRUE(played.ready() && monitorOutput.ready());
    TonePlayer tone(played.name(), 440, 0.4f);
    ASSERT_TRUE(tone.playing());
    AudioController controller(&delegate, &defaults);
    controller.setMicID(played.monitor(), nullptr, 0);
    controller.startAudio();
    ASSERT_TRUE(waitForTone(delegate, 10s));

    Recorder heard(monitorOutput.monitor());
    ASSERT_TRUE(heard.open());
    const AudioDeviceID output = AudioSystem::shared().deviceIDForUID(monitorOutput.name());
    controller.startAudioMonitoring(output);
    EXPECT_EQ(controller.monitorDevice(), output);
    const bool toneHeard = test::waitUntil([&] { return carriesTheTone(heard.samples()); });
    EXPECT_TRUE(toneHeard) << "the monitor output did not carry the mix";
    controller.stopAudioMonitoring();
    EXPECT_EQ(controller.monitorDevice(), 0u);
}

// The second microphone plays through to the output stored for track 5 once the
// tap's playthrough is enabled.
TEST_F(AudioPeerTest, TheSecondMicrophonePlaysThroughToItsChosenOutput) {
    REQUIRE_PULSE();
    test::PrivateNullSink played("second_mic"), playthrough("playthrough");
    ASSERT_TRUE(played.ready() && playthrough.ready());
    TonePlayer tone(played.name(), 440, 0.4f);
    ASSERT_TRUE(tone.playing());
    defaults.setString("playthrough_5", playthrough.name());
    delegate.playthroughEnabled = true;
    Recorder heard(playthrough.monitor());
    ASSERT_TRUE(heard.open());
    AudioController controller(&delegate, &defaults);
    controller.setMicID(played.monitor(), nullptr, 5);
    controller.startAudio();
    bool toneHeard = false;
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!toneHeard && std::chrono::steady_clock::now() < end) {
        DispatchQueue::runMainQueueFor(0.25);
        toneHeard = carriesTheTone(heard.samples());
    }
    EXPECT_TRUE(delegate.playthroughActive.load());
    EXPECT_TRUE(toneHeard) << "bus 5 did not play through to " << playthrough.name();
    const auto output =
        std::dynamic_pointer_cast<HVDirectOutputAudioQueueController>(AUv3RecordingUnit::outputQueueForTrack(5));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->audioUUID(), playthrough.name());
    EXPECT_LE(output->chunksWaiting(), HVDirectOutputAudioQueueController::kMaxChunks + 1);
}

// When the microphone's device goes away the engine rebuilds and keeps mixing on
// the paced clock: the stream never runs out of audio.
TEST_F(AudioPeerTest, LosingTheMicrophoneDeviceKeepsTheMixRunning) {
    REQUIRE_PULSE();
    AudioSystem& system = AudioSystem::shared();
    const std::string gone = "hv_h6_gone_" + std::to_string(getpid());
    auto module = system.loadModule("module-null-sink", "sink_name=" + gone);
    ASSERT_TRUE(module);
    AudioController controller(&delegate, &defaults);
    controller.setMicID(gone + ".monitor", nullptr, 0);
    controller.startAudio();
    ASSERT_TRUE(delegate.waitForBlocks(5, 10s));
    system.unloadModule(*module);
    std::this_thread::sleep_for(1s);
    delegate.reset();
    ASSERT_TRUE(delegate.waitForBlocks(4 * 44100 / 1024, 60s));
    EXPECT_NEAR(test::pacedClockRateError(delegate.blockList(), 1024, 44100), 0.0, 0.075);
}

// A second microphone that is not there is not looked up on every render pass:
// the engine waits for the sound server to report a device change, and picks
// the device up when it arrives.
TEST_F(AudioPeerTest, AMissingMicrophoneIsPickedUpWhenItArrivesWithoutAskingTheServerMeanwhile) {
    REQUIRE_PULSE();
    AudioSystem& system = AudioSystem::shared();
    const std::string late = "hv_late_mic_" + std::to_string(getpid());
    AudioController controller(&delegate, &defaults);
    controller.setMicID(late, nullptr, 5);
    controller.startAudio();
    ASSERT_TRUE(delegate.waitForBlocks(5, 10s));

    const std::uint64_t asked = system.serverRoundTrips();
    delegate.reset();
    ASSERT_TRUE(delegate.waitForBlocks(20, 10s));  // a good many render passes
    EXPECT_EQ(system.serverRoundTrips(), asked) << "the render passes asked the server for the missing device";
    EXPECT_FALSE(controller.busHasCaptureUnit(5));

    auto module = system.loadModule("module-null-source", "source_name=" + late + " rate=48000 channels=2");
    ASSERT_TRUE(module);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!controller.busHasCaptureUnit(5) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(controller.busHasCaptureUnit(5)) << "the arrived microphone was not picked up";
    delegate.reset();
    EXPECT_TRUE(delegate.waitForBlocks(5, 10s)) << "the mix goes on after the rebuild";
    system.unloadModule(*module);
}

// Echo cancellation runs through the sound server's canceller where the server
// has one; where it refuses, the setting is turned off and the microphone runs
// on the normal path. Either way the mix keeps its pace.
TEST_F(AudioPeerTest, EchoCancellationUsesTheServerCancellerOrTurnsItselfOff) {
    REQUIRE_PULSE();
    defaults.setBool("ECHO_CANCELATION", true);
    delegate.echoCancelAvailable = true;
    AudioController controller(&delegate, &defaults);
    EXPECT_TRUE(controller.usingVPIO());
    controller.setMicID(source(), nullptr, 0);
    const auto start = std::chrono::steady_clock::now();
    controller.startAudio();
    ASSERT_TRUE(delegate.waitForBlocks(10, 10s));
    std::this_thread::sleep_for(500ms);
    // No burst at start: what was mixed fits the time since the start (plus the
    // device's own buffering).
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(double(delegate.frameCount()) / 44100.0, elapsed + 0.3);
    DispatchQueue::drainMainQueue();
    if (defaults.boolForKey("ECHO_CANCELATION")) {
        EXPECT_EQ(controller.busSamplesPerChunk(0), 1024u);
        EXPECT_EQ(controller.getMeterLevel(0, 1), -1000.0f);
    } else {
        EXPECT_EQ(controller.busSamplesPerChunk(0), 2205u);
    }
    delegate.reset();
    ASSERT_TRUE(delegate.waitForBlocks(4 * 44100 / 1024, 60s));
    EXPECT_NEAR(test::pacedClockRateError(delegate.blockList(), 1024, 44100), 0.0, 0.075);
}

}  // namespace
}  // namespace hv
