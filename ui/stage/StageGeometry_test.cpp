// The stage's geometry as tables: conversions between its spaces, the
// controls bar's place, grips and bars, the overlay buttons and panels, the
// picture-in-picture's hot spots and clamps, snapping, and the small texts.
#include "ui/stage/StageGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hv::stage {
namespace {

using image::Point;
using image::Rect;
using image::Size;

// A 1280 × 720 program on a stage 801 × 360: scale 0.5, picture 640 wide,
// left offset 80.5 (80 where the conversions truncate it).
StageSpace wideStage() { return {801, 360, 1280, 720, 1280, 720}; }

// The left offset is (801 − 1280 × 0.5) / 2 = 80.5, but the point and rectangle conversions use
// 80. Both directions must cut it the same way, or a point sent to the layer and back would land
// half a point off.
TEST(StageConversions, TruncateTheLeftOffsetAndRoundTrip) {
    const StageSpace s = wideStage();
    EXPECT_DOUBLE_EQ(horizontalMargin(s), 80.5);
    const Point inLayer = convertPointToOverlayLayer(s, {180, 100});
    EXPECT_DOUBLE_EQ(inLayer.x, 200);  // (180 − 80) × 2
    EXPECT_DOUBLE_EQ(inLayer.y, 200);
    // The same rectangle corner comes back: 200 / 2 + 80 = 180, and the size only scales by 0.5,
    // without any offset.
    const Rect onStage = convertOverlayRectToWindow(s, {200, 200, 100, 50});
    EXPECT_EQ(onStage, (Rect{180, 100, 50, 25}));
    // The overlay layer has the render size: render pixels are layer points.
    EXPECT_EQ(renderRectToWindow(s, {10, 20, 30, 40}), (Rect{10, 20, 30, 40}));
}

TEST(StageConversions, NothingIsValidWhileTheRenderSizeIsZero) {
    StageSpace s = wideStage();
    EXPECT_TRUE(s.valid());
    // An empty render picture would make the conversions divide by zero, so callers have to ask
    // valid() first.
    s.rw = s.rh = 0;
    EXPECT_FALSE(s.valid());
    // A fresh stage is taken so that the zero height alone makes the space invalid.
    s = wideStage();
    s.vh = 0;
    EXPECT_FALSE(s.valid());
}

TEST(StageConversions, PictureFractionsMapToTheInsetAndBack) {
    const StageSpace s = wideStage();
    // An inset of 320 × 180 render pixels whose top-left lies at (0.5, 0.25).
    const Rect r = layerRectFromScalePoint(s, {0.5, 0.25}, {320, 180});
    // x starts from the unrounded offset here: 80.5 + 0.5 × 640 = 400.5.
    EXPECT_DOUBLE_EQ(r.x, 80.5 + 320);
    // The fraction counts down from the top while stage y counts up: 360 less 0.25 × 360 less the
    // inset's own 90 gives the bottom edge, 180.
    EXPECT_DOUBLE_EQ(r.y, 360 - 90 - 90);
    EXPECT_DOUBLE_EQ(r.width, 160);
    EXPECT_DOUBLE_EQ(r.height, 90);
    // The way back wants the top-left corner, and in y-up space the top is maxY() = 270, which
    // gives (360 − 270) / 360 = 0.25.
    const Point back = scalePointFromLayerPoint(s, {r.x, r.maxY()});
    EXPECT_NEAR(back.x, 0.5 + 0.5 / 640, 1e-6);  // the truncated offset shifts it half a point
    EXPECT_NEAR(back.y, 0.25, 1e-6);
}

TEST(StageControlsBar, FrameFromStoredPlaceOrCentred) {
    // First row: the stored centre x of 500 would put the left edge at 300, and the right-hand
    // clamp pulls it to 500 − 400 − 10 = 90. In the second row that clamp gives 300 − 400 − 10 =
    // −110, although the left one asks for 10. Without a stored place no clamp acts: (300 − 400) /
    // 2 stays −50, and the screen bar's (800 − 335) / 2 = 232.5 is cut to 232.
    struct Case {
        int source, tiles;
        Size stage;
        std::optional<Point> stored;
        std::optional<Rect> want;
    } cases[] = {
        {kMovie, 0, {500, 400}, Point{1.0, 0.5}, Rect{90, 171, 400, 59}},
        {kMovie, 0, {300, 400}, Point{0.5, 0.5}, Rect{-110, 171, 400, 59}},  // the last clamp wins
        {kMovie, 0, {300, 400}, std::nullopt, Rect{-50, 66, 400, 59}},
        {kScreen, 0, {800, 450}, std::nullopt, Rect{232, 66, 335, 59}},
        {kCamera, 2, {800, 450}, std::nullopt, Rect{284, 66, 232, 73}},
        {kCamera, 0, {800, 450}, std::nullopt, std::nullopt},
        {kBlank, 0, {800, 450}, Point{0.5, 0.5}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto frame = controlsBarFrame(c.source, c.tiles, c.stage, c.stored);
        // This has to be an ASSERT: it leaves the test when only one side has a frame, so the
        // block below never dereferences an empty optional.
        ASSERT_EQ(frame.has_value(), c.want.has_value()) << c.source << " " << c.stage.width;
        if (frame) {
            EXPECT_EQ(*frame, *c.want) << c.source << " " << c.stage.width;
        }
    }
}

TEST(StageControlsBar, DragStaysTenPointsInsideAndSavesItsCentre) {
    const Rect stage{0, 0, 800, 450};
    // The wanted origin is pointer minus grab point, here (−15, −15), which is raised to 10 on
    // both axes.
    EXPECT_EQ(dragControlsBar({5, 5}, {20, 20}, {400, 59}, stage), (Rect{10, 10, 400, 59}));
    // The upper limits are 800 − 400 − 10 = 390 and 450 − 59 − 10 = 381.
    EXPECT_EQ(dragControlsBar({900, 900}, {0, 0}, {400, 59}, stage), (Rect{390, 381, 400, 59}));
    // 200.7 and 170.9 are cut, not rounded, so a dragged bar lies on whole points. The round trip
    // below relies on that.
    EXPECT_EQ(dragControlsBar({300.7, 200.9}, {100, 30}, {400, 59}, stage), (Rect{200, 170, 400, 59}));
    const Point saved = savedBarPosition(kMovie, 0, {200, 170, 400, 59}, {800, 450});
    EXPECT_FLOAT_EQ(float(saved.x), 0.5f);
    // The bar is 59 high and the saved centre is 170 + 29 = 199, not 199.5. Saving and reading
    // must treat the odd half alike, or the bar would creep by a point each time it is restored.
    EXPECT_FLOAT_EQ(float(saved.y), 199.0f / 450);
    // Read back, the bar lies where it was dropped, wherever it was dropped.
    EXPECT_EQ(*controlsBarFrame(kMovie, 0, {800, 450}, saved), (Rect{200, 170, 400, 59}));
    // The sweep covers odd and even bar sizes on several stages, since a centre divided by the
    // stage size and multiplied back can fall just under a whole number, and a plain cut would
    // then lose a point.
    for (const auto& [source, tiles, stageSize] :
         {std::tuple{kMovie, 0, Size{800, 450}}, {kScreen, 0, Size{1280, 720}}, {kCamera, 3, Size{1366, 768}}}) {
        const Size bar = controlsBarSize(source, tiles);
        // The loops run over whole points within the same 10-point inset that dragging keeps, so
        // no clamp in controlsBarFrame may alter the dropped place.
        for (double y = 10; y <= stageSize.height - bar.height - 10; ++y)
            for (double x = 10; x <= stageSize.width - bar.width - 10; x += 7) {
                const Rect dropped{x, y, bar.width, bar.height};
                const Point stored = savedBarPosition(source, tiles, dropped, stageSize);
                // The comparison is exact, and the first place that differs ends the test instead
                // of reporting thousands of them.
                ASSERT_EQ(*controlsBarFrame(source, tiles, stageSize, stored), dropped)
                    << source << " " << x << "," << y;
            }
    }
}

TEST(StageLayers, TextButtonsGripsAndBars) {
    // A measured width of 50 gives 57, so 7 points are added; 200 gives 137 instead of 207, so the
    // growth has a cap. A centred button ignores the measurement and keeps its current 140.
    EXPECT_EQ(textButtonWidth(200, 140, false), 137);
    EXPECT_EQ(textButtonWidth(50, 140, false), 57);
    EXPECT_EQ(textButtonWidth(200, 140, true), 140);

    // The three results fit the height less 40, with 30 as the longest grip: 45 leaves 5, which is
    // under the minimum of 10, 60 leaves 20, and 200 is cut to 30.
    EXPECT_FALSE(sideGripLength(45));
    EXPECT_EQ(sideGripLength(60), 20);
    EXPECT_EQ(sideGripLength(200), 30);

    // NaN needs its own check beside 0: it compares false with every number, so it slips through a
    // test such as length <= 0, and converting it to int is undefined.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(scrubLineX(250, 3, 0));
    EXPECT_FALSE(scrubLineX(250, 3, nan));
    EXPECT_EQ(scrubLineX(250.9, 5, 10), 124);  // (250 − 2) × 0.5
    EXPECT_FALSE(scrubTime(100, 250, 0));
    EXPECT_FALSE(scrubTime(100, 250, nan));
    // Plain proportion would give 1 / 250 × 10 = 0.04, yet the start must be reachable exactly.
    EXPECT_DOUBLE_EQ(*scrubTime(1, 250, 10), 0);      // the bar's first point is the start
    EXPECT_DOUBLE_EQ(*scrubTime(5000, 250, 10), 10);  // far past the end: exactly the length
    EXPECT_DOUBLE_EQ(*scrubTime(125, 250, 10), 5);

    // The knob sits 3 points left of the pointer and stays within 0 to 60, which is 65 − 5. The
    // value follows the pointer and not the knob: at 33 it is 33 / 60 = 0.55, where the knob's 30
    // would give 0.5. At 2 the knob is at 0 and the value is 0 too, not 2 / 60, so the bar can be
    // turned fully down.
    struct Level {
        double x;
        int knob;
        float value;
    } levels[] = {{-4, 0, 0}, {2, 0, 0}, {33, 30, 0.55f}, {63, 60, 1}, {70, 60, 1}};
    for (const Level& l : levels) {
        // Both x arguments are the same here, so the table doesn't tell apart what each one
        // drives.
        const LevelStep step = levelStep(l.x, l.x, 65);
        EXPECT_EQ(step.knobX, l.knob) << l.x;
        EXPECT_NEAR(step.value, l.value, 1e-6) << l.x;
    }
}

TEST(StageOverlayButtons, HideButtonPanelsAndOutline) {
    const Size button{27, 27};
    // The plain button is centred on the overlay's left edge: 100 − 13.5 = 86.5 across and 140 −
    // 13.5 = 126.5 up. For text its bottom sits at the middle, 140, and a clear background moves
    // it another 15 points left. The last row is a narrow overlay, which pushes the button 13
    // points further out before the lower limit of −2 applies.
    struct Case {
        Rect r;
        OverlayKind kind;
        Point want;
    } cases[] = {
        {{100, 100, 200, 80}, {}, {86.5, 126.5}},
        {{100, 100, 200, 80}, {true, false}, {86.5, 140}},
        {{100, 100, 200, 80}, {true, true}, {71.5, 140}},
        {{5, 100, 30, 80}, {}, {-2, 126.5}},  // 5 − 13.5 − 13 = −21.5, raised to −2
    };
    for (const Case& c : cases) {
        const Point at = hideButtonOrigin(c.r, button, c.kind);
        EXPECT_DOUBLE_EQ(at.x, c.want.x) << c.r.x;
        EXPECT_DOUBLE_EQ(at.y, c.want.y) << c.r.x;
    }
    // A movie overlay 35 high at 100: the panel keeps 15 points up.
    EXPECT_DOUBLE_EQ(panelOrigin(Panel::Movie, {100, 100, 200, 35}, {150, 27}, 800).y, 115);
    // Centred on the overlay: 100 + (200 − 150) / 2.
    EXPECT_DOUBLE_EQ(panelOrigin(Panel::Movie, {100, 100, 200, 35}, {150, 27}, 800).x, 125);
    // A countdown at 60: below would be 25, so the panel goes above.
    EXPECT_DOUBLE_EQ(panelOrigin(Panel::Countdown, {100, 60, 200, 50}, {72, 38}, 800).y, 107);
    // With room below, the panel hangs 35 points under the overlay's bottom edge: 200 − 35.
    EXPECT_DOUBLE_EQ(panelOrigin(Panel::Countdown, {100, 200, 200, 50}, {72, 38}, 800).y, 165);
    // The ticker's panel is centred on the stage and not on its overlay: (800 − 121) / 2 = 339.5.
    // This is where the stage width matters.
    EXPECT_DOUBLE_EQ(panelOrigin(Panel::Ticker, {100, 200, 200, 50}, {121, 25}, 800).x, 339.5);
    // A clear text 10 points inside the picture: cut at the picture, grown by 1.
    const auto outline = overlayOutlineFrame({110, 50, 100, 40}, {true, true}, 100);
    ASSERT_TRUE(outline);
    // The right edge stays at 110 + 100 = 210 and the left is held at the picture's 100, so the
    // width is 110 plus 1 on each side. Height grows the same way, from 40 to 42.
    EXPECT_EQ(*outline, (Rect{99, 49, 112, 42}));
}

bool sameSize(Size a, Size b) { return a.width == b.width && a.height == b.height; }

TEST(StageOverlayPanels, WhichPanelShowsForWhichOverlay) {
    // The facts are filled by position: movie or audio, countdown, its type, ticker, pdf, pages.
    // Left-out ones keep their defaults, so reordering PanelFacts would silently change what these
    // rows mean. The second row fixes the precedence: movie or audio wins over a countdown.
    struct Case {
        const char* what;
        PanelFacts facts;
        std::optional<Panel> want;
    } cases[] = {
        {"movie", {true}, Panel::Movie},
        {"audio with a countdown flag too", {true, true, "up"}, Panel::Movie},
        {"countdown up", {false, true, "up"}, Panel::Countdown},
        {"countdown to a fixed time", {false, true, "fixed"}, Panel::Countdown},
        {"countdown of a duration", {false, true, "duration"}, std::nullopt},
        {"ticker", {false, false, "", true}, Panel::Ticker},
        {"two-page PDF", {false, false, "", false, true, 2}, Panel::PDF},
        {"one-page PDF", {false, false, "", false, true, 1}, std::nullopt},
        {"picture", {}, std::nullopt},
    };
    // An empty optional equals std::nullopt, so rows without a panel need no separate branch.
    for (const Case& c : cases) EXPECT_EQ(panelFor(c.facts), c.want) << c.what;
    EXPECT_TRUE(sameSize(panelSize(Panel::Movie), {150, 27}));
    EXPECT_TRUE(sameSize(panelSize(Panel::Countdown), {72, 38}));
    EXPECT_TRUE(sameSize(panelSize(Panel::Ticker), {121, 25}));
    EXPECT_TRUE(sameSize(panelSize(Panel::PDF), {150, 27}));
}

TEST(StageCameraStrip, TilesLabelsPlusButtonsAndSelection) {
    // Three inputs, the second kept out of the switcher: tiles at 49 and 139, a bar 232 wide.
    const std::vector<StripInput> three = {{true, true, true}, {false, false, true}, {true, false, true}};
    const std::vector<int> tiles = stripTiles(three);
    // The answer holds input indices, while tileFrame takes the place in the strip. Input 2
    // therefore stands at tile 1, and code going from a tile to its input must look it up in this
    // vector.
    EXPECT_EQ(tiles, (std::vector<int>{0, 2}));
    EXPECT_EQ(tileFrame(0), (Rect{49, 5, 80, 58}));
    EXPECT_EQ(tileFrame(1), (Rect{139, 5, 80, 58}));
    // Tile k starts at 49 + 90k, so the second one ends at 139 + 80 = 219, and the bar adds 13
    // points after it.
    EXPECT_TRUE(sameSize(controlsBarSize(kCamera, int(tiles.size())), {232, 73}));
    // An idle shared-texture input gets no tile; an idle camera does.
    EXPECT_EQ(stripTiles({{true, false, false, true}, {true, false, false, false}}), (std::vector<int>{1}));
    // Being in use is enough for a shared-texture input, even before it has produced a frame.
    EXPECT_EQ(stripTiles({{true, true, false, true}}), (std::vector<int>{0})) << "in use";
    EXPECT_EQ(tileLabel("FaceTime HD Camera"), "FaceTime Camera");
    EXPECT_EQ(tileLabel("USB Camera"), "USB Camera");

    // The image is still set when the button is hidden, so the first row checks both fields. Only
    // a selected tile can lose its button.
    struct Case {
        bool selected, moreThanOne, titles;
        PlusButton want;
    } buttons[] = {
        {true, false, false, {true, "minusbutton"}},  // the only selected input stays
        {true, true, false, {false, "minusbutton"}},
        {true, false, true, {false, "minusbutton"}},  // a title input can always go
        {false, false, false, {false, "plusbutton"}},
    };
    for (const Case& c : buttons) {
        const PlusButton b = plusButton(c.selected, c.moreThanOne, c.titles);
        EXPECT_EQ(b.hidden, c.want.hidden) << c.selected << c.moreThanOne << c.titles;
        EXPECT_EQ(b.image, c.want.image);
    }

    using Sel = std::vector<bool>;
    // A pick without Shift replaces the whole selection, and with Shift it toggles that one tile.
    EXPECT_EQ(selectTile({true, false, false}, 2, false), (Sel{false, false, true}));
    EXPECT_EQ(selectTile({true, false, false}, 2, true), (Sel{true, false, true}));
    EXPECT_EQ(selectTile({true, false, true}, 2, true), (Sel{true, false, false}));
    EXPECT_EQ(selectTile({true, false, false}, 0, true), (Sel{true, false, false})) << "the only one stays";
    // An index past the end must leave the selection as it was, not write outside the vector or
    // make it longer.
    EXPECT_EQ(selectTile({true, false}, 5, true), (Sel{true, false})) << "no such tile";
}

TEST(StageOverlayButtons, CornerAndRightEdgeZones) {
    const Rect b{100, 100, 200, 80};
    EXPECT_TRUE(cornerZone({290, 110}, b, false));
    EXPECT_FALSE(cornerZone({290, 110}, b, true));  // never for a ticker
    // 270 is 30 points from the right edge at 300, and the next point is 25 above the bottom; both
    // miss the corner square, while 10 points in from each edge hits it.
    EXPECT_FALSE(cornerZone({270, 110}, b, false));
    EXPECT_FALSE(cornerZone({290, 125}, b, false));
    EXPECT_TRUE(cornerZone({126, 105}, {100, 100, 30, 30}, false));  // 10-point corner when narrow
    // 118 is 12 points from the right edge at 130, so only the smaller corner for narrow overlays
    // leaves it out.
    EXPECT_FALSE(cornerZone({118, 105}, {100, 100, 30, 30}, false));
    EXPECT_TRUE(rightEdgeZone({295, 140}, b, true));
    // The same point as above: the right edge reacts for plain text overlays only.
    EXPECT_FALSE(rightEdgeZone({295, 140}, b, false));
    EXPECT_FALSE(rightEdgeZone({295, 110}, b, true));  // the corner square is the corner's
}

TEST(StagePIPOutline, AnswersYesOnlyWhenTheOutlineMoves) {
    const OutlinePlacement placed = placePIPOutline({100, 50, 160, 90});
    EXPECT_TRUE(placed.placed);
    // The outline lies 1 point outside the inset on every side, so both sizes grow by 2.
    EXPECT_EQ(placed.frame, (Rect{99, 49, 162, 92}));
    const OutlinePlacement off = placePIPOutline({-40, 50, 160, 90});
    EXPECT_FALSE(off.placed);
    EXPECT_TRUE(off.logged);
    // A rectangle without width is refused just like one off the stage.
    EXPECT_FALSE(placePIPOutline({100, 50, 0, 90}).placed);
}

TEST(StagePIP, ButtonsArmInOrderAndClampsKeepItInThePicture) {
    const Rect r{200, 100, 160, 90};
    // The inset spans x 200 to 360 and y 100 to 190, so (210, 172) is near its top left and the
    // other hot spots are at the bottom left. With a movie or a blank source, mute holds the first
    // place; with the camera, swap takes that place and the second one, at x 240, is dead.
    struct Arm {
        Point p;
        int source;
        PIPButton want;
    } arms[] = {
        {{210, 172}, kMovie, PIPButton::Close}, {{210, 110}, kMovie, PIPButton::Mute},
        {{240, 110}, kMovie, PIPButton::Swap},  {{210, 110}, kCamera, PIPButton::Swap},
        {{240, 110}, kCamera, PIPButton::None}, {{210, 110}, kBlank, PIPButton::Mute},
        {{300, 150}, kScreen, PIPButton::None},
    };
    for (const Arm& a : arms) EXPECT_EQ(armPIPButton(a.p, r, a.source), a.want) << a.p.x << "," << a.p.y;
    EXPECT_EQ(pipRects(r, kMovie).resize, (Rect{340, 100, 20, 20}));

    const StageSpace s = wideStage();
    // Dragged past the picture's left edge: stops at the picture, not the stage.
    Point at = dragPIPLocation(s, r, {0, 100});
    // The inset stops at 80.5, but the fraction is measured from the truncated offset of 80, so
    // half a point out of 640 remains.
    EXPECT_NEAR(at.x, 0.5 / 640, 1e-6);
    // Past the top: stops at the stage's top.
    at = dragPIPLocation(s, r, {300, 400});
    EXPECT_NEAR(at.y, 0, 1e-6);
    // Resizing: never below 10 % nor past the picture's right edge.
    EXPECT_FLOAT_EQ(resizePIPPercentage(s, r, 150, 400, 16.0 / 9), 0.1f);
    // Pulling down 150 points asks for a height of 240 and a width of about 427, which would end
    // near 927. The picture ends at 720.5, which leaves 220.5 points of width, or about 124 of
    // height.
    const float grown = resizePIPPercentage(s, {500, 100, 160, 90}, 150, 0, 16.0 / 9);
    EXPECT_LE(500 + 16.0 / 9 * grown * 360, 720.5 + 0.01);
    // A narrower picture shrinks an inset wider than it and keeps it inside.
    const StageSpace square{360, 360, 720, 720, 720, 720};
    const PIPFix fix = fixPIPPlacement(square, {0, 0, 400, 225}, 1.0, 16.0 / 9);
    // The inset is cut to the picture's width of 360, and its own aspect then gives the height:
    // 360 / (16 / 9) = 202.5.
    EXPECT_NEAR(fix.percentage, 202.5f / 360, 1e-5);
    EXPECT_NEAR(fix.location.x, 0, 1e-6);
}

// A 1280 × 720 program on a stage of the same size with a 100 × 50 overlay
// grabbed at its centre: the overlay's centre is the pointer.
class StageSnapping : public ::testing::Test {
protected:
    // All three sizes are equal, so stage points, layer points and render pixels are the same
    // numbers and there is no left offset.
    void SetUp() override { drag.begin({1280, 720, 1280, 720, 1280, 720}, {50, 25}, {100, 50}, 0, 1, false); }
    OverlayDrag::Step at(double x, double y = 360) { return drag.move({x, y}, {0, 0}, false); }
    OverlayDrag drag;
};

TEST_F(StageSnapping, ASlowCentreCrossingSnapsOnceAndHoldsToTwelvePoints) {
    int haptics = 0;
    // Steps of 0.25 are exact in binary, so x really reaches 639.5 and no error builds up over the
    // loop.
    for (double x = 630; x <= 651.9; x += 0.25) {
        const auto step = at(x);
        haptics += step.haptics;
        // The snap engages half a point before the line at 640 and puts the overlay's left edge at
        // 640 − 50 = 590.
        if (x >= 639.5) {
            EXPECT_DOUBLE_EQ(step.origin.x, 590) << x;
            ASSERT_TRUE(step.guide) << x;
            EXPECT_FLOAT_EQ(*step.guide, 0.5f);
        }
    }
    // Feedback is given when the snap engages, not on each step while it holds.
    EXPECT_EQ(haptics, 1);
    // 652.25 is 12.25 points past the line, just beyond the hold, so the origin follows the
    // pointer again.
    const auto free = at(652.25);
    EXPECT_FALSE(free.guide);
    EXPECT_DOUBLE_EQ(free.origin.x, 602.25);
}

TEST_F(StageSnapping, AFastJumpOverTheLineDoesNotSnap) {
    at(630);
    // 650 is within the 12-point hold, but that counts only once a step has landed close to the
    // line; the jump from 630 skipped that narrow zone.
    const auto step = at(650);
    EXPECT_FALSE(step.guide);
    EXPECT_DOUBLE_EQ(step.origin.x, 600);
}

TEST_F(StageSnapping, EdgesSnapToTheSafeMarginAndANewDragStartsFree) {
    // The margin is 25 pixels per 720 lines: 25 here. The left edge at 25.3 engages.
    auto step = at(75.3, 300);
    EXPECT_DOUBLE_EQ(step.origin.x, 25);
    EXPECT_TRUE(step.margin);
    EXPECT_TRUE(drag.flags().left);
    step = at(85, 300);  // held within 12 points
    EXPECT_DOUBLE_EQ(step.origin.x, 25);
    // A new drag near the margin is not held by the old drag's flag.
    drag.begin({1280, 720, 1280, 720, 1280, 720}, {50, 25}, {100, 50}, 0, 1, false);
    EXPECT_FALSE(drag.flags().left);
    // The same pointer as before the new begin(): the left edge at 35 is 10 points from the
    // margin, near enough to be held but too far to engage.
    step = at(85, 300);
    EXPECT_DOUBLE_EQ(step.origin.x, 35);
    EXPECT_FALSE(step.margin);
}

TEST_F(StageSnapping, ClearTextSnapsItsTextToTheBottomMargin) {
    // The text starts 8 points above the box's bottom.
    drag.begin({1280, 720, 1280, 720, 1280, 720}, {50, 25}, {100, 50}, -8, 1, true);
    // The box's bottom would be at 17.2 and the text's at 25.2. The text is what gets compared
    // with the margin of 25, so the box ends at 17.
    const auto step = drag.move({300, 25 + 25 - 8 + 0.2}, {0, 0}, false);
    EXPECT_DOUBLE_EQ(step.origin.y, 25 - 8);
    EXPECT_TRUE(drag.flags().bottom);
}

TEST_F(StageSnapping, ShiftLocksTheAxisOfTheFirstMove) {
    // Mostly vertical: x stays at the overlay's current x.
    auto step = drag.move({310, 500}, {250, 300}, true);
    // Less the grab offset, the pointer asks for (260, 475): 10 points across against 175 up from
    // the current point, so the drag locks to vertical.
    EXPECT_DOUBLE_EQ(step.origin.x, 250);
    EXPECT_TRUE(drag.shiftingVertical());
    // Released: both axes are free.
    step = drag.move({310, 500}, {250, 300}, false);
    EXPECT_DOUBLE_EQ(step.origin.x, 260);
    EXPECT_FALSE(drag.shifting());
    // Pressed again: the axis is decided afresh (now mostly horizontal).
    step = drag.move({500, 330}, {250, 300}, true);
    EXPECT_FALSE(drag.shiftingVertical());
    // Now the pointer asks for (450, 305), 200 across against 5 up, so y is the axis that stays.
    EXPECT_DOUBLE_EQ(step.origin.y, 300);
}

TEST(StageGuides, FollowTheSplitScreen) {
    const std::vector<float> three = guideFractions(3), four = guideFractions(4), eight = guideFractions(8);
    // The order is part of the result, since guides are tried from the front. Four inputs add
    // nothing to the basic three; three add the sixths, which are the centres of the outer thirds,
    // and eight add the centres of four equal columns.
    EXPECT_EQ(four, (std::vector<float>{0.5f, 0.25f, 0.75f}));
    EXPECT_EQ(three, (std::vector<float>{0.5f, 0.25f, 0.75f, 1.0f / 6, 5.0f / 6}));
    EXPECT_EQ(eight, (std::vector<float>{0.5f, 0.25f, 0.75f, 1.0f / 8, 3.0f / 8, 5.0f / 8, 7.0f / 8}));
    // 25 pixels per 720 lines: at 1080 lines shown 540 high, 37.5 pixels are 18.75 points.
    const Rect m = marginBounds({1000, 540, 1920, 1080, 1920, 1080});
    // The picture is 960 wide on a stage of 1000, so its left offset of 20 comes on top of the
    // margin.
    EXPECT_DOUBLE_EQ(m.x, 20 + 18.75);
    EXPECT_DOUBLE_EQ(m.y, 18.75);
    EXPECT_DOUBLE_EQ(m.width, 960 - 37.5);
}

TEST(StageTransport, TimesRatesAndImages) {
    EXPECT_EQ(formatTime(75, false), "01:15");
    EXPECT_EQ(formatTime(3725, true), "-01:02:05");
    // Part seconds are dropped by the conversion to int, so 59.9 doesn't show as a full minute.
    EXPECT_EQ(formatTime(int(59.9f), true), "-00:59");
    EXPECT_EQ(formatTime(3600, false), "01:00:00");
    // The rate works as a toggle: fast forward goes to 2, and when already at 2 it falls back to
    // 1. Rewind does the same with −2 and −1.
    EXPECT_FLOAT_EQ(fastForwardRate(0), 2);
    EXPECT_FLOAT_EQ(fastForwardRate(2), 1);
    EXPECT_FLOAT_EQ(rewindRate(1), -2);
    EXPECT_FLOAT_EQ(rewindRate(-2), -1);
    // 0.4 and 0.7 still belong to the quieter image. The first is delicate: 0.4f is slightly more
    // than the double 0.4, so comparing it with a double limit would already pick "speaker2".
    // Volume 0 looks the same as muted.
    struct Speaker {
        bool muted;
        float volume;
        const char* want;
    } speakers[] = {{false, 0.4f, "speaker1"},  {false, 0.41f, "speaker2"}, {false, 0.7f, "speaker2"},
                    {false, 0.71f, "speaker3"}, {true, 1, "speaker0"},      {false, 0, "speaker0"}};
    for (const Speaker& s : speakers) EXPECT_EQ(speakerImage(s.muted, s.volume), s.want) << s.volume;
    // Looping outranks the other two flags, whatever they say.
    EXPECT_EQ(loopImage(true, true, true), "loop");
    EXPECT_EQ(loopImage(false, true, false), "endbehavior");
    EXPECT_EQ(loopImage(false, false, true), "endstop");
    EXPECT_EQ(loopImage(false, false, false), "justend");
}

TEST(StageNotes, TimersAndTheSuperHeartRule) {
    // The time fits one second per word plus one: two words stay 3 seconds, seven words stay 8.
    EXPECT_EQ(muteNoteSeconds("Microphone Muted"), 3);
    EXPECT_EQ(muteNoteSeconds("Microphone, Movie Audio and System Audio Muted"), 8);
    EXPECT_EQ(numberOfWords("a  b"), 3);  // the empty piece between two spaces counts
    // While a Super Heart is visible, an ordinary join must not push it away; another Super Heart
    // may, and so may anything once the note is gone.
    EXPECT_FALSE(joinTextReplaces(true, "Ann sent a Super Heart! (5 Coins)", "Bob Joined"));
    EXPECT_TRUE(joinTextReplaces(true, "Ann sent a Super Heart! (5 Coins)", "Bob sent a Super Heart! (9 Coins)"));
    EXPECT_TRUE(joinTextReplaces(false, "Ann sent a Super Heart! (5 Coins)", "Bob Joined"));
}

TEST(StageScreenMenu, DisplaysFromTheTop) {
    // With several displays the main one comes first and the rest follow in reverse system order.
    // Names go by position in the system's list, not by id: in the last case "Display 5" is the
    // fifth entry, id 9, although the main display has id 5.
    EXPECT_EQ(displayMenuTitles({7}, 7), (std::vector<std::string>{"Entire Screen"}));
    // [A, main, C]
    EXPECT_EQ(displayMenuTitles({1, 2, 3}, 2),
              (std::vector<std::string>{"Primary Display", "Tertiary Display", "Display 1"}));
    EXPECT_EQ(displayMenuTitles({5, 6, 7, 8, 9}, 5),
              (std::vector<std::string>{"Primary Display", "Display 5", "Quaternary Display", "Tertiary Display",
                                        "Secondary Display"}));
}

TEST(StageLocksAndKeys, Tables) {
    // Pinning lifts only the scene's lock: the fourth row is pinned and still refused because the
    // overlay itself is locked. Showing in the picture-in-picture merely changes which refusal is
    // given, and without an overlay lock it has no effect.
    struct Lock {
        bool pinned, scene, overlay, pip;
        EditAnswer want;
    } locks[] = {
        {true, true, false, false, EditAnswer::Edit},  // a pinned overlay moves in a locked scene
        {false, true, false, false, EditAnswer::SceneLocked},
        {false, false, true, false, EditAnswer::OverlayLocked},
        {true, true, true, true, EditAnswer::OverlayLockedToPIP},
        {false, false, false, true, EditAnswer::Edit},
    };
    for (const Lock& l : locks) EXPECT_EQ(overlayEditAnswer(l.pinned, l.scene, l.overlay, l.pip), l.want);
    EXPECT_EQ(routeKey(StageKey::Right, true, kMovie), KeyAction::NextPage);
    EXPECT_EQ(routeKey(StageKey::Left, false, kMovie), KeyAction::FrameBack);
    // Pages take over the arrows but not Space, which still plays or pauses the movie. Without
    // pages, sources other than the movie pass their keys on to the hot keys.
    EXPECT_EQ(routeKey(StageKey::Space, true, kMovie), KeyAction::PlayPause);
    EXPECT_EQ(routeKey(StageKey::Space, false, kCamera), KeyAction::HotKeys);
    EXPECT_EQ(routeKey(StageKey::Left, false, kScreen), KeyAction::HotKeys);
}

}  // namespace
}  // namespace hv::stage
