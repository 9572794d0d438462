// Transition filters: every style starts on the outgoing picture and ends on
// the incoming one, and shows its own look at known points in between.
#include "platform/image/ImageTestSupport.h"

namespace hv::image {
namespace {

using test::near;
using test::renderPixels;

const std::array<int, 4> kRed{255, 0, 0, 255};
const std::array<int, 4> kBlue{0, 0, 255, 255};
const Rect kArea{0, 0, 64, 64};

// The filter of one style, set up as the engine sets it up for a 64 x 64 picture.
std::shared_ptr<Filter> transition(const std::string& name, const std::map<std::string, FilterValue>& settings = {}) {
    auto filter = Filter::filterWithName(name);
    if (!filter) return nullptr;
    filter->setValue(kCIInputImageKey, test::solidImage(64, 64, kRed));
    filter->setValue(kCIInputTargetImageKey, test::solidImage(64, 64, kBlue));
    for (const auto& [key, value] : settings) filter->setValue(key, value);
    return filter;
}

test::Pixels at(const std::shared_ptr<Filter>& filter, double time) {
    filter->setValue(kCIInputTimeKey, time);
    return renderPixels(filter->outputImage(), 64, 64);
}

struct Style {
    const char* name;
    std::map<std::string, FilterValue> settings;
};

std::vector<Style> allStyles() {
    const Vector centre(32.0, 32.0);
    const Vector extent(kArea);
    return {
        {"CIDissolveTransition", {}},
        {"CIFlashTransition",
         {{"inputFadeThreshold", 0.0},
          {"inputStriationContrast", 0.0},
          {kCIInputCenterKey, centre},
          {kCIInputExtentKey, extent}}},
        {"CIFlashTransition", {{"inputFadeThreshold", 0.0}, {kCIInputCenterKey, centre}, {kCIInputExtentKey, extent}}},
        {"CIFlashTransition",
         {{kCIInputColorKey, Color{0.28515625, 0.484375, 0.98046875, 1.0}},
          {kCIInputCenterKey, centre},
          {kCIInputExtentKey, extent}}},
        {"CISwipeTransition", {{kCIInputExtentKey, extent}}},
        {"HVCrossZoomTransition", {{kCIInputExtentKey, extent}}},
        {"CIRippleTransition", {{kCIInputShadingImageKey, Image()}, {kCIInputCenterKey, centre}}},
        {"CICopyMachineTransition", {{kCIInputExtentKey, extent}}},
        {"CIPageCurlTransition",
         {{kCIInputAngleKey, -0.85}, {kCIInputShadingImageKey, Image()}, {kCIInputExtentKey, extent}}},
    };
}

TEST(ImageTransitions, EveryStyleStartsOnTheSourceAndEndsOnTheTarget) {
    const int probes[][2] = {{0, 0}, {63, 0}, {0, 63}, {63, 63}, {32, 32}, {10, 50}};
    for (const Style& style : allStyles()) {
        SCOPED_TRACE(style.name);
        auto filter = transition(style.name, style.settings);
        ASSERT_TRUE(filter);
        auto start = at(filter, 0.0);
        auto end = at(filter, 1.0);
        ASSERT_TRUE(start.ok && end.ok);
        for (const auto& p : probes) {
            EXPECT_TRUE(near(start.at(p[0], p[1]), kRed, 1)) << p[0] << "," << p[1];
            EXPECT_TRUE(near(end.at(p[0], p[1]), kBlue, 1)) << p[0] << "," << p[1];
        }
        // Somewhere in between the picture is neither.
        auto middle = at(filter, 0.5);
        bool changed = false;
        for (const auto& p : probes) changed = changed || !near(middle.at(p[0], p[1]), kRed, 8);
        EXPECT_TRUE(changed);
    }
}

TEST(ImageTransitions, DissolveMixesByTime) {
    auto filter = transition("CIDissolveTransition");
    EXPECT_TRUE(near(at(filter, 0.25).at(5, 5), {191, 0, 64, 255}, 1));
    // Times beyond the end hold the target.
    EXPECT_TRUE(near(at(filter, 1.7).at(5, 5), kBlue, 0));
    // A source made of layers keeps them: a half-transparent red square over
    // blue, dissolved half-way into green.
    Image layered = test::solidImage(16, 16, {128, 0, 0, 128})
                        .imageByApplyingTransform(AffineTransform::translation(8, 8))
                        .imageByCompositingOverImage(test::solidImage(64, 64, kBlue));
    auto toGreen = transition("CIDissolveTransition");
    toGreen->setValue(kCIInputImageKey, layered);
    toGreen->setValue(kCIInputTargetImageKey, test::solidImage(64, 64, {0, 255, 0, 255}));
    auto mixed = at(toGreen, 0.5);
    EXPECT_TRUE(near(mixed.atImage(12, 12), {64, 128, 64, 255}, 1));
    EXPECT_TRUE(near(mixed.atImage(40, 40), {0, 128, 128, 255}, 1));
    // A missing target fades the source out to transparency.
    filter->setValue(kCIInputTargetImageKey, FilterValue());
    EXPECT_TRUE(near(at(filter, 0.5).at(5, 5), {128, 0, 0, 128}, 1));
}

TEST(ImageTransitions, FlashGrowsFromTheCentreThenFadesIntoTheTarget) {
    const Color blue{0.28515625, 0.484375, 0.98046875, 1.0};
    const std::array<int, 4> blueLevels{73, 124, 250, 255};
    // Style 5: the default fade threshold (0.85) holds the flash until late.
    auto style5 = transition(
        "CIFlashTransition",
        {{kCIInputColorKey, blue}, {kCIInputCenterKey, Vector(32.0, 32.0)}, {kCIInputExtentKey, Vector(kArea)}});
    auto early = at(style5, 0.1);
    EXPECT_TRUE(near(early.at(32, 32), blueLevels, 1));            // the flash at its centre
    EXPECT_TRUE(near(early.at(0, 0), kRed, 1));                    // not yet at the corner
    EXPECT_TRUE(near(at(style5, 0.5).at(0, 0), blueLevels, 1));    // filled
    EXPECT_TRUE(near(at(style5, 0.9).at(20, 40), blueLevels, 1));  // still holding
    // Styles 1 and 2: fade threshold 0, the target fades in over the second half.
    auto style1 = transition("CIFlashTransition", {{"inputFadeThreshold", 0.0},
                                                   {"inputStriationContrast", 0.0},
                                                   {kCIInputCenterKey, Vector(32.0, 32.0)},
                                                   {kCIInputExtentKey, Vector(kArea)}});
    EXPECT_TRUE(near(at(style1, 0.75).at(20, 40), {128, 102, 204, 255}, 1));  // half of (1, 0.8, 0.6) and blue
    // Without striations the flash is round: equal at equal distances.
    auto round = at(style1, 0.15);
    EXPECT_TRUE(near(round.at(32 + 15, 32), round.at(32, 32 + 15), 1));
}

TEST(ImageTransitions, SwipeAndCopyMachineSweepAcross) {
    auto swipe = transition("CISwipeTransition", {{kCIInputExtentKey, Vector(kArea)}, {kCIInputWidthKey, 16.0}});
    auto half = at(swipe, 0.5);  // band from x = 24 to 40
    EXPECT_TRUE(near(half.at(10, 30), kBlue, 0));
    EXPECT_TRUE(near(half.at(55, 30), kRed, 0));
    // Pixel centre 32.5 is 17/32 of the way through the band: that much of the source.
    EXPECT_TRUE(near(half.at(32, 30), {135, 0, 120, 255}, 1));
    // At angle pi the sweep runs the other way.
    auto back = transition("CISwipeTransition",
                           {{kCIInputExtentKey, Vector(kArea)}, {kCIInputWidthKey, 16.0}, {kCIInputAngleKey, M_PI}});
    EXPECT_TRUE(near(at(back, 0.5).at(55, 30), kBlue, 0));

    auto copier = transition("CICopyMachineTransition", {{kCIInputExtentKey, Vector(kArea)}, {kCIInputWidthKey, 16.0}});
    auto mid = at(copier, 0.5);
    EXPECT_TRUE(near(mid.at(10, 30), kBlue, 0));
    EXPECT_TRUE(near(mid.at(55, 30), kRed, 0));
    EXPECT_TRUE(near(mid.at(32, 30), {153, 255, 255, 255}, 1));  // the light (0.6, 1, 1) at the bar's middle
}

TEST(ImageTransitions, RippleSpreadsFromTheCentre) {
    auto ripple = transition(
        "CIRippleTransition",
        {{kCIInputCenterKey, Vector(32.0, 32.0)}, {kCIInputWidthKey, 10.0}, {kCIInputExtentKey, Vector(kArea)}});
    auto half = at(ripple, 0.5);  // ring radius about 27.6
    EXPECT_TRUE(near(half.at(32, 32), kBlue, 0));
    EXPECT_TRUE(near(half.at(0, 0), kRed, 0));
    EXPECT_TRUE(near(half.at(63, 63), kRed, 0));
}

TEST(ImageTransitions, PageCurlTurnsThePageOver) {
    // Angle 0 and radius 8: at half time the roll's axis is at x = 28.
    auto curl = transition("CIPageCurlTransition",
                           {{kCIInputExtentKey, Vector(kArea)}, {kCIInputRadiusKey, 8.0}, {kCIInputAngleKey, 0.0}});
    auto half = at(curl, 0.5);
    EXPECT_TRUE(near(half.at(5, 30), kRed, 0));                   // still flat
    EXPECT_TRUE(near(half.at(22, 30), {255, 153, 153, 255}, 1));  // the back of the turned part
    EXPECT_TRUE(near(half.at(50, 30), kBlue, 0));                 // uncovered
}

TEST(ImageTransitions, CrossZoomBlendsHalfWay) {
    auto zoom = transition("HVCrossZoomTransition", {{kCIInputExtentKey, Vector(kArea)}});
    EXPECT_TRUE(near(at(zoom, 0.5).at(32, 32), {128, 0, 128, 255}, 2));
    // It reads neighbours: a bitmap is read where it was uploaded, anything
    // computed is drawn into a texture first.
    EXPECT_EQ(test::sharedContext().lastStatistics().intermediatePasses, 0);
    zoom->setValue(kCIInputImageKey,
                   test::solidImage(64, 64, kRed).imageByApplyingFilter("CIExposureAdjust", {{kCIInputEVKey, -1.0}}));
    EXPECT_TRUE(near(at(zoom, 0.5).at(32, 32), {64, 0, 128, 255}, 2));
    EXPECT_EQ(test::sharedContext().lastStatistics().intermediatePasses, 1);
}

}  // namespace
}  // namespace hv::image
