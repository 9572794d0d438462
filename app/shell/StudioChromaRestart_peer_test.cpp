// The running studio started twice on one home with a pure green camera that
// is there from the start (found before the main window is set up): keyed
// onto a picture backdrop in the effects window, the camera comes back keyed
// onto the same backdrop at the next start, with no question asked.
#include "tests/support/RunningStudio.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QTest>
#include <filesystem>

#include "ui/windows/EffectsWindowController.h"
#include "video/inputs/HVVideoInput.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

class StudioChromaRestart : public RunningStudio {
protected:
    void SetUp() override {
        useOneColourCamera(QColor(0, 255, 0));
        if (!prepareHome({{"last_source", "camera"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }
    static QImage programFrame(MainWindow& window) { return window.previewView()->grab().toImage(); }
    static QColor at(const QImage& frame, double fx, double fy) {
        return frame.pixelColor(int(frame.width() * fx), int(frame.height() * fy));
    }
    // The program once its middle and a corner are `colour` (or the last frame).
    PictureLook programIn(MainWindow& window, QColor colour, const std::string& name) {
        return settledGrab([&] { return programFrame(window); },
                           [&](const QImage& p) { return near(at(p, 0.5, 0.5), colour) && near(at(p, 0.1, 0.1), colour); },
                           name);
    }
};

TEST_F(StudioChromaRestart, AKeyedCameraComesBackWithItsBackdrop) {
    const QColor red(255, 0, 0), green(0, 255, 0);
    const std::string backdrop = (home / "red backdrop.png").string();
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(red);
    ASSERT_TRUE(picture.save(QString::fromStdString(backdrop)));
    const auto keyed = [&](MainWindow& window, ViewController&, StudioApp&) {
        QAction* item = nullptr;
        for (QAction* action : window.findChildren<QAction*>())
            if (action->text() == "Camera Effects") item = action;
        ASSERT_TRUE(item);
        item->trigger();
        EffectsWindowController* effects = EffectsWindowController::instance();
        ASSERT_TRUE(effects);
        ASSERT_TRUE(pumpUntil([&] {
            effects->setupControls();
            return effects->selectedInput() != nullptr;
        })) << "no camera in the effects window";
        ASSERT_TRUE(programIn(window, green, "chroma-restart-camera").held) << "the camera's green";
        effects->dropInFile(backdrop);
        QTest::mouseClick(effects->chromaKeyCheckbox(), Qt::LeftButton);
        ASSERT_TRUE(programIn(window, red, "chroma-restart-keyed").held) << "the backdrop is not in the program";
    };
    const auto restarted = [&](MainWindow& window, ViewController&, StudioApp&) {
        const PictureLook program = programIn(window, red, "chroma-restart-after");
        EXPECT_TRUE(program.held) << "the keyed camera came back as "
                                  << at(program.picture, 0.5, 0.5).name().toStdString();
        EXPECT_EQ(studioLog().find("asking about missing"), std::string::npos);
    };
    withStudioRuns({{nullptr, keyed}, {nullptr, restarted}});
}

}  // namespace
}  // namespace hv::test
