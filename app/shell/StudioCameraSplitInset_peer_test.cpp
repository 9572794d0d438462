// The camera source with a second camera in the inset, in the running studio
// under Xvfb, driven by the display's pointer: Camera ▸ the other camera with
// Shift held puts it in the inset; the pointer resting on the inset brings its
// outline, and a click on the outline's close badge takes the inset's camera
// off the program, whose picture is then the one camera alone.
#include "tests/support/RunningStudio.h"

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "ui/stage/HVPlayerLayer.h"
#include "ui/stage/StageGeometry.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

bool insetBlue(QColor c) { return c.blue() > 150 && c.red() < 100 && c.green() < 100; }
bool insetRed(QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; }

class StudioCameraSplitInset : public RunningStudio {
protected:
    void SetUp() override {
        useOneColourCamera(QColor(0, 0, 255));
        avio::CaptureTestDeviceConfiguration red;
        red.identity.uniqueID = "test:red";
        red.identity.localizedName = "Red Camera";
        red.modes = {{media::fourCC("yuvs"), 640, 360, 30}};
        red.solidColour = std::array<uint8_t, 3>{255, 0, 0};
        second = avio::CaptureTestDevice::create(red);
        avio::CaptureDeviceDiscovery::shared().registerTestDevice(second);
        if (!prepareHome({{"last_source", "camera"},
                          {std::string("SCENE_") + kSceneUUID, {{"CAM_PIP", true}}},
                          {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08},
                          {"SHOW_LEVELS", false},
                          {"SHOW_EFFECTS", false},
                          {"SHOW_Overlay", false},
                          {"SHOW_Scene", false},
                          {"SHOW_COMMENTS", false}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }
    void TearDown() override {
        if (second) avio::CaptureDeviceDiscovery::shared().unregisterTestDevice(second);
    }

    // A stage point (y up) on the screen.
    static QPoint global(HVPlayerLayer& stage, double x, double y) {
        return stage.mapToGlobal(QPoint(int(x), int(stage.height() - y)));
    }
    // The program's colour at a place of the screen, from the preview's own picture.
    static QColor programAt(HalvoOpenGLView* preview, QPoint global) {
        const QImage frame = preview->grab().toImage();
        const QPoint local = preview->mapFromGlobal(global);
        return frame.rect().contains(local) ? frame.pixelColor(local) : QColor();
    }

    std::shared_ptr<avio::CaptureTestDevice> second;
};

TEST_F(StudioCameraSplitInset, TheInsetsCloseBadgeTakesItsCameraOffTheProgram) {
    withStudio([&](MainWindow& window, ViewController& vc) {
        auto* stage = window.findChild<HVPlayerLayer*>("playerLayer");
        HalvoOpenGLView* preview = window.previewView();
        HVVideoInputController* inputs = vc.stageInputController();
        ASSERT_TRUE(stage && preview && inputs);
        ASSERT_TRUE(pumpUntil([&] { return inputs->sortedVideoInputs().size() >= 2 && stage->space().valid(); }));
        const QPoint middle = preview->mapToGlobal(preview->rect().center());
        ASSERT_TRUE(pumpUntil([&] {
            const QColor c = programAt(preview, middle);
            return insetBlue(c) || insetRed(c);
        })) << "no camera on the program";
        const bool blueMain = insetBlue(programAt(preview, middle));

        // The other camera joins the picture in the inset.
        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Camera", blueMain ? "Red Camera" : "One Colour", "shift"));
        ASSERT_TRUE(pumpUntil([&] { return inputs->otherCurrentInputs().size() == 1 && vc.showingPIP(); }))
            << "the second camera is not in the inset";
        const auto pip = vc.pipSettings();
        const image::Rect r = stage::layerRectFromScalePoint(stage->space(), pip->location(), pip->size());
        const QPoint insetMiddle = global(*stage, r.midX(), r.midY());
        auto insetShowsOther = [&] {
            const QColor c = programAt(preview, insetMiddle);
            return blueMain ? insetRed(c) : insetBlue(c);
        };
        ASSERT_TRUE(pumpUntil(insetShowsOther)) << "the program shows no inset of the other camera";

        // The pointer rests on the inset: its outline and badges; the close badge is clicked.
        ASSERT_TRUE(xdotoolWhileRunning(
            {"mousemove", "--sync", QString::number(insetMiddle.x()), QString::number(insetMiddle.y())}));
        EXPECT_TRUE(pumpUntil([&] { return !stage->item("pipOutlineLayer")->hidden; }))
            << "no outline with the pointer on the inset";
        const image::Rect close = stage::pipRects(r, 0).close;
        clickAtWithThePointer(global(*stage, close.midX(), close.midY()));
        EXPECT_TRUE(pumpUntil([&] { return inputs->otherCurrentInputs().empty(); }))
            << "the close badge left the inset's camera in the picture";
        EXPECT_TRUE(pumpUntil([&] { return !insetShowsOther(); })) << "the program still shows the inset";
        const QColor after = programAt(preview, insetMiddle);
        EXPECT_TRUE(blueMain ? insetBlue(after) : insetRed(after))
            << "where the inset was, the program shows " << after.name().toStdString();
    });
}

}  // namespace
}  // namespace hv::test
