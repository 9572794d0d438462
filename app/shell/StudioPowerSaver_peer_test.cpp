// The power saver in the running studio under Xvfb, on a bus of the test's
// own with the stand-in login manager: the camera fills the program; another
// user takes the seat, and once the studio has sat in the background long
// enough the power saver rests the program: no new program frame reaches the
// preview and the camera is released. When the user comes back, the camera
// films again and new program frames show its picture.
#include "tests/support/RunningStudio.h"

#include "tests/support/FakeSessionBus.h"
#include "video/preview/HalvoOpenGLView.h"
#include "video/preview/SampleBufferDisplayLayer.h"

namespace hv::test {
namespace {

class StudioPowerSaver : public RunningStudio {};

TEST_F(StudioPowerSaver, TheProgramRestsAndTheCameraIsReleasedUntilTheUserComesBack) {
    FakeSessionBus session(HV_FAKE_SESSION_PROGRAM);
    ASSERT_TRUE(session.started());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session.address().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    useOneColourCamera(QColor(0, 0, 255));
    if (!prepareHome({{"last_source", "camera"}, {"SHOW_LEVELS", false}, {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController& controller) {
        HalvoOpenGLView* preview = window.previewView();
        ASSERT_TRUE(preview);
        SampleBufferDisplayLayer* program = preview->displayLayer();
        const auto cameraShown = [&] {
            const QImage frame = preview->grab().toImage();
            return near(frame.pixelColor(frame.rect().center()), QColor(0, 0, 255));
        };
        ASSERT_TRUE(pumpUntil(cameraShown, 60)) << "the camera never filled the program";

        // Another user takes the seat: after the studio's wait in the background, the power saver.
        session.command("SetActive", {false});
        ASSERT_TRUE(pumpUntil([&] { return controller.powerSaveMode(); }, 90)) << studioLog();
        // What was under way when it came settles first.
        pumpUntil([] { return false; }, 1.0);
        const media::SampleBufferRef rested = program->currentSample();
        const uint64_t filmed = camera->framesGenerated();
        // Long enough for dozens of frames at the program's rate and the camera's 30 a second.
        pumpUntil([] { return false; }, 2.0);
        EXPECT_EQ(program->currentSample(), rested) << "new program frames reached the preview";
        EXPECT_EQ(camera->framesGenerated(), filmed) << "the camera still films";

        // The user comes back: the camera films again and the program moves on.
        session.command("SetActive", {true});
        EXPECT_TRUE(pumpUntil([&] { return !controller.powerSaveMode(); }));
        EXPECT_TRUE(pumpUntil([&] { return camera->framesGenerated() > filmed + 10; }))
            << "the camera was not taken up again";
        EXPECT_TRUE(pumpUntil([&] { return program->currentSample() != rested && cameraShown(); }))
            << "no new program frame after the power saver";
    });
}

}  // namespace
}  // namespace hv::test
