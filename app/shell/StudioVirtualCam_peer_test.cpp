// The virtual camera from the running studio (the executable under the peers'
// Xvfb, driven by X input) on the peers' PipeWire: Outputs ▸ Virtual Cam ▸
// Install writes the components and switches the camera on; only then does
// PipeWire list the camera, once; a PipeWire client negotiates NV12 1920×1080
// 30/1 BT.709 and sees the program's colour in the middle of the picture
// (no frame is made for the camera before a client reads it); switched off,
// the camera stays listed and sends nothing; quitting the studio ends the
// helpers it started.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StudioDriving.h"
#include "tests/support/VirtualCameraNodes.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kAssistant = "com.halvo.HalvoVidaVideoOutAssistant2";

class StudioVirtualCam : public StudioDriving {
protected:
    void SetUp() override {
        StudioDriving::SetUp();
        if (IsSkipped()) return;
        // The shipped program: the camera it installs comes up for it (not
        // for its test twin), so typing here is checked by what it does.
        program = HV_STUDIO_PROGRAM;
        const auto pipeWire = peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR");
        if (!pipeWire) GTEST_SKIP() << "needs the PipeWire of tools/peers";
        env.push_back("PIPEWIRE_RUNTIME_DIR=" + *pipeWire);
    }
    void TearDown() override {
        if (studio) studio->kill(SIGKILL), studio->wait(60);
        // Helpers the studio started and did not end (the test failed early).
        if (const pid_t assistant = helperListening(kAssistant); assistant > 0) ::kill(assistant, SIGTERM);
        if (camera > 0) ::kill(camera, SIGTERM);
        // What the stand-in user manager runs (its socket holders and services).
        std::error_code error;
        if (!mManager.empty())
            for (const auto& entry : fs::directory_iterator(mManager, error))
                if (entry.path().extension() == ".pid")
                    if (const pid_t pid = std::atoi(readFileText(entry.path()).c_str()); pid > 0) ::kill(pid, SIGTERM);
    }

    // A user manager for the studio: the stand-in systemctl first on its PATH.
    void useStandInUserManager() {
        mManager = home / "user-manager";
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + std::string(HV_STANDIN_SYSTEMD_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
        env.push_back("HV_STANDIN_SYSTEMD_STATE=" + mManager.string());
    }
    // The calls the studio made of systemctl, without the manager checks.
    std::vector<std::string> managerCalls() {
        std::vector<std::string> calls;
        std::istringstream lines(readFileText(mManager / "calls"));
        for (std::string line; std::getline(lines, line);)
            if (line != "--user is-system-running") calls.push_back(line);
        return calls;
    }
    // The alerts over the main window answered with their default button until only the main window is left.
    void dismissAlerts() {
        ASSERT_TRUE(waitUntil([&] { return visibleWindows().size() > 1; })) << "no alert" << shownWindows();
        for (int round = 0; round < 10; ++round) {
            const auto shown = visibleWindows();
            if (shown.size() == 1) return;
            // Return in each other window that takes the keyboard (the alert; a tool window that shows does not).
            for (const auto& [id, title] : shown) {
                if (id == window) continue;
                activate(id);
                if (pollUntil([&, alert = id] { return holdsKeyboard(alert); }, 10))
                    ASSERT_NO_FATAL_FAILURE(pressKeys(
                        id, {"Return"}, [&, alert = id] { return !visibleWindows().count(alert); },
                        "Return on \"" + title + "\""));
            }
        }
        FAIL() << "alerts keep showing" << shownWindows();
    }

    // The camera nodes PipeWire lists, and the publisher's pid.
    int cameraNodes() {
        const std::string dump = run({"pw-dump"}, 30).standardOutput;
        const int nodes = virtualCameraNodes(dump);
        const auto pid = dump.find("\"application.process.id\": ", dump.find("\"halvovida-virtualcam\""));
        if (nodes > 0 && pid != std::string::npos) camera = std::atoi(dump.c_str() + pid + 26);
        return nodes;
    }
    // A PipeWire client's view of the camera: up to `frames` frames within `seconds`.
    std::string readCamera(int frames, double seconds) {
        ChildOptions options;
        options.extraEnvironment = env;
        ChildProcess consumer({HV_PIPEWIRE_CONSUMER_PROGRAM, "halvovida-virtualcam",
                               std::to_string(frames), std::to_string(seconds)},
                              options);
        consumer.readUntil([](const std::string& out) { return out.find("done ") != std::string::npos; },
                           seconds + kGenerousSeconds);
        return consumer.output();
    }

    // Outputs ▸ Virtual Cam ▸ the `n`th item shown, with the pointer: the
    // menu bar's first menu opened by a click, the pointer along the bar
    // until the Outputs menu shows, down it until the Virtual Cam submenu
    // shows, and a click on the item (the menus' rows are 22 pixels high;
    // the bar's titles are wider than the pointer's 24-pixel steps). The
    // places found are tried first the next time.
    bool pickVirtualCamItem(int n) {
        activate(window);
        clickIn(window, 25, 10);
        std::string outputs, submenu;
        const int width = geometryOf(window).width();
        for (int x : firstTheKnown(mOutputsX, 25, width, 24)) {
            run({"xdotool", "mousemove", "--window", window, std::to_string(x), "10"});
            if (waitUntil([&] { return !(outputs = shownWindow("Outputs")).empty(); }, 0.3)) {
                mOutputsX = x;
                break;
            }
        }
        if (outputs.empty()) return false;
        const QRect menu = geometryOf(outputs);
        for (int row : firstTheKnown(mVirtualCamRow, 0, 10, 1)) {
            clickAt({menu.center().x(), menu.top() + 11 + 22 * row});
            if (waitUntil([&] { return !(submenu = shownWindow("Virtual Cam")).empty(); }, 1.5)) {
                mVirtualCamRow = row;
                break;
            }
        }
        if (submenu.empty()) return false;
        const QRect items = geometryOf(submenu);
        clickAt({items.left() + 40, items.top() + 11 + 22 * (n - 1)});
        return true;
    }
    // `from`, `from + step`, … below `to`, the known one (if any) first.
    static std::vector<int> firstTheKnown(std::optional<int> known, int from, int to, int step) {
        std::vector<int> places;
        if (known) places.push_back(*known);
        for (int at = from; at < to; at += step)
            if (at != known) places.push_back(at);
        return places;
    }

    std::string shownWindows() {
        screenshot("virtual-cam-menu");
        std::string names;
        for (const auto& [id, title] : visibleWindows()) names += "\n" + id + " " + title;
        return names;
    }

    // The middle of the program preview: the main window's centre.
    QColor previewMiddle() {
        const QImage shot = windowShot(window);
        return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2 - shot.height() / 10);
    }

    // The frames' surfaces the process holds open.
    static int heldSurfaces(pid_t pid) {
        int n = 0;
        std::error_code error;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
            if (fs::read_symlink(fd.path(), error).string().find("memfd:hv-surface") != std::string::npos) ++n;
        return n;
    }

    pid_t camera = -1;
    fs::path mManager;  // the stand-in user manager's state, when one is used
    std::optional<int> mOutputsX, mVirtualCamRow;  // where the last pick found the menus
};

bool near(QColor a, QColor b, int by) {
    return std::abs(a.red() - b.red()) <= by && std::abs(a.green() - b.green()) <= by &&
           std::abs(a.blue() - b.blue()) <= by;
}

// The colour in the last frame the client printed.
QColor lastFrameColour(const std::string& output) {
    QColor colour;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long seq = 0;
        long long pts = 0;
        int r = 0, g = 0, b = 0;
        unsigned number = 0;
        if (std::sscanf(line.c_str(), "frame seq=%llu pts=%lld rgb=%d,%d,%d number=%u", &seq, &pts, &r, &g, &b,
                        &number) == 6)
            colour = QColor(r, g, b);
    }
    return colour;
}

TEST_F(StudioVirtualCam, InstalledFromTheOutputsMenuThePipeWireCameraShowsTheProgram) {
    // The program: a green movie, picked from Movies ▸ Choose File... below.
    const fs::path movie = home / "green.mp4";
    ASSERT_EQ(run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x20b040:s=320x180:d=120:r=10", "-c:v",
                   "mpeg4", "-q:v", "2", movie.string()},
                  120)
                  .exitStatus,
              0);
    writeStudioSettings();
    startStudio();
    if (HasFatalFailure()) return;
    // The menus are built once the bar's controls are.
    waitForLog("main button: \"Record\"");
    EXPECT_EQ(cameraNodes(), 0) << "a camera before the virtual camera was switched on";

    // Outputs ▸ Virtual Cam ▸ Install Virtual Cam... (the only item enabled before installing).
    ASSERT_TRUE(pickVirtualCamItem(3)) << "no Virtual Cam menu" << shownWindows();  // On, Off (both disabled), Install
    waitForLog("virtualCamInstallPicked installed 0");
    EXPECT_TRUE(fs::exists(home / ".local/share/HalvoVida/Components/HalvoVidaVirtualCam.plugin/Info.json"));
    // "Virtual Cam Installed": once its alert shows (the log line comes
    // before the window maps), OK (its default button) until only the main
    // window is left.
    waitForLog("Virtual Cam Installed");
    ASSERT_NO_FATAL_FAILURE(dismissAlerts());
    ASSERT_TRUE(waitUntil([&] { return cameraNodes() == 1; }, 60)) << "no camera node\n" << log();
    activate(window);
    ASSERT_TRUE(openMenu(window, "Movies")) << "no Movies menu" << shownWindows();
    pickItem(1, [&] { return !windowNamed("Select a video file").empty(); });  // Choose File...
    const std::string panel = waitForWindow("Select a video file");
    ASSERT_FALSE(panel.empty()) << "no file panel";
    ASSERT_NO_FATAL_FAILURE(typeInto(panel, movie.string(), {.shows = movie.string()}));
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(panel, {"Return"}, [&] { return windowNamed("Select a video file").empty(); }, "the panel's Open"));
    QColor program;
    ASSERT_TRUE(waitUntil([&] { return near(program = previewMiddle(), QColor(0x20, 0xb0, 0x40), 40); }, 60))
        << "the movie is not on the program: " << qPrintable(program.name()) << "\n" << log();

    // No app has read the camera yet: the studio rendered no frame for it.
    const pid_t assistant = helperListening(kAssistant);
    ASSERT_GT(assistant, 0) << "the assistant does not run";
    EXPECT_EQ(heldSurfaces(assistant), 0) << "frames made for the camera while no app read it";

    // A conferencing program's view: NV12 1920×1080 at 30/1 in BT.709, the program's colour in the middle.
    const std::string seen = readCamera(10, 30);
    EXPECT_NE(seen.find("format NV12 1920x1080 30/1 matrix=bt709 transfer=bt709 primaries=bt709 range=16-235\n"),
              std::string::npos)
        << seen;
    const QColor middle = lastFrameColour(seen);
    program = previewMiddle();
    EXPECT_TRUE(middle.isValid() && near(middle, program, 24))
        << "camera " << qPrintable(middle.name()) << ", preview " << qPrintable(program.name()) << "\n" << seen;

    // Outputs ▸ Virtual Cam ▸ Virtual Cam Off: still listed, no new frames.
    ASSERT_TRUE(pickVirtualCamItem(2)) << "no Virtual Cam menu" << shownWindows();  // On, Off
    waitForLog("HVAppVideoController reply stop");
    EXPECT_EQ(cameraNodes(), 1) << "switching off took the camera away";
    // At most the two frames still waiting from before go out, then nothing.
    const std::string after = readCamera(10, 3);
    EXPECT_TRUE(after.find("done 0\n") != std::string::npos || after.find("done 1\n") != std::string::npos ||
                after.find("done 2\n") != std::string::npos)
        << after;
    EXPECT_NE(readCamera(1, 3).find("done 0\n"), std::string::npos) << "frames after the camera was switched off";

    // Quitting ends the assistant and the camera publisher the studio started.
    ASSERT_GT(helperListening(kAssistant), 0) << "the assistant does not run";
    quit();
    studio.reset();
    EXPECT_TRUE(waitUntil([&] { return helperListening(kAssistant) <= 0; }))
        << "the assistant outlived the studio";
    EXPECT_TRUE(waitUntil([&] { return cameraNodes() == 0; })) << "the camera publisher outlived the studio";
}

// With a systemd user manager (the stand-in systemctl, which runs the units
// as their files say and records every call): Install makes the camera appear
// at once and frames of the program flow; quitting the studio stops nothing
// it did not start, so the camera stays listed; started again, the studio
// sends frames without a second install.
TEST_F(StudioVirtualCam, UnderAUserManagerTheCameraOutlivesTheStudioAndServesItsNextStart) {
    useStandInUserManager();
    writeStudioSettings();
    startStudio();
    if (HasFatalFailure()) return;
    waitForLog("main button: \"Record\"");
    ASSERT_TRUE(pickVirtualCamItem(3)) << "no Virtual Cam menu" << shownWindows();  // Install Virtual Cam...
    waitForLog("virtualCamInstallPicked installed 0");
    waitForLog("Virtual Cam Installed");
    dismissAlerts();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return cameraNodes() == 1; }, 60)) << "no camera node\n" << log();
    auto programFlows = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::string seen = readCamera(5, 30);
        EXPECT_NE(seen.find("done 5\n"), std::string::npos) << seen;
        const QColor middle = lastFrameColour(seen), program = previewMiddle();
        EXPECT_TRUE(middle.isValid() && near(middle, program, 24))
            << "camera " << qPrintable(middle.name()) << ", preview " << qPrintable(program.name()) << "\n" << seen;
    };
    programFlows("after the install");

    quit();
    studio.reset();
    EXPECT_EQ(cameraNodes(), 1) << "the camera went with the studio";
    for (const std::string& call : managerCalls())
        EXPECT_TRUE(call.find(" stop ") == std::string::npos && call.find(" disable ") == std::string::npos) << call;

    startStudio();
    if (HasFatalFailure()) return;
    waitForLog("HVAppVideoController reply startWithSize");
    programFlows("after starting again");
    const std::vector<std::string> calls = managerCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.find(" enable ") != std::string::npos; }), 1)
        << "installed twice";
}

// The studio started from a copy of its folder elsewhere, after the
// original installed the camera under the user manager: the copy writes the
// installed files for itself at start, the running assistant knows it, and
// the camera shows the copy's program; never "on" without frames.
TEST_F(StudioVirtualCam, AStudioFromACopyOfItsFolderIsKnownByTheInstalledCamera) {
    useStandInUserManager();
    writeStudioSettings();
    startStudio();
    if (HasFatalFailure()) return;
    waitForLog("main button: \"Record\"");
    ASSERT_TRUE(pickVirtualCamItem(3)) << "no Virtual Cam menu" << shownWindows();  // Install Virtual Cam...
    waitForLog("Virtual Cam Installed");
    dismissAlerts();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return cameraNodes() == 1; }, 60)) << "no camera node\n" << log();
    quit();
    studio.reset();

    // The programs of the studio's folder, copied to a folder of another name.
    const fs::path copy = home / "another studio";
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(fs::path(program).parent_path()))
        if (entry.is_regular_file() && ::access(entry.path().c_str(), X_OK) == 0)
            fs::copy_file(entry.path(), copy / entry.path().filename());
    program = (copy / "halvovida").string();
    startStudio();
    if (HasFatalFailure()) return;
    waitForLog("HalvoInstaller: the Virtual Cam follows the studio to");
    const std::string seen = readCamera(5, 30);
    const std::string said = log();
    EXPECT_EQ(said.find("virtualCamRefused"), std::string::npos) << "the copy was turned away\n" << said;
    EXPECT_NE(said.find("HVAppVideoController reply startWithSize: set"), std::string::npos) << said;
    EXPECT_NE(seen.find("done 5\n"), std::string::npos) << "on without frames\n" << seen;
    const QColor middle = lastFrameColour(seen), shown = previewMiddle();
    EXPECT_TRUE(middle.isValid() && near(middle, shown, 24))
        << "camera " << qPrintable(middle.name()) << ", preview " << qPrintable(shown.name());
    EXPECT_NE(readFileText(home / ".local/share/HalvoVida/Components/HalvoVidaVirtualCam.plugin/Info.json")
                  .find((copy / "halvovida").string()),
              std::string::npos);
}

}  // namespace
}  // namespace hv::test
