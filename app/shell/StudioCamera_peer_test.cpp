// The camera in the running studio: the only camera among the devices is
// picked at start and its picture fills the program.
#include "tests/support/RunningStudio.h"

#include <QImage>

#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

class StudioCamera : public RunningStudio {};

TEST_F(StudioCamera, TheOnlyCameraIsPickedAtStartAndFillsTheProgram) {
    useOneColourCamera(QColor(0, 0, 255));
    if (!prepareHome({{"last_source", "camera"}})) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        HalvoOpenGLView* preview = window.previewView();
        ASSERT_TRUE(preview);
        QImage frame;
        auto blueAt = [&](double fx, double fy) {
            return near(frame.pixelColor(int(frame.width() * fx), int(frame.height() * fy)), QColor(0, 0, 255));
        };
        // The first frames may not fill the picture yet: it is read once they do.
        frame = settledGrab([&] { return preview->grab().toImage(); },
                            [&](const QImage& picture) {
                                frame = picture;
                                return blueAt(0.5, 0.5) && blueAt(0.5, 0.1) && blueAt(0.5, 0.9);
                            },
                            "one-colour-camera-not-shown")
                    .picture;
        const std::filesystem::path shot = home / "one-colour-camera.png";
        frame.save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
        ASSERT_TRUE(blueAt(0.5, 0.5)) << "centre " << qPrintable(frame.pixelColor(frame.rect().center()).name());
        EXPECT_TRUE(blueAt(0.5, 0.1) && blueAt(0.5, 0.9)) << "the camera fills the picture's height";
        EXPECT_GT(camera->framesGenerated(), 0u);
    });
}

}  // namespace
}  // namespace hv::test
