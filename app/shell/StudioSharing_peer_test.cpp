// The studio under Xvfb with the sharing window on: its child window takes the
// main window's place under it and shows the program, and ends once the studio
// is killed.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/foundation/Process.h"
#include "platform/foundation/Value.h"
#include "platform/media/PixelBuffer.h"
#include "platform/screen/ScreenConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PinnedPictures.h"
#include "tests/support/SettledPicture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "tests/support/XTopLevel.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class StudioSharingUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        const auto display = peerVariable("HV_TEST_DISPLAY");
        if (!display) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        this->display = *display;
        env = privateHomeEnvironment(home.path(), *display);
    }

    // A scene with a pinned 200 × 100 magenta picture at (100, 50) of the
    // 1280 × 720 canvas (origin lower left), and the sharing window on.
    void seedDefaults(const Value& extra = Value::object()) {
        const fs::path overlays = home / ".local/share/HalvoVida/Overlays";
        fs::create_directories(overlays);
        ASSERT_TRUE(writeOneColourPicture(overlays / "pinned.png", QColor(255, 0, 255)));
        const std::string scene = "11111111-1111-4111-8111-111111111111";
        Value defaults = {
            {"EULA_AGREED", true},
            // The mixer and the effects window open a moment after start and
            // stay above other windows: these tests look at the screen under them.
            {"SHOW_LEVELS", false},
            {"SHOW_EFFECTS", false},
            {"SCENES", Value::array({{{"UUID", scene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", scene},
            {"PINNED_OVERLAYS", Value::array({pinnedPictureRecord("22222222-2222-4222-8222-222222222222",
                                                                  overlays / "pinned.png", "{100, 50}", "Pinned")})},
        };
        for (const auto& [key, value] : extra.items()) defaults[key] = value;
        fs::create_directories(home / ".config/HalvoVida");
        std::ofstream(home / ".config/HalvoVida/defaults.json") << defaults.dump();
    }

    std::string run(const std::vector<std::string>& argv) {
        ProcessOptions options;
        options.extraEnvironment = env;
        options.timeoutSeconds = 20;
        return runProcess(argv, options).standardOutput;
    }
    std::string windowNamed(const std::string& title) {
        const std::string out = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        return out.substr(0, out.find('\n'));
    }
    // Where the window's own area is on the screen (xwininfo's absolute
    // corner: xdotool misplaces a window a window manager has framed).
    Geometry geometry(const std::string& window) {
        std::istringstream lines(run({"xwininfo", "-id", window}));
        Geometry g;
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string key = line.substr(0, colon);
            const int value = std::atoi(line.c_str() + colon + 1);
            if (key.find("Absolute upper-left X") != std::string::npos) g.x = value;
            if (key.find("Absolute upper-left Y") != std::string::npos) g.y = value;
            if (key == "  Width") g.width = value;
            if (key == "  Height") g.height = value;
        }
        return g;
    }
    QImage screenshot() {
        const fs::path file = home / "sharing.png";
        run({"import", "-window", "root", file.string()});
        QImage shot(QString::fromStdString(file.string()));
        if (!shot.isNull()) keepArtifact(file);
        return shot.convertToFormat(QImage::Format_RGB32);
    }

    // A picture of the given pixels, kept with the test's artifacts.
    static QImage imageOf(const media::PixelBufferRef& buffer) {
        if (!buffer) return {};
        buffer->lockBaseAddress(true);
        const QImage image = QImage(buffer->baseAddress(), buffer->width(), buffer->height(),
                                    qsizetype(buffer->bytesPerRow()), QImage::Format_RGB32)
                                 .copy();
        buffer->unlockBaseAddress(true);
        return image;
    }
    void keepImage(const QImage& image, const std::string& name) {
        const fs::path file = home / name;
        if (image.save(QString::fromStdString(file.string()), "PNG")) keepArtifact(file);
    }

    TempDir home;
    std::string display;
    std::vector<std::string> env;
};

bool isSharingMagenta(QRgb c) { return qRed(c) > 220 && qGreen(c) < 40 && qBlue(c) > 220; }

TEST_F(StudioSharingUnderXvfb, TheSharingWindowShowsTheProgramUnderTheMainWindowAndEndsWithTheStudio) {
    seedDefaults({{"sharingOutputSetting", true}});
    ChildProcess studio({HV_STUDIO_PROGRAM}, ChildOptions{env});
    ASSERT_TRUE(studio.started());
    std::string main, sharing;
    ASSERT_TRUE(waitUntil([&] { return !(main = windowNamed("Halvo Vida")).empty(); }, 60));
    ASSERT_TRUE(waitUntil([&] { return !(sharing = windowNamed("Halvo Vida Sharing")).empty(); }, 60))
        << "no sharing window";

    // The place and size of the main window's preview: as wide as the main
    // window, the program's shape, between its menu and its controls.
    Geometry m, s;
    ASSERT_TRUE(waitUntil([&] {
        m = geometry(main), s = geometry(sharing);
        return m.width > 0 && m.x == s.x && m.width == s.width && s.y > m.y && s.y + s.height < m.y + m.height &&
               std::abs(s.height - s.width * 9 / 16) <= 1;
    })) << "main "
        << m.x << "," << m.y << " " << m.width << "x" << m.height << " sharing " << s.x << "," << s.y << " " << s.width
        << "x" << s.height;

    // The studio stays usable: its main window is in front of the sharing
    // window, which lies under it on the same rectangle.
    std::unique_ptr<screen::ScreenConnection> screen = screen::ScreenConnection::open(nullptr, display.c_str());
    ASSERT_TRUE(screen);
    // Numbered as the window list numbers them: by the frames the window manager put round them.
    const std::uint32_t mainNumber = topLevelOf(unsigned(std::stoul(main))),
                        sharingNumber = topLevelOf(unsigned(std::stoul(sharing)));
    auto place = [&](std::uint32_t number) {
        const auto windows = screen->windowList(false);
        const auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.number == number; });
        return it == windows.end() ? -1 : int(it - windows.begin());
    };
    EXPECT_TRUE(waitUntil([&] { return place(mainNumber) >= 0 && place(mainNumber) < place(sharingNumber); }))
        << "main window at " << place(mainNumber) << ", sharing window at " << place(sharingNumber)
        << " (front to back)";

    // What a screen-sharing application captures of the sharing window: the
    // whole program picture fitted into the window, the overlay where its
    // record puts it (the main window's own preview is shorter, between its
    // menu and its controls). The window may still be placed or resized after
    // it first shows: the places are taken from its geometry at each look.
    double scale = 1, left = 0, top = 0;
    int probeX = 0, probeY = 0, outsideY = 0;
    auto shown = [&](const QImage& captured) {
        return captured.width() == s.width && captured.height() == s.height &&
               isSharingMagenta(captured.pixel(probeX, probeY)) && qGray(captured.pixel(probeX, outsideY)) < 30;
    };
    auto nearTheEdges = [&](const QImage& captured) {
        return isSharingMagenta(captured.pixel(int(left + 110 * scale), int(top + 580 * scale))) &&
               qGray(captured.pixel(int(left + 310 * scale), probeY)) < 30;
    };
    const QImage captured =
        lookUntil(
            [&] {
                s = geometry(sharing);
                if (s.width <= 0 || s.height <= 0) return QImage();
                scale = std::min(s.width / 1280.0, s.height / 720.0);
                left = (s.width - 1280 * scale) / 2, top = (s.height - 720 * scale) / 2;
                probeX = int(left + 200 * scale), probeY = int(top + 620 * scale);
                outsideY = int(top + 530 * scale);  // above the overlay: program black
                return imageOf(screen->captureWindows(
                    {sharingNumber}, screen::Rect{double(s.x), double(s.y), double(s.width), double(s.height)}));
            },
            [&](const QImage& picture) { return shown(picture) && nearTheEdges(picture); },
            home / "sharing-window-not-settled.png", 60)
            .picture;
    ASSERT_TRUE(shown(captured)) << "the sharing window does not show the program at " << probeX << "," << probeY;
    keepImage(captured, "sharing-window.png");
    EXPECT_TRUE(isSharingMagenta(captured.pixel(int(left + 110 * scale), int(top + 580 * scale))));
    EXPECT_LT(qGray(captured.pixel(int(left + 310 * scale), probeY)), 30);

    // The studio is killed: the sharing window ends by itself.
    const std::string pidText = run({"xdotool", "getwindowpid", sharing});
    const pid_t child = pid_t(std::atoi(pidText.c_str()));
    ASSERT_GT(child, 0);
    studio.kill(SIGKILL);
    ASSERT_TRUE(studio.wait(30));
    auto gone = [child] {
        if (::kill(child, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string id, name, state;
        stat >> id >> name >> state;
        return state == "Z";
    };
    EXPECT_TRUE(waitUntil(gone)) << "the sharing window outlived the studio";
    EXPECT_TRUE(waitUntil([&] { return windowNamed("Halvo Vida Sharing").empty(); }));
}

// The video monitor on the one display of the test's X server (allowed
// although it shows the main window): a window over the whole screen showing
// the program.
TEST_F(StudioSharingUnderXvfb, TheVideoMonitorShowsTheProgramOverTheWholeDisplay) {
    seedDefaults({{"ALLOW_DIRECT_OUT_TO_MAIN_SCREEN", true}, {"directOutputDisplay", "Unknown Screen"}});
    ChildProcess studio({HV_STUDIO_PROGRAM}, ChildOptions{env});
    ASSERT_TRUE(studio.started());
    std::string monitor;
    ASSERT_TRUE(waitUntil([&] { return !(monitor = windowNamed("Halvo Vida Monitor")).empty(); }, 60))
        << "no video monitor";
    std::istringstream size(run({"xdotool", "getdisplaygeometry"}));
    int width = 0, height = 0;
    size >> width >> height;
    const Geometry g = geometry(monitor);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, width);
    EXPECT_EQ(g.height, height);
    const double scale = std::min(width / 1280.0, height / 720.0);
    const double left = (width - 1280 * scale) / 2, top = (height - 720 * scale) / 2;
    QImage shot;
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = screenshot();
            return !shot.isNull() && isSharingMagenta(shot.pixel(int(left + 200 * scale), int(top + 620 * scale))) &&
                   qGray(shot.pixel(int(left + 200 * scale), int(top + 530 * scale))) < 30;
        },
        60))
        << "the program is not on the monitor";
    studio.kill(SIGTERM);
    EXPECT_TRUE(studio.wait(30));
}

}  // namespace
}  // namespace hv::test
