// The engine's construction from user defaults, its frame clock and the render timer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/EngineTestFixture.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::RTMPEngineTest;

constexpr double kPeriod = 1e6 / 30.0;

TEST(RTMPEngineFrameClock, ConsecutiveEncodeTicksStepOneGridPointEach) {
    std::int64_t fromMixer = -1;
    std::int64_t last = 12345;  // whatever the previous stream left
    std::vector<std::int64_t> times;
    for (int tick = 0; tick < 7; ++tick) {
        const std::int64_t audioClock = std::int64_t(tick * kPeriod);
        last = RTMPEngine::frameTimeForTick(last, 30, audioClock, tick == 0, false, fromMixer);
        times.push_back(last);
    }
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 33333, 66666, 100000, 133333, 166666, 200000}));
    EXPECT_EQ(fromMixer, -1) << "no tick drifted, so none was pulled";
}

TEST(RTMPEngineFrameClock, DriftOfMoreThanThreePeriodsIsPulledByWholePeriods) {
    struct Case {
        std::int64_t audioClock;
        std::int64_t fromMixer;
        bool resetting;
        std::int64_t expected;
    };
    const Case cases[] = {
        {300000, -1, false, 200000},      // exactly three periods ahead: left alone
        {301000, -1, false, 333333},      // 3.03 periods ahead
        {99000, -1, false, 133333},       // 3.03 periods behind
        {301000, 301000, false, 200000},  // the audio clock is not ahead of the last pull
        {301000, -1, true, 200000},       // the audio engine is about to re-seed its clock
        {1000000, -1, false, 1000000},    // 24 periods ahead
    };
    for (const Case& c : cases) {
        std::int64_t fromMixer = c.fromMixer;
        const std::int64_t t = RTMPEngine::frameTimeForTick(166666, 30, c.audioClock, false, c.resetting, fromMixer);
        EXPECT_EQ(t, c.expected) << "audio clock " << c.audioClock;
        if (t != 200000) {
            EXPECT_EQ(fromMixer, t) << "a pull remembers its time";
        } else {
            EXPECT_EQ(fromMixer, c.fromMixer);
        }
    }
}

TEST_F(RTMPEngineTest, ClockStartsOnFirstReadAndCountsAudioTimeFromThere) {
    audio.time = 7.5;
    EXPECT_EQ(RTMPEngine::timeElapsed(), 0.0) << "a stopped clock reads 0 and starts";
    audio.time = 9.0;
    EXPECT_DOUBLE_EQ(RTMPEngine::timeElapsed(), 1.5);
    RTMPEngine::setStartTime(20.0);
    EXPECT_DOUBLE_EQ(RTMPEngine::timeElapsedDontStart(), 20.0) << "a stopped clock shows the start offset";
    EXPECT_EQ(RTMPEngine::timeElapsed(), 0.0);
    audio.time = 10.0;
    EXPECT_DOUBLE_EQ(RTMPEngine::timeElapsedDontStart(), 21.0);
}

TEST_F(RTMPEngineTest, ElapsedMillisReadsTheClockWithoutStartingIt) {
    RTMPEngine& e = makeEngine();
    audio.time = 5.0;
    EXPECT_EQ(e.elapsedMillis(), 0);
    audio.time = 7.0;
    EXPECT_EQ(RTMPEngine::timeElapsedDontStart(), 0.0) << "the clock is still stopped";
    EXPECT_EQ(RTMPEngine::timeElapsed(), 0.0) << "starts here";
    audio.time = 7.25;
    EXPECT_EQ(e.elapsedMillis(), 250);
}

TEST_F(RTMPEngineTest, ConstructionReadsItsDefaults) {
    struct Case {
        Value aspect;
        Value height;
        float expectedAspect;
        int expectedHeight;
    };
    const Case cases[] = {{nullptr, nullptr, 1.7777778f, 720}, {0.0, 1080, 1.7777778f, 1080}, {0.75, 360, 0.75f, 360}};
    for (const Case& c : cases) {
        defaults->setObject("ASPECT_RATIO", c.aspect);
        defaults->setObject("STREAM_HEIGHT", c.height);
        defaults->removeObjectForKey("RECORD_IT");
        RTMPEngine made(defaults.get());
        EXPECT_FLOAT_EQ(made.aspectValue(), c.expectedAspect);
        EXPECT_EQ(made.streamHeight(), c.expectedHeight);
        EXPECT_TRUE(made.recordIt());
        EXPECT_TRUE(defaults->hasStoredValue("RECORD_IT")) << "an absent RECORD_IT is written as YES";
        EXPECT_EQ(made.fps(), 30);
    }
    defaults->setBool("RECORD_IT", false);
    RTMPEngine made(defaults.get());
    EXPECT_FALSE(made.recordIt());
}

TEST_F(RTMPEngineTest, EncodeTicksStampTheGridFromZeroOnceAudioHasCome) {
    RTMPEngine& e = makeEngine();
    show(test::compositorSolid(64, 36, test::kCompositorRed));
    audio.encodersReceiveAudio = false;
    audio.time = 50.0;
    e.startStreaming();
    e.render();
    EXPECT_EQ(RTMPEngine::timeElapsedDontStart(), 0.0) << "no encode tick before audio: the clock stays stopped";

    audio.encoders.back()->received = true;
    std::vector<std::int64_t> times;
    for (int tick = 0; tick < 4; ++tick) {
        e.render();
        times.push_back(RTMPEngine::lastVideoTime());
        audio.time = audio.time + 1.0 / 30.0;
    }
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 33333, 66666, 100000}));
    e.stopStream();
}

// The stream's audio starts with the first block its encoder took; the first
// frame comes a second later (a busy render queue). The clock starts where the
// audio started, so the frames that follow carry the time their sound has.
TEST_F(RTMPEngineTest, TheClockStartsWhereTheStreamsAudioStarted) {
    RTMPEngine& e = makeEngine();
    show(test::compositorSolid(64, 36, test::kCompositorRed));
    audio.time = 50.0;
    e.startStreaming();
    audio.encoders.back()->startTime = 49.0;
    e.render();
    EXPECT_EQ(RTMPEngine::lastVideoTime(), 0) << "the first frame opens the stream";
    EXPECT_DOUBLE_EQ(RTMPEngine::clockOrigin(), 49.0);
    EXPECT_DOUBLE_EQ(RTMPEngine::timeElapsedDontStart(), 1.0);
    audio.time = 50.0 + 1.0 / 30.0;
    e.render();
    EXPECT_NEAR(double(RTMPEngine::lastVideoTime()), 1033333.0, 1e6 / 30.0)
        << "the next frame is stamped with the time its sound has in the stream";
    e.stopStream();
}

TEST_F(RTMPEngineTest, RenderTimerTicksUntilRenderingIsPaused) {
    RTMPEngine& e = makeEngine();
    show(test::compositorSolid(64, 36, test::kCompositorGreen));
    e.setPauseRendering(true);
    e.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(controller.renderedFrames, 0);
    EXPECT_EQ(view->samples(), 0);

    e.setPauseRendering(false);
    EXPECT_TRUE(test::waitUntil([&] { return controller.renderedFrames >= 5; }));
    EXPECT_GE(view->samples(), 1);
}

// At quit the render clock ends before the input controller the ticks reach,
// stopped while a tick is likely under way, and nothing (a frame-rate change)
// starts it again.
TEST_F(RTMPEngineTest, AStoppedRenderClockHasFinishedItsTickAndNeverTicksAgain) {
    RTMPEngine& e = makeEngine();
    show(test::compositorSolid(64, 36, test::kCompositorGreen));
    e.start();
    ASSERT_TRUE(test::waitUntil([&] { return controller.renderedFrames >= 3; }));
    controller.stallNextTickMs = 200;  // the stop comes while a tick is likely under way
    ASSERT_TRUE(test::waitUntil([&] { return controller.stallNextTickMs == 0; }));
    e.stopRenderThread();
    const int atStop = controller.renderedFrames;
    e.setRenderTimer();
    e.runRenderThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(controller.renderedFrames, atStop);
}

// A tick that holds the render queue for a third of a second at 30 fps: the
// frame times that passed meanwhile are counted as skipped, the ticks after
// it run on time again.
TEST_F(RTMPEngineTest, RenderClockCountsTheFrameTimesABusyQueueMissed) {
    RTMPEngine& e = makeEngine();
    show(test::compositorSolid(64, 36, test::kCompositorGreen));
    e.start();
    ASSERT_TRUE(test::waitUntil([&] { return controller.renderedFrames >= 3; }));
    const auto before = e.renderQueueStatistics();
    controller.stallNextTickMs = 340;
    ASSERT_TRUE(test::waitUntil([&] { return e.renderQueueStatistics().ticks >= before.ticks + 5; }));
    const auto after = e.renderQueueStatistics();
    // 340 ms hold ten frame times after the stalled tick's own (more when the
    // machine is busy as well).
    EXPECT_GE(after.skipped - before.skipped, 10u);
    EXPECT_EQ(after.encoderDropped, 0u) << "nothing is encoded without a stream";
    e.setPauseRendering(true);
}

}  // namespace
}  // namespace hv
