#include "ui/windows/EffectsWindowModel.h"

#include <gtest/gtest.h>

#include "ui/windows/PositionSelectorModel.h"

namespace hv {
namespace {

using namespace effects;

TEST(EffectsWindowModel, MaxResolutionIsOfferedOnlyAbove720LinesWithSeveralSizes) {
    struct Case {
        int height;
        bool several;
        std::optional<std::string> title;
    } cases[] = {
        {720, true, std::nullopt},
        {721, true, "Use Max Resolution (721p)"},
        {1080, true, "Use Max Resolution (1080p)"},
        {1080, false, std::nullopt},
        {2160, true, "Use Max Resolution (4K)"},
        {2160, false, std::nullopt},
        {0, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maxResolutionTitle(c.height, c.several), c.title) << c.height << " lines, several " << c.several;
}

TEST(EffectsWindowModel, DeinterlaceTitleNamesTheSignalOnlyWhenAutomatic) {
    EXPECT_EQ(deinterlaceTitle(true, std::string("1080i")), "Deinterlace (Automatic, 1080i)");
    EXPECT_EQ(deinterlaceTitle(true, std::string("720p")), "Deinterlace (Automatic, 720p)");
    EXPECT_EQ(deinterlaceTitle(true, std::nullopt), "Deinterlace (Automatic, No Signal)");
    EXPECT_EQ(deinterlaceTitle(false, std::string("1080i")), "Deinterlace");
}

TEST(EffectsWindowModel, LUTFilesArePickedByTheirExtensionWhateverItsCase) {
    struct Case {
        const char* path;
        LUTHandling handling;
    } cases[] = {
        {"/x/Film Look.CUBE", LUTHandling::Convert}, {"/x/look.cube", LUTHandling::Convert},
        {"/x/look.3dl", LUTHandling::Convert},       {"/x/profile.ICC", LUTHandling::Convert},
        {"/x/table.PNG", LUTHandling::Copy},         {"/x/table.png", LUTHandling::Copy},
        {"/x/table.Tiff", LUTHandling::Convert},     {"/x/notes.pdf", LUTHandling::Refused},
        {"/x/no-extension", LUTHandling::Refused},   {"/x/archive.cube.zip", LUTHandling::Refused},
    };
    for (const Case& c : cases) EXPECT_EQ(lutHandling(c.path), c.handling) << c.path;
    EXPECT_EQ(acceptedLUTFormats().front(), "xml");
    EXPECT_EQ(acceptedLUTFormats().back(), "png");
    EXPECT_EQ(acceptedLUTFormats().size(), 18u);
}

TEST(EffectsWindowModel, TheResetShowsForAnyCorrectionBeyondTheThreshold) {
    struct Case {
        ColourValues values;
        bool neutral;
    } cases[] = {
        {{0, 0, 0, 0, 0}, true},         {{0.00001f, -0.00001f, 0, 0, 0}, true}, {{0, 0, 0, 0, 0.00002f}, false},
        {{0.00002f, 0, 0, 0, 0}, false}, {{0, 0, -0.00002f, 0, 0}, false},       {{0, 0, 0, 0.5f, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colourIsNeutral(c.values), c.neutral)
            << c.values[0] << " " << c.values[1] << " " << c.values[2] << " " << c.values[3] << " " << c.values[4];
}

TEST(EffectsWindowModel, SectionHeightsFollowTheirDisclosureAndContent) {
    SectionState state;
    state.layoutHeight = 200;
    state.optionsStackHeight = 80;
    EXPECT_EQ(sectionHeight(Section::GreenScreen, true, state), 135);
    EXPECT_EQ(sectionHeight(Section::GreenScreen, false, state), 24);
    EXPECT_EQ(sectionHeight(Section::PictureSettings, true, state), 274);
    EXPECT_EQ(sectionHeight(Section::CameraOptions, true, state), 137);
    EXPECT_EQ(sectionHeight(Section::CameraOptions, false, state), 33);
    EXPECT_EQ(sectionHeight(Section::PanTiltZoom, true, state), 200);
    state.blur = true;
    state.haveLUT = true;
    state.optionsStackHeight = -1;
    EXPECT_EQ(sectionHeight(Section::GreenScreen, true, state), 200) << "reopened with blur: the taller height";
    EXPECT_EQ(sectionHeight(Section::PictureSettings, true, state), 200);
    EXPECT_EQ(sectionHeight(Section::CameraOptions, true, state), 57);
}

TEST(EffectsWindowModel, TheDefaultPlaceIsTopRightAndAtMost484High) {
    const image::Rect tall = defaultFrame({0, 0, 1920, 1000}, 300);
    EXPECT_EQ(tall.height, 484);
    EXPECT_EQ(tall.x, 1920 - 300 - 25);
    EXPECT_EQ(tall.y, 1000 - 484 - 25);
    EXPECT_EQ(defaultFrame({0, 0, 1280, 800}, 300).height, 325);
}

TEST(EffectsWindowModel, TheWindowFitsItsScreenAndScrollsOnlyWhenTheScreenIsShorterThanItsContents) {
    const WindowDecoration frame{2, 22};  // a 1-point border each side, a 21-point title bar
    struct Case {
        const char* what;
        ScreenBox visible;
        int frameX, frameY, contentHeight;
        ScreenBox expectedFrame;
        bool scrolls;
    };
    const Case cases[] = {
        {"tall screen: place and height kept", {0, 0, 1920, 1080}, 1500, 25, 950, {1500, 25, 302, 972}, false},
        {"contents just fitting", {0, 0, 1280, 972}, 900, 0, 950, {900, 0, 302, 972}, false},
        {"short screen: its height, scroll bar", {0, 0, 1280, 720}, 951, 25, 950, {951, 0, 317, 720}, true},
        {"above the top: moved down", {0, 0, 1280, 720}, 900, -20, 400, {900, 0, 302, 422}, false},
        {"past right and bottom: moved back", {0, 0, 1280, 720}, 1200, 600, 400, {978, 298, 302, 422}, false},
        {"second screen beside a panel", {1920, 30, 1280, 690}, 1900, 10, 950, {1920, 30, 317, 690}, true},
    };
    for (const Case& c : cases) {
        const FittedWindow fitted = fitOnScreen(c.visible, c.frameX, c.frameY, 300, c.contentHeight, frame, 15);
        EXPECT_EQ(fitted.frame.x, c.expectedFrame.x) << c.what;
        EXPECT_EQ(fitted.frame.y, c.expectedFrame.y) << c.what;
        EXPECT_EQ(fitted.frame.width, c.expectedFrame.width) << c.what;
        EXPECT_EQ(fitted.frame.height, c.expectedFrame.height) << c.what;
        EXPECT_EQ(fitted.width, c.expectedFrame.width - frame.width) << c.what;
        EXPECT_EQ(fitted.height, c.expectedFrame.height - frame.height) << c.what;
        EXPECT_EQ(fitted.scrolls, c.scrolls) << c.what;
    }
}

TEST(EffectsWindowModel, PureGreenIsKeyedAtTheColourTheCompositorReads) {
    const auto ycc = keyColourYCrCb(0, 1, 0);
    EXPECT_FLOAT_EQ(ycc[0], 0.504f);
    EXPECT_FLOAT_EQ(ycc[1], -0.368f);
    EXPECT_FLOAT_EQ(ycc[2], -0.291f);
}

// ---- The position selector's rectangle ----

struct Selector {
    PositionSelectorModel model;
    explicit Selector(float zoom) {
        model.setViewSize(200, 100);
        model.setZoom(zoom);
    }
};

TEST(PositionSelectorGeometry, TheRectangleCoversTheVisibleFraction) {
    struct Case {
        float zoom;
        double width, height;
    } cases[] = {{1, 200, 100}, {2, 100, 50}, {3, 0, 0}, {1.5f, 150, 75}, {0.5f, 100, 50}};
    for (const Case& c : cases) {
        Selector s(c.zoom);
        const image::Rect r = s.model.zoomRect();
        EXPECT_DOUBLE_EQ(r.width, c.width) << "zoom " << c.zoom;
        EXPECT_DOUBLE_EQ(r.height, c.height) << "zoom " << c.zoom;
        EXPECT_DOUBLE_EQ(r.x + r.width / 2, 100) << "centred at the start";
    }
}

TEST(PositionSelectorGeometry, AClickNearACornerPutsTheRectangleFlushAgainstIt) {
    // At zoom 2 the rectangle is 100 × 50 and starts at (50, 25); every click is outside it.
    struct Case {
        image::Point click;
        image::Point origin;  // of the rectangle afterwards
    } cases[] = {
        {{2, 3}, {0, 0}},       {{199, 1}, {100, 0}},   {{1, 99}, {0, 50}},
        {{198, 97}, {100, 50}}, {{160, 50}, {100, 25}}, {{30, 10}, {0, 0}},
    };
    for (const Case& c : cases) {
        Selector s(2);
        s.model.downInPoint(c.click);
        EXPECT_FALSE(s.model.dragging());
        const image::Rect r = s.model.zoomRect();
        EXPECT_DOUBLE_EQ(r.x, c.origin.x) << "click " << c.click.x << "," << c.click.y;
        EXPECT_DOUBLE_EQ(r.y, c.origin.y) << "click " << c.click.x << "," << c.click.y;
    }
}

TEST(PositionSelectorGeometry, AtZoomOneAClickAnywhereLeavesItCentred) {
    for (image::Point q : {image::Point{0, 0}, image::Point{199, 99}, image::Point{20, 80}}) {
        Selector s(1);
        s.model.downInPoint(q);
        s.model.up();
        s.model.setPanTilt(0.9f, 0.1f);
        EXPECT_FLOAT_EQ(s.model.pan(), 0.5f);
        EXPECT_FLOAT_EQ(s.model.tilt(), 0.5f);
    }
}

TEST(PositionSelectorGeometry, DraggingKeepsTheGrabPointUnderThePointer) {
    Selector s(2);                  // rectangle (50, 25) 100 × 50
    s.model.downInPoint({70, 40});  // 30 left of and 10 below its centre
    ASSERT_TRUE(s.model.dragging());
    EXPECT_FLOAT_EQ(s.model.pan(), 0.5f) << "a grab moves nothing yet";
    s.model.dragTo({90, 45});
    image::Rect r = s.model.zoomRect();
    EXPECT_NEAR(r.x + r.width / 2 - 30, 90, 1e-3);
    EXPECT_NEAR(r.y + r.height / 2 - 10, 45, 1e-3);
    s.model.up();
    s.model.downInPoint({180, 90});  // outside: recentred there, kept inside
    r = s.model.zoomRect();
    EXPECT_DOUBLE_EQ(r.x, 100);
    EXPECT_DOUBLE_EQ(r.y, 50);
}

TEST(PositionSelectorGeometry, LoweringTheZoomAtAnEdgePullsTheRectangleIn) {
    Selector s(3);  // a point at zoom 3
    s.model.setZoom(2);
    s.model.downInPoint({0, 0});
    EXPECT_FLOAT_EQ(s.model.pan(), 0.25f);
    EXPECT_FLOAT_EQ(s.model.tilt(), 0.25f);
    s.model.setZoom(1.5f);  // 150 × 75 must fit
    EXPECT_FLOAT_EQ(s.model.pan(), 0.375f);
    EXPECT_FLOAT_EQ(s.model.tilt(), 0.375f);
    const image::Rect r = s.model.zoomRect();
    EXPECT_DOUBLE_EQ(r.x, 0);
    EXPECT_DOUBLE_EQ(r.y, 0);
}

TEST(PositionSelectorGeometry, AMirroredViewMeasuresFromTheRightEdge) {
    Selector s(2);
    s.model.setMirrored(true);
    s.model.downInPoint({1, 1});  // the shown left edge is the picture's right
    EXPECT_FLOAT_EQ(s.model.pan(), 0.75f);
    EXPECT_FLOAT_EQ(s.model.tilt(), 0.25f);
}

}  // namespace
}  // namespace hv
