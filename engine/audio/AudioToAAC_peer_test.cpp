// The whole audio road of a stream: a tone played into a sound server, captured
// as the main microphone, mixed by the engine and encoded to AAC, decodes to the
// same tone for as long as it was captured.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/AACSampleBuffers.h"
#include "engine/audio/AudioController.h"
#include "engine/audio/AudioControllerDelegate.h"
#include "engine/audio/HVAACEncoder.h"
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/AudioCodecProbe.h"
#include "tests/support/AudioRecordingDelegate.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// Hands every mixed block to the AAC encoder while feeding is on.
class EncodingDelegate : public test::RecordingAudioDelegate {
public:
    explicit EncodingDelegate(HVAACEncoder& encoder) : mEncoder(encoder) {}
    void outputAudioData(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription& format,
                         std::uint64_t hostTime) override {
        framesMixed += numFrames;
        if (!feeding) return;
        auto start = int64_t(hostTime) - int64_t(numFrames) * 1000000000LL / 44100;
        mEncoder.addSampleBuffer(
            makePCMSampleBuffer(data, numFrames, format, media::MediaTime::make(start, 1000000000)));
        framesFed += numFrames;
        std::lock_guard<std::mutex> guard(lock);
        fed.push_back({hostTime, std::chrono::steady_clock::now()});
    }
    std::vector<test::RecordingAudioDelegate::Block> fedBlocks() {
        std::lock_guard<std::mutex> guard(lock);
        return fed;
    }
    std::atomic<bool> feeding{false};
    std::atomic<std::uint64_t> framesMixed{0};
    std::atomic<std::uint64_t> framesFed{0};
    std::mutex lock;
    std::vector<test::RecordingAudioDelegate::Block> fed;

private:
    HVAACEncoder& mEncoder;
};

TEST(AudioToAAC, ACapturedToneIsEncodedInRealTimeAndDecodesToTheSameTone) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    setenv("PULSE_SERVER", test::peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
    const std::string sink = *test::peerVariable("HV_TEST_PULSE_SINK");

    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    std::int32_t status = 0;
    std::uint64_t toneFrame = 0;
    auto tone = audio::AudioPlaybackStream::open(
        sink, 44100, 2, 4096,
        [&](float* out, std::uint32_t frames) {
            for (std::uint32_t i = 0; i < frames; ++i, ++toneFrame)
                out[2 * i] = out[2 * i + 1] = 0.4f * float(std::sin(2 * M_PI * 440.0 * double(toneFrame) / 44100.0));
        },
        &status);
    ASSERT_TRUE(tone) << "could not play to " << sink << " (" << status << ")";

    HVAACEncoder encoder({}, &defaults);
    EncodingDelegate delegate(encoder);
    AudioController controller(&delegate, &defaults);
    controller.setMicID(sink + ".monitor", nullptr, 0);
    controller.startAudio();
    // A monitor capture takes a moment to start: wait until the mix has run for half a second.
    ASSERT_TRUE(test::waitUntil([&] { return delegate.framesMixed >= 22050; })) << "the engine mixed nothing";

    // Five seconds of the mix, the encoder drained as the engine's audio thread does.
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<int64_t> times;
    auto drain = [&] {
        while (auto packet = encoder.getNextAACSample()) {
            packets.push_back(packet->dataBytes());
            times.push_back(packet->presentationTimeStamp().convertScale(44100).value);
        }
    };
    delegate.feeding = true;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (delegate.framesFed < 5 * 44100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        drain();
    }
    delegate.feeding = false;
    std::this_thread::sleep_for(100ms);
    drain();
    controller.stopAudio();

    const double fedSeconds = double(delegate.framesFed) / 44100.0;
    ASSERT_GE(fedSeconds, 5.0) << "the mix stopped";
    // The pace against this test's clock over the same blocks (a busy machine
    // delays some of them; it does not change the rate).
    EXPECT_NEAR(test::pacedClockRateError(delegate.fedBlocks(), 1024, 44100), 0.0, 0.05)
        << "the engine mixes at real-time pace";
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(times.front(), 0);
    for (size_t i = 1; i < times.size(); ++i) ASSERT_EQ(times[i] - times[i - 1], 1024) << "packet " << i;

    auto adts = dir / "program.aac";
    test::writeAdts(adts, packets, 2);
    auto decoded = test::decodeToFloat(adts, 2);
    ASSERT_TRUE(decoded);
    const double seconds = double(decoded->size() / 2) / 44100.0;
    EXPECT_NEAR(seconds, fedSeconds, 0.1) << "everything fed was encoded";
    EXPECT_NEAR(test::medianFrequency(*decoded, 2, 0, 44100), 440.0, 2.0);
    EXPECT_NEAR(test::medianFrequency(*decoded, 2, 1, 44100), 440.0, 2.0);
    test::keepArtifact(adts);
}

}  // namespace
}  // namespace hv
