// Zoom and pan of the screen source: limits, the per-scene values, and the
// zoom window drawn from each frame's own attachments.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/CompositorFakeSceneController.h"
#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/CompositorPictures.h"
#include "video/compositor/HVRenderer.h"

namespace hv {
namespace {

using test::CompositorColour;
using test::CompositorPixels;
using test::kCompositorBlue;
using test::kCompositorGreen;
using test::kCompositorRed;
using test::kCompositorWhite;

// Checks zoom and pan of the screen source, first as numbers and then as pixels. ScreenZoomTest
// drives the renderer beside a fake scene controller and compares the renderer's values with those
// stored for the scene. ScreenWindowTest adds a render context and draws screen frames, to show
// which part of the screen fills the picture. Frames take their zoom and pan when they are handed
// in, so a test must set both before that.
#define EXPECT_PIXEL(px, x, y, colour) EXPECT_TRUE((px).near(x, y, colour)) << (px).describe(x, y)

class ScreenZoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = std::make_shared<HVRenderer>();
        renderer->setRenderWidth(1280, 720);
    }
    // A 2880 × 1800 screen of depth 2, as a Retina-class display hands it over.
    void retinaScreen() {
        renderer->setLastBufferSize(2880, 1800);
        renderer->setScreenDepth(2);
    }

    // The fakes are declared before the renderer, so they are destroyed after the fixture lets go
    // of it.
    test::CompositorFakeSceneController scenes;
    test::CompositorFakeViewController main{{1280, 720}};
    std::shared_ptr<HVRenderer> renderer;
};

TEST_F(ScreenZoomTest, ZoomStopsAtOneAndTen) {
    retinaScreen();
    const image::Rect stage{0, 0, 640, 400};
    struct Step {
        // Each step starts from the zoom the previous one left: 1 + 3 = 4, then 24 is cut to 10,
        // 11 to 10, 10 - 4 = 6, and the last two stop at 1.
        float step, zoom;
    } steps[] = {{3, 4}, {20, 10}, {1, 10}, {-4, 6}, {-20, 1}, {-1, 1}};
    for (const Step& s : steps) {
        renderer->zoomPixelBuffer(s.step, {320, 200}, stage);
        EXPECT_FLOAT_EQ(renderer->zoom(), s.zoom) << "after step " << s.step;
        EXPECT_DOUBLE_EQ(scenes.currentScene[kScreenZoomSetting].get<double>(), s.zoom);
        // The pan is an offset of zero or less; a positive one would place the window beyond the
        // left or top edge of the screen.
        EXPECT_LE(renderer->panX(), 0);
        EXPECT_LE(renderer->panY(), 0);
    }
    EXPECT_TRUE(renderer->needsRender());
}

TEST_F(ScreenZoomTest, ZoomingAtTheTopLeftCornerKeepsThatCornerInPlace) {
    retinaScreen();
    // The point's origin is the lower left, so y = 400 is the top edge. Both fractions come out as
    // 0, and the change in window size moves nothing.
    renderer->zoomPixelBuffer(1, {0, 400}, {0, 0, 640, 400});
    EXPECT_FLOAT_EQ(renderer->zoom(), 2);
    EXPECT_FLOAT_EQ(renderer->panX(), 0);
    EXPECT_FLOAT_EQ(renderer->panY(), 0);
    EXPECT_EQ(scenes.currentScene[kScreenPanSetting], "{0, 0}");
}

TEST_F(ScreenZoomTest, ZoomingAtTheCentreMovesTheWindowTowardsIt) {
    retinaScreen();
    renderer->zoomPixelBuffer(1, {320, 200}, {0, 0, 640, 400});
    // fx = fy = 0.5 / depth 2: the window moves by W/2·0.25 − W·0.25 in pixels.
    EXPECT_FLOAT_EQ(renderer->panX(), 2880 / 2.0f * 0.25f - 2880 * 0.25f);
    EXPECT_FLOAT_EQ(renderer->panY(), 1800 / 2.0f * 0.25f - 1800 * 0.25f);
    // In x this is 360 - 720 and in y 225 - 450. The scene holds the same pair as text.
    EXPECT_EQ(scenes.currentScene[kScreenPanSetting], "{-360, -225}");
}

TEST_F(ScreenZoomTest, PanIsClampedToTheScreen) {
    retinaScreen();
    renderer->setZoom(2);
    // At zoom 2 the window is 1440 × 900, so the pan can go no lower than -(2880 - 1440) = -720
    // and -(1800 - 900) = -450.
    renderer->panByX(-5000, -5000);
    EXPECT_FLOAT_EQ(renderer->panX(), -720);  // the 1440-pixel window stays on the screen
    EXPECT_FLOAT_EQ(renderer->panY(), -450);
    EXPECT_EQ(scenes.currentScene[kScreenPanSetting], "{-720, -450}");
    renderer->panByX(6000, 6000);
    EXPECT_FLOAT_EQ(renderer->panX(), 0);
    EXPECT_FLOAT_EQ(renderer->panY(), 0);
    // A move inside the range is taken as it is, counted from the 0 the last move stopped at.
    renderer->panByX(-100, -30);
    EXPECT_FLOAT_EQ(renderer->panX(), -100);
    EXPECT_FLOAT_EQ(renderer->panY(), -30);
}

TEST_F(ScreenZoomTest, WithoutAScreenDepthPanAndZoomStayFinite) {
    renderer->setLastBufferSize(1920, 1080);
    renderer->setScreenDepth(0);
    // With a depth of 0 the fractions are used undivided, as dividing by it would make the pan
    // infinite.
    renderer->zoomPixelBuffer(2, {100, 100}, {0, 0, 640, 360});
    renderer->panByX(-1e6f, -1e6f);
    EXPECT_TRUE(std::isfinite(renderer->panX()));
    EXPECT_TRUE(std::isfinite(renderer->panY()));
    // The step of 2 gives zoom 3 and a window 640 wide, so the long drag stops at -(1920 - 640) =
    // -1280.
    EXPECT_FLOAT_EQ(renderer->panX(), -(1920 - 1920 / 3.0f));
    renderer->setZoom(0);  // never set: taken as the whole screen
    renderer->clampPan();
    EXPECT_TRUE(std::isfinite(renderer->panX()));
}

TEST_F(ScreenZoomTest, ResetStoresTheWholeScreenForTheScene) {
    retinaScreen();
    // Zooms to 3 and moves the pan first, so that the reset has something to undo.
    renderer->zoomPixelBuffer(2, {320, 200}, {0, 0, 640, 400});
    renderer->resetZoom();
    EXPECT_FLOAT_EQ(renderer->zoom(), 1);
    EXPECT_FLOAT_EQ(renderer->panX(), 0);
    EXPECT_EQ(scenes.currentScene[kScreenZoomSetting].get<double>(), 1);
    EXPECT_EQ(scenes.currentScene[kScreenPanSetting], "{0, 0}");
}

TEST_F(ScreenZoomTest, ScenesValuesAreReadBackAndPendingFramesDropped) {
    scenes.currentScene[kScreenZoomSetting] = 3.0;
    scenes.currentScene[kScreenPanSetting] = "{-12.5, -40}";
    scenes.transitionScene[kScreenZoomSetting] = 2.0;
    // This frame waits with the old zoom and pan attached, and must not be drawn once the scene's
    // values are loaded.
    renderer->videoPixelBuffer(test::compositorSolid(64, 36, kCompositorRed), {});
    ASSERT_EQ(renderer->pendingCount(), 1);
    renderer->getZoomFromPrefs(false);
    EXPECT_EQ(renderer->pendingCount(), 0);
    EXPECT_FLOAT_EQ(renderer->zoom(), 3);
    EXPECT_FLOAT_EQ(renderer->panX(), -12.5f);
    EXPECT_FLOAT_EQ(renderer->panY(), -40);
    renderer->getZoomFromPrefs(true);  // the transition scene has no pan
    // The missing pan becomes 0, 0; the -12.5 and -40 read just before must not linger.
    EXPECT_FLOAT_EQ(renderer->zoom(), 2);
    EXPECT_FLOAT_EQ(renderer->panX(), 0);
    EXPECT_FLOAT_EQ(renderer->panY(), 0);
    EXPECT_EQ(pointFromString("nonsense"), std::nullopt);
}

class ScreenWindowTest : public ScreenZoomTest {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // One context serves all tests of the suite. Ownership leaves the smart pointer here, and
        // TearDownTestSuite deletes the context.
        sContext = image::RenderContext::create(&error).release();
        ASSERT_NE(sContext, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete sContext;
        sContext = nullptr;
    }
    // A 1280 × 720 screen in quadrants: red, green over blue, white.
    static media::PixelBufferRef quadrants() {
        // Rows count from the top. One colour per quarter means a single probe tells which quarter
        // is in the window.
        return test::compositorPicture(1280, 720, [](int x, int y) {
            if (y < 360) return x < 640 ? kCompositorRed : kCompositorGreen;
            return x < 640 ? kCompositorBlue : kCompositorWhite;
        });
    }
    // The zoom and pan must be set before this call, since the frame takes them when it is handed
    // over and not when it is rendered.
    CompositorPixels showScreen(const media::PixelBufferRef& frame) {
        renderer->setSource(1);
        renderer->videoPixelBuffer(frame, {});
        renderer->render();
        return test::compositorRender(*sContext, renderer->outputImage(), 1280, 720);
    }
    static image::RenderContext* sContext;
};

image::RenderContext* ScreenWindowTest::sContext = nullptr;

TEST_F(ScreenWindowTest, TheZoomWindowFillsThePictureWithTheValuesTheFrameArrivedWith) {
    renderer->setScreenDepth(1);
    CompositorPixels px = showScreen(quadrants());
    EXPECT_PIXEL(px, 10, 10, kCompositorRed);
    EXPECT_PIXEL(px, 1270, 710, kCompositorWhite);

    renderer->setZoom(2);
    // At zoom 2 and pan 0 the window is 640 × 360, exactly the red quarter, so both corners of the
    // picture are red.
    px = showScreen(quadrants());  // the top-left quarter fills the picture
    EXPECT_PIXEL(px, 10, 10, kCompositorRed);
    EXPECT_PIXEL(px, 1270, 710, kCompositorRed);

    renderer->setPan(-640, -360);  // the window moved to the lower right quarter
    // The steps of showScreen are written out because the second setPan has to fall between
    // handing the frame over and rendering it.
    auto frame = quadrants();
    renderer->setSource(1);
    renderer->videoPixelBuffer(frame, {});
    renderer->setPan(0, 0);  // a later edit does not change the frame already taken
    renderer->render();
    px = test::compositorRender(*sContext, renderer->outputImage(), 1280, 720);
    // The window starts at column 640 and row 360, the white quarter. Red here would mean the
    // later pan of 0, 0 had been used.
    EXPECT_PIXEL(px, 10, 10, kCompositorWhite);
    EXPECT_PIXEL(px, 1270, 710, kCompositorWhite);
}

TEST_F(ScreenWindowTest, FrameWithoutPanAttachmentPassesTheBaseThrough) {
    image::Image base = image::Image::imageWithColor({0, 0, 1, 1});
    // The frame goes in directly, without passing through videoPixelBuffer, and so has no
    // attachments.
    image::Image out = renderer->writeBuffer_(quadrants(), base, 1280, 720, false);
    CompositorPixels px = test::compositorRender(*sContext, out, 1280, 720);
    EXPECT_PIXEL(px, 10, 10, kCompositorBlue);
    // The frame's size is recorded even though its picture is not drawn.
    EXPECT_EQ(renderer->lastBufferX(), 1280);
    EXPECT_EQ(renderer->lastBufferY(), 720);
}

}  // namespace
}  // namespace hv
