// The studio program on a screen of a desktop's size, driven only by X input:
// the Window menu shows, hides and arranges every tool window; Help ▸ Reveal
// Log File, shown while Alt is held, hands the log's folder to the desktop's
// opener; Ctrl+V over the main window puts the clipboard's picture on the
// program as an overlay; Fade Out When Finished fades the recording's end
// when a movie's end ends it.
#include <gtest/gtest.h>

#include <QImage>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Process.h"
#include "platform/foundation/Value.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PinnedPictures.h"
#include "tests/support/SizedStudioTest.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class StudioWholeMenus : public OnDesktopScreens {
protected:
    void SetUp() override {
        OnDesktopScreens::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The desktop's opener: a stand-in first on the PATH notes what it is handed.
        const fs::path bin = home / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened().string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    void TearDown() override {
        if (studio && !studio->wait(0)) quit();
        studio.reset();
        clipboard.reset();  // before its display
        OnDesktopScreens::TearDown();
    }
    fs::path opened() const { return home / "opened.txt"; }
    // The share of the main window's preview middle that `match` holds for.
    double previewShare(bool (*match)(QRgb)) {
        const QImage shot = windowShot(window);
        if (shot.isNull()) return 0;
        const QRect middle(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 3);
        int n = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x) n += match(shot.pixel(x, y)) ? 1 : 0;
        return double(n) / (middle.width() * middle.height());
    }
    // Window ▸ the item `n` (Comments … Main Window are 1 to 8).
    void windowMenu(int n) {
        ASSERT_TRUE(openMenu(window, "Window")) << "no Window menu";
        pickItem(n);
    }

    std::unique_ptr<ChildProcess> clipboard;
};

bool isGreen(QRgb c) { return qGreen(c) > 150 && qRed(c) < 80 && qBlue(c) < 80; }

TEST_P(StudioWholeMenus, ShowHideArrangeRevealTheLogAndPasteAPicture) {
    writeStudioSettings({{"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08}});
    ASSERT_NO_FATAL_FAILURE(startStudio());

    // Show All Windows: the mixer and, as an extra, the camera effects.
    windowMenu(9);
    EXPECT_TRUE(waitUntil([&] { return !shownWindow("Audio Mixer").empty() && !shownWindow("Camera Effects").empty(); }))
        << "Show All Windows left windows closed\n" << log();
    // Hide All Windows: both go.
    windowMenu(10);
    EXPECT_TRUE(waitUntil([&] { return shownWindow("Audio Mixer").empty() && shownWindow("Camera Effects").empty(); }))
        << "Hide All Windows left windows open";
    // Arrange All Windows: the main window, made small at the corner, is
    // given its arranged size (narrowed beside the tool windows on a small
    // screen) wholly on the screen.
    run({"xdotool", "windowsize", "--sync", window, "640", "400"});
    run({"xdotool", "windowmove", "--sync", window, "0", "0"});
    ASSERT_EQ(geometryOf(window).width(), 640);
    windowMenu(11);
    const QRect screen(QPoint(0, 0), GetParam());
    EXPECT_TRUE(waitUntil([&] {
        const QRect g = geometryOf(window);
        return g.width() > 700 && g.height() > 450 && screen.contains(g);
    })) << "Arrange All Windows left the main window at " << geometryOf(window).x() << "," << geometryOf(window).y()
        << " " << geometryOf(window).width() << "x" << geometryOf(window).height();
    // Wide enough for the Help menu's title in the menu bar.
    run({"xdotool", "windowsize", "--sync", window, std::to_string(GetParam().width() - 60), "600"});

    // Help ▸ Reveal Log File, shown while Alt is held: the log's folder to the opener.
    ASSERT_TRUE(openMenu(window, "Help")) << "no Help menu";
    // The log items come into the menu only with Alt: its pop-up grows.
    const std::string help = shownWindow("Help");
    ASSERT_FALSE(help.empty());
    const int plain = geometryOf(help).height();
    // Its key letter, R, while Alt is held.
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenuHolding(
        "alt", [&] { return geometryOf(help).height() > plain; }, {"r"},
        [&] { return readFileText(opened()).find(logFolder().string()) != std::string::npos; },
        "Help ▸ Reveal Log File by its letter"));
    EXPECT_TRUE(logHas("Reveal Log File picked"));

    // Ctrl+V with the main window in front: the clipboard's green picture shows on the program.
    const fs::path picture = home / "green.png";
    ASSERT_TRUE(writeOneColourPicture(picture, QColor(0, 200, 0), 1280, 720));
    EXPECT_LT(previewShare(isGreen), 0.05);
    clipboard = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                                 picture.string()},
        ChildOptions{{"DISPLAY=" + display->name()}});
    ASSERT_TRUE(clipboard->started());
    ASSERT_TRUE(waitUntil([&] {
        return run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).standardOutput.find("image/png") !=
               std::string::npos;
    })) << "the clipboard holds no picture";
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        window, {"ctrl+v"}, [&] { return logHas("paste: the picture as an overlay"); }, "Ctrl+V (paste)"));
    EXPECT_TRUE(waitUntil([&] { return previewShare(isGreen) > 0.5; })) << "the pasted picture is not on the program";
    quit();
}

// A frame of `movie` at `seconds` (from its end when negative), as a picture.
QImage frameAt(const fs::path& movie, double seconds, const fs::path& into) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    runProcess({"ffmpeg", "-v", "error", "-y", seconds < 0 ? "-sseof" : "-ss", std::to_string(seconds), "-i",
                movie.string(), "-frames:v", "1", into.string()},
               options);
    return QImage(QString::fromStdString(into.string())).convertToFormat(QImage::Format_RGB32);
}

// The very last frame of `movie` (each frame of its last second written over the one before).
QImage lastFrame(const fs::path& movie, const fs::path& into) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    runProcess({"ffmpeg", "-v", "error", "-y", "-sseof", "-1", "-i", movie.string(), "-update", "1", into.string()},
               options);
    return QImage(QString::fromStdString(into.string())).convertToFormat(QImage::Format_RGB32);
}

double shareOf(const QImage& picture, bool (*match)(QRgb)) {
    if (picture.isNull()) return 0;
    return double(pixelsLike(picture, match)) / (picture.width() * picture.height());
}

bool isDark(QRgb c) { return qGray(c) < 40; }

// Halvo Vida ▸ Fade Out When Finished, then a movie in a scene that ends the
// recording at the movie's end: the recording's last frame has faded to black
// from the movie's green.
TEST_P(StudioWholeMenus, FadeOutWhenFinishedFadesTheProgramAtAMoviesEnd) {
    const fs::path movie = home / "green.mp4";
    ProcessOptions make;
    make.timeoutSeconds = 120;
    ASSERT_EQ(runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x00c000:s=640x360:d=6:r=30", "-c:v",
                          "mpeg4", "-q:v", "2", movie.string()},
                         make)
                  .exitStatus,
              0);
    const std::string scene = "11111111-1111-4111-8111-111111111111";
    writeStudioSettings({{"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08},
                         {"FADE_OUT", false},
                         {"RECORD_FOLDER", recordingsFolder().string()},
                         {"SCENE_" + scene, {{"AUTO_STOP", true}}}});
    ASSERT_NO_FATAL_FAILURE(startStudio());
    waitForLog("main button: \"Record\"");
    ASSERT_TRUE(openMenu(window, "Halvo Vida")) << "no Halvo Vida menu";
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenu(
        {"f"}, [&] { return logHas("Fade Out When Finished: on"); }, "F (Fade Out When Finished)"));
    activate(window);
    std::vector<QRect> blue = waitForBoxes(isThatBlue, 1);
    ASSERT_FALSE(blue.empty());
    clickAt(blue.front().center());
    waitForLog("start Recording Only");
    ASSERT_TRUE(openMenu(window, "Movies")) << "no Movies menu";
    pickItem(1);  // Choose File...
    const std::string panel = waitForWindow("Select a video file");
    ASSERT_FALSE(panel.empty()) << "no file panel";
    ASSERT_NO_FATAL_FAILURE(typeInto(panel, movie.string()));
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        panel, {"Return"}, [&] { return windowNamed("Select a video file").empty(); }, "the file panel's Open"));
    // The movie's end ends the recording.
    ASSERT_TRUE(waitUntil([&] { return !finishedMovies().empty(); }, 120)) << log();
    quit();
    const fs::path recording = finishedMovies().front();
    const QImage before = frameAt(recording, -2.5, home / "fade-before.png");
    const QImage last = lastFrame(recording, home / "fade-last.png");
    for (const char* name : {"fade-before.png", "fade-last.png"})
        if (fs::exists(home / name)) keepArtifact(home / name);
    ASSERT_FALSE(last.isNull()) << "no last frame in " << recording;
    EXPECT_GT(shareOf(before, isGreen), 0.5) << "the movie is not on the recording";
    EXPECT_GT(shareOf(last, isDark), 0.9) << "the recording ends without its fade";
}

INSTANTIATE_ON_DESKTOP_SCREENS(StudioWholeMenus);

}  // namespace
}  // namespace hv::test
