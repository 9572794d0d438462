// Titles and overlays composed by the render pass: order against the
// picture-in-picture, opacity and fades, caching, kinds never drawn, mapping
// onto the node's frame and movie rotation.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "tests/support/CompositorFakeInput.h"
#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/CompositorRendererTest.h"
#include "video/compositor/HVRenderer.h"

namespace hv {
namespace {

using test::CompositorColour;
using test::CompositorFakeInput;
using test::CompositorPixels;
using test::compositorSolid;
using test::kCompositorBlack;
using test::kCompositorBlue;
using test::kCompositorGreen;
using test::kCompositorRed;
using test::kCompositorWhite;

// Draws trees of overlay nodes through the renderer and checks single pixels, caches and texture
// uploads afterwards. The fixture gives the renderer an empty root and keeps a reference to it, so
// nodes hung on it later are part of the next render. A picture may be cached on the node and also
// on its overlay, and the node's copy is used first. A test that changes an overlay between
// renders therefore has to drop both copies before the change can show.
QImage solidContents(int w, int h, QColor c) {
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(c);
    return picture;
}

class OverlayCompositionTest : public test::CompositorRendererTest {
protected:
    void SetUp() override {
        CompositorRendererTest::SetUp();
        renderer->setSource(0);
        root = std::make_shared<HVBufferCALayer>();
        root->setBounds({0, 0, double(kW), double(kH)});
        // The root is handed over while still empty; the renderer holds the same object, so
        // addOverlay need not hand it over again.
        renderer->overlayLayerTree(root);
    }

    // A node showing `contents` over `bounds` (origin lower left).
    std::pair<OverlayLayerRef, std::shared_ptr<HVOverlay>> addOverlay(const QImage& contents, image::Rect bounds) {
        // The node's overlay generation is not set here. A test that calls clearCache and then
        // wants the overlay to keep this node's picture must first copy cacheGeneration() into the
        // node.
        auto overlay = std::make_shared<HVOverlay>();
        auto layer = std::make_shared<OverlayLayer>();
        layer->setOverlay(overlay);
        layer->setContents(contents);
        layer->setBounds(bounds);
        root->addSublayer(layer);
        return {layer, overlay};
    }
    std::pair<OverlayLayerRef, std::shared_ptr<HVOverlay>> addFullScreen(QColor c) {
        // The small picture is stretched to the whole frame when the node is mapped onto its
        // bounds; being one colour, it shows no trace of the scaling.
        return addOverlay(solidContents(64, 36, c), {0, 0, double(kW), double(kH)});
    }
    void showMain(CompositorColour c) {
        renderer->videoPixelBuffer({std::make_shared<CompositorFakeInput>(compositorSolid(kW, kH, c))}, true, false);
    }
    HVBufferCALayerRef root;
};

TEST_F(OverlayCompositionTest, PipAboveOverlaysDecidesWhichLiesOnTop) {
    settings->setVisible(true);
    showMain(kCompositorRed);
    addFullScreen(Qt::white);
    // With a height of 720 the row is int(511.2) + 20 = 531. The probe has to lie inside the
    // picture-in-picture, because only there does the order show; the second probe at 900, 100
    // lies outside it and stays white in both passes.
    const int boxX = int(kW * 0.025) + 20, boxY = int(kH * 0.71) + 20;
    for (bool pipOnTop : {true, false}) {
        renderer->setPipOnTop(pipOnTop);
        renderer->videoPIPPixelBuffer({std::make_shared<CompositorFakeInput>(compositorSolid(kW, kH, kCompositorBlue))},
                                      true, false);
        CompositorPixels px = renderPixels();
        EXPECT_PIXEL(px, boxX, boxY, pipOnTop ? kCompositorBlue : kCompositorWhite) << "on top: " << pipOnTop;
        EXPECT_PIXEL(px, 900, 100, kCompositorWhite);
    }
}

TEST_F(OverlayCompositionTest, OpacityIsAlphaTimesWhatTheFadeLeavesAndFadingPicturesAreNotCached) {
    showMain(kCompositorBlack);
    auto [layer, overlay] = addFullScreen(Qt::white);
    overlay->setAlpha(0.5f);
    // The fade leaves 1 - 0.5 = 0.5, so the opacity is 0.5 · 0.5 = 0.25 and white over black gives
    // 255 · 0.25, about 64.
    overlay->setTheFadeLevel(0.5f);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 100, 100, (CompositorColour{64, 64, 64, 255}));
    // A picture drawn during a fade holds for that fade level alone, so neither the node nor the
    // overlay may keep it.
    EXPECT_TRUE(layer->ciImageCache().isEmpty());
    EXPECT_TRUE(overlay->ciImageCache().isEmpty());

    // The group's fade counts too, and the larger of the two wins.
    overlay->setTheFadeLevel(0.0f);
    // The fade leaves 0.25, the opacity is 0.5 · 0.25 = 0.125, and 255 · 0.125 is about 32.
    overlay->setPropogatedFadeLevel(0.75f);
    px = renderPixels();
    EXPECT_PIXEL(px, 100, 100, (CompositorColour{32, 32, 32, 255}));

    // Without a fade the picture at opacity 0.5 is cached by node and overlay,
    // and the cached picture is what later renders draw. (Each render of the
    // group's fade cleared the overlay's cache: the node is one built after it.)
    overlay->setPropogatedFadeLevel(0.0f);
    // Without the current generation the overlay would refuse the picture as one from an outdated
    // node, and its cache would stay empty below.
    layer->setOverlayGeneration(overlay->cacheGeneration());
    px = renderPixels();
    EXPECT_PIXEL(px, 100, 100, (CompositorColour{128, 128, 128, 255}));
    EXPECT_FALSE(layer->ciImageCache().isEmpty());
    EXPECT_FALSE(overlay->ciImageCache().isEmpty());
    // The new red contents must not show yet: the node's cached picture is found first, so the
    // contents are not read.
    layer->setContents(solidContents(64, 36, Qt::red));
    px = renderPixels();
    EXPECT_PIXEL(px, 100, 100, (CompositorColour{128, 128, 128, 255}));

    // A fade starting drops the overlay's cache.
    overlay->setPropogatedFadeLevel(0.1f);
    // Emptying the node's cache and buffer forces a picture from the red contents. The overlay
    // still holds the white one, but a group fade above zero clears it before it could be handed
    // to the node.
    layer->setCiImageCache(image::Image());
    layer->setImageBuffer(nullptr);
    px = renderPixels();
    // The expected red is 255 · 0.5 · 0.9 = 114.75, cut to 114, with a little room for rounding.
    // Green at zero shows that the old white picture is gone.
    EXPECT_NEAR(px.at(100, 100).r, int(255 * 0.5 * 0.9), 3) << px.describe(100, 100);
    EXPECT_EQ(px.at(100, 100).g, 0);
    EXPECT_TRUE(overlay->ciImageCache().isEmpty());
}

// A program of still overlays over no camera is the same picture render after
// render, and its overlay stays in its texture; a fade step or a camera frame
// (even one of the same colour) makes a new picture.
TEST_F(OverlayCompositionTest, StillOverlaysMakeTheSamePictureAndAreUploadedOnce) {
    auto [layer, overlay] = addOverlay(solidContents(64, 36, QColor(255, 255, 255, 128)), {0, 0, double(kW), double(kH)});
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 150, 150, (CompositorColour{128, 128, 128, 255}));
    const image::Image first = renderer->outputImage();
    // The overlay is the one thing to upload here, as no camera frame has been handed in.
    EXPECT_EQ(test::compositorContext().lastStatistics().uploads, 1);

    px = renderPixels();
    EXPECT_PIXEL(px, 150, 150, (CompositorColour{128, 128, 128, 255}));
    EXPECT_TRUE(image::samePicture(renderer->outputImage(), first));
    EXPECT_EQ(test::compositorContext().lastStatistics().uploads, 0) << "the still overlay's texture is kept";

    overlay->setAlpha(0.5f);
    // Setting the alpha alone would not show: the node would draw its cached picture, and if only
    // the node were emptied, the overlay could hand its own copy back.
    overlay->clearCache();
    layer->setCiImageCache(image::Image());
    renderer->render();
    EXPECT_FALSE(image::samePicture(renderer->outputImage(), first)) << "a fade step";

    overlay->setAlpha(1.0f);
    overlay->clearCache();
    layer->setCiImageCache(image::Image());
    renderer->render();
    // Taken at full opacity again and still without a camera, so the camera is the one difference
    // from the next picture.
    const image::Image unfaded = renderer->outputImage();
    showMain(kCompositorBlack);
    renderer->render();
    const image::Image withCamera = renderer->outputImage();
    EXPECT_FALSE(image::samePicture(withCamera, unfaded)) << "a camera frame came";
    // No new frame is handed in between these two renders; having a camera input is enough to make
    // the picture a new one.
    renderer->render();
    EXPECT_FALSE(image::samePicture(renderer->outputImage(), withCamera)) << "a camera's buffer may be written anew";
}

// A page turned while a render draws the node built before it: that node's
// picture of the old page is not kept for the nodes built after the turn.
TEST_F(OverlayCompositionTest, APictureOfANodeBuiltBeforeAPageTurnIsNotHandedToTheNextNode) {
    showMain(kCompositorBlack);
    auto [before, overlay] = addFullScreen(Qt::red);
    // Clearing moves the overlay's generation past the one the node was built with, which is how
    // the overlay later recognises the node's picture as old.
    overlay->clearCache();  // the page turns on the main thread
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 100, 100, kCompositorRed) << "the render under way draws the node it has";
    // The red picture is kept by the old node but refused by the overlay. Were it accepted, the
    // next node would receive it in place of its own green contents.
    EXPECT_TRUE(overlay->ciImageCache().isEmpty());

    auto after = std::make_shared<OverlayLayer>();
    after->setOverlay(overlay);
    // The generation is read after the page turn, so this node's picture is current and the
    // overlay keeps it, as the last check confirms.
    after->setOverlayGeneration(overlay->cacheGeneration());
    after->setContents(solidContents(64, 36, Qt::green));
    after->setBounds(before->bounds());
    root->setSublayers({after});
    px = renderPixels();
    EXPECT_PIXEL(px, 100, 100, kCompositorGreen) << "the rebuilt node shows the new page";
    EXPECT_FALSE(overlay->ciImageCache().isEmpty());
}

TEST_F(OverlayCompositionTest, CachedPicturesAreHandedOverExceptForTickersAndCountUpClocks) {
    // In each case the overlay's cache holds red while the node's contents are white, so the
    // colour drawn tells which of the two was used.
    struct Case {
        const char* what;
        bool ticker, countdown;
        const char* countdownType;
        CompositorColour expected;
    } cases[] = {
        {"image overlay: the overlay's cached picture is used", false, false, "", kCompositorRed},
        {"ticker: drawn again", true, false, "", kCompositorWhite},
        {"count-up clock: drawn again", false, true, "up", kCompositorWhite},
        {"count-down clock: cached picture", false, true, "down", kCompositorRed},
    };
    showMain(kCompositorBlack);
    for (const Case& c : cases) {
        // Removes the previous case's node, which would otherwise still be drawn underneath.
        root->setSublayers({});
        auto [layer, overlay] = addFullScreen(Qt::white);
        overlay->setIsTicker(c.ticker);
        overlay->setIsCountdown(c.countdown);
        overlay->setCountdownType(c.countdownType);
        // The bytes are in blue, green, red, alpha order, so this is one opaque red pixel,
        // stretched over the node's whole frame.
        overlay->setCiImageCache(image::Image::imageWithBitmap(1, 1, std::array<uint8_t, 4>{0, 0, 255, 255}.data(),
                                                               4));  // a cached red picture
        CompositorPixels px = renderPixels();
        EXPECT_PIXEL(px, 100, 100, c.expected) << c.what;
    }
}

TEST_F(OverlayCompositionTest, SoundAndEmptyNodesAreNeverDrawnAndNoTreeLeavesThePicture) {
    showMain(kCompositorBlue);
    // The sound node has white contents on purpose: if it were drawn, the blue picture would turn
    // white.
    auto [sound, soundOverlay] = addFullScreen(Qt::white);
    soundOverlay->setIsAudio(true);
    // With neither contents nor an image buffer there is nothing to draw from, and the node is
    // passed over.
    auto [empty, emptyOverlay] = addOverlay(QImage(), {0, 0, double(kW), double(kH)});
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 100, 100, kCompositorBlue);
    // Sound is skipped before its contents are turned into a buffer, so none has been made.
    EXPECT_EQ(sound->imageBuffer(), nullptr);

    // A null tree is a valid state, in which the render pass hands the picture on unchanged.
    renderer->overlayLayerTree(nullptr);
    EXPECT_EQ(renderer->overlayLayerTree(), nullptr);
    EXPECT_EQ(renderer->currentOverlayPixelBuffer(), nullptr);
    px = renderPixels();
    EXPECT_PIXEL(px, 100, 100, kCompositorBlue);
}

TEST_F(OverlayCompositionTest, NodesAreMappedOntoTheirFramesBottomUpInOrder) {
    showMain(kCompositorBlack);
    addOverlay(solidContents(10, 10, Qt::red), {100, 50, 200, 100});     // lower left area
    // This frame covers columns 250 to 450 and rows 520 to 620, so it shares columns 250 to 300
    // and rows 570 to 620 with the red one.
    addOverlay(solidContents(10, 10, Qt::green), {250, 100, 200, 100});  // overlaps it, drawn later
    CompositorPixels px = renderPixels();
    // Rows counted from the top: frame y 50 … 150 is rows 570 … 670.
    EXPECT_PIXEL(px, 150, 660, kCompositorRed);
    // The point lies in the shared area, where the node added later covers the earlier one.
    EXPECT_PIXEL(px, 280, 600, kCompositorGreen);
    // These two points lie ten pixels left of the red frame and ten rows above it, and so catch a
    // shifted or vertically flipped mapping.
    EXPECT_PIXEL(px, 90, 660, kCompositorBlack);
    EXPECT_PIXEL(px, 150, 560, kCompositorBlack);
}

TEST_F(OverlayCompositionTest, MovieFramesAreTurnedAboutTheirCentre) {
    showMain(kCompositorBlack);
    auto [layer, overlay] = addOverlay(QImage(), {0, 0, double(kW), double(kH)});
    overlay->setIsMovie(true);
    // The node has no contents, but a buffer is enough for it to be drawn; movie frames come in
    // this way.
    layer->setImageBuffer(
        test::compositorPicture(kW, kH, [](int x, int) { return x < kW / 2 ? kCompositorRed : kCompositorBlue; }));
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 100, 360, kCompositorRed);

    // Half a turn about the centre swaps the halves: what was at the left edge is now at the
    // right.
    overlay->setMovieRotation(float(M_PI));
    overlay->clearCache();
    // The node would otherwise go on drawing the unturned picture it cached in the first render.
    layer->setCiImageCache(image::Image());
    px = renderPixels();
    EXPECT_PIXEL(px, 100, 360, kCompositorBlue);
    EXPECT_PIXEL(px, 1200, 360, kCompositorRed);
}

TEST_F(OverlayCompositionTest, LastTitleInputWinsAndTitlesLieUnderTheOverlays) {
    showMain(kCompositorBlack);
    auto first = std::make_shared<CompositorFakeInput>(compositorSolid(kW, kH, kCompositorRed));
    first->isTitle = true;
    // The right part is transparent, so a first title still being drawn would show there as red.
    auto second = std::make_shared<CompositorFakeInput>(test::compositorPicture(kW, kH, [](int x, int) {
        return x < 640 ? kCompositorGreen : CompositorColour{0, 0, 0, 0};
    }));
    second->isTitle = true;
    renderer->getNDITitles({first, second});
    addOverlay(solidContents(10, 10, Qt::white), {0, 0, 100, 100});
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 300, 300, kCompositorGreen);
    EXPECT_PIXEL(px, 900, 300, kCompositorBlack);  // the first title frame is not kept
    // The white frame covers the bottom 100 rows, over the green title, so the probe shows that
    // overlays lie above titles.
    EXPECT_PIXEL(px, 50, 680, kCompositorWhite);
}

}  // namespace
}  // namespace hv
