// The chroma key as the compositor draws it: the kernel's key ramp and
// despill on real pixels, and keyed inputs over backdrops, transparent boxes
// and declutter masks through the render pass.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/image/KernelStore.h"
#include "tests/support/CompositorFakeInput.h"
#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/CompositorRendererTest.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/compositor/HVChromaKeyOverlay.h"
#include "video/compositor/HVRenderer.h"

namespace hv {
namespace {

using test::CompositorColour;
using test::CompositorFakeInput;
using test::compositorPicture;
using test::CompositorPixels;
using test::compositorSolid;
using test::kCompositorBlue;
using test::kCompositorGreen;
using test::kCompositorRed;

constexpr int kKeyW = 1280;
constexpr int kKeyH = 720;

// Chroma distance of an 8-bit colour from the key colour, as the kernel computes it.
float chromaDistance(int r, int g, int b) {
    const float R = r / 255.0f, G = g / 255.0f, B = b / 255.0f;
    const float cr = 0.439f * R - 0.368f * G - 0.071f * B;
    const float cb = -0.148f * R - 0.291f * G + 0.439f * B;
    return std::hypot(cr - float(kChromaKeyColour.y()), cb - float(kChromaKeyColour.z()));
}

// One pixel of `colour` run through the chroma kernel at `threshold`.
CompositorColour keyed(CompositorColour colour, float threshold) {
    auto kernel = image::KernelStore::colorKernelNamed("myChroma");
    EXPECT_NE(kernel, nullptr);
    if (!kernel) return {};
    image::Image picture = image::Image::imageWithPixelBuffer(compositorSolid(4, 4, colour));
    image::Image out = kernel->applyWithExtent(
        picture.extent(),
        {picture, picture, image::Image::imageWithColor({0, 0, 0, 1}), kChromaKeyColour,
         image::Vector(threshold, threshold + kChromaKeyRamp), 0.0f, 0.0f, 4.0f, 4.0f, 1.0f, 0.5f, 0.5f});
    return test::compositorRender(test::compositorContext(), out, 4, 4).at(1, 1);
}

TEST(ChromaKernel, AlphaRampsOverThreeHundredthsAboveTheThreshold) {
    const CompositorColour brick{40, 60, 200, 255};  // b, g, r: no green spill
    const float d = chromaDistance(brick.r, brick.g, brick.b);
    struct Case {
        float above;  // how far the colour lies above the threshold
        int alpha;
    } cases[] = {{0.0f, 0}, {0.015f, 128}, {0.03f, 255}, {0.2f, 255}, {-0.1f, 0}};
    for (const Case& c : cases) {
        CompositorColour out = keyed(brick, d - c.above);
        EXPECT_NEAR(out.a, c.alpha, 2) << "distance above threshold " << c.above;
        // Colour comes premultiplied by the key's alpha.
        EXPECT_NEAR(out.r, brick.r * c.alpha / 255, 2) << c.above;
    }
    // The key colour itself is keyed out at the usual threshold.
    EXPECT_NEAR(keyed(kCompositorGreen, 0.33f).a, 0, 1);
}

TEST(ChromaKernel, DespillLiftsRedAndBlueOfGreenishPixelsAtMostThreefold) {
    struct Case {
        const char* what;
        CompositorColour in, out;
    } cases[] = {
        {"grey is not despilled", {128, 128, 128, 255}, {128, 128, 128, 255}},
        {"green twice the red-blue average: doubled", {50, 100, 50, 255}, {100, 100, 100, 255}},
        {"green four times the average: tripled, not quadrupled", {40, 160, 40, 255}, {120, 160, 120, 255}},
        {"red-blue average at most 0.01: untouched", {1, 200, 1, 255}, {1, 200, 1, 255}},
    };
    for (const Case& c : cases) {
        // A threshold of 0 keeps all but the exact key colour opaque.
        CompositorColour out = keyed(c.in, 0.0f);
        EXPECT_NEAR(out.r, c.out.r, 2) << c.what;
        EXPECT_NEAR(out.g, c.out.g, 2) << c.what;
        EXPECT_NEAR(out.b, c.out.b, 2) << c.what;
        EXPECT_EQ(out.a, 255) << c.what;
    }
}

class ChromaKeyRenderTest : public test::CompositorRendererTest {
protected:
    void SetUp() override {
        CompositorRendererTest::SetUp();
        renderer->setSource(0);
    }
};

// A green screen with a grey figure in the middle.
media::PixelBufferRef greenScreen(int w, int h) {
    return compositorPicture(w, h, [w, h](int x, int y) {
        const double dx = (x - w / 2.0) / (w * 0.15), dy = (y - h * 0.55) / (h * 0.4);
        if (dx * dx + dy * dy < 1) return CompositorColour{150, 160, 170, 255};
        return kCompositorGreen;
    });
}

TEST_F(ChromaKeyRenderTest, KeyedAreasShowTheBackdropAndTheSubjectStays) {
    auto in = std::make_shared<CompositorFakeInput>(greenScreen(kKeyW, kKeyH));
    in->chroma = true;
    in->backdrop = std::make_shared<test::CompositorFakeBackdrop>();
    in->backdrop->pixelBuffer = compositorSolid(kKeyW, kKeyH, kCompositorBlue);
    renderer->videoPixelBuffer({in}, true, false);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 40, 40, kCompositorBlue);
    EXPECT_PIXEL(px, kKeyW / 2, kKeyH / 2, (CompositorColour{150, 160, 170, 255}));

    // Colour corrections change the subject but never what is keyed.
    in->brightnessValue = 1.5f;
    in->saturationValue = -0.8f;
    renderer->videoPixelBuffer({in}, true, false);
    px = renderPixels();
    EXPECT_PIXEL(px, 40, 40, kCompositorBlue);
    EXPECT_FALSE(px.near(kKeyW / 2, kKeyH / 2, CompositorColour{150, 160, 170, 255}, 10))
        << px.describe(kKeyW / 2, kKeyH / 2);
    in->brightnessValue = 0;
    in->saturationValue = 0;

    // Without a backdrop buffer and not transparent, nothing is keyed.
    in->backdrop->pixelBuffer = nullptr;
    renderer->videoPixelBuffer({in}, true, false);
    px = renderPixels();
    EXPECT_PIXEL(px, 40, 40, kCompositorGreen);
}

TEST_F(ChromaKeyRenderTest, MovieBackdropFramesAreTurnedByTheirRotation) {
    auto in = std::make_shared<CompositorFakeInput>(compositorSolid(kKeyW, kKeyH, kCompositorGreen));
    in->chroma = true;
    in->backdrop = std::make_shared<test::CompositorFakeBackdrop>();
    auto halves =
        compositorPicture(kKeyW, kKeyH, [](int x, int) { return x < kKeyW / 2 ? kCompositorRed : kCompositorBlue; });
    in->backdrop->pixelBuffer = halves;
    renderer->videoPixelBuffer({in}, true, false);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 40, 40, kCompositorRed);

    halves->setAttachment(kMovieRotationAttachment, 180.0, media::AttachmentMode::ShouldPropagate);
    renderer->videoPixelBuffer({in}, true, false);
    px = renderPixels();
    EXPECT_PIXEL(px, 40, 40, kCompositorBlue);
    EXPECT_PIXEL(px, kKeyW - 40, kKeyH - 40, kCompositorRed);
}

TEST_F(ChromaKeyRenderTest, TransparentBoxShowsThePictureBehindItWhereKeyed) {
    settings->setVisible(true);
    auto mainInput = std::make_shared<CompositorFakeInput>(compositorSolid(kKeyW, kKeyH, kCompositorRed));
    auto boxInput = std::make_shared<CompositorFakeInput>(compositorSolid(kKeyW, kKeyH, kCompositorGreen));
    boxInput->chroma = true;
    boxInput->backdrop = std::make_shared<test::CompositorFakeBackdrop>();
    boxInput->backdrop->isTransparent = true;  // and no backdrop buffer at all
    renderer->videoPixelBuffer({mainInput}, true, false);
    renderer->videoPIPPixelBuffer({boxInput}, true, false);
    CompositorPixels px = renderPixels();
    const int boxX = int(kKeyW * 0.025) + 20, boxY = int(kKeyH * 0.71) + 20;
    EXPECT_PIXEL(px, boxX, boxY, kCompositorRed);
    boxInput->chroma = false;  // the same box unkeyed covers that place
    renderer->videoPIPPixelBuffer({boxInput}, true, false);
    px = renderPixels();
    EXPECT_PIXEL(px, boxX, boxY, kCompositorGreen);

    // The main set never takes the transparent flag: a keyed main input without
    // a backdrop buffer keeps its green.
    auto keyedMain = std::make_shared<CompositorFakeInput>(compositorSolid(kKeyW, kKeyH, kCompositorGreen));
    keyedMain->chroma = true;
    keyedMain->backdrop = boxInput->backdrop;
    settings->setVisible(false);
    renderer->videoPixelBuffer({keyedMain}, true, false);
    px = renderPixels();
    EXPECT_PIXEL(px, 40, 40, kCompositorGreen);
}

TEST_F(ChromaKeyRenderTest, DeclutterMaskKeysOutTheStandAtTheEdge) {
    const CompositorColour stand{128, 128, 128, 255};
    auto frame = compositorPicture(kKeyW, kKeyH, [&](int x, int) { return x < 100 ? stand : kCompositorGreen; });
    HVDeclutterer declutter;
    declutter.declutterImage(frame, 0.33f);
    ASSERT_TRUE(declutter.haveHulls());

    auto in = std::make_shared<CompositorFakeInput>(frame);
    in->chroma = true;
    in->backdrop = std::make_shared<test::CompositorFakeBackdrop>();
    in->backdrop->pixelBuffer = compositorSolid(kKeyW, kKeyH, kCompositorBlue);
    renderer->videoPixelBuffer({in}, true, false);
    CompositorPixels px = renderPixels();
    EXPECT_PIXEL(px, 50, 360, stand);  // no mask: the stand stays

    in->declutter = &declutter;
    renderer->videoPixelBuffer({in}, true, false);
    px = renderPixels();
    EXPECT_PIXEL(px, 50, 360, kCompositorBlue);
    EXPECT_PIXEL(px, 50, 700, kCompositorBlue);
    EXPECT_FALSE(declutter.needToRedrawDeclutterTexture());
    EXPECT_FALSE(declutter.declutterImage().isEmpty());
}

// Writes rendered pixels as a PNG.
bool savePng(const CompositorPixels& px, const std::filesystem::path& path) {
    QImage picture(px.bgra.data(), px.width, px.height, px.width * 4, QImage::Format_ARGB32_Premultiplied);
    return picture.save(QString::fromStdString(path.string()), "PNG");
}

TEST_F(ChromaKeyRenderTest, GreenScreenFrameOverABackdropPicture) {
    test::TempDir dir;
    // The backdrop: a 4:3 picture of sky over brick-red ground, with a yellow sun.
    QImage scene(800, 600, QImage::Format_ARGB32);
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            QColor c = y < 380 ? QColor(90, 150 + y / 6, 230) : QColor(170, 70, 50);
            const int dx = x - 620, dy = y - 120;
            if (dx * dx + dy * dy < 60 * 60) c = QColor(250, 220, 40);
            scene.setPixelColor(x, y, c);
        }
    }
    const auto backdropFile = dir / "backdrop.png";
    ASSERT_TRUE(scene.save(QString::fromStdString(backdropFile.string()), "PNG"));
    auto backdrop = HVChromaKeyOverlay::initWithFile(backdropFile.string());
    ASSERT_NE(backdrop, nullptr);

    auto in = std::make_shared<CompositorFakeInput>(greenScreen(kKeyW, kKeyH));
    in->chroma = true;
    in->realBackdrop = backdrop;
    renderer->videoPixelBuffer({in}, true, false);  // asks for a 1280 x 720 backdrop on a worker
    test::waitUntil([&] { return backdrop->chromaKeyPixelBuffer() && !backdrop->renderThreadRunning(); });
    ASSERT_NE(backdrop->chromaKeyPixelBuffer(), nullptr);
    EXPECT_EQ(backdrop->chromaKeyPixelBuffer()->width(), kKeyW);
    renderer->videoPixelBuffer({in}, true, false);  // same size: the buffer goes straight into the record
    CompositorPixels px = renderPixels();

    const auto out = dir / "chroma_key_over_backdrop.png";
    ASSERT_TRUE(savePng(px, out));
    test::keepArtifact(out);

    // Sky at the top left, the ground at the bottom, the figure in the middle.
    CompositorColour sky = px.at(20, 20);
    EXPECT_GT(sky.b, 200) << px.describe(20, 20);
    EXPECT_LT(sky.r, 110) << px.describe(20, 20);
    EXPECT_PIXEL(px, 20, kKeyH - 10, (CompositorColour{50, 70, 170, 255}));
    EXPECT_PIXEL(px, kKeyW / 2, kKeyH / 2, (CompositorColour{150, 160, 170, 255}));
    // The 4:3 picture fills the 16:9 frame across its width: the sun (at 77 %
    // across, 20 % down the picture) lies right of centre near the top.
    CompositorColour sun = px.at(int(0.775 * kKeyW), int((120 - 75) * kKeyW / 800.0));
    EXPECT_GT(sun.r, 230) << px.describe(int(0.775 * kKeyW), int((120 - 75) * kKeyW / 800.0));
    EXPECT_GT(sun.g, 200);
}

}  // namespace
}  // namespace hv
