/*
 * Feeds generated frames to the renderer and checks single pixels of the rendered result, along
 * with its frame counts, fade level and attachments. Most tests choose a source and box settings,
 * hand inputs over as pending frames and then render, which takes those frames and draws them. The
 * renderer, settings and fake main controller come from the fixture's base class, and the settings
 * must be in place before the render that should show them. A few tests call the layout or the
 * transform directly. Sample points sit a few pixels off each border, so smoothing at the edges
 * does not decide a result.
 */
#include "video/compositor/HVRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "tests/support/CompositorFakeInput.h"
#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/CompositorRendererTest.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

using test::CompositorColour;
using test::CompositorFakeInput;
using test::compositorPicture;
using test::CompositorPixels;
using test::compositorSolid;
using test::kCompositorBlack;
using test::kCompositorBlue;
using test::kCompositorGreen;
using test::kCompositorRed;
using test::kCompositorWhite;

// The sample points are written as plain numbers for this target size, so changing it means
// working them out again.
constexpr int kW = 1280;
constexpr int kH = 720;

class HVRendererTest : public test::CompositorRendererTest {
protected:
    static std::shared_ptr<CompositorFakeInput> input(media::PixelBufferRef frame) {
        return std::make_shared<CompositorFakeInput>(std::move(frame));
    }
    // The default size has the target's 16:9 shape, so such a picture covers its area with neither
    // bars nor cropping, whether it fits or fills.
    static std::shared_ptr<CompositorFakeInput> solidInput(CompositorColour c, int w = 1920, int h = 1080) {
        return input(compositorSolid(w, h, c));
    }

    // One main input at 1280 × 720 with the given effects, rendered.
    CompositorPixels renderOneWith(media::PixelBufferRef frame, const std::function<void(CompositorFakeInput&)>& set) {
        // The callback runs before the frame is handed over, so the intake already sees the
        // changed effects.
        auto in = input(std::move(frame));
        set(*in);
        renderer->setSource(0);
        renderer->videoPixelBuffer({in}, true, false);
        return renderPixels();
    }
};

// Inputs fill the grid row by row: red and green on top, blue and white below. The seams are at x
// 640 and y 360, and the samples at 637 and 642 or 357 and 362 would catch a seam moved by a few
// pixels.
TEST_F(HVRendererTest, FourInputsFillTheQuadrants) {
    renderer->setSource(0);
    renderer->videoPixelBuffer({solidInput(kCompositorRed), solidInput(kCompositorGreen), solidInput(kCompositorBlue),
                                solidInput(kCompositorWhite)},
                               true, false);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 5, 5, kCompositorRed);
    EXPECT_PIXEL(px, 637, 357, kCompositorRed);
    EXPECT_PIXEL(px, 642, 357, kCompositorGreen);
    EXPECT_PIXEL(px, 1275, 5, kCompositorGreen);
    EXPECT_PIXEL(px, 637, 362, kCompositorBlue);
    EXPECT_PIXEL(px, 642, 362, kCompositorWhite);
    EXPECT_PIXEL(px, 1275, 715, kCompositorWhite);
}

TEST_F(HVRendererTest, PictureInPictureBoxSitsAtItsDefaultPlaceAndSize) {
    // No main source: black, with the box over it.
    renderer->setSource(-1);
    settings->setVisible(true);
    renderer->videoPIPPixelBuffer({solidInput(kCompositorGreen)}, true, false);
    CompositorPixels px = renderPixels();
    // Box 320 × 180 with its top-left corner at (32, 511.2).
    EXPECT_PIXEL(px, 33, 513, kCompositorGreen);
    EXPECT_PIXEL(px, 350, 513, kCompositorGreen);
    EXPECT_PIXEL(px, 33, 689, kCompositorGreen);
    EXPECT_PIXEL(px, 350, 689, kCompositorGreen);
    // The box ends at x 352 and y 691.2, so these four points lie two or three pixels outside each
    // side and the earlier four just inside the corners.
    EXPECT_PIXEL(px, 30, 600, kCompositorBlack);
    EXPECT_PIXEL(px, 353, 600, kCompositorBlack);
    EXPECT_PIXEL(px, 190, 509, kCompositorBlack);
    EXPECT_PIXEL(px, 190, 693, kCompositorBlack);
    EXPECT_PIXEL(px, 640, 360, kCompositorBlack);
}

// The box is never made visible here, so the test relies on hidden being the default of the
// settings.
TEST_F(HVRendererTest, InvisibleBoxIsNotDrawnAndItsFramesAreDropped) {
    renderer->setSource(-1);
    renderer->videoPIPPixelBuffer({solidInput(kCompositorGreen)}, true, false);
    CompositorPixels px = renderPixels();  // takes the pending frame: pending frames are always taken
    EXPECT_PIXEL(px, 190, 600, kCompositorBlack);
    renderer->render();  // nothing pending and the box invisible: the taken frame goes
    EXPECT_EQ(renderer->takenPIPCount(), 0);
    EXPECT_FALSE(renderer->pipIsReady());
}

TEST_F(HVRendererTest, RoundBoxMasksItsPictureToACircle) {
    renderer->setSource(-1);
    settings->setVisible(true);
    settings->setRound(true);
    // Both aspects are set because they are separate values: the box is sized by the current one,
    // and the selected one is what returns after automatic sizing ends.
    settings->setSelectedAspect(1);
    settings->setAspect(1);  // box 180 × 180 at (32, 511.2), centre (122, 601.2)
    renderer->videoPIPPixelBuffer({solidInput(kCompositorGreen)}, true, false);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 122, 601, kCompositorGreen);
    EXPECT_PIXEL(px, 122 - 80, 601, kCompositorGreen);  // inside the 87.5-pixel radius
    EXPECT_PIXEL(px, 122, 601 + 80, kCompositorGreen);
    EXPECT_PIXEL(px, 122 - 91, 601, kCompositorBlack);  // just outside it
    EXPECT_PIXEL(px, 122 + 91, 601, kCompositorBlack);
    // The points 91 pixels out also miss the square box. These corners are inside the box but
    // about 124 pixels from the centre, so they are what tells a circle from a square.
    EXPECT_PIXEL(px, 34, 513, kCompositorBlack);  // the box's corners
    EXPECT_PIXEL(px, 209, 689, kCompositorBlack);
}

// 1080 / 1920 is 0.5625, which makes a box 180 high 101.25 wide, cut to 101, so it ends at x 133.
// The first render must change the aspect and the second change it back, with one outline update
// each.
TEST_F(HVRendererTest, PhonePictureSizesTheBoxAndTurnsTheCircleOff) {
    renderer->setSource(-1);
    settings->setVisible(true);
    settings->setRound(true);
    settings->setSelectedAspect(1);
    settings->setAspect(1);
    auto phone = compositorSolid(1080, 1920, kCompositorGreen);
    // The flag is attached as a boolean; nativePIPSize also accepts a number other than 0.
    phone->setAttachment(kIOSAttachment, true, media::AttachmentMode::ShouldPropagate);
    renderer->videoPIPPixelBuffer({input(phone)}, true, false);
    CompositorPixels px = renderPixels();
    EXPECT_TRUE(settings->automaticSizing());
    EXPECT_FLOAT_EQ(settings->aspect(), 0.5625f);
    EXPECT_EQ(main.outlineUpdates, 1);
    // Box 101 × 180: its corners are drawn (no circle).
    EXPECT_PIXEL(px, 34, 513, kCompositorGreen);
    EXPECT_PIXEL(px, 131, 689, kCompositorGreen);
    EXPECT_PIXEL(px, 135, 600, kCompositorBlack);

    // The phone goes: the chosen aspect comes back.
    renderer->videoPIPPixelBuffer({solidInput(kCompositorGreen)}, true, false);
    renderPixels();
    EXPECT_FALSE(settings->automaticSizing());
    EXPECT_FLOAT_EQ(settings->aspect(), 1);
    EXPECT_EQ(main.outlineUpdates, 2);
}

// With the same two inputs in both sets, the renderer itself has to show only the first in the
// main picture and only the second in the box. The point at x 400 is right of the box, which ends
// at 352, and shows the main picture again.
TEST_F(HVRendererTest, CameraSplitShowsTheFirstInputAloneAndTheSecondInTheBox) {
    renderer->setSource(0);
    settings->setCamPIP(true);
    settings->setVisible(true);
    // The main window controller hands the same list to both sets.
    std::vector<CompositorInputRef> cams = {solidInput(kCompositorRed), solidInput(kCompositorBlue)};
    renderer->videoPixelBuffer(cams, true, false);
    renderer->videoPIPPixelBuffer(cams, true, false);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 1000, 300, kCompositorRed);  // a side-by-side layout would show blue here
    EXPECT_PIXEL(px, 640, 50, kCompositorRed);
    EXPECT_PIXEL(px, 190, 600, kCompositorBlue);
    EXPECT_PIXEL(px, 400, 600, kCompositorRed);
}

// Fitted to a height of 720, a 1440 × 1080 camera is 960 wide and spans x 160 to 1120. The samples
// at 165 and 1115 are inside it, those at 80 and 1200 in the bars.
TEST_F(HVRendererTest, SwappedScreenGoesToTheBoxAndCamerasFormTheMainPictureWithoutFill) {
    renderer->setSource(1);
    settings->setScreenPIP(true);
    settings->setScreenSwapped(true);
    settings->setVisible(true);
    renderer->videoPixelBuffer({solidInput(kCompositorRed, 1440, 1080)}, true, false);  // a 4:3 camera
    renderer->videoPIPPixelBuffer(compositorSolid(1280, 720, kCompositorBlue), {});
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 80, 100, kCompositorBlack);  // fit: bars at the sides
    EXPECT_PIXEL(px, 1200, 100, kCompositorBlack);
    EXPECT_PIXEL(px, 165, 100, kCompositorRed);
    EXPECT_PIXEL(px, 1115, 100, kCompositorRed);
    EXPECT_PIXEL(px, 190, 600, kCompositorBlue);  // the screen in the box
    EXPECT_PIXEL(px, 20, 600, kCompositorBlack);  // the bar beside the box
}

// The counterpart of the swapped case: with no swap set, the same kind of call puts the screen
// frame in the main picture. Its halves meet at x 640, which also shows that it is neither shifted
// nor scaled.
TEST_F(HVRendererTest, UnswappedScreenIsTheMainPicture) {
    renderer->setSource(1);
    renderer->videoPixelBuffer(
        compositorPicture(1280, 720, [](int x, int) { return x < 640 ? kCompositorRed : kCompositorBlue; }), {});
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 630, 360, kCompositorRed);
    EXPECT_PIXEL(px, 650, 360, kCompositorBlue);
}

TEST_F(HVRendererTest, FadeLevelOneIsAllBlackAndZeroLeavesThePicture) {
    renderer->setSource(0);
    renderer->videoPixelBuffer({solidInput(kCompositorWhite)}, true, false);
    renderer->setFadeLevel(1);
    CompositorPixels black = renderPixels();
    for (auto [x, y] : {std::pair{0, 0}, {640, 360}, {1279, 719}, {100, 600}})
        EXPECT_PIXEL(black, x, y, kCompositorBlack);
    renderer->setFadeLevel(0.5f);
    CompositorPixels half = renderPixels();
    // Half black over white leaves half of 255; the tolerance covers rounding in the blend.
    EXPECT_NEAR(half.at(640, 360).r, 128, 4);
    renderer->setFadeLevel(0);
    CompositorPixels plain = renderPixels();
    // Compares every byte with the output image rendered directly, so even a slight tint left by a
    // fade level of 0 would fail.
    EXPECT_EQ(plain.bgra, test::compositorRender(test::compositorContext(), renderer->outputImage(), kW, kH).bgra);
    EXPECT_PIXEL(plain, 640, 360, kCompositorWhite);
}

TEST_F(HVRendererTest, ShortFadeSetsTheLevelToZeroAtOnceEitherWay) {
    for (bool out : {true, false}) {
        // Starting from 0.7 on each pass makes sure the 0 is set by the call and not left over
        // from the pass before.
        renderer->setFadeLevel(0.7f);
        renderer->fadeOut(out, 0.01f, 0, nullptr);
        EXPECT_EQ(renderer->fadeLevel(), 0);
    }
}

TEST_F(HVRendererTest, FadeOutReachesBlackThenRunsItsCompletionOnTheMainQueue) {
    bool done = false;
    renderer->fadeOut(true, 0.1f, 0, [&] { done = true; });
    // The completion is queued on the main queue, so the test has to run that queue itself. The
    // wait stops as soon as the flag is set, and the 3 seconds only limit a failure.
    DispatchQueue::runMainQueueFor(3.0, [&] { return done; });
    EXPECT_TRUE(done);
    EXPECT_EQ(renderer->fadeLevel(), 1);
}

// Fades step on timers: however many run at once, the global queue (which
// also carries the main queue's timers) stays free for other work.
TEST_F(HVRendererTest, FadesLeaveTheGlobalQueueFree) {
    std::vector<std::shared_ptr<HVRenderer>> fading;
    for (int i = 0; i < 16; ++i) {  // more than the global queue has workers
        // The vector keeps the renderers alive while they fade. Ten seconds is long enough that no
        // fade should have ended when the block runs promptly.
        fading.push_back(std::make_shared<HVRenderer>());
        fading.back()->fadeOut(true, 10.0f, 0, nullptr);
    }
    std::mutex lock;
    std::condition_variable ran;
    std::optional<float> highest;
    DispatchQueue::global().async([&] {
        // Reads the levels inside the queued block, so they show how far the fades had come when
        // the queue got round to it.
        float level = 0;
        for (auto& r : fading) level = std::max(level, r->fadeLevel());
        std::lock_guard<std::mutex> guard(lock);
        highest = level;
        ran.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock);
    // The limit is longer than a fade on purpose: a block stuck behind one would still run in
    // time, but then find a level of 1, which the next check reports. The predicate also covers a
    // block that finished before the wait began.
    ASSERT_TRUE(ran.wait_for(guard, std::chrono::seconds(30), [&] { return highest.has_value(); }));
    EXPECT_LT(*highest, 1.0f) << "the block waited for a fade to end";
}

TEST_F(HVRendererTest, TwoRendersWithoutNewFramesDrawTheSameFrames) {
    renderer->setSource(0);
    renderer->videoPixelBuffer({solidInput(kCompositorRed), solidInput(kCompositorBlue)}, true, false);
    CompositorPixels first = renderPixels();
    // A render moves the pending frames to the taken ones. The second render finds nothing pending
    // and draws the taken frames again, so the two results must match byte for byte.
    EXPECT_EQ(renderer->pendingCount(), 0);
    EXPECT_EQ(renderer->takenCount(), 2);
    CompositorPixels second = renderPixels();
    EXPECT_EQ(renderer->takenCount(), 2);
    EXPECT_EQ(first.bgra, second.bgra);
    EXPECT_PIXEL(second, 300, 360, kCompositorRed);
    EXPECT_PIXEL(second, 1000, 360, kCompositorBlue);

    // One input replaces two. The old blue tile must not survive in the second slot, so the right
    // half turns green and the count drops to 1.
    renderer->videoPixelBuffer({solidInput(kCompositorGreen)}, true, false);
    CompositorPixels third = renderPixels();
    EXPECT_PIXEL(third, 1000, 360, kCompositorGreen);
    EXPECT_EQ(renderer->takenCount(), 1);

    renderer->totallyClearBuffers();
    EXPECT_EQ(renderer->takenCount(), 0);
}

// A capture thread picks the program renderer, then a scene change makes that
// renderer's source blank before the frame is handed over: the blank program
// must not keep showing that frame.
TEST_F(HVRendererTest, ABlankSourceShowsNoCameraFrameHandedToItAroundTheChange) {
    renderer->setSource(0);
    renderer->videoPixelBuffer({solidInput(kCompositorRed)}, true, false);
    EXPECT_PIXEL(renderPixels(), 640, 360, kCompositorRed);

    renderer->setSource(-1);
    EXPECT_PIXEL(renderPixels(), 640, 360, kCompositorBlack) << "the frame drawn before the change";
    renderer->videoPixelBuffer({solidInput(kCompositorGreen)}, true, false);
    EXPECT_PIXEL(renderPixels(), 640, 360, kCompositorBlack) << "a frame handed over after the change";
    // The render before took the green frame, so this one checks that a taken frame does not
    // surface later either.
    EXPECT_PIXEL(renderPixels(), 640, 360, kCompositorBlack) << "the next render";

    // A new frame after the return to a camera source shows that being blank leaves nothing behind
    // that blocks later pictures.
    renderer->setSource(0);
    renderer->videoPixelBuffer({solidInput(kCompositorBlue)}, true, false);
    EXPECT_PIXEL(renderPixels(), 640, 360, kCompositorBlue) << "back on the camera";
}

// The 640 × 360 title is doubled to full screen, so its green quarter covers x 0 to 640 and y 0 to
// 360 and the rest is transparent. The point at x 300 is inside the quarter, and the one at 660
// just outside it shows the camera below.
TEST_F(HVRendererTest, TitleSourceTakesNoSlotAndIsDrawnFullScreen) {
    auto title = input(compositorPicture(640, 360, [](int x, int y) {
        return (x < 320 && y < 180) ? kCompositorGreen : CompositorColour{0, 0, 0, 0};
    }));
    title->isTitle = true;
    std::vector<CompositorInputRef> cams = {title, solidInput(kCompositorRed)};
    renderer->setSource(0);
    renderer->videoPixelBuffer(cams, true, false);
    renderer->videoPIPPixelBuffer(cams, true, false);
    EXPECT_EQ(renderer->pendingCount(), 1);
    EXPECT_EQ(renderer->pendingPIPCount(), 1);
    // Titles are collected by this separate call with the same list, since the two intakes above
    // leave them out of their counts.
    renderer->getNDITitles(cams);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 1000, 100, kCompositorRed);  // one tile over the whole picture
    EXPECT_PIXEL(px, 1000, 600, kCompositorRed);
    EXPECT_PIXEL(px, 300, 200, kCompositorGreen);  // the title's top-left quarter, stretched full screen
    EXPECT_PIXEL(px, 660, 200, kCompositorRed);
}

// 178 × 100 is 16:9 rounded to whole pixels. Checking the first and last pixel shows that the fill
// reaches both ends of the buffer.
TEST_F(HVRendererTest, BlackPlaceholderIsOpaqueBlack178x100) {
    media::PixelBufferRef black = renderer->emptyBlackBuffer();
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(black->width(), 178);
    EXPECT_EQ(black->height(), 100);
    EXPECT_EQ(black->pixelFormat(), media::kPixelFormat_32BGRA);
    EXPECT_NE(black->surface(), nullptr);
    CompositorPixels px =
        test::compositorRender(test::compositorContext(), image::Image::imageWithPixelBuffer(black), 178, 100);
    EXPECT_PIXEL(px, 0, 0, kCompositorBlack);
    EXPECT_PIXEL(px, 177, 99, kCompositorBlack);
}

TEST_F(HVRendererTest, ChromaKeyAsksTheBackdropForAPictureOfTheFrameSize) {
    auto keyed = solidInput(kCompositorGreen, 1280, 720);
    keyed->chroma = true;
    keyed->backdrop = std::make_shared<test::CompositorFakeBackdrop>();
    keyed->backdrop->pixelBuffer = compositorSolid(1280, 720, kCompositorBlue);
    auto placeholder = input(renderer->emptyBlackBuffer());  // no backdrop for the black placeholder
    placeholder->chroma = true;
    placeholder->backdrop = std::make_shared<test::CompositorFakeBackdrop>();
    auto off = solidInput(kCompositorRed, 640, 360);
    off->backdrop = std::make_shared<test::CompositorFakeBackdrop>();  // chroma key off: not asked
    // One call covers three cases: a keyed frame, the renderer's own black buffer with the key on,
    // and a frame with the key off. Only the first may ask its backdrop for a picture.
    renderer->videoPixelBuffer({keyed, placeholder, off}, true, false);
    EXPECT_EQ(keyed->backdrop->requests, 1);
    EXPECT_EQ(keyed->backdrop->requestedWidth, 1280);
    EXPECT_EQ(keyed->backdrop->requestedHeight, 720);
    EXPECT_TRUE(keyed->backdrop->requestedOnThread);
    EXPECT_EQ(placeholder->backdrop->requests, 0);
    EXPECT_EQ(off->backdrop->requests, 0);
    // With the transition flag the transition scene's flag and backdrop count.
    keyed->chromaForTransition = false;
    // The ordinary key flag is still on, so a second request here would mean that the intake had
    // read that flag instead of the transition one.
    renderer->videoPixelBuffer({keyed}, true, true);
    EXPECT_EQ(keyed->backdrop->requests, 1);
}

// The same input is handed over twice and only the last argument changes. Mirroring is set in the
// transition effects alone, so the left side is blue in the first render and red again in the
// second.
TEST_F(HVRendererTest, TransitionIntakeUsesTheTransitionSceneEffects) {
    auto halves = compositorPicture(kW, kH, [](int x, int) { return x < 640 ? kCompositorRed : kCompositorBlue; });
    auto in = input(halves);
    in->transitionEffects->setMirror(true);
    renderer->videoPixelBuffer({in}, true, true);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 100, 360, kCompositorBlue);
    renderer->videoPixelBuffer({in}, true, false);
    px = renderPixels();
    EXPECT_PIXEL(px, 100, 360, kCompositorRed);
}

// A surface without a pixel buffer still counts as a picture, so only the input that has neither
// is left out: two of three are pending.
TEST_F(HVRendererTest, InputWithoutAFrameTakesNoSlot) {
    auto empty = input(nullptr);
    auto surfaceOnly = input(nullptr);
    surfaceOnly->surface = media::Surface::create(64, 36, media::kPixelFormat_32BGRA, false);
    renderer->videoPixelBuffer({empty, surfaceOnly, solidInput(kCompositorRed)}, true, false);
    EXPECT_EQ(renderer->pendingCount(), 2);
}

// The count is shared by all renderers, so the first call draws a tile to set it to 0 whatever ran
// before. The nine empty calls then raise it from 0 to 9, and the tenth gets black although the
// red base is passed again.
TEST_F(HVRendererTest, EmptyLayoutHoldsThePictureForNineCallsThenGoesBlack) {
    HVRenderer::Buffers buffers;
    HVRenderer::Surfaces surfaces;
    buffers[0] = compositorSolid(64, 36, kCompositorRed);
    image::Image red = image::Image::imageWithColor({1, 0, 0, 1});
    renderer->writeBuffer2_(buffers, surfaces, nullptr, 1, red, kW, kH, false, true);  // draws a tile
    HVRenderer::Buffers none;
    for (int call = 1; call <= 9; ++call) {
        image::Image held = renderer->writeBuffer2_(none, surfaces, nullptr, 0, red, kW, kH, false, true);
        EXPECT_PIXEL(test::compositorRender(test::compositorContext(), held, 4, 4), 1, 1, kCompositorRed)
            << "call " << call;
    }
    image::Image black = renderer->writeBuffer2_(none, surfaces, nullptr, 0, red, kW, kH, false, true);
    EXPECT_PIXEL(test::compositorRender(test::compositorContext(), black, 4, 4), 1, 1, kCompositorBlack);
}

// Zoom and pan are set before the frame arrives because they are stamped on it at intake; nothing
// is rendered here. These are the attachments writeBuffer_ reads when it later draws the frame.
TEST_F(HVRendererTest, ScreenFrameCarriesTheZoomAndPanItArrivedWith) {
    renderer->setPan(-10, -20);
    renderer->setZoom(2);
    auto frame = compositorSolid(1280, 720, kCompositorRed);
    renderer->videoPixelBuffer(frame, {});
    EXPECT_EQ(frame->attachment(kPanXAttachment)->get<double>(), -10);
    EXPECT_EQ(frame->attachment(kPanYAttachment)->get<double>(), -20);
    EXPECT_EQ(frame->attachment(kZoomAttachment)->get<double>(), 2);
}

// The far corner of the source is (110, 70), so the mapping scales by 2 across and by 4 down. The
// given transform must come after the mapping: (200, 200) then moves to (205, 207), while moving
// first would give (210, 228).
TEST(HVRendererTransform, MapsTheSourceRectOntoTheTargetThenApplies) {
    const image::Rect from{10, 20, 100, 50};
    const image::Rect to{0, 0, 200, 200};
    image::AffineTransform t = HVRenderer::transform(image::AffineTransform::identity(), from, to);
    image::Point a = t.apply(image::Point{10, 20});
    image::Point b = t.apply(image::Point{110, 70});
    EXPECT_DOUBLE_EQ(a.x, 0);
    EXPECT_DOUBLE_EQ(a.y, 0);
    EXPECT_DOUBLE_EQ(b.x, 200);
    EXPECT_DOUBLE_EQ(b.y, 200);
    image::AffineTransform then = HVRenderer::transform(image::AffineTransform::translation(5, 7), from, to);
    image::Point c = then.apply(image::Point{110, 70});
    EXPECT_DOUBLE_EQ(c.x, 205);
    EXPECT_DOUBLE_EQ(c.y, 207);
}

// --- The tile pipeline -------------------------------------------------------

// Black with a white 320 × 180 square in the middle (480…800, 270…450).
media::PixelBufferRef centreSquare() {
    // The square is centred on (640, 360), so a zoom about the middle only multiplies its half
    // sizes of 160 and 90.
    return compositorPicture(kW, kH, [](int x, int y) {
        return (x >= 480 && x < 800 && y >= 270 && y < 450) ? kCompositorWhite : kCompositorBlack;
    });
}

// Four colours tell the two turns apart: a mirror brings green from the top right to the top left,
// while a half turn brings white from the opposite corner.
TEST_F(HVRendererTest, MirrorAndRotateTurnThePictureAboutItsCentre) {
    auto halves = [] {
        return compositorPicture(kW, kH, [](int x, int y) {
            if (y < 360) return x < 640 ? kCompositorRed : kCompositorGreen;
            return x < 640 ? kCompositorBlue : kCompositorWhite;
        });
    };
    CompositorPixels plain = renderOneWith(halves(), [](CompositorFakeInput&) {});
    EXPECT_PIXEL(plain, 100, 100, kCompositorRed);
    CompositorPixels mirrored =
        renderOneWith(halves(), [](CompositorFakeInput& in) { in.programEffects->setMirror(true); });
    EXPECT_PIXEL(mirrored, 100, 100, kCompositorGreen);
    EXPECT_PIXEL(mirrored, 1200, 600, kCompositorBlue);
    CompositorPixels turned =
        renderOneWith(halves(), [](CompositorFakeInput& in) { in.programEffects->setRotate(true); });
    EXPECT_PIXEL(turned, 100, 100, kCompositorWhite);
    EXPECT_PIXEL(turned, 1200, 600, kCompositorRed);
    // Without pan-tilt-zoom, zoom and pan do nothing.
    CompositorPixels ignored = renderOneWith(halves(), [](CompositorFakeInput& in) {
        in.programEffects->setZoom(2);
        in.programEffects->setPanX(0.9f);
    });
    // Zoom 2 and panX 0.9 are set but pan-tilt-zoom is off, so the result must equal the plain one
    // byte for byte.
    EXPECT_EQ(ignored.bgra, plain.bgra);
}

TEST_F(HVRendererTest, PanTiltZoomEnlargesAroundThePanCentre) {
    auto zoomed = [&](float zoom, float panX = 0.5f, float panY = 0.5f) {
        return renderOneWith(centreSquare(), [=](CompositorFakeInput& in) {
            in.programEffects->setPtz(1);
            in.programEffects->setZoom(zoom);
            in.programEffects->setPanX(panX);
            in.programEffects->setPanY(panY);
        });
    };
    CompositorPixels two = zoomed(2);  // working zoom 2: the square spans 320…960, 180…540
    EXPECT_PIXEL(two, 330, 190, kCompositorWhite);
    EXPECT_PIXEL(two, 950, 530, kCompositorWhite);
    EXPECT_PIXEL(two, 310, 360, kCompositorBlack);
    EXPECT_PIXEL(two, 640, 170, kCompositorBlack);
    // 1 / (1 - 1.5 × 0.5) is 4, which makes the half sizes 640 and 360, exactly those of the
    // target.
    CompositorPixels four = zoomed(2.5f);  // working zoom 4: the square covers the picture
    EXPECT_PIXEL(four, 5, 5, kCompositorWhite);
    EXPECT_PIXEL(four, 1275, 715, kCompositorWhite);
    CompositorPixels half = zoomed(0.5f);  // half size, square 560…720, 315…405
    EXPECT_PIXEL(half, 565, 320, kCompositorWhite);
    EXPECT_PIXEL(half, 550, 360, kCompositorBlack);
    // Below a zoom of 1 the picture follows the pan: 0.25 of 1280 moves the centre from 640 to
    // 960, and the square, now 160 wide, clears the middle.
    CompositorPixels moved = zoomed(0.5f, 0.75f, 0.5f);  // centre moved by a quarter of the width
    EXPECT_PIXEL(moved, 640 + 320, 360, kCompositorWhite);
    EXPECT_PIXEL(moved, 640, 360, kCompositorBlack);
}

// Fitted without fill, the 960 × 720 picture leaves bars 160 wide, which hold the samples at x 80
// and 1200. Zoomed by 2 it is 1920 wide and may pass its clip, as it is the only tile of the main
// picture.
TEST_F(HVRendererTest, ZoomedSinglePictureCoversItsLetterboxBars) {
    auto fourByThree = [] { return compositorSolid(960, 720, kCompositorWhite); };
    CompositorPixels fit = renderOneWith(fourByThree(), [](CompositorFakeInput& in) { in.fill = false; });
    EXPECT_PIXEL(fit, 80, 360, kCompositorBlack);
    EXPECT_PIXEL(fit, 640, 360, kCompositorWhite);
    CompositorPixels zoomed = renderOneWith(fourByThree(), [](CompositorFakeInput& in) {
        in.fill = false;
        in.programEffects->setPtz(1);
        in.programEffects->setZoom(2);
        in.programEffects->setPanX(0.5f);
        in.programEffects->setPanY(0.5f);
    });
    EXPECT_PIXEL(zoomed, 80, 360, kCompositorWhite);
    EXPECT_PIXEL(zoomed, 1200, 360, kCompositorWhite);
}

TEST_F(HVRendererTest, ZoomAtOrBeyondThreeStaysFinite) {
    // Both values are held at 2.9, a working zoom of about 20, which makes the square far larger
    // than the target. An infinite or negative scale would not leave the corner and the middle
    // white.
    for (float zoom : {3.0f, 50.0f}) {
        std::shared_ptr<CompositorFakeInput> in = input(centreSquare());
        in->programEffects->setPtz(1);
        in->programEffects->setZoom(zoom);
        in->programEffects->setPanX(0.5f);
        in->programEffects->setPanY(0.5f);
        renderer->videoPixelBuffer({in}, true, false);
        CompositorPixels px = renderPixels();
        EXPECT_PIXEL(px, 5, 5, kCompositorWhite) << "zoom " << zoom;
        EXPECT_PIXEL(px, 640, 360, kCompositorWhite) << "zoom " << zoom;
    }
}

// Lines alternate between white and black, so blending neighbours in equal shares gives about 128
// on every line. Rows 100 and 101 cover both parities, and alpha has to stay at 255.
TEST_F(HVRendererTest, DeinterlaceAveragesNeighbouringLines) {
    auto lines = [] {
        return compositorPicture(kW, kH, [](int, int y) { return y % 2 ? kCompositorBlack : kCompositorWhite; });
    };
    CompositorPixels plain = renderOneWith(lines(), [](CompositorFakeInput&) {});
    EXPECT_PIXEL(plain, 100, 100, kCompositorWhite);
    EXPECT_PIXEL(plain, 100, 101, kCompositorBlack);
    CompositorPixels blended = renderOneWith(lines(), [](CompositorFakeInput& in) { in.deinterlaceOn = true; });
    for (int y : {100, 101, 400}) {
        EXPECT_NEAR(blended.at(100, y).g, 128, 3) << blended.describe(100, y);
        EXPECT_EQ(blended.at(100, y).a, 255);
    }
}

// Mostly the direction of each correction is checked, with a margin, and not an exact value.
// Brightness 1 raises the exposure by half a stop, gamma 1 becomes the power 1.5 and darkens
// mid-grey, and saturation -1 becomes 0, leaving equal channels.
TEST_F(HVRendererTest, ColourCorrectionsOnlyWhenNotNeutral) {
    const CompositorColour grey{128, 128, 128, 255};
    auto greyFrame = [&] { return compositorSolid(kW, kH, grey); };
    CompositorPixels neutral = renderOneWith(greyFrame(), [](CompositorFakeInput&) {});
    EXPECT_PIXEL(neutral, 640, 360, grey);
    CompositorPixels brighter = renderOneWith(greyFrame(), [](CompositorFakeInput& in) { in.brightnessValue = 1; });
    EXPECT_GT(brighter.at(640, 360).g, 140);
    CompositorPixels gamma = renderOneWith(greyFrame(), [](CompositorFakeInput& in) { in.gammaValue = 1; });
    EXPECT_LT(gamma.at(640, 360).g, 116);
    CompositorPixels grey2 = renderOneWith(compositorSolid(kW, kH, kCompositorRed),
                                           [](CompositorFakeInput& in) { in.saturationValue = -1; });
    CompositorColour c = grey2.at(640, 360);
    EXPECT_NEAR(c.r, c.g, 3);  // no saturation left
    EXPECT_NEAR(c.g, c.b, 3);
    CompositorPixels warmer = renderOneWith(greyFrame(), [](CompositorFakeInput& in) { in.tempValue = 1; });
    // Neutral grey has equal channels, so any difference between blue and red comes from the
    // temperature step.
    EXPECT_NE(warmer.at(640, 360).b, warmer.at(640, 360).r);
}

// Colours are given as blue, green, red, alpha. Red 255 with alpha 128 over black stays 255 when
// taken as premultiplied, and becomes 255 × 128 / 255 = 128 once it is multiplied.
TEST_F(HVRendererTest, TitleFramesArePremultipliedBeforeComposing) {
    // Straight alpha: full red at half opacity. Premultiplied over black it is half red.
    CompositorPixels px =
        renderOneWith(compositorSolid(kW, kH, {0, 0, 255, 128}), [](CompositorFakeInput& in) { in.isTitle = false; });
    EXPECT_NEAR(px.at(640, 360).r, 255, 3);  // taken as premultiplied: too bright
    auto title = input(compositorSolid(kW, kH, {0, 0, 255, 128}));
    title->isTitle = true;
    // A title flag only takes effect as a premultiplied tile while it is not a full-screen title.
    struct HalfTitle : CompositorFakeInput {
        using CompositorFakeInput::CompositorFakeInput;
        // Answering no here keeps the input in a tile slot, where a real title would take none;
        // the override below still marks its picture for premultiplying.
        bool titles() override { return false; }
        bool isActuallyTitle() override { return true; }
    };
    auto half = std::make_shared<HalfTitle>(compositorSolid(kW, kH, {0, 0, 255, 128}));
    renderer->videoPixelBuffer({half}, true, false);
    CompositorPixels premultiplied = renderPixels();
    EXPECT_NEAR(premultiplied.at(640, 360).r, 128, 3);
}

// A 2 × 2 split with a round picture-in-picture, kept as a PNG for a person to look at.
TEST_F(HVRendererTest, SplitWithRoundBoxPicture) {
    auto gradient = [](CompositorColour a, CompositorColour b) {
        return compositorPicture(1920, 1080, [=](int x, int y) {
            // Diagonal stripes 60 pixels wide make scaling and seams easy to see, and the shade
            // rises from 155 at the left to 254 at the right, so no channel passes 255.
            const bool stripe = ((x + y) / 60) % 2 == 0;
            const CompositorColour c = stripe ? a : b;
            const int shade = 155 + (100 * x) / 1920;
            return CompositorColour{c.b * shade / 255, c.g * shade / 255, c.r * shade / 255, 255};
        });
    };
    renderer->setSource(0);
    renderer->videoPixelBuffer(
        {input(gradient(kCompositorRed, kCompositorWhite)), input(gradient(kCompositorGreen, kCompositorWhite)),
         input(gradient(kCompositorBlue, kCompositorWhite)), input(gradient({0, 200, 255, 255}, kCompositorBlack))},
        true, false);
    settings->setVisible(true);
    settings->setRound(true);
    settings->setSelectedAspect(1);
    settings->setAspect(1);
    // 0.78 × 1280 is 998.4 and 0.06 × 720 is 43.2, which puts the middle of the box near (1088,
    // 133), the first point compared below.
    settings->setLocation({0.78, 0.06});
    renderer->videoPIPPixelBuffer({input(gradient({255, 0, 255, 255}, kCompositorWhite))}, true, false);
    CompositorPixels px = renderPixels();
    // The box (180 × 180 at 998.4, 43.2) is round: its corner shows the split under it.
    EXPECT_FALSE(px.near(1088, 133, px.at(1001, 46), 10)) << px.describe(1088, 133) << " " << px.describe(1001, 46);

    test::TempDir dir;
    const auto raw = dir / "split.bgra";
    const auto png = dir / "compositor_split_round_pip.png";
    {
        // The inner scope closes the stream, so the whole file is on disk before the converter
        // reads it.
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(px.bgra.data()), std::streamsize(px.bgra.size()));
    }
    // Raw video has no header, so pixel format and size have to be given and must match the
    // rendered bytes. The test needs ffmpeg on the machine and fails with its error text
    // otherwise.
    ProcessResult result = runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                                       "-pix_fmt", "bgra", "-s", "1280x720", "-i", raw.string(), png.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    ASSERT_TRUE(std::filesystem::exists(png));
    test::keepArtifact(png);
}

}  // namespace
}  // namespace hv
