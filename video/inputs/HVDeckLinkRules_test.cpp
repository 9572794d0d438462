// The capture cards' rules: mode order, pacing and v210 unpacking.
#include "video/inputs/HVDeckLinkRules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hv {
namespace {

TEST(HVDeckLinkRules, ModesAreOrderedByHeightThenNaturally) {
    const Value formats = Value::array({
        {{"key", 1}, {"name", "HD 1080p 30"}, {"height", 1080}},
        {{"key", 2}, {"name", "NTSC"}, {"height", 486}},
        {{"key", 3}, {"name", "HD 720p 59.94"}, {"height", 720}},
        {{"key", 4}, {"name", "HD 1080p 5"}, {"height", 1080}},
        {{"key", 5}, {"name", "hd 720p 50"}, {"height", 720}},
        {{"key", 6}, {"name", "HD 1080i 50"}, {"height", 1080}},
    });
    std::vector<int> keys;
    for (const Value& f : sortedDeckLinkFormats(formats)) keys.push_back(f["key"]);
    EXPECT_EQ(keys, (std::vector<int>{2, 5, 3, 6, 4, 1}));
}

TEST(HVDeckLinkRules, FramesCloserThanAThirtiethOfASecondAreDropped) {
    struct Case {
        int64_t last, time;
        bool accepted;
        int64_t lastAfter;
    };
    const Case cases[] = {
        {kNoDeckLinkFrame, 0, true, 0},         // the first frame
        {0, 16683333, false, 0},                // the one after a frame at time 0 is paced too
        {kNoDeckLinkFrame, 5, true, 5},
        {1000, 1000 + 16683333, false, 1000},   // 59.94: the next frame is dropped
        {1000, 1000 + 33366666, true, 1000 + 33366666},
        {1000, 1000 + 33333330, true, 1000 + 33333330},  // exactly the interval
        {1000, 1000 + 33333329, false, 1000},
        {50000000, 100, true, 100},             // the stream restarted
    };
    for (const Case& c : cases) {
        int64_t last = c.last;
        EXPECT_EQ(acceptDeckLinkFrame(last, c.time), c.accepted) << c.last << " " << c.time;
        EXPECT_EQ(last, c.lastAfter);
    }
    // A 59.94 signal: every second frame.
    int64_t last = kNoDeckLinkFrame, accepted = 0;
    for (int i = 0; i < 60; ++i) accepted += acceptDeckLinkFrame(last, int64_t(i) * 1001 * 1000000000 / 60000);
    EXPECT_EQ(accepted, 30);
}

TEST(HVDeckLinkRules, V210IsUnpackedToTheTopEightBitsInUYVYOrder) {
    // Six pixels: components 0..11 with ten-bit values whose top eight bits are 10, 20, … 120.
    uint8_t v210[16] = {};
    auto put = [&](int w, int a, int b, int c) {
        const uint32_t v = uint32_t(a) << 2 | uint32_t(b) << 12 | uint32_t(c) << 22 | 0;
        for (int i = 0; i < 4; ++i) v210[w * 4 + i] = uint8_t(v >> (8 * i));
    };
    put(0, 10, 20, 30);
    put(1, 40, 50, 60);
    put(2, 70, 80, 90);
    put(3, 100, 110, 120);
    uint8_t out[12] = {};
    unpackV210To2vuy(v210, 16, 6, 1, out, 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], 10 * (i + 1)) << i;
    // A width that ends inside a block writes only its own pixels.
    uint8_t narrow[5] = {0, 0, 0, 0, 0xee};
    unpackV210To2vuy(v210, 16, 2, 1, narrow, 4);
    EXPECT_EQ(narrow[3], 40);
    EXPECT_EQ(narrow[4], 0xee);
    // Two rows of eight pixels: a whole block, then a third of the next, each row from its own start.
    uint8_t rows[2][32] = {};
    for (int r = 0; r < 2; ++r)
        for (int block = 0; block < 2; ++block) {
            std::memcpy(rows[r] + block * 16, v210, 16);
            rows[r][block * 16] = uint8_t(rows[r][block * 16] + 4 * (r + 1));  // the first Cb one more per row
        }
    uint8_t wide[2][17] = {};
    wide[0][16] = wide[1][16] = 0xee;
    unpackV210To2vuy(&rows[0][0], 32, 8, 2, &wide[0][0], 17);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(wide[r][i], 10 * (i % 12 + 1) + (i % 12 == 0 ? r + 1 : 0)) << r << " " << i;
    EXPECT_EQ(wide[0][16], 0xee);
    EXPECT_EQ(wide[1][16], 0xee);
}

}  // namespace
}  // namespace hv
