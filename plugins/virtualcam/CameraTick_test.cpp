// The camera's tick apart from PipeWire: which waiting frame goes out, and at
// what time.
#include "plugins/virtualcam/CameraTick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/PixelFormat.h"

namespace hv {
namespace {

constexpr std::uint64_t kStart = 5'000'000'000;  // an arbitrary clock reading
constexpr std::int64_t kFrameNanos = 33'333'333;

media::PixelBufferRef picture() { return media::PixelBuffer::create(16, 16, media::kPixelFormat_32BGRA); }

TEST(CameraTick, TheOlderWaitingFrameGoesFirstAndTheOldestFallsOut) {
    struct Case {
        std::string name;
        int handed;                 // frames handed over before the ticks, 0, 1, 2 …
        bool twice;                 // the last one handed over a second time
        std::vector<int> expected;  // which of them the ticks send (-1: nothing)
    };
    const std::vector<Case> cases = {
        {"nothing waiting", 0, false, {-1}},
        {"one", 1, false, {0, -1}},
        {"two: the previous slot first", 2, false, {0, 1, -1}},
        {"three: the first falls out", 3, false, {1, 2, -1}},
        {"the same frame twice is kept once", 1, true, {0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraTick clock;
        std::vector<media::PixelBufferRef> frames;
        for (int i = 0; i < c.handed; ++i) frames.push_back(picture()), clock.handOff(frames.back());
        if (c.twice) clock.handOff(frames.back());
        for (std::size_t t = 0; t < c.expected.size(); ++t) {
            const auto sent = clock.tick(kStart + t * kFrameNanos);
            if (c.expected[t] < 0) {
                EXPECT_FALSE(sent) << "tick " << t;
            } else {
                ASSERT_TRUE(sent) << "tick " << t;
                EXPECT_EQ(sent->picture, frames[std::size_t(c.expected[t])]) << "tick " << t;
            }
        }
    }
}

TEST(CameraTick, TimesAreWholeFramesSinceTheFirstTickOfStreaming) {
    struct Case {
        std::uint64_t elapsed;  // since the first tick, ns
        std::int64_t pts;
    };
    // 1/30000 s steps truncated, then the nearest 1/30 s.
    const std::vector<Case> cases = {
        {0, 0},
        {33'333'333, kFrameNanos},
        {49'999'000, kFrameNanos},       // 1499 steps
        {50'001'000, 2 * kFrameNanos},   // 1500 steps
        {1'000'000'000, 1'000'000'000},  // 30 frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.elapsed));
        CameraTick clock;
        // The first tick starts the time line even with nothing to send.
        EXPECT_FALSE(clock.tick(kStart));
        clock.handOff(picture());
        const auto sent = clock.tick(kStart + c.elapsed);
        ASSERT_TRUE(sent);
        EXPECT_NEAR(double(sent->ptsNanos), double(c.pts), 1.0);
    }
    // A tick early after a late one (4.6 then 5.4 frames in): the next whole frame, not the same again.
    {
        CameraTick clock;
        clock.tick(kStart);
        clock.handOff(picture());
        const auto late = clock.tick(kStart + 153'333'333);
        clock.handOff(picture());
        const auto early = clock.tick(kStart + 180'000'000);
        ASSERT_TRUE(late && early);
        EXPECT_NEAR(double(late->ptsNanos), double(5 * kFrameNanos), 2.0);
        EXPECT_NEAR(double(early->ptsNanos), double(6 * kFrameNanos), 2.0);
    }
    // Streaming again: the time line restarts at the next tick.
    CameraTick clock;
    clock.tick(kStart);
    clock.restart();
    clock.handOff(picture());
    const auto sent = clock.tick(kStart + 10 * kFrameNanos);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->ptsNanos, 0);
}

}  // namespace
}  // namespace hv
