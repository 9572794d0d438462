// Where rendered program frames go: preview views, NDI, virtual camera,
// sharing window and thumbnails.
#include <gtest/gtest.h>

#include "tests/support/EngineTestFixture.h"

namespace hv {
namespace {

using test::kCompositorBlack;
using test::kCompositorRed;
using test::RTMPEngineTest;

// Both fit functions are called on the class, with no engine, so this checks arithmetic alone. The
// scale is the smaller of the two side ratios and the rest is split evenly: 2560x1080 into
// 1920x1080 scales by 0.75 to 1920x810, leaving 270 rows, 135 of them above. Rectangles are
// compared as exact integers, so rounding where the code truncates would fail the 9:16 case.
TEST(RTMPEngineAspectFit, PicturesKeepTheirShapeInAFixedFrame) {
    struct Case {
        double w, h;
        int frameWidth, frameHeight;
        image::Rect expected;
    };
    const Case cases[] = {
        {1440, 1080, 1920, 1080, {240, 0, 1440, 1080}},  // 4:3: bars of 240 left and right
        {1080, 1920, 1920, 1080, {656, 0, 607, 1080}},   // 9:16: 607.5 and 656.5 truncated
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},    // 16:9 fills
        {1280, 720, 128, 72, {0, 0, 128, 72}},
        {2560, 1080, 1920, 1080, {0, 135, 1920, 810}},  // wider: bars above and below
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RTMPEngine::aspectFitRect(c.w, c.h, c.frameWidth, c.frameHeight), c.expected)
            << c.w << "x" << c.h << " into " << c.frameWidth << "x" << c.frameHeight;
    }
    // 1440x900 scales by 0.8 to 1152x720, which leaves 128 columns, 64 on each side. 2560x800
    // scales by 0.5 to 1280x400, which leaves 320 rows, 160 above.
    EXPECT_EQ(RTMPEngine::demoFitRect(1440, 900, 1280, 720), (image::Rect{64, 0, 1152, 720}));
    EXPECT_EQ(RTMPEngine::demoFitRect(2560, 800, 1280, 720), (image::Rect{0, 160, 1280, 400}));
}

// A 4:3 program of 960 columns must arrive in the 16:9 output frame as 1440x1080, so red covers
// columns 240 to 1679 and black the rest.
TEST_F(RTMPEngineTest, VirtualCameraAndSharingGetFittedFramesOnGlobalSurfaces) {
    RTMPEngine& e = makeEngine(4.0f / 3.0f);
    ASSERT_EQ(e.contextWidth(), 960);
    // The source is 4:3 like the program, so any bars seen below come from fitting the program
    // into the output, not from fitting the source into the program.
    show(test::compositorSolid(96, 72, kCompositorRed));
    controller.virtualCamOn = true;
    controller.sharingOn = true;
    e.render();

    ASSERT_EQ(controller.virtualFrames.size(), 1u);
    ASSERT_TRUE(controller.sharingFrame);
    EXPECT_NE(controller.virtualFrames[0], controller.sharingFrame) << "each output gets its own buffer";
    for (const auto& frame : {controller.virtualFrames[0], controller.sharingFrame}) {
        ASSERT_EQ(frame->width(), 1920);
        ASSERT_EQ(frame->height(), 1080);
        EXPECT_TRUE(frame->surface() && frame->surface()->isGlobal());
        const auto pixels = bufferPixels(*frame);
        EXPECT_TRUE(pixels.near(100, 540, kCompositorBlack)) << pixels.describe(100, 540);
        // Columns 238 and 242 straddle the bar's edge at 240, with two pixels of room for blending
        // by the scaler. Row 10 at column 960 shows there is no bar on top, and column 1690 lies
        // just past the right edge at 1680.
        EXPECT_TRUE(pixels.near(238, 540, kCompositorBlack)) << pixels.describe(238, 540);
        EXPECT_TRUE(pixels.near(242, 540, kCompositorRed)) << pixels.describe(242, 540);
        EXPECT_TRUE(pixels.near(960, 10, kCompositorRed)) << pixels.describe(960, 10);
        EXPECT_TRUE(pixels.near(1690, 540, kCompositorBlack)) << pixels.describe(1690, 540);
    }

    // The counts must stay at one after another render, which shows that the switches are
    // consulted at each tick and not only when an output starts.
    controller.virtualCamOn = false;
    controller.sharingOn = false;
    e.render();
    EXPECT_EQ(controller.virtualFrames.size(), 1u);
    EXPECT_EQ(controller.sharingFrames, 1);
}

TEST_F(RTMPEngineTest, ViewsGetTheRenderedBufferItselfAndNdiOnlyWithReceivers) {
    RTMPEngine& e = makeEngine();
    auto controls = std::make_shared<test::EngineFakeFrameView>();
    auto fullScreen = std::make_shared<test::EngineFakeFrameView>();
    auto ndi = std::make_shared<test::EngineFakeNDIOutput>();
    e.setupControlView(controls);
    e.setupFullScreenView(fullScreen);
    e.setNdiOutput(ndi);
    show(test::compositorSolid(64, 36, kCompositorRed));

    e.render();
    EXPECT_EQ(view->samples(), 1);
    EXPECT_EQ(controls->samples(), 0) << "the controls view shows frames only while the controls show";
    EXPECT_EQ(fullScreen->samples(), 1);
    EXPECT_EQ(ndi->frames, 0) << "no NDI receiver, no NDI frame";

    // Both conditions change between two renders, so the counts that were zero must rise by
    // exactly one. The main view goes from one to two although the same picture is still shown: a
    // program with a source is delivered again at each of these ticks.
    e.setShowingControls(true);
    ndi->connections = true;
    e.render();
    EXPECT_EQ(view->samples(), 2);
    EXPECT_EQ(controls->samples(), 1);
    EXPECT_EQ(ndi->frames, 1);

    auto sample = view->lastSample();
    ASSERT_TRUE(sample && sample->imageBuffer());
    EXPECT_EQ(sample->imageBuffer(), controls->lastSample()->imageBuffer()) << "views share the buffer, no copy";
    EXPECT_EQ(sample->imageBuffer()->width(), 1280);
    // The fallback value is false, so a missing attachment fails here just as a false one does.
    EXPECT_TRUE(sample->sampleAttachments()[0].value(media::kSampleAttachmentDisplayImmediately, false));
    EXPECT_TRUE(lastShown().near(640, 360, kCompositorRed));
}

// An empty program that stays the same is drawn once: the views keep their
// frame, NDI still gets one each tick, and a view set up or shown later, or a
// thumbnail that missed the last new frame, gets it at the next tick.
TEST_F(RTMPEngineTest, AnUnchangedProgramIsDrawnOnceAndReachesTheViewsThatLackIt) {
    RTMPEngine& e = makeEngine();
    auto ndi = std::make_shared<test::EngineFakeNDIOutput>();
    ndi->connections = true;
    e.setNdiOutput(ndi);
    // Mode -1 gives the empty program, and renderUpdate runs after the mode change and before the
    // render, as in the loop further down.
    e.setSourceMode(-1);
    e.renderUpdate();
    e.render();
    e.render();
    e.render();
    EXPECT_EQ(e.programDraws(), 1u);
    EXPECT_EQ(view->samples(), 1);
    EXPECT_EQ(ndi->frames, 3) << "NDI receivers get every tick's frame";
    EXPECT_TRUE(lastShown().near(640, 360, kCompositorBlack));

    auto later = std::make_shared<test::EngineFakeFrameView>();
    e.setupFullScreenView(later);
    e.render();
    EXPECT_EQ(later->samples(), 1) << "a view set up later";
    // A second idle tick must add nothing: the late view is owed one frame, not one per tick.
    e.render();
    EXPECT_EQ(later->samples(), 1);

    auto controls = std::make_shared<test::EngineFakeFrameView>();
    e.setupControlView(controls);
    e.render();
    EXPECT_EQ(controls->samples(), 0) << "the controls do not show";
    e.setShowingControls(true);
    e.render();
    EXPECT_EQ(controls->samples(), 1) << "the controls showed";

    // New pictures, red and black in turn, until the last is a black one the
    // thumbnail skips (it takes every third new frame: 1, 4, 7 ...); the next
    // tick brings it.
    auto thumb = std::make_shared<test::EngineFakeFrameView>();
    e.setupThumbView(thumb);
    bool red = false;
    // One draw is already counted, so with one draw per pass the count goes 2 (red), 3 (black), 4
    // (red), 5 (black). It ends at 5, since 5 % 3 is 2 and the program is empty. Ending on black
    // matters, because only an unchanged empty program stops being redrawn.
    do {
        red = !red;
        e.setSourceMode(red ? 0 : -1);
        if (red) show(test::compositorSolid(64, 36, kCompositorRed));
        e.renderUpdate();
        e.render();
    } while (red || e.programDraws() % 3 != 2);
    const std::uint64_t draws = e.programDraws();
    // Thumbnails still queued by the loop are delivered before the count is taken; otherwise they
    // would be mistaken for the catch-up frame.
    DispatchQueue::drainMainQueue();
    const int thumbs = thumb->samples();
    e.render();
    e.render();
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(e.programDraws(), draws);
    ASSERT_EQ(thumb->samples(), thumbs + 1) << "the thumbnail catches up once";
    // Black shows that the thumbnail received the picture it had skipped, not a repeat of the red
    // one before it.
    EXPECT_TRUE(bufferPixels(*thumb->lastSample()->imageBuffer()).near(640, 360, kCompositorBlack));
}

// The movie player asks whether the engine is ready for a picture-in-picture
// frame before it hands one in; asking must not make the idle engine skip the
// frames it was given.
TEST_F(RTMPEngineTest, AnIdleProgramShowsItsFrameAfterThePlayerAskedForReadiness) {
    RTMPEngine& e = makeEngine();
    show(test::compositorSolid(64, 36, kCompositorRed));
    EXPECT_FALSE(e.pipIsReady());
    EXPECT_FALSE(e.pipIsReady()) << "the same answer twice";
    e.render();
    EXPECT_EQ(view->samples(), 1);
    EXPECT_TRUE(lastShown().near(640, 360, kCompositorRed));
}

TEST_F(RTMPEngineTest, ThumbnailViewGetsEveryThirdFrameAndAtMostThreeWait) {
    RTMPEngine& e = makeEngine();
    auto thumb = std::make_shared<test::EngineFakeFrameView>();
    e.setupThumbView(thumb);
    show(test::compositorSolid(64, 36, kCompositorRed));
    // The main queue is not drained inside the loop, so deliveries pile up and the limit of three
    // is reached.
    for (int i = 0; i < 12; ++i) e.render();  // thumbnail frames 1, 4, 7, 10 while the main queue waits
    EXPECT_EQ(thumb->samples(), 0) << "thumbnail frames go through the main queue";
    EXPECT_EQ(e.dispatchedFrameCount(), 3);
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(thumb->samples(), 3) << "the fourth waiting frame was dropped";
    EXPECT_EQ(e.dispatchedFrameCount(), 0);

    // Frame 13 is the next in the series 1, 4, 7, 10, so the dropped frame did not shift the
    // rhythm, and draining made room for new deliveries.
    e.render();  // frame 13
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(thumb->samples(), 4);
}

TEST_F(RTMPEngineTest, ThumbnailImageWaitsForTheEndOfATransition) {
    RTMPEngine& e = makeEngine();
    show(test::compositorSolid(64, 36, kCompositorRed));
    e.setGrabThumbOnNextRender(true);
    e.primeTransitionForSource(0, 1.0f, false);
    e.render();
    EXPECT_TRUE(e.grabThumbOnNextRender()) << "no thumbnail while a transition runs";
    EXPECT_TRUE(e.thumbImage().isEmpty());

    // The request is not made again: the flag left set by the earlier render is served by the next
    // one and cleared then.
    e.setTransition(false);  // the transition is abandoned
    e.render();
    EXPECT_FALSE(e.grabThumbOnNextRender());
    const image::Image thumb = e.thumbImage();
    ASSERT_FALSE(thumb.isEmpty());
    EXPECT_EQ(thumb.extent(), (image::Rect{0, 0, 128, 72}));
    const auto pixels = test::compositorRender(*e.ciContext(), thumb, 128, 72);
    EXPECT_TRUE(pixels.near(64, 36, kCompositorRed)) << pixels.describe(64, 36);
}

// The square capture fits the 1920x1080 output as 1080x1080 starting at column 420. Column 960 is
// therefore inside the capture and column 200 in the left bar, where a program showing through
// would be red.
TEST_F(RTMPEngineTest, DemoModeStreamsTheScreenCaptureLetterboxed) {
    RTMPEngine& e = makeEngine();
    show(test::compositorSolid(64, 36, kCompositorRed));
    auto screenFrame = test::compositorSolid(400, 400, test::kCompositorBlue);
    auto surface = media::Surface::create(400, 400, media::kPixelFormat_32BGRA, false);
    ASSERT_TRUE(surface);
    screenFrame->lockBaseAddress(true);
    // Rows are copied one at a time because the two buffers may pad their rows differently; 1600
    // is 400 pixels of 4 bytes.
    for (int y = 0; y < 400; ++y)
        std::memcpy(surface->baseAddress() + y * surface->bytesPerRow(),
                    screenFrame->baseAddress() + y * screenFrame->bytesPerRow(), 1600);
    screenFrame->unlockBaseAddress(true);
    e.demoPixelBufferWithSurface(surface);
    // Checked before any render, so the use is taken by the hand-over itself.
    EXPECT_EQ(surface->useCount(), 1);
    controller.demo = true;
    controller.virtualCamOn = true;
    e.render();

    EXPECT_TRUE(lastShown().near(640, 360, kCompositorRed)) << "the preview shows the program";
    ASSERT_EQ(controller.virtualFrames.size(), 1u);
    const auto pixels = bufferPixels(*controller.virtualFrames[0]);
    EXPECT_TRUE(pixels.near(960, 540, test::kCompositorBlue)) << pixels.describe(960, 540);
    EXPECT_TRUE(pixels.near(200, 540, kCompositorBlack)) << "the program is hidden: " << pixels.describe(200, 540);
}

}  // namespace
}  // namespace hv
