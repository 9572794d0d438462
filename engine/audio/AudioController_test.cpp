#include "engine/audio/AudioController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/AudioRecordingDelegate.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::RecordingAudioDelegate;

// Video inputs are opaque to the engine: it only compares and keeps them.
// The handle shares a plain allocation's ownership (never a real input's), so
// nothing treats it as an input even where the input's class is complete.
std::shared_ptr<HVVideoInput> fakeInput() {
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<HVVideoInput>(owner, reinterpret_cast<HVVideoInput*>(owner.get()));
}

// Writes a tone into a bus at the real-time rate from its own thread, as a source does.
class ToneFeeder {
public:
    ToneFeeder(AudioController& controller, int bus, std::uint32_t channels, double frequency, float amplitude)
        : mThread([=, &controller, this] {
              const auto format = audio::floatFormat(44100, channels, true);
              std::vector<float> block(441 * channels);
              std::uint64_t frame = 0;
              auto next = std::chrono::steady_clock::now();
              while (!mStop) {
                  for (std::uint32_t i = 0; i < 441; ++i, ++frame)
                      for (std::uint32_t c = 0; c < channels; ++c)
                          block[i * channels + c] =
                              amplitude * float(std::sin(2 * M_PI * frequency * double(frame) / 44100.0));
                  controller.inputDataForBus(bus, block.data(), 441, &format, 0);
                  next += 10ms;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~ToneFeeder() {
        mStop = true;
        mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

class AudioControllerTest : public ::testing::Test {
protected:
    AudioControllerTest() : defaults(dir / "defaults.json") {}
    test::TempDir dir;
    UserDefaults defaults;
    RecordingAudioDelegate delegate;
};

TEST_F(AudioControllerTest, NamesItsTracksAndMixesStereoFloat) {
    const std::pair<int, const char*> names[] = {{0, "Main Mic"},     {1, "Movie Audio"},  {2, "Device Mic"},
                                                 {3, "Skype Caller"}, {4, "System Audio"}, {5, "Secondary mic"},
                                                 {6, "Unknown"},      {7, "Unknown"},      {-1, "Unknown"}};
    for (auto& [track, name] : names) EXPECT_EQ(AudioController::trackName(track), name) << track;
    AudioController controller(&delegate, &defaults);
    EXPECT_EQ(controller.numTracks(), 8);
    const auto& f = AudioController::outputFormat();
    EXPECT_EQ(f.mSampleRate, 44100);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mBytesPerFrame, 8u);
    EXPECT_FALSE(f.isNonInterleaved());
    EXPECT_EQ(AudioController::sharedController().get(), &controller);
}

TEST_F(AudioControllerTest, ParkedEngineMixesNothingAndDropsSourceData) {
    AudioController controller(&delegate, &defaults);
    std::vector<float> block(2 * 441, 0.25f);
    controller.inputDataForBus(4, block.data(), 441, &AudioController::outputFormat(), 0);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(delegate.frameCount(), 0u);
    EXPECT_EQ(controller.framesHeld(4), 0u);
    EXPECT_FALSE(controller.running());
    EXPECT_EQ(controller.getMeterLevel(4, 0), -120.0f);
    EXPECT_EQ(controller.getMeterLevel(3, 1), -1000.0f);
}

// With no microphone at all the paced clock stands in for bus 0: silence at the
// real-time rate, in 1024-frame blocks whose times step by 1024 / 44100 s.
TEST_F(AudioControllerTest, WithoutAnyDeviceTheClockMixesSilenceInRealTime) {
    AudioController controller(&delegate, &defaults);
    controller.startAudio();
    ASSERT_TRUE(delegate.waitForBlocks(1, 30s));
    delegate.reset();
    const std::size_t fourSeconds = 4 * 44100 / 1024;
    ASSERT_TRUE(delegate.waitForBlocks(fourSeconds, 120s));
    const auto blocks = delegate.blockList();

    // The rate against this test's clock over the same blocks, not a count
    // against a sleep (which a busy machine stretches): 2 % catches a wrong
    // rate (48 kHz paced as 44.1 kHz is 8.8 %) or an unpaced clock.
    EXPECT_NEAR(test::pacedClockRateError(blocks, 1024, 44100), 0.0, 0.02);
    const auto samples = delegate.samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        const double step = double(blocks[i].hostTime - blocks[i - 1].hostTime) / 1e9;
        ASSERT_NEAR(step, 1024.0 / 44100.0, 1e-8) << i;
    }
    EXPECT_TRUE(controller.running());
}

TEST_F(AudioControllerTest, MonoSourceFeedsBothSidesAndTheMetersShowIt) {
    AudioController controller(&delegate, &defaults);
    controller.startAudio();
    {
        ToneFeeder feeder(controller, 4, 1, 440, 0.5f);
        ASSERT_TRUE(delegate.waitForBlocks(20, 30s));
        delegate.reset();
        ASSERT_TRUE(delegate.waitForBlocks(40, 30s));
        // Levels while the tone plays: a 0.5 sine has a mean square of 0.125
        // (-9.03 dB). A meter reads the last block, which a busy machine's
        // feeder may have left empty: it is read until a block with the tone.
        auto toneOn = [&](int channel) { return std::abs(controller.getMeterLevel(4, channel) + 9.03f) <= 1.0f; };
        EXPECT_TRUE(test::waitUntil([&] { return toneOn(0) && toneOn(1); }))
            << controller.getMeterLevel(4, 0) << " / " << controller.getMeterLevel(4, 1);
        const std::tuple<int, int, float> quiet[] = {
            {3, 1, -1000.0f},  // the call bus is mono
            {0, 1, -1000.0f},  // bus 0's clock source has one channel
            {0, 0, -120.0f},   // silent
            {1, 0, -120.0f},   // no movie
            {5, 1, -120.0f},   // no second microphone
        };
        for (auto& [bus, channel, level] : quiet)
            EXPECT_EQ(controller.getMeterLevel(bus, channel), level) << bus << "/" << channel;
    }
    const auto samples = delegate.samples();
    ASSERT_GT(samples.size(), 2u * 30 * 1024);
    std::size_t differing = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        if (samples[i] != samples[i + 1]) ++differing;
    EXPECT_EQ(differing, 0u);
    // Over the blocks that carry the tone: on a busy machine the feeder may
    // leave a gap now and then, which breaks the phase across the whole take.
    EXPECT_GT(test::toneShareOfSoundingBlocks(samples, 0, 440), 0.4);
    EXPECT_GT(test::toneShareOfSoundingBlocks(samples, 1, 440), 0.4);
    EXPECT_LT(test::toneShareOfSoundingBlocks(samples, 0, 1000), 0.01);
}

TEST_F(AudioControllerTest, IgnoringTheCallSilencesBus3AndRestoresItsGain) {
    AudioController controller(&delegate, &defaults);
    controller.startAudio();
    ToneFeeder feeder(controller, 3, 2, 440, 0.5f);
    // The feeder's thread may start late on a busy machine: wait for its tone
    // on the meter rather than for a number of blocks.
    const auto meterReads = [&](float level) {
        return test::waitUntil([&] { return std::abs(controller.getMeterLevel(3, 0) - level) <= 1.0f; });
    };
    EXPECT_TRUE(meterReads(-9.03f)) << controller.getMeterLevel(3, 0);
    controller.setIgnoreSkypeAudio(true);
    delegate.reset();
    ASSERT_TRUE(delegate.waitForBlocks(3, 30s));
    EXPECT_EQ(controller.getMeterLevel(3, 0), -120.0f);
    controller.setSkypeVolume(0.5f);  // stored, still silent while ignored
    delegate.reset();
    ASSERT_TRUE(delegate.waitForBlocks(3, 30s));
    EXPECT_EQ(controller.getMeterLevel(3, 0), -120.0f);
    controller.setIgnoreSkypeAudio(false);
    EXPECT_TRUE(meterReads(-9.03f - 6.02f)) << controller.getMeterLevel(3, 0);  // gain 0.5
}

// After a units reset the first block re-seeds the sample clock from the video
// time: (last video time + clock origin - paused offset) × 44,100.
TEST_F(AudioControllerTest, FirstBlockAfterAResetReseedsTheSampleClockFromTheVideoTime) {
    struct Case {
        RecordingAudioDelegate::VideoClock clock;
        std::int64_t firstSample;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0},
        {{2'000'000, 1.5, 0.5}, 132300},
        {{1'000'000, 0.25, 0}, 55125},
    };
    AudioController controller(&delegate, &defaults);
    controller.startAudio();
    ASSERT_TRUE(delegate.waitForBlocks(1, 30s));
    for (const auto& c : cases) {
        controller.stopAudio();  // no pass runs after this: the clock and the list are the test's
        delegate.clock = c.clock;
        delegate.reset();
        controller.startAudio();
        ASSERT_TRUE(delegate.waitForBlocks(3, 30s));
        const auto blocks = delegate.blockList();
        // Each block's host time is the clock after the block.
        const auto expected = [&](std::int64_t samples) { return double(samples) / 44100.0 * 1e9; };
        EXPECT_NEAR(double(blocks[0].hostTime), expected(c.firstSample + 1024), 1.0) << c.firstSample;
        EXPECT_NEAR(double(blocks[1].hostTime), expected(c.firstSample + 2048), 1.0);
        EXPECT_NEAR(double(blocks[2].hostTime), expected(c.firstSample + 3072), 1.0);
        EXPECT_FALSE(audioEngineResettingClock());
    }
    EXPECT_GE(audioEngineTime(), double(55125 + 3072) / 44100.0);
}

// A render pass under way when the engine stops ends before stopAudio returns:
// a caller may free what the pass hands its blocks to right after the stop.
TEST_F(AudioControllerTest, StopWaitsForTheRenderPassUnderWay) {
    // Holds the pass's delivery of a block until the test lets it go, and counts
    // the blocks that end their delivery after stopAudio returned.
    struct HeldDelegate : RecordingAudioDelegate {
        void outputAudioData(const void* data, std::uint32_t numFrames,
                             const audio::AudioStreamBasicDescription& format, std::uint64_t hostTime) override {
            {
                std::unique_lock<std::mutex> lock(gate);
                if (hold) {
                    hold = false;
                    entered = true;
                    moved.notify_all();
                    moved.wait(lock, [&] { return released; });
                }
            }
            RecordingAudioDelegate::outputAudioData(data, numFrames, format, hostTime);
            if (stopReturned) ++lateBlocks;
        }
        std::mutex gate;
        std::condition_variable moved;
        bool hold = false, entered = false, released = false;
        std::atomic<bool> stopReturned{false};
        std::atomic<int> lateBlocks{0};
    } held;
    AudioController controller(&held, &defaults);
    controller.startAudio();
    ASSERT_TRUE(held.waitForBlocks(1, 30s));
    {
        std::unique_lock<std::mutex> lock(held.gate);
        held.hold = true;
        ASSERT_TRUE(held.moved.wait_for(lock, std::chrono::duration<double>(test::kGenerousSeconds),
                                        [&] { return held.entered; }));
    }
    std::thread stopper([&] {
        controller.stopAudio();
        held.stopReturned = true;
    });
    // Time for a stop that does not wait to return while the block is still held.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> lock(held.gate);
        held.released = true;
        held.moved.notify_all();
    }
    stopper.join();
    const auto blocksAtStop = held.frameCount();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(held.lateBlocks, 0);
    EXPECT_EQ(held.frameCount(), blocksAtStop);
}

TEST_F(AudioControllerTest, AGraphFailureIsReportedOnceAndStopsTheMix) {
    AudioController controller(&delegate, &defaults);
    std::vector<int> codes;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "AudioGraphFailure", nullptr, [&](const Notification& n) { codes.push_back(n.userInfo["code"].get<int>()); });
    controller.startAudio();
    ASSERT_TRUE(delegate.waitForBlocks(2, 30s));
    controller.setGraphFailure(-50);
    controller.setGraphFailure(-51);
    // Once the failure is reported the mix has stopped: nothing more arrives.
    ASSERT_TRUE(test::waitUntil([&] {
        DispatchQueue::drainMainQueue();
        return !codes.empty();
    }));
    delegate.reset();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(delegate.frameCount(), 0u);
    EXPECT_EQ(controller.getMeterLevel(4, 0), -120.0f);
    EXPECT_EQ(controller.getMeterLevel(3, 1), -1000.0f);
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(codes, std::vector<int>{-50});
    // A reset clears the failure and mixing resumes.
    controller.stopAudio();
    controller.startAudio();
    EXPECT_TRUE(delegate.waitForBlocks(2, 30s));
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(AudioControllerTest, LargeWritesRaiseTheBusOverflowMultiplierOnce) {
    AudioController controller(&delegate, &defaults);
    controller.startAudio();
    const auto format = audio::floatFormat(44100, 2, true);
    std::vector<float> small(2 * 441, 0.0f), large(2 * 8192, 0.0f);
    controller.inputDataForBus(6, small.data(), 441, &format, 0);
    test::waitUntil([&] { return controller.busSamplesPerChunk(6) != 0; });
    ASSERT_EQ(controller.busSamplesPerChunk(6), 2205u);
    EXPECT_EQ(controller.overflowMultiplier(6), 3u);
    controller.inputDataForBus(6, large.data(), 8192, &format, 0);
    EXPECT_EQ(controller.overflowMultiplier(6), 8u);  // 16384 / 2205 + 1
    controller.inputDataForBus(6, small.data(), 441, &format, 0);
    EXPECT_EQ(controller.overflowMultiplier(6), 8u);  // never shrinks
}

// Buses with a capture unit (here bus 0's clock) and the movie bus have a delay;
// the microphone delay follows the video frames asked for, the movie's stays 0.09 s.
TEST_F(AudioControllerTest, MicrophoneDelayFollowsTheVideoFramesAndTheMovieKeepsItsOwn) {
    AudioController controller(&delegate, &defaults);
    controller.setMicDelayAmountFrame(2);
    controller.startAudio();
    ASSERT_TRUE(delegate.waitForBlocks(1, 30s));
    EXPECT_NEAR(controller.busDelayTime(0).value_or(-1), 0.066, 1e-6);
    EXPECT_NEAR(controller.busDelayTime(1).value_or(-1), 0.09, 1e-6);
    EXPECT_FALSE(controller.busDelayTime(4));
    controller.setMicDelayAmountFrame(5);
    EXPECT_NEAR(controller.busDelayTime(0).value_or(-1), 0.165, 1e-6);
    EXPECT_NEAR(controller.busDelayTime(1).value_or(-1), 0.09, 1e-6);
}

TEST_F(AudioControllerTest, VideoInputsAreAssignedToTheirSlots) {
    AudioController controller(&delegate, &defaults);
    auto camera = fakeInput();
    auto deck = fakeInput();
    auto stranger = fakeInput();
    EXPECT_FALSE(controller.auxMicSet());
    EXPECT_TRUE(controller.setMicID(std::nullopt, camera, 0));
    EXPECT_FALSE(controller.setMicID(std::nullopt, camera, 0));  // unchanged
    EXPECT_TRUE(controller.setMicID(std::nullopt, deck, 5));
    EXPECT_TRUE(controller.auxMicSet());
    EXPECT_EQ(controller.auxMicSet(camera.get()), 2);  // the main microphone's input sits at 2
    EXPECT_EQ(controller.auxMicSet(deck.get()), 5);
    EXPECT_EQ(controller.auxMicSet(stranger.get()), -1);
    EXPECT_TRUE(controller.auxMicSet(camera.get(), 2));
    EXPECT_FALSE(controller.auxMicSet(camera.get(), 0));
    EXPECT_TRUE(controller.auxMicSetFor(0));
    EXPECT_TRUE(controller.auxMicSetFor(5));
    EXPECT_FALSE(controller.auxMicSetFor(3));
    EXPECT_TRUE(controller.setMicID(std::nullopt, nullptr, 0));
    EXPECT_FALSE(controller.auxMicSet());
    EXPECT_FALSE(controller.setMicID(std::string("hv-no-such-device"), nullptr, 0));
}

TEST_F(AudioControllerTest, MovieAudioReachesBus1OnlyWhileTheMovieIsShown) {
    AudioController controller(&delegate, &defaults);
    controller.startAudio();
    const auto format = audio::floatFormat(44100, 2, false);
    std::vector<float> left(1024, 0.1f), right(1024, 0.2f);
    double start = 0;
    auto pull = [&](std::uint32_t frames, audio::AudioBufferList* io, std::uint32_t* out, MovieTapTimeRange* range) {
        io->mNumberBuffers = 2;
        io->mBuffers[0] = {1, frames * 4, left.data()};
        io->mBuffers[1] = {1, frames * 4, right.data()};
        *out = frames;
        *range = {start, frames / 44100.0, true};
        start += frames / 44100.0;
        return 0;
    };
    audio::AudioBufferList list;
    std::uint32_t framesOut = 0;
    delegate.source = 0;  // camera: dropped
    EXPECT_EQ(controller.processMovieTapAudio(pull, 1024, &list, &framesOut, 1, format), 0);
    EXPECT_EQ(framesOut, 1024u);
    EXPECT_EQ(controller.framesHeld(1), 0u);
    delegate.source = 2;  // movie
    // Until the render thread adopts bus 1's format the frames are counted as it
    // is adopted; wait for that, then check the data is queued.
    EXPECT_EQ(controller.processMovieTapAudio(pull, 1024, &list, &framesOut, 1, format), 0);
    test::waitUntil([&] { return controller.busSamplesPerChunk(1) != 0; });
    EXPECT_EQ(controller.busSamplesPerChunk(1), 2205u);
    // An invalid range is never written.
    auto invalid = [&](std::uint32_t frames, audio::AudioBufferList* io, std::uint32_t* out, MovieTapTimeRange* range) {
        pull(frames, io, out, range);
        range->valid = false;
        return 0;
    };
    const std::size_t before = controller.framesHeld(1);
    controller.processMovieTapAudio(invalid, 1024, &list, &framesOut, 1, format);
    EXPECT_EQ(controller.framesHeld(1), before);
}

}  // namespace
}  // namespace hv
