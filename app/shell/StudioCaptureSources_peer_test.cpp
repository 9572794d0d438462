// Capture sources in the running studio under Xvfb, driven by X input.
//
// Capture cards through the driver's stand-in (HV_DECKLINK_LIBRARY): the
// Camera menu lists the two cards with an input, picking one shows its
// picture, a mode from the other's "Modes" submenu shows that card and is
// remembered for the next start.
//
// Other programs' shared video: a program publishing on the peers' PipeWire is listed in the Camera
// menu by its application name and its picture fills the program; a second
// publisher of the same program gets a name of its own and is picked from
// the menu; when it ends, it leaves and the program picks the first again.
// Device nodes and the studio's own virtual camera never become inputs.
//
// Photo cameras: scripted cameras (HV_TEST_DSLR_CAMERA) stand in for USB
// cameras; the studio lists them, its DSLR service runs their live view, a
// camera picked from the Camera menu fills the program, and an unplugged one
// leaves it. With the simulated PTP camera (HV_TEST_CAMERA_TRANSPORT) behind
// the camera port module, the service runs a camera's live view through that
// module as it runs a real one.
#include <gtest/gtest.h>

#include <QImage>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "tests/support/SharedVideoPublisher.h"
#include "tests/support/StudioProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class StudioCaptureSources : public StudioProcessTest {
protected:
    void SetUp() override {
        if (!usePeersDisplay()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        HV_REQUIRE_PEER("HV_TEST_PIPEWIRE_RUNTIME_DIR");
        env.push_back("PIPEWIRE_RUNTIME_DIR=" + *peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR"));
        if (const auto pulse = peerVariable("HV_TEST_PULSE_SERVER")) env.push_back("PULSE_SERVER=" + *pulse);
        const std::string scene = "11111111-1111-4111-8111-111111111111";
        UserDefaults file(defaultsFile());
        fs::create_directories(defaultsFile().parent_path());
        const Value defaults = {
            {"EULA_AGREED", true},   {"SHOW_LEVELS", false}, {"SHOW_EFFECTS", false},
            {"SHOW_Overlay", false}, {"SHOW_Scene", false},  {"last_source", "camera"},
            {"SCENES", Value::array({{{"UUID", scene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", scene},
        };
        for (const auto& [key, value] : defaults.items()) file.setObject(key, value);
    }

    std::string defaultsText() { return readFileText(defaultsFile()); }
    void quit() {
        studio->kill(SIGTERM);
        EXPECT_TRUE(studio->wait(90).has_value());
    }
    bool launchStudio() {
        studio = launch();
        if (!studio->started() || !waitUntil([&] { return logHas("studio running"); }, 90)) return false;
        return waitUntil([&] { return !(mainWindow = windowNamed("Halvo Vida")).empty(); }, 30);
    }
    // The share of the preview's middle whose colour is near `colour`.
    double previewShare(QColor colour) {
        const QImage shot = windowShot(mainWindow);
        if (shot.isNull()) return 0;
        const QRect middle(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 3);
        int n = 0;
        for (int y = middle.top(); y <= middle.bottom(); y += 2)
            for (int x = middle.left(); x <= middle.right(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                n += std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                             std::abs(c.blue() - colour.blue()) < 40
                         ? 1
                         : 0;
            }
        return double(n) / ((middle.width() / 2 + 1) * (middle.height() / 2 + 1));
    }
    bool shows(QColor colour, double seconds = kGenerousSeconds) {
        return waitUntil([&] { return previewShare(colour) > 0.8; }, seconds);
    }

    std::unique_ptr<ChildProcess> studio;
    std::string mainWindow;
};

TEST_F(StudioCaptureSources, AProgramsVideoIsListedPickedFromTheCameraMenuAndLeavesWhenItEnds) {
    const QColor green(0, 200, 0), blue(0, 0, 220);
    auto first = publishSharedVideo({.applicationName = "Colours", .argb = 0xff00c800});
    auto device = publishSharedVideo({.applicationName = "A Camera", .argb = 0xffc80000,
                                      .extraProperties = {"device.api=v4l2", "device.id=3"}});
    auto ownCamera = publishSharedVideo(
        {.applicationName = "Own Camera", .argb = 0xffc80000, .extraProperties = {"node.name=halvovida-virtualcam"}});
    ASSERT_TRUE(launchStudio()) << log();
    ASSERT_TRUE(waitUntil([&] { return logHas("shared video arrived: Colours, saveName Syphon:Colours (Colours)"); }))
        << log();
    EXPECT_TRUE(shows(green)) << "the only input is not on the program\n" << log();

    auto second = publishSharedVideo({.applicationName = "Colours", .argb = 0xff0000dc});
    ASSERT_TRUE(waitUntil([&] { return logHas("shared video arrived: Colours 2, saveName Syphon:Colours (Colours 2)"); }))
        << log();
    // Camera ▸ the second item: "Colours", "Colours 2". Wide enough for every menu title.
    run({"xdotool", "windowsize", mainWindow, "1240", "600"});
    ASSERT_TRUE(openMenu(mainWindow, "Camera")) << "no Camera menu";
    pickItem(2);
    EXPECT_TRUE(shows(blue)) << "the picked input is not on the program\n" << log();

    second->kill(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return logHas("shared video left: Syphon:Colours (Colours 2)"); })) << log();
    EXPECT_TRUE(shows(green)) << "the program did not pick again\n" << log();
    EXPECT_FALSE(logHas("shared video arrived: A Camera")) << "a device's node became an input";
    EXPECT_FALSE(logHas("shared video arrived: Own Camera")) << "the studio's own camera became an input";
    quit();
}

TEST_F(StudioCaptureSources, CaptureCardsAreListedPickedAndTheirModeIsKept) {
    env.push_back(std::string("HV_DECKLINK_LIBRARY=") + HV_FAKE_DECKLINK_LIBRARY);
    const QColor green(0, 200, 0), magenta(200, 0, 200);
    ASSERT_TRUE(launchStudio()) << log();
    ASSERT_TRUE(waitUntil([&] { return logHas("Waiting for DeckLink devices"); })) << log();
    EXPECT_TRUE(logHas("add: DeckLink Devices: (HVDeckLink:Fake Recorder Auto(1111), "
                       "HVDeckLink:Fake Recorder Modes(2222))"))
        << log();
    run({"xdotool", "windowsize", mainWindow, "1240", "600"});
    // Camera ▸ "Fake Recorder Auto" (the menu: the two cards, the encoder not among them).
    ASSERT_TRUE(openMenu(mainWindow, "Camera")) << "no Camera menu";
    pickItem(1);
    EXPECT_TRUE(shows(green)) << "the card's picture is not on the program\n" << log();
    // Camera ▸ "Fake Recorder Modes" ▸ Modes: NTSC, HD 720p 50, HD 720p 59.94 …
    ASSERT_TRUE(openMenu(mainWindow, "Camera"));
    const std::string cameraMenu = studioFocus().popup;
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenu(
        {"Down", "Right"}, [&] { return !noPopUp() && studioFocus().popup != cameraMenu; }, "the second card's submenu"));
    pickItem(3);
    ASSERT_TRUE(waitUntil([&] { return logHas("manualModePicked: {device = HVDeckLink:Fake Recorder Modes(2222); mode = " +
                                              std::to_string(0x68703539) + "}"); }, 30))
        << log();
    EXPECT_TRUE(shows(magenta)) << "the card with the mode list is not on the program\n" << log();
    quit();
    EXPECT_NE(defaultsText().find("\"last_decklink_mode:HVDeckLink:Fake Recorder Modes(2222)\": " +
                                  std::to_string(0x68703539)),
              std::string::npos)
        << defaultsText();

    // The next start takes the remembered mode.
    ASSERT_TRUE(launchStudio()) << log();
    EXPECT_TRUE(waitUntil([&] {
        return log().find("startDevice: HVDeckLink:Fake Recorder Modes(2222) mode: " + std::to_string(0x68703539)) !=
               std::string::npos;
    })) << log();
    quit();
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// A scripted photo camera of one colour.
Value photoCamera(const std::string& name, const std::string& serial, std::array<int, 3> colour) {
    return {{"name", name},       {"vendor", 0x04a9},      {"product", 0x3294}, {"serial", serial},
            {"bus", 2},           {"ports", Value::array({1})}, {"colour", colour},  {"width", 640},
            {"height", 360}};
}

TEST_F(StudioCaptureSources, PhotoCamerasAreListedPickedFromTheCameraMenuAndLeaveWhenUnplugged) {
    const QColor red(200, 30, 40), blue(30, 40, 210);
    TempDir folder;
    const fs::path script = folder / "cameras.json";
    auto plug = [&](const Value& cameras) {
        std::ofstream(script.string() + ".next") << Value{{"cameras", cameras}}.dump();
        fs::rename(script.string() + ".next", script);
    };
    const Value cameraA = photoCamera("Camera A", "A-1", {200, 30, 40});
    const Value cameraB = photoCamera("Camera B", "B-1", {30, 40, 210});
    plug(Value::array({cameraA}));
    env.push_back("HV_TEST_DSLR_CAMERA=" + script.string());
    ASSERT_TRUE(launchStudio()) << log();
    ASSERT_TRUE(waitUntil([&] { return logHas("HVVideoInputController addCamera: Camera A"); })) << log();
    EXPECT_TRUE(shows(red)) << "the only camera's live view is not on the program\n" << log();
    EXPECT_TRUE(logHas("HVDSLRController Started on try number 1")) << log();

    plug(Value::array({cameraA, cameraB}));
    ASSERT_TRUE(waitUntil([&] { return logHas("HVVideoInputController addCamera: Camera B"); })) << log();
    run({"xdotool", "windowsize", mainWindow, "1240", "600"});
    ASSERT_TRUE(openMenu(mainWindow, "Camera")) << "no Camera menu";
    pickItem(2);  // "Camera A", "Camera B"
    EXPECT_TRUE(shows(blue)) << "the picked camera is not on the program\n" << log();

    plug(Value::array({cameraA}));
    ASSERT_TRUE(waitUntil([&] { return logHas("HVVideoInputController removeCamera: Camera B"); })) << log();
    EXPECT_TRUE(shows(red)) << "the program did not pick again after the camera left\n" << log();
    quit();
}

TEST_F(StudioCaptureSources, APhotoCamerasLiveViewComesThroughTheCameraPortModule) {
    const QColor red(200, 30, 40), green(30, 190, 60);
    TempDir folder;
    const fs::path script = folder / "cameras.json", transport = folder / "transport.json", live = folder / "live.jpg";
    // The script's own pictures would be red; the simulated camera behind the module sends green.
    std::ofstream(script) << Value{{"cameras", Value::array({photoCamera("Camera A", "A-1", {200, 30, 40})})}}.dump();
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(green);
    ASSERT_TRUE(picture.save(QString::fromStdString(live.string()), "JPG", 95));
    std::ofstream(transport) << Value{{"liveView", {{"jpeg", live.string()}}}}.dump();
    env.push_back("HV_TEST_DSLR_CAMERA=" + script.string());
    env.push_back("HV_TEST_CAMERA_TRANSPORT=" + transport.string());
    ASSERT_TRUE(launchStudio()) << log();
    ASSERT_TRUE(waitUntil([&] { return logHas("HVVideoInputController addCamera: Camera A"); })) << log();
    EXPECT_TRUE(shows(green)) << "the live view through the module is not on the program\n" << log();
    EXPECT_TRUE(logHas("HVDSLRController Started on try number 1")) << log();
    EXPECT_FALSE(shows(red, 2)) << "the scripted pictures were shown instead";
    quit();
}

}  // namespace
}  // namespace hv::test
