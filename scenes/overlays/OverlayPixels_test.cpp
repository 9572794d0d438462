// An image overlay restored from its record, placed by its stored point and
// scale on a 1920 × 1080 program at backing scale 1.5 and composed by the
// compositor: the picture lands where the record says, the right way up.
#include <gtest/gtest.h>

#include <QImage>

#include "scenes/overlays/OverlayController.h"
#include "tests/support/CompositorFakeInput.h"
#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/OverlaysTestEnvironment.h"
#include "tests/support/ScenesFakeViewController.h"
#include "video/compositor/HVRenderer.h"

namespace hv {
namespace {

using test::CompositorColour;
using test::kCompositorBlack;
using test::kCompositorGreen;
using test::kCompositorRed;

constexpr int kW = 1920;
constexpr int kH = 1080;

// Takes one overlay from its record to finished pixels and checks both stages: first the bounds
// worked out from the overlay, then the colours read back around the four corners. A wrong scale
// therefore shows up apart from a wrong composition.
TEST(OverlayPixels, ARestoredImageOverlayIsComposedWhereItsRecordPutsIt) {
    std::string error;
    std::unique_ptr<image::RenderContext> context = image::RenderContext::create(&error);
    ASSERT_NE(context, nullptr) << error;
    test::ScenesFakeViewController scenesMain;
    // The size and scale given here are what the two assertions on the controller expect back; the
    // expected numbers further down rest on them.
    test::OverlaysFakeViewController main{{double(kW), double(kH)}, 1.5f};
    test::CompositorFakeViewController compositorMain{{double(kW), double(kH)}};
    auto program = std::make_shared<OverlayController>();
    ASSERT_EQ(program->mContextWidth(), kW);
    ASSERT_EQ(program->mBackingScale(), 1.5f);

    // 200 × 100 points: the upper half red, the lower half green.
    QImage picture(200, 100, QImage::Format_ARGB32);
    // Row 0 of a QImage is the top one, so y < 50 is the upper half. Two colours are needed
    // because a picture of one colour would pass even when composed upside down.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) picture.setPixelColor(x, y, y < 50 ? Qt::red : Qt::green);
    const std::filesystem::path file = HVOverlay::cachePath("logo.png");
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG"));
    HVOverlayRef overlay = HVOverlay::initWithDictionary({{"UUID", "PIXELS"},
                                                          {"CachePath", file.string()},
                                                          {"Point", "{100, 50}"},
                                                          {"Scale", 1},
                                                          {"Visible", true},
                                                          {"Alpha", 1}});
    ASSERT_NE(overlay, nullptr);

    // The node, as the layer tree makes one: at `point`, `image` × `scale`.
    const image::Point at = overlay->point();
    const QImage contents = overlay->image();
    ASSERT_EQ(contents.size(), QSize(200, 100));
    const image::Rect bounds{at.x, at.y, contents.width() * double(overlay->scale()),
                             contents.height() * double(overlay->scale())};
    // The record's numbers come out multiplied by the backing scale: 100 × 1.5 = 150 and 50 × 1.5
    // = 75 for the point, 200 × 1.5 = 300 and 100 × 1.5 = 150 for the size.
    EXPECT_DOUBLE_EQ(bounds.x, 150);
    EXPECT_DOUBLE_EQ(bounds.y, 75);
    EXPECT_DOUBLE_EQ(bounds.width, 300);
    EXPECT_DOUBLE_EQ(bounds.height, 150);
    auto layer = std::make_shared<OverlayLayer>();
    layer->setOverlay(overlay);
    layer->setContents(contents);
    layer->setBounds(bounds);
    auto root = std::make_shared<HVBufferCALayer>();
    root->setBounds({0, 0, double(kW), double(kH)});
    root->addSublayer(layer);

    auto renderer = std::make_shared<HVRenderer>();
    renderer->setRenderWidth(kW, kH);
    renderer->setPipSettings(std::make_shared<HVPIPSettings>());
    renderer->setSource(0);
    renderer->setOverlayController(program.get());
    program->setRenderer(renderer);
    renderer->overlayLayerTree(root);
    // The video behind the overlay is solid black over the whole frame, so red or green in the
    // result has to come from the picture.
    renderer->videoPixelBuffer(
        {std::make_shared<test::CompositorFakeInput>(test::compositorSolid(kW, kH, kCompositorBlack))}, true, false);
    renderer->render();
    const test::CompositorPixels px = test::compositorRender(*context, renderer->outputImage(), kW, kH);

    // This QImage wraps the bytes of px without copying them, so px has to outlive it. Saving
    // comes before the probes, which keeps the picture at hand when one of them fails.
    QImage shot(px.bgra.data(), kW, kH, kW * 4, QImage::Format_ARGB32_Premultiplied);
    test::TempDir dir;
    ASSERT_TRUE(shot.save(QString::fromStdString((dir / "overlay-pixels.png").string()), "PNG"));
    test::keepArtifact(dir / "overlay-pixels.png");

    // Probes 2 pixels inside and outside each corner, origin at the lower left.
    struct Probe {
        const char* corner;
        // The corner pixel itself, counted inclusively: 150 + 300 - 1 = 449 and 75 + 150 - 1 =
        // 224.
        int x, y;
        CompositorColour inside;
    } probes[] = {
        {"lower left", 150, 75, kCompositorGreen},
        {"lower right", 449, 75, kCompositorGreen},
        {"upper left", 150, 224, kCompositorRed},
        {"upper right", 449, 224, kCompositorRed},
    };
    for (const Probe& p : probes) {
        // The picture's centre is (300, 150), so the comparison gives each corner the step that
        // leads inwards. The upper right corner (449, 224) steps by -1 both ways: inside is (447,
        // 222), read at row 1080 - 1 - 222 = 857, and outside is (451, 226).
        const int dx = p.x < 300 ? 1 : -1, dy = p.y < 150 ? 1 : -1;
        const int inX = p.x + 2 * dx, inY = p.y + 2 * dy, outX = p.x - 2 * dx, outY = p.y - 2 * dy;
        // Rows of the read-back picture count from the top.
        EXPECT_TRUE(px.near(inX, kH - 1 - inY, p.inside)) << p.corner << " inside " << px.describe(inX, kH - 1 - inY);
        EXPECT_TRUE(px.near(outX, kH - 1 - outY, kCompositorBlack))
            << p.corner << " outside " << px.describe(outX, kH - 1 - outY);
    }
}

}  // namespace
}  // namespace hv
