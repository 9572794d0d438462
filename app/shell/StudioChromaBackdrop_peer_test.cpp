// The studio program on a desktop's screen (1920 × 1080 and 1366 × 768) with
// a pure green input on air (a
// program's shared video) keyed onto a picture backdrop whose file was moved
// since the scene was saved: at start the studio asks "Green Screen Backdrop
// Not Found"; Return takes Locate File..., the file panel is given the moved
// file by the keyboard, and the backdrop shows in the program. Started again,
// the studio asks nothing and the keyed input comes back with its backdrop.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/SharedVideoPublisher.h"
#include "tests/support/SizedStudioTest.h"
#include "tests/support/StudioDriving.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChromaScene = "11111111-1111-4111-8111-111111111111";

class StudioChromaBackdrop : public OnDesktopScreens {
protected:
    void SetUp() override {
        OnDesktopScreens::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        HV_REQUIRE_PEER("HV_TEST_PIPEWIRE_RUNTIME_DIR");
        env.push_back("PIPEWIRE_RUNTIME_DIR=" + *peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR"));
    }
    void TearDown() override {
        if (camera) camera->kill(SIGTERM);
        OnDesktopScreens::TearDown();
    }

    // The share of the program's middle (the main window's preview) near `colour`.
    double programShare(QColor colour) {
        const QImage shot = windowShot(window);
        if (shot.isNull()) return 0;
        const QRect middle(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 3);
        int n = 0, all = 0;
        for (int y = middle.top(); y <= middle.bottom(); y += 2)
            for (int x = middle.left(); x <= middle.right(); x += 2, ++all) {
                const QColor c = shot.pixelColor(x, y);
                n += std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                     std::abs(c.blue() - colour.blue()) < 40;
            }
        return double(n) / all;
    }
    bool programShows(QColor colour) {
        return waitUntil([&] { return programShare(colour) > 0.8; });
    }

    std::unique_ptr<ChildProcess> camera;
};

TEST_P(StudioChromaBackdrop, AMovedBackdropIsLocatedFromTheQuestionAndComesBackAfterARestart) {
    const QColor red(220, 0, 0), green(0, 255, 0);
    // The backdrop was picked from a folder of the user's and then moved.
    const fs::path kept = home / "Backdrops", moved = home / "Moved";
    fs::create_directories(kept);
    fs::create_directories(moved);
    const fs::path before = kept / "red wall.png", after = moved / "red wall.png";
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(red);
    ASSERT_TRUE(picture.save(QString::fromStdString(after.string())));
    const std::string input = "Syphon:Green (Green)";
    const Value record = {{"CachePath", before.string()}, {"OrigPath", before.string()}};
    writeStudioSettings({{"last_source", "camera"},
                         {"BACKDROP_FOLDERS", Value::array({kept.string()})},
                         {std::string("SCENE_") + kChromaScene,
                          {{input + ":CHROMA_KEY", true}, {input + ":CHROMA_KEY_IMAGE", record}}}});
    camera = publishSharedVideo({.applicationName = "Green", .argb = 0xff00ff00});

    startStudio();
    ASSERT_FALSE(HasFatalFailure());
    waitForLog("shared video arrived: Green, saveName " + input);
    const std::string question = waitForWindow("Green Screen Backdrop Not Found");
    ASSERT_FALSE(question.empty()) << "no question about the moved backdrop\n" << log();
    EXPECT_TRUE(logHas("asking about missing " + before.string()));
    screenshot("backdrop-question");
    EXPECT_LT(programShare(red), 0.1) << "a backdrop shows before the file was found";
    // Return: "Locate File...", the question's default button.
    ASSERT_NO_FATAL_FAILURE(pressKeys(question, {"Return"},
                                      [&] { return !windowNamed("Locate the file \"red wall.png\"").empty(); },
                                      "Locate File..."));
    const std::string panel = waitForWindow("Locate the file \"red wall.png\"");
    ASSERT_FALSE(panel.empty()) << log();
    ASSERT_NO_FATAL_FAILURE(typeInto(panel, after.string(), {.first = {"ctrl+a"}, .shows = after.string()}));
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        panel, {"Return"}, [&] { return windowNamed("Locate the file \"red wall.png\"").empty(); }, "the panel's Choose"));
    waitForLog("located " + after.string());
    const bool shown = programShows(red);
    screenshot("backdrop-located");
    ASSERT_TRUE(shown) << "the located backdrop is not in the program\n" << log();
    quit();
    studio.reset();

    // The scene now names the moved file, whose folder the studio keeps.
    const Value scene = UserDefaults(defaultsFile()).objectForKey(std::string("SCENE_") + kChromaScene);
    EXPECT_EQ(scene[input + ":CHROMA_KEY_IMAGE"].value("OrigPath", ""), after.string()) << scene.dump();
    EXPECT_EQ(scene.value(input + ":CHROMA_KEY", Value()), Value(true)) << scene.dump();

    // Started again (the program sharing its video too): keyed onto the backdrop, with no question.
    camera->kill(SIGTERM);
    camera->wait(10);
    camera = publishSharedVideo({.applicationName = "Green", .argb = 0xff00ff00});
    const std::size_t asked = logCount("asking about missing");
    startStudio();
    ASSERT_FALSE(HasFatalFailure());
    waitForLog("studio running");
    ASSERT_TRUE(waitUntil([&] { return logCount("shared video arrived: Green") == 2; })) << log();
    const bool back = programShows(red);
    screenshot("backdrop-after-restart");
    EXPECT_TRUE(back) << "the keyed input came back without its backdrop\n" << log();
    EXPECT_LT(programShare(green), 0.1) << "the green is not keyed";
    EXPECT_EQ(logCount("asking about missing"), asked) << log();
    EXPECT_TRUE(windowNamed("Green Screen Backdrop Not Found").empty());
}

INSTANTIATE_ON_DESKTOP_SCREENS(StudioChromaBackdrop);

}  // namespace
}  // namespace hv::test
