/*
 * Checks the layout against fixed numbers, mostly for a 1280 × 720 output. A Case describes n
 * equal tiles and the placements expected for them, and expectPlacements runs the layout and
 * compares the two. Results that need only a few spot checks, such as five or eight tiles, call
 * splitScreenLayout directly. The expected values include truncation and the one-pixel overlap
 * between neighbours, so a change to either rule shows up here.
 */
#include "video/compositor/SplitScreenLayout.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// Float division, as in the layout code, so k16x9 is the very value that 1280 × 720 gives as the
// box's aspect and can take the exact-equality branch.
constexpr float k16x9 = 1920.0f / 1080.0f;
constexpr float k4x3 = 4.0f / 3.0f;
constexpr float k9x16 = 1080.0f / 1920.0f;

// Positions are doubles because the loops below build them from products such as i * 426.0, which
// braces would not narrow to float. u and v may be left out when the picture is exactly as large
// as its clip.
struct Expected {
    double x, y, w, h;
    float u = 1, v = 1;
};

struct Case {
    const char* name;
    int n;
    float aspect;
    bool fill;
    bool isPIP;
    bool crop;
    std::vector<Expected> tiles;  // empty: checked elsewhere
};

// Compares within 1e-3, since thirds such as 1280 / 3 have no exact float value.
void expectPlacements(const Case& c, int width, int height) {
    std::vector<SplitScreenTile> tiles(c.n, SplitScreenTile{c.aspect, c.fill});
    auto placements = splitScreenLayout(tiles, width, height, c.isPIP, c.crop);
    // The counts must match before the loop indexes placements. A failed ASSERT leaves only this
    // function, so the caller still runs its remaining cases.
    ASSERT_EQ(placements.size(), c.tiles.size()) << c.name;
    for (size_t k = 0; k < c.tiles.size(); ++k) {
        const Expected& e = c.tiles[k];
        const auto& p = placements[k];
        // Adds the case name and tile index to failures in this pass, which would otherwise show
        // only numbers.
        SCOPED_TRACE(std::string(c.name) + " tile " + std::to_string(k));
        EXPECT_NEAR(p.clip.x, e.x, 1e-3);
        EXPECT_NEAR(p.clip.y, e.y, 1e-3);
        EXPECT_NEAR(p.clip.width, e.w, 1e-3);
        EXPECT_NEAR(p.clip.height, e.h, 1e-3);
        EXPECT_NEAR(p.u, e.u, 1e-3);
        EXPECT_NEAR(p.v, e.v, 1e-3);
    }
}

// Some values by hand: 2.4 × 720 = 1728 wide, so x = (1280 - 1728) / 2 = -224. Two cropped 16:9
// tiles have u = 2 × 16/9 × 720 / 1280 = 2. Two 9:16 tiles halve the single-picture fit of 405 at
// 437 to 202.5 at 218.5, and the first gains the overlap pixel.
TEST(SplitScreenLayout, OneAndTwoTilesIn720p) {
    const std::vector<Case> cases = {
        {"one 16:9", 1, k16x9, true, false, false, {{0, 0, 1280, 720}}},
        {"one 4:3 fill", 1, k4x3, true, false, false, {{0, -120, 1280, 960}}},
        {"one 4:3 fit", 1, k4x3, false, false, false, {{160, 0, 960, 720}}},
        {"one 9:16 fill is fit", 1, k9x16, true, false, false, {{437, 0, 405, 720}}},
        {"one 9:16 fit", 1, k9x16, false, false, false, {{437, 0, 405, 720}}},
        {"one 21:9 fill covers at the sides", 1, 2.4f, true, false, false, {{-224, 0, 1728, 720}}},
        {"two 16:9", 2, k16x9, true, false, false, {{0, 180, 641, 360}, {640, 180, 640, 360}}},
        {"two 16:9 cropped", 2, k16x9, true, false, true, {{0, 0, 641, 720, 2, 1}, {640, 0, 640, 720, 2, 1}}},
        {"two 4:3 fill",
         2,
         k4x3,
         true,
         false,
         false,
         {{0, 180, 641, 360, 1, 4.0f / 3}, {640, 180, 640, 360, 1, 4.0f / 3}}},
        {"two 4:3 fit", 2, k4x3, false, false, false, {{80, 180, 481, 360}, {720, 180, 480, 360}}},
        {"two 9:16 fill stays fit", 2, k9x16, true, false, false, {{218.5, 180, 203.5, 360}, {858.5, 180, 202.5, 360}}},
        {"three 16:9",
         3,
         k16x9,
         true,
         false,
         false,
         {{0, 240, 1280.0 / 3 + 1, 240}, {426, 240, 1280.0 / 3 + 1, 240}, {852, 240, 1280.0 / 3, 240}}},
    };
    for (const Case& c : cases) expectPlacements(c, 1280, 720);
}

// In a 640 × 360 cell a 9:16 picture is 202.5 wide, cut to 202, and its margin is (640 - 202) / 2
// = 219. Grid cells get no overlap pixel, unlike rows and columns.
TEST(SplitScreenLayout, GridsIn720p) {
    std::vector<Case> cases = {
        {"four 16:9",
         4,
         k16x9,
         true,
         false,
         false,
         {{0, 0, 640, 360}, {640, 0, 640, 360}, {0, 360, 640, 360}, {640, 360, 640, 360}}},
        {"four 9:16 fit in cells",
         4,
         k9x16,
         true,
         false,
         false,
         {{219, 0, 202, 360}, {859, 0, 202, 360}, {219, 360, 202, 360}, {859, 360, 202, 360}}},
    };
    // Six 16:9 with fill: 426 × 360 cells, each picture 1.5 times its cell's width.
    Case six{"six 16:9 fill", 6, k16x9, true, false, false, {}};
    // Without fill, 426 / (16/9) = 239.6 is cut to 239, and the margin of 60.5 above it to 60.
    Case sixFit{"six 16:9 fit", 6, k16x9, false, false, false, {}};
    // The cells are 426 wide, yet u is expected to be 1, because the ratio is taken from 1280 / 3
    // over 240.
    Case nine{"nine 16:9", 9, k16x9, true, false, false, {}};
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 3; ++i) {
            six.tiles.push_back({i * 426.0, row * 360.0, 426, 360, 1.5f, 1});
            sixFit.tiles.push_back({i * 426.0, row * 360.0 + 60, 426, 239});
        }
    }
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; i < 3; ++i) nine.tiles.push_back({i * 426.0, row * 240.0, 426, 240, 1, 1});
    }
    // push_back copies, so the tile lists have to be complete by now.
    cases.push_back(six);
    cases.push_back(sixFit);
    cases.push_back(nine);
    for (const Case& c : cases) expectPlacements(c, 1280, 720);

    // Five: two on the first row, three on the second; eight: four and four.
    std::vector<SplitScreenTile> five(5, {k16x9, true});
    // Index 2 opens the second row at y = 360, and index 4 is its third cell, at 2 × 426 = 852.
    auto p5 = splitScreenLayout(five, 1280, 720, false, false);
    ASSERT_EQ(p5.size(), 5u);
    EXPECT_EQ(p5[1].clip.x, 640);
    EXPECT_EQ(p5[2].clip.y, 360);
    EXPECT_EQ(p5[4].clip.x, 852);
    std::vector<SplitScreenTile> eight(8, {k16x9, true});
    // Four cells across are 1280 / 4 = 320 wide, so index 3 starts at 960 and index 4 opens the
    // second row.
    auto p8 = splitScreenLayout(eight, 1280, 720, false, false);
    ASSERT_EQ(p8.size(), 8u);
    EXPECT_EQ(p8[3].clip.x, 960);
    EXPECT_EQ(p8[4].clip.y, 360);
    EXPECT_EQ(p8[7].clip.width, 320);
}

// In the 320 × 180 box a 4:3 picture is 240 wide with margins of 40. In the portrait output a
// 640-line band makes 16:9 1137 wide; the expected x uses integer division, which cuts -208.5 to
// -208 just as the layout does. The first band is 1138 wide because of the overlap pixel.
TEST(SplitScreenLayout, PictureInPictureBoxAndPortraitBox) {
    const std::vector<Case> pipCases = {
        // A 320 × 180 box: a 16:9 picture fills it; a 4:3 one is fit (never cut in a box).
        {"box 16:9", 1, k16x9, true, true, false, {{0, 0, 320, 180}}},
        {"box 4:3", 1, k4x3, true, true, false, {{40, 0, 240, 180}}},
    };
    for (const Case& c : pipCases) expectPlacements(c, 320, 180);
    // A round box is square: a 16:9 picture covers it, 16/9 times as wide.
    expectPlacements({"square box 16:9", 1, k16x9, true, true, false, {{0, 0, 180, 180, k16x9, 1}}}, 180, 180);
    // A portrait output stacks two or three pictures in bands.
    expectPlacements({"portrait two 16:9",
                      2,
                      k16x9,
                      true,
                      false,
                      false,
                      {{(720 - 1137) / 2, 0, 1138, 640}, {(720 - 1137) / 2, 640, 1137, 640}}},
                     720, 1280);
    // Portrait output with one 9:16 picture: the whole output.
    expectPlacements({"portrait one 9:16", 1, k9x16, true, false, false, {{0, 0, 720, 1280}}}, 720, 1280);
}

// The box is valid in both calls, so the empty result comes from the empty list alone.
TEST(SplitScreenLayout, TenthTileIgnoredAndEmptyGivesNothing) {
    std::vector<SplitScreenTile> ten(10, {k16x9, true});
    EXPECT_EQ(splitScreenLayout(ten, 1280, 720, false, false).size(), 9u);
    EXPECT_TRUE(splitScreenLayout({}, 1280, 720, false, false).empty());
}

// The last check multiplies in the pixel aspect: 1440 × 4/3 = 1920, which over 1080 is 16:9.
TEST(SplitScreenLayout, RotationSwapsTheAspect) {
    EXPECT_FLOAT_EQ(splitScreenAspect(1920, 1080, 1, 0), k16x9);
    EXPECT_FLOAT_EQ(splitScreenAspect(1920, 1080, 1, 90), k9x16);
    EXPECT_FLOAT_EQ(splitScreenAspect(1920, 1080, 1, -90), k9x16);
    EXPECT_FLOAT_EQ(splitScreenAspect(1440, 1080, 4.0f / 3, 0), k16x9);  // anamorphic
}

}  // namespace
}  // namespace hv
