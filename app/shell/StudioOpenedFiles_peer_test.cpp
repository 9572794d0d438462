// Files opened with the studio program under Xvfb: `halvovida picture.png`
// started in the picture's folder puts the picture on the program, a second
// copy started elsewhere with a relative path to an overlay movie hands it
// over and ends, and one handed a sound's file address (as the desktop's
// "open with" hands files) ends too; the running studio shows the picture and
// the movie on its preview, keeps both in the scene's overlay list, and says
// of the sound, which is no sound at all, that it cannot be played. On a
// desktop's screen of each common size.
#include <gtest/gtest.h>

#include <QImage>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "tests/support/PinnedPictures.h"
#include "tests/support/SizedStudioTest.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScene = "11111111-1111-4111-8111-111111111111";

bool isGreen(QRgb c) { return qGreen(c) > 150 && qRed(c) < 90 && qBlue(c) < 90; }
bool isRed(QRgb c) { return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90; }
int count(const QImage& shot, bool (*match)(QRgb)) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) n += match(shot.pixel(x, y)) ? 1 : 0;
    return n;
}

class StudioOpenedFiles : public OnDesktopScreens {
protected:
    void SetUp() override {
        OnDesktopScreens::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        writeStudioSettings({{"DONT_WARN_ABOUT_MUSIC", false}});
    }

    // The studio program started in `folder` with `argument`.
    std::unique_ptr<ChildProcess> launchIn(const fs::path& folder, const std::string& argument) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", folder.string(), program,
                                     argument},
            ChildOptions{env});
    }
    // A second copy hands `argument` over and ends with success.
    void handOver(const fs::path& folder, const std::string& argument) {
        auto second = launchIn(folder, argument);
        const auto status = second->wait(kGenerousSeconds);
        ASSERT_TRUE(status) << "the second copy did not end";
        EXPECT_EQ(exitCodeOf(*status), 0) << second->output();
    }
};

TEST_P(StudioOpenedFiles, APictureAndAnOverlayMovieJoinTheProgramAndABrokenSoundIsSaidUnplayable) {
    const fs::path work = home / "work", elsewhere = home / "elsewhere";
    fs::create_directories(work);
    fs::create_directories(elsewhere);
    ASSERT_TRUE(writeOneColourPicture(work / "picture.png", QColor(0, 255, 0), 320, 180));
    // Half a minute of red as ProRes 4444 without sound: an overlay movie.
    ProcessOptions quiet;
    quiet.timeoutSeconds = 120;
    ASSERT_EQ(runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "color=c=red:size=160x90:rate=10:duration=30", "-c:v", "prores_ks", "-profile:v", "4444",
                          "-pix_fmt", "yuva444p10le", (work / "red.mov").string()},
                         quiet)
                  .exitStatus,
              0);
    std::ofstream(work / "broken.mp3") << "not a sound at all, only these words";

    studio = launchIn(work, "picture.png");
    ASSERT_TRUE(waitUntil([&] { return logHas("studio running"); }, 90)) << log();
    window = waitForWindow("Halvo Vida");
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(settledWindowShot(window, [](const QImage& shot) { return count(shot, isGreen) > 500; },
                                  "opened-picture")
                    .held)
        << "the opened picture is not on the preview";

    ASSERT_NO_FATAL_FAILURE(handOver(elsewhere, "../work/red.mov"));
    EXPECT_TRUE(settledWindowShot(
                    window,
                    [](const QImage& shot) { return count(shot, isRed) > 200 && count(shot, isGreen) > 500; },
                    "opened-picture-and-movie")
                    .held)
        << "the handed-over movie is not on the preview beside the picture";

    ASSERT_NO_FATAL_FAILURE(handOver(elsewhere, "file://" + (work / "broken.mp3").string()));
    const std::string alert = waitForWindow("This Sound Can't Be Played");
    ASSERT_FALSE(alert.empty()) << log();
    EXPECT_TRUE(logHas("showing music error"));
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        alert, {"Return"}, [&] { return windowNamed("This Sound Can't Be Played").empty(); }, "the alert's OK"));

    studio->kill(SIGTERM);
    ASSERT_TRUE(studio->wait(kGenerousSeconds));
    const Value saved = Value::parse(readFileText(defaultsFile()));
    const Value overlays =
        saved.value(std::string("SCENE_") + kScene, Value::object()).value("OVERLAYS", Value());
    ASSERT_TRUE(overlays.is_array()) << saved.dump();
    int pictures = 0, movies = 0;
    for (const Value& record : overlays) {
        if (record.value("isHeading", false)) continue;
        (record.value("IsMovie", false) ? movies : pictures) += 1;
    }
    EXPECT_EQ(pictures, 1) << overlays.dump();
    EXPECT_EQ(movies, 1) << overlays.dump();
    // The sound that cannot be played is taken out of the library again.
    const Value sounds = saved.value("sounds", Value::array());
    for (const Value& sound : sounds) EXPECT_NE(sound.value("title", std::string()), "broken.mp3") << sounds.dump();
}

INSTANTIATE_ON_DESKTOP_SCREENS(StudioOpenedFiles);

}  // namespace
}  // namespace hv::test
