/*
 * Paints synthetic green stills with grey or olive areas, runs the hull detection on them and
 * checks the hulls and redraw mark it leaves, then has a hull filled into a plain bitmap. The
 * expected hulls are worked out from the box coordinates the stills are painted with. The order of
 * points within a hull is not checked, since both sides are sorted first, but the order of the
 * hulls is.
 */
#include "video/compositor/HVDeclutterer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/CompositorPictures.h"

namespace hv {
namespace {

using test::CompositorColour;
using test::kCompositorGreen;

constexpr int kDeclutterW = 320;
constexpr int kDeclutterH = 180;
constexpr float kEdge = 0.33f;
constexpr CompositorColour kStand{128, 128, 128, 255};  // grey: far from the backdrop green

// Half-open on the right and bottom: {0, 40, 40, 140} paints x 0 to 39 and y 40 to 179, while the
// hull expected for it runs to 40 and 180.
struct Box {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// A green still with grey boxes.
media::PixelBufferRef still(const std::vector<Box>& boxes) {
    return test::compositorPicture(kDeclutterW, kDeclutterH, [&boxes](int x, int y) {
        for (const Box& b : boxes)
            if (b.contains(x, y)) return kStand;
        return kCompositorGreen;
    });
}

// Orders points by x, then y, so a comparison does not depend on which vertex a hull starts at or
// which way round it runs.
std::vector<HVDeclutterer::HullPoint> sorted(HVDeclutterer::Hull hull) {
    std::sort(hull.begin(), hull.end(), [](auto a, auto b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return hull;
}

// Corner points of the pixel boxes as the contour's bounding box reports them.
HVDeclutterer::Hull corners(int x0, int y0, int x1, int y1) { return sorted({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

TEST(HVDeclutterer, EdgeRegionsBecomeOneHullPerSideInLeftRightTopOrder) {
    HVDeclutterer d;
    // Given top first and right before left, to show the order is left, right, top.
    d.declutterImage(still({{100, 0, 60, 20}, {290, 30, 30, 150}, {0, 40, 40, 140}}), kEdge);
    ASSERT_TRUE(d.haveHulls());
    EXPECT_TRUE(d.needToRedrawDeclutterTexture());
    const auto hulls = d.hulls();
    ASSERT_EQ(hulls.size(), 3u);
    EXPECT_EQ(sorted(hulls[0]), corners(0, 40, 40, 180));     // left
    EXPECT_EQ(sorted(hulls[1]), corners(290, 30, 320, 180));  // right
    EXPECT_EQ(sorted(hulls[2]), corners(100, 0, 160, 20));    // top
}

TEST(HVDeclutterer, BoxesOfOneSideShareAHull) {
    HVDeclutterer d;
    d.declutterImage(still({{0, 10, 30, 30}, {0, 120, 50, 40}}), kEdge);
    const auto hulls = d.hulls();
    ASSERT_EQ(hulls.size(), 1u);
    // The corner (30, 40) of the upper box drops out: the edge from (30, 10) to (50, 120) passes y
    // = 40 at x ≈ 35.5, to the right of it.
    EXPECT_EQ(sorted(hulls[0]), sorted({{0, 10}, {30, 10}, {50, 120}, {50, 160}, {0, 160}}));
}

TEST(HVDeclutterer, RegionsThatBreakTheRulesGiveNoHull) {
    struct Case {
        const char* what;
        std::vector<Box> boxes;
    } cases[] = {
        {"left region 40 % of the width", {{0, 0, kDeclutterW * 40 / 100, kDeclutterH}}},
        {"contour of area exactly 100 (11 x 11 pixels)", {{0, 50, 11, 11}}},
        {"right region starting left of 67 %", {{200, 40, 120, 140}}},
        {"top region a third of the height", {{100, 0, 60, 60}}},
        {"region in the middle", {{120, 60, 60, 60}}},
        {"no clutter at all", {}},
    };
    for (const Case& c : cases) {
        HVDeclutterer d;
        d.declutterImage(still(c.boxes), kEdge);
        EXPECT_FALSE(d.haveHulls()) << c.what;
        EXPECT_FALSE(d.needToRedrawDeclutterTexture()) << c.what;
    }
    // A box one pixel larger each way must pass. This pins the area limit between 100 and 121 and
    // rules out a detector that simply finds nothing.
    HVDeclutterer d;
    d.declutterImage(still({{0, 50, 12, 12}}), kEdge);  // area 121: kept
    EXPECT_TRUE(d.haveHulls());
}

TEST(HVDeclutterer, EdgeDecidesWhatCountsAsGreen) {
    // Over the reference green, a yellowish green is clutter at a small edge
    // and backdrop at a large one.
    const CompositorColour reference{3, 255, 66, 255};
    const CompositorColour olive{0, 200, 120, 255};
    auto picture =
        test::compositorPicture(kDeclutterW, kDeclutterH, [&](int x, int) { return x < 40 ? olive : reference; });
    HVDeclutterer d;
    d.declutterImage(picture, 0.05f);
    EXPECT_TRUE(d.haveHulls());
    // Runs on the same object, so an empty result must also drop the hull of the run before.
    d.declutterImage(picture, 0.9f);
    EXPECT_FALSE(d.haveHulls());
}

TEST(HVDeclutterer, DrawsHullsInOpaqueRedAndClearsTheRedrawMark) {
    HVDeclutterer d;
    d.declutterImage(still({{0, 40, 40, 140}}), kEdge);
    std::vector<uint8_t> bitmap(size_t(kDeclutterW) * kDeclutterH * 4, 0);
    d.drawPolygonsForDeclutter_(bitmap.data(), kDeclutterW, kDeclutterH, size_t(kDeclutterW) * 4);
    auto at = [&](int x, int y) {
        const uint8_t* p = &bitmap[(size_t(y) * kDeclutterW + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(10, 100), (std::array<int, 4>{0, 0, 255, 255}));  // BGRA red inside the stand
    // The stand fills rows 40 to 179; drawn upside down it would fill 0 to 139 and turn this pixel
    // red, while (10, 100) is red either way.
    EXPECT_EQ(at(10, 20), (std::array<int, 4>{0, 0, 0, 0}));       // above it
    EXPECT_EQ(at(100, 100), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(d.needToRedrawDeclutterTexture());
    EXPECT_TRUE(d.haveHulls());
    d.clearHulls();
    EXPECT_FALSE(d.haveHulls());
}

}  // namespace
}  // namespace hv
