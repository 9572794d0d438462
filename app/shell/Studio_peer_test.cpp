// The studio executable under Xvfb with a private home: it starts on a scene
// whose pinned image overlay shows on the live preview where its record puts
// it, quits on SIGTERM with its overlays saved, and refuses a second copy.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>

#include "platform/foundation/Process.h"
#include "platform/foundation/Value.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOverlayUUID = "22222222-2222-4222-8222-222222222222";

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StudioUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        const auto display = peerVariable("HV_TEST_DISPLAY");
        if (!display) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        env = {"HOME=" + home.path().string(),
               "XDG_CONFIG_HOME=" + (home / ".config").string(),
               "XDG_DATA_HOME=" + (home / ".local/share").string(),
               "XDG_STATE_HOME=" + (home / ".local/state").string(),
               "XDG_CACHE_HOME=" + (home / ".cache").string(),
               "XDG_RUNTIME_DIR=" + (home / "run").string(),
               "DISPLAY=" + *display,
               "QT_QPA_PLATFORM=xcb"};
        fs::create_directories(home / "run");
        chmod((home / "run").c_str(), 0700);
        seedDefaultScene();
    }

    // "Default Scene" with a pinned 200 × 100 magenta picture at (100, 50)
    // of the 1280 × 720 canvas (origin lower left).
    void seedDefaultScene() {
        const fs::path overlays = home / ".local/share/HalvoVida/Overlays";
        fs::create_directories(overlays);
        QImage picture(200, 100, QImage::Format_ARGB32);
        picture.fill(QColor(255, 0, 255));
        ASSERT_TRUE(picture.save(QString::fromStdString((overlays / "pinned.png").string()), "PNG"));
        const std::string scene = "11111111-1111-4111-8111-111111111111";
        Value defaults = {
            {"EULA_AGREED", true},
            {"SCENES", Value::array({{{"UUID", scene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", scene},
            {"PINNED_OVERLAYS", Value::array({{{"UUID", kOverlayUUID},
                                               {"CachePath", (overlays / "pinned.png").string()},
                                               {"Point", "{100, 50}"},
                                               {"Scale", 1},
                                               {"Visible", true},
                                               {"Alpha", 1},
                                               {"title", "Pinned"},
                                               {"Children", Value::array()}}})},
        };
        fs::create_directories(defaultsFile().parent_path());
        std::ofstream(defaultsFile()) << defaults.dump();
    }

    fs::path defaultsFile() const { return home / ".config/HalvoVida/defaults.json"; }
    std::string log() const {
        const fs::path logs = home / ".local/state/HalvoVida/Logs";
        std::string text;
        if (fs::exists(logs))
            for (const auto& entry : fs::directory_iterator(logs)) text += readAll(entry.path());
        return text;
    }
    std::unique_ptr<ChildProcess> launch() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{HV_STUDIO_PROGRAM}, ChildOptions{env});
    }
    ProcessResult run(const std::vector<std::string>& argv) {
        ProcessOptions options;
        options.extraEnvironment = env;
        options.timeoutSeconds = 20;
        return runProcess(argv, options);
    }
    // The X window id of the first window titled `title`, or "".
    std::string windowNamed(const std::string& title) {
        const ProcessResult r = run({"xdotool", "search", "--name", "^" + title + "$"});
        const std::string out = r.standardOutput;
        return out.substr(0, out.find('\n'));
    }
    QImage screenshot(const std::string& window) {
        const fs::path file = home / "shot.png";
        run({"import", "-window", window, file.string()});
        QImage shot(QString::fromStdString(file.string()));
        if (!shot.isNull()) keepArtifact(file);
        return shot.convertToFormat(QImage::Format_RGB32);
    }

    TempDir home;
    std::vector<std::string> env;
};

// Magenta, also where the drop zone's shade darkens the bottom of the preview.
bool isMagenta(QRgb c) {
    return qRed(c) > 100 && qBlue(c) > 100 && qGreen(c) < 40 && std::abs(qRed(c) - qBlue(c)) < 30;
}

TEST_F(StudioUnderXvfb, ShowsThePinnedOverlayQuitsOnSigtermAndRefusesASecondCopy) {
    auto studio = launch();
    ASSERT_TRUE(studio->started());
    ASSERT_TRUE(waitUntil([&] { return log().find("studio running") != std::string::npos; }, 60)) << log();
    std::string window;
    ASSERT_TRUE(waitUntil([&] { return !(window = windowNamed("Halvo Vida")).empty(); }, 30));

    // The live preview: the picture is black but for the overlay, which sits
    // where its record puts it in the aspect-fitted program picture.
    QImage shot;
    int left = 0, right = 0, top = 0, bottom = 0;
    auto findOverlay = [&] {
        shot = screenshot(window);
        left = shot.width(), right = -1, top = shot.height(), bottom = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (isMagenta(shot.pixel(x, y)))
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                    bottom = std::max(bottom, y);
        return right >= 0;
    };
    ASSERT_TRUE(waitUntil(findOverlay, 30)) << "no overlay on the preview";
    // The preview fills the window's width between the menu bar and the
    // controls; the program picture is fitted into it, centred.
    const int column = shot.width() - 6;
    int previewTop = 0, previewBottom = shot.height() - 1;
    while (previewTop < shot.height() && qGray(shot.pixel(column, previewTop)) > 30) ++previewTop;
    previewBottom = previewTop;
    while (previewBottom + 1 < shot.height() && qGray(shot.pixel(column, previewBottom + 1)) < 30) ++previewBottom;
    const double width = shot.width(), height = previewBottom - previewTop + 1;
    const double scale = std::min(width / 1280, height / 720);
    const double pictureLeft = (width - 1280 * scale) / 2, pictureTop = previewTop + (height - 720 * scale) / 2;
    ASSERT_GT(scale, 0.2) << previewTop << ".." << previewBottom;
    EXPECT_NEAR(left, pictureLeft + 100 * scale, 3);
    EXPECT_NEAR(right + 1, pictureLeft + 300 * scale, 3);
    EXPECT_NEAR(top, pictureTop + (720 - 150) * scale, 3);
    EXPECT_NEAR(bottom + 1, pictureTop + (720 - 50) * scale, 3);
    const int row = (top + bottom) / 2;
    // Probes: inside the overlay magenta, just outside it black.
    EXPECT_TRUE(isMagenta(shot.pixel((left + right) / 2, row)));
    EXPECT_LT(qGray(shot.pixel(left - 4, row)), 30);
    EXPECT_LT(qGray(shot.pixel(right + 4, row)), 30);
    EXPECT_LT(qGray(shot.pixel((left + right) / 2, top - 4)), 30);

    // A second copy says so and ends with a failure status once answered; the
    // first keeps running.
    auto second = launch();
    std::string alert;
    ASSERT_TRUE(waitUntil([&] { return !(alert = windowNamed("Halvo Vida is Already Running")).empty(); }, 30))
        << "second copy: " << [&] {
               const auto ended = second->wait(0.1);
               return ended ? "ended with " + std::to_string(exitCodeOf(*ended)) + ": " + second->output()
                            : std::string("running");
           }();
    // Answered with the keyboard of the display (the key is released again,
    // so nothing stays pressed on the shared display).
    run({"xdotool", "windowactivate", "--sync", alert});
    run({"xdotool", "windowfocus", "--sync", alert});
    run({"xdotool", "key", "Return"});
    run({"xdotool", "keyup", "Return"});
    const auto secondStatus = second->wait(30);
    ASSERT_TRUE(secondStatus);
    EXPECT_NE(exitCodeOf(*secondStatus), 0);
    EXPECT_FALSE(studio->wait(0.5)) << "the first copy ended";

    // SIGTERM while idle: the quit sequence, status 0, overlays saved.
    studio->kill(SIGTERM);
    const auto status = studio->wait(30);
    ASSERT_TRUE(status);
    EXPECT_EQ(exitCodeOf(*status), 0);
    const std::string text = log();
    const auto willTerminate = text.find("applicationWillTerminate");
    const auto terminating = text.find("Terminating!");
    ASSERT_NE(willTerminate, std::string::npos) << text;
    ASSERT_NE(terminating, std::string::npos) << text;
    EXPECT_LT(willTerminate, terminating);
    const Value saved = Value::parse(readAll(defaultsFile()));
    ASSERT_TRUE(saved["PINNED_OVERLAYS"].is_array());
    ASSERT_EQ(saved["PINNED_OVERLAYS"].size(), 1u);
    EXPECT_EQ(saved["PINNED_OVERLAYS"][0]["UUID"], kOverlayUUID);
    // Written back by the save (the seed had no such field).
    EXPECT_TRUE(saved["PINNED_OVERLAYS"][0].contains("IsText"));
    EXPECT_EQ(saved["NSAppSleepDisabled"], Value(true));
}

}  // namespace
}  // namespace hv::test
