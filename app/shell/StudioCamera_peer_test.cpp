// The camera in the running studio: the only camera among the devices is
// picked at start and its picture fills the program; one another program
// holds, or one the user may not open, is said to the user; a Shift-click in the Camera menu adds a camera
// to the split screen; a change into a camera scene takes the camera's
// picture as soon as it has a frame.
#include "tests/support/RunningStudio.h"

#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>

#include <cerrno>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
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

// A camera another program holds: the studio says so on the main window
// instead of showing no picture without a word.
TEST_F(StudioCamera, ACameraAnotherProgramHoldsIsSaidToTheUser) {
    useOneColourCamera(QColor(0, 0, 255));
    camera->setOpenRefusal(EBUSY);
    if (!prepareHome({{"last_source", "camera"}, {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        QMessageBox* sheet = shownSheet(window);
        ASSERT_TRUE(sheet) << "no sheet\n" << loggedText();
        EXPECT_EQ(sheet->text().toStdString(), "Camera In Use");
        EXPECT_NE(sheet->informativeText().toStdString().find("\"One Colour\" is in use by another program"),
                  std::string::npos)
            << sheet->informativeText().toStdString();
        EXPECT_EQ(camera->framesGenerated(), 0u);
    });
}

// A camera node the user may not open never becomes a camera: the studio
// says so once at start, naming it and what lets the user in, and the camera
// the user may open still fills the program; picking Source ▸ Camera by the pointer
// afterwards says it no second time.
TEST_F(StudioCamera, ACameraTheUserMayNotOpenIsSaidOnceAtStart) {
    useOneColourCamera(QColor(0, 0, 255));
    avio::CaptureDeviceDiscovery::shared().registerTestRefusal("Studio Cam");
    struct Unregister {
        ~Unregister() { avio::CaptureDeviceDiscovery::shared().unregisterTestRefusal("Studio Cam"); }
    } unregister;
    if (!prepareHome({{"last_source", "camera"}, {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        QMessageBox* sheet = shownSheet(window);
        ASSERT_TRUE(sheet) << "no sheet\n" << loggedText();
        EXPECT_EQ(sheet->text().toStdString(), "Halvo Vida Needs Camera Permission");
        EXPECT_EQ(sheet->informativeText().toStdString(),
                  "Halvo Vida does not have permission to access your computer's camera \"Studio Cam\". Ask your "
                  "system's administrator to add your user to the \"video\" group, then log in again.");
        const std::filesystem::path shot = home / "camera-permission-sheet.png";
        window.grab().toImage().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
        ASSERT_FALSE(sheet->buttons().isEmpty());
        const QPointer<QMessageBox> answered = sheet;  // deleted once answered
        clickWithThePointer(sheet->buttons().front());
        ASSERT_TRUE(pumpUntil([&] { return !answered || !answered->isVisible(); })) << "the sheet stays";

        HalvoOpenGLView* preview = window.previewView();
        ASSERT_TRUE(preview);
        EXPECT_TRUE(pumpUntil([&] {
            const QImage frame = preview->grab().toImage();
            return !frame.isNull() && near(frame.pixelColor(frame.rect().center()), QColor(0, 0, 255));
        })) << "the camera the user may open is not shown";

        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Source", "Camera"));
        ASSERT_TRUE(pumpUntil([&] { return loggedText().find("camPicked:") != std::string::npos; }))
            << "the pick did not reach the studio";
        pumpUntil([] { return false; }, 2);  // a second warning would be on its way
        sheet = window.findChild<QMessageBox*>("sheet");
        EXPECT_FALSE(sheet && sheet->isVisible()) << "said again: " << sheet->text().toStdString();
    });
}

// Camera menu ▸ the other camera with Shift held, by the pointer: the camera
// joins the one on air and the program shows both side by side.
TEST_F(StudioCamera, AShiftClickInTheCameraMenuAddsTheCameraToTheSplitScreen) {
    useOneColourCamera(QColor(0, 0, 255));
    avio::CaptureTestDeviceConfiguration red;
    red.identity.uniqueID = "test:red";
    red.identity.localizedName = "Red Camera";
    red.modes = {{media::fourCC("yuvs"), 640, 360, 30}};
    red.solidColour = std::array<uint8_t, 3>{255, 0, 0};
    auto second = avio::CaptureTestDevice::create(red);
    avio::CaptureDeviceDiscovery::shared().registerTestDevice(second);
    struct Unregister {
        std::shared_ptr<avio::CaptureTestDevice> device;
        ~Unregister() { avio::CaptureDeviceDiscovery::shared().unregisterTestDevice(device); }
    } unregister{second};
    if (!prepareHome({{"last_source", "camera"}, {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        HalvoOpenGLView* preview = window.previewView();
        ASSERT_TRUE(preview);
        auto share = [&](QColor colour) {
            const QImage frame = preview->grab().toImage();
            const int all = frame.width() * frame.height();
            return all ? double(countPixels(frame, frame.rect(), [&](QColor c) { return near(c, colour); })) / all : 0;
        };
        // One camera on air, whichever the studio picked.
        ASSERT_TRUE(pumpUntil([&] { return share(QColor(0, 0, 255)) > 0.5 || share(QColor(255, 0, 0)) > 0.5; }));
        const bool blueFirst = share(QColor(0, 0, 255)) > 0.5;
        const QString other = blueFirst ? "Red Camera" : "One Colour";

        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Camera", other, "shift"));
        EXPECT_TRUE(pumpUntil([&] { return share(QColor(0, 0, 255)) > 0.2 && share(QColor(255, 0, 0)) > 0.2; }))
            << "blue " << share(QColor(0, 0, 255)) << ", red " << share(QColor(255, 0, 0));
    });
}

// Ctrl+Right from a blank scene into a camera scene: the change starts on
// the camera's first frame for the target, so the camera fills the program
// without the change waiting for its time-out (which the studio logs when it
// fires, and after which it starts with whatever the target has).
TEST_F(StudioCamera, AChangeIntoACameraSceneStartsOnTheCamerasFrameNotOnTheTimeOut) {
    useOneColourCamera(QColor(0, 0, 255));
    const std::string blankScene = kSceneUUID, cameraScene = "22222222-2222-4222-8222-222222222222";
    const Value scenes = Value::array({{{"UUID", blankScene}, {"title", "Blank"}, {"Children", Value::array()}},
                                       {{"UUID", cameraScene}, {"title", "Camera"}, {"Children", Value::array()}}});
    if (!prepareHome({{"SCENES", scenes},
                      {"last_source", "none"},
                      {"SCENE_" + blankScene, {{"source", -1}}},
                      {"SCENE_" + cameraScene, {{"source", 0}}},
                      {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController& controller) {
        HalvoOpenGLView* preview = window.previewView();
        ASSERT_TRUE(preview);
        auto blueMiddle = [&] {
            const QImage frame = preview->grab().toImage();
            return near(frame.pixelColor(frame.rect().center()), QColor(0, 0, 255));
        };
        ASSERT_TRUE(pumpUntil([&] { return controller.currentSource() == -1; })) << "the blank scene on air";
        EXPECT_FALSE(blueMiddle());

        // A click on the blank preview gives the main window the keyboard (the
        // status line may lie below a small screen's edge); sent again when the
        // studio's windows brought forward after its start took the focus back.
        for (int click = 0; click < 3 && !window.isActiveWindow(); ++click) {
            clickWithThePointer(preview);
            pumpUntil([&] { return window.isActiveWindow(); }, 10);
        }
        ASSERT_TRUE(window.isActiveWindow()) << "the main window takes the keyboard";
        ASSERT_NO_FATAL_FAILURE(pressKeys(&window, "the main window", {"ctrl+Right"},
                                          [&] { return controller.currentSource() == 0; }));
        ASSERT_TRUE(pumpUntil([&] { return controller.currentSource() == 0 && blueMiddle(); }))
            << "the camera scene's picture on the program\n"
            << loggedText();
        EXPECT_TRUE(pumpUntil([&] {
            return UserDefaults::standard().stringForKey("CURRENT_SCENE") == std::optional<std::string>(cameraScene);
        })) << "the camera scene on air";
        EXPECT_EQ(loggedText().find("SCENE TRANSITION TIMEOUT"), std::string::npos)
            << "the change waited for its time-out instead of the camera's frame";
    });
}

}  // namespace
}  // namespace hv::test
