// The studio executable under the peers' Xvfb and window manager, driven
// only by X input (xdotool) and read back through screenshots, its log and
// its recordings: the menu bar's windows, movie, overlay and size commands
// reach the running studio, and the Scenes menu's keys make and copy scenes.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PinnedPictures.h"
#include "tests/support/PrivateNullSink.h"
#include "tests/support/SoundsFakes.h"
#include "tests/support/StudioDriving.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class StudioMenusByXInput : public StudioDriving {
protected:
    // The usual start with the recordings kept under the home, and `extra`.
    void writeSettings(Value extra = Value::object()) {
        extra["RECORD_FOLDER"] = recordingsFolder().string();
        writeStudioSettings(extra);
    }

    // x, y, width, height of a window on the screen.
    std::array<int, 4> geometry(const std::string& id) {
        const std::string out = run({"xdotool", "getwindowgeometry", "--shell", id}).standardOutput;
        std::array<int, 4> g{};
        const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
        for (int i = 0; i < 4; ++i) {
            const auto at = out.find(keys[i]);
            if (at != std::string::npos) g[i] = std::stoi(out.substr(at + std::strlen(keys[i])));
        }
        return g;
    }
    // The share of pixels in the middle of the main window's preview for which `match` holds.
    double previewShare(const std::function<bool(QRgb)>& match) {
        const QImage shot = windowShot(window);
        if (shot.isNull()) return 0;
        const QRect middle(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 3);
        int n = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x) n += match(shot.pixel(x, y)) ? 1 : 0;
        return double(n) / (middle.width() * middle.height());
    }

    // Ends the studio as the system does; its recording is finished first
    // (the exit status is checked too).
    void quit() {
        studio->kill(SIGTERM);
        const auto status = studio->wait(90);
        ASSERT_TRUE(status);
        EXPECT_EQ(exitCodeOf(*status), 0) << log();
    }
};

bool isGreen(QRgb c) { return qGreen(c) > 120 && qRed(c) < 90 && qBlue(c) < 90; }

// Window ▸ Audio Mixer shows the mixer beside the main window, not over it,
// and the same item closes it again.
TEST_F(StudioMenusByXInput, AToolWindowShowsBesideTheMainWindowAndHidesFromTheWindowMenu) {
    writeSettings();
    ASSERT_NO_FATAL_FAILURE(startStudio());
    ASSERT_TRUE(openMenu(window, "Window")) << "no Window menu";
    pickItem(5);  // Comments, Overlays, Scenes, Sound Effects, Audio Mixer
    std::string mixer;
    ASSERT_TRUE(waitUntil([&] { return !(mixer = shownWindow("Audio Mixer")).empty(); }, 30))
        << "the mixer did not show";
    const auto main = geometry(window), tool = geometry(mixer);
    const QRect mainRect(main[0], main[1], main[2], main[3]), toolRect(tool[0], tool[1], tool[2], tool[3]);
    EXPECT_LT((mainRect & toolRect).width() * (mainRect & toolRect).height(), tool[2] * tool[3] / 2)
        << "the mixer stands on the main window";

    ASSERT_TRUE(openMenu(window, "Window"));
    pickItem(5);
    EXPECT_TRUE(waitUntil([&] { return shownWindow("Audio Mixer").empty(); }, 30)) << "the mixer stayed";
    quit();
}

// Movies ▸ Choose File... opens a file panel; the typed path puts the movie on the program.
TEST_F(StudioMenusByXInput, ChooseFileFromTheMoviesMenuPutsTheMovieOnTheProgram) {
    const fs::path movie = home / "green.mp4";
    ProcessOptions make;
    make.timeoutSeconds = 120;
    ASSERT_EQ(runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x00c000:s=640x360:d=60:r=30", "-c:v",
                          "mpeg4", "-q:v", "2", movie.string()},
                         make)
                  .exitStatus,
              0);
    writeSettings();
    ASSERT_NO_FATAL_FAILURE(startStudio());
    EXPECT_LT(previewShare(isGreen), 0.1);
    ASSERT_TRUE(openMenu(window, "Movies")) << "no Movies menu";
    pickItem(1);  // Choose File...
    std::string panel;
    ASSERT_TRUE(waitUntil([&] { return !(panel = shownWindow("Select a video file")).empty(); }, 30))
        << "no file panel";
    ASSERT_NO_FATAL_FAILURE(typeInto(panel, movie.string(), {.shows = movie.string()}));
    ASSERT_NO_FATAL_FAILURE(pressKeys(panel, {"Return"}, [&] { return shownWindow("Select a video file").empty(); },
                                      "the panel's Open"));
    EXPECT_TRUE(waitUntil([&] { return previewShare(isGreen) > 0.8; }, 60)) << "the movie is not on the program\n"
                                                                            << log();
    quit();
}

// Overlays ▸ New Text Overlay... opens the text editor; the typed text shows on the program.
TEST_F(StudioMenusByXInput, NewTextFromTheOverlaysMenuPutsTheTypedTextOnTheProgram) {
    writeSettings();
    ASSERT_NO_FATAL_FAILURE(startStudio());
    // Wide enough for every menu title.
    run({"xdotool", "windowsize", window, "1240", "600"});
    auto bright = [](QRgb c) { return qGray(c) > 100; };
    // Blank once the grown window is drawn again.
    ASSERT_TRUE(waitUntil([&] { return previewShare(bright) < 0.01; }, 30)) << "the program is not blank";
    ASSERT_TRUE(openMenu(window, "Overlays")) << "no Overlays menu";
    pickItem(4);  // Show Overlays Window, New Image, New Animated, New Text
    std::string editor;
    ASSERT_TRUE(waitUntil([&] { return !(editor = shownWindow("Text")).empty(); }, 30)) << "no text editor\n" << log();
    // The new text's "Text" is selected: the typing replaces it.
    ASSERT_NO_FATAL_FAILURE(typeInto(editor, "HELLO WORLD", {.shows = "HELLO WORLD"}));
    const auto e = geometry(editor);
    clickIn(editor, e[2] - 45, e[3] - 22);  // Add, the last button at the bottom right
    EXPECT_TRUE(waitUntil([&] { return shownWindow("Text").empty(); }, 30)) << "the editor stayed";
    EXPECT_TRUE(waitUntil([&] { return previewShare(bright) > 0.01; }, 30)) << "no text on the program";
    quit();
}

// Size ▸ 1080p makes the program 1080 lines high: the recording is; with
// multi-track recording on, the recording is a bundle with one file per
// bus that carried sound besides the program movie.
TEST_F(StudioMenusByXInput, Size1080FromTheSizeMenuRecordsA1080LineMovieAndOneFilePerBus) {
    writeSettings({{"MULTI_TRACK_RECORD", true}, {"STREAM_HEIGHT", 720}});
    ASSERT_NO_FATAL_FAILURE(startStudio());
    ASSERT_TRUE(openMenu(window, "Size")) << "no Size menu";
    pickItem(4);  // 360p, 480p, 720p, 1080p
    ASSERT_TRUE(waitUntil([&] { return log().find("size picked: 1080") != std::string::npos; }, 30)) << log();
    // Record, the main button in the middle of the bar under the preview.
    const auto main = geometry(window);
    clickIn(window, main[2] / 2, main[3] - 22);
    ASSERT_TRUE(waitUntil([&] { return log().find("start Recording Only") != std::string::npos; }, 30)) << log();
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quit();

    // The program movie, and the bundle's track files ("audiotrackNN.mov", NN the bus plus one).
    std::vector<fs::path> movies, tracks;
    for (const auto& entry : fs::recursive_directory_iterator(home / "Recordings")) {
        if (entry.path().string().find(".inProgress") != std::string::npos || !entry.is_regular_file()) continue;
        if (entry.path().extension() != ".mov") continue;
        const bool track = entry.path().filename().string().rfind("audiotrack", 0) == 0;
        (track ? tracks : movies).push_back(entry.path());
    }
    ASSERT_EQ(movies.size(), 1u) << log();
    ProcessOptions probe;
    probe.timeoutSeconds = 60;
    auto streams = [&](const fs::path& file, const char* kind, const char* entries) {
        return runProcess({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries", entries, "-of",
                           "csv=p=0", file.string()},
                          probe)
            .standardOutput;
    };
    EXPECT_EQ(streams(movies.front(), "v:0", "stream=height"), "1080\n") << movies.front();
    // The main microphone (the peers' input) carried sound: its bus has its file, with its sound.
    std::string names;
    for (const auto& t : tracks) names += t.filename().string() + " ";
    const auto mic = std::find_if(tracks.begin(), tracks.end(),
                                  [](const fs::path& t) { return t.filename() == "audiotrack01.mov"; });
    ASSERT_NE(mic, tracks.end()) << "the bundle's tracks: " << names << "\n" << log();
    EXPECT_EQ(streams(*mic, "a:0", "stream=codec_name"), "aac\n");
    for (const auto& t : tracks) EXPECT_EQ(t.parent_path(), mic->parent_path()) << "one bundle: " << names;
}

// Scenes ▸ New Empty Scene (Ctrl+B) adds an empty scene at the end of the
// list and puts it on air; Duplicate Current Scene (Ctrl+D) adds a copy of the
// scene on air with its overlays: put on air by its hot key, the copy shows
// the same green picture, and the new scene shows none.
TEST_F(StudioMenusByXInput, CtrlBAddsAnEmptySceneAndCtrlDACopyOfTheSceneOnAirWithItsOverlays) {
    const std::string sceneA = "11111111-1111-4111-8111-111111111111", sceneB = "33333333-3333-4333-8333-333333333333";
    const fs::path green = home / "green.png";
    ASSERT_TRUE(writeOneColourPicture(green, QColor(0, 200, 0), 1280, 720));
    writeSettings({
        {"SCENES", Value::array({{{"UUID", sceneA}, {"title", "Scene A"}, {"Children", Value::array()}},
                                 {{"UUID", sceneB}, {"title", "Scene B"}, {"Children", Value::array()}}})},
        {"CURRENT_SCENE", sceneA},
        {"SCENE_" + sceneA,
         {{"OVERLAYS",
           Value::array({pinnedPictureRecord("44444444-4444-4444-8444-444444444444", green, "{0, 0}", "Green")})}}},
    });
    ASSERT_NO_FATAL_FAILURE(startStudio());
    if (!waitUntil([&] { return previewShare(isGreen) > 0.8; }, 60)) {
        screenshot("scene-a-not-on-air");
        FAIL() << "Scene A's picture is not on air\n" << log();
    }
    // The scene list as the studio keeps it: titles and uuids in their order.
    auto scenes = [&] {
        std::vector<std::pair<std::string, std::string>> list;
        const Value stored = UserDefaults(defaultsFile()).objectForKey("SCENES");
        if (stored.is_array())
            for (const Value& s : stored) list.emplace_back(s.value("title", ""), s.value("UUID", ""));
        return list;
    };
    auto indexOf = [&](const std::string& title) {
        const auto list = scenes();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].first == title) return int(i);
        return -1;
    };
    auto titles = [&] {
        std::string all;
        for (const auto& [title, uuid] : scenes()) all += title + "|";
        return all;
    };
    // A scene is on air once the studio keeps it as the current one; a
    // further change is refused while one runs.
    auto isOnAir = [&](const std::string& title) {
        const int at = indexOf(title);
        return at >= 0 && UserDefaults(defaultsFile()).stringForKey("CURRENT_SCENE") == scenes()[std::size_t(at)].second;
    };
    auto onAir = [&](const std::string& title) { return waitUntil([&] { return isOnAir(title); }, 60); };
    auto putOnAir = [&](const std::string& title) {
        // Its hot key.
        pressKeys(window, {"ctrl+" + std::to_string(indexOf(title) + 1)}, [&] { return isOnAir(title); },
                  "the hot key of " + title);
        return !HasFatalFailure() && onAir(title);
    };

    // The new scene goes on air at the end of the list: the program is empty.
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(window, {"ctrl+b"}, [&] { return indexOf("New Scene") == 2; }, "Ctrl+B (a new scene)"));
    ASSERT_TRUE(waitUntil([&] { return indexOf("New Scene") == 2; }, 30)) << titles() << "\n" << log();
    EXPECT_FALSE(waitForWindow("Scenes", 30).empty()) << "the scenes window shows its new row";
    ASSERT_TRUE(onAir("New Scene"));
    EXPECT_TRUE(waitUntil([&] { return previewShare(isGreen) < 0.05; }, 60)) << "the new scene is not empty";

    // Scene A again, copied: the copy has its overlays and goes on air with them.
    ASSERT_TRUE(putOnAir("Scene A"));
    ASSERT_TRUE(waitUntil([&] { return previewShare(isGreen) > 0.8; }, 60)) << "Scene A is not back on air";
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(window, {"ctrl+d"}, [&] { return indexOf("Copy of Scene A") >= 0; }, "Ctrl+D (a copy of the scene)"));
    ASSERT_TRUE(waitUntil([&] { return indexOf("Copy of Scene A") >= 0; }, 30)) << titles() << "\n" << log();
    EXPECT_EQ(scenes().size(), 4u) << titles();
    const std::string copy = scenes()[std::size_t(indexOf("Copy of Scene A"))].second;
    const Value copied = UserDefaults(defaultsFile()).objectForKey("SCENE_" + copy);
    ASSERT_TRUE(copied.is_object() && copied.contains("OVERLAYS")) << copied.dump();
    ASSERT_EQ(copied["OVERLAYS"].size(), 1u) << copied.dump();
    EXPECT_EQ(copied["OVERLAYS"][0].value("title", ""), "Green");
    ASSERT_TRUE(onAir("Copy of Scene A"));
    ASSERT_TRUE(putOnAir("New Scene"));
    ASSERT_TRUE(waitUntil([&] { return previewShare(isGreen) < 0.05; }, 60)) << "the new scene shows a picture";
    ASSERT_TRUE(putOnAir("Copy of Scene A"));
    EXPECT_TRUE(waitUntil([&] { return previewShare(isGreen) > 0.8; }, 60)) << "the copy lacks Scene A's picture\n"
                                                                            << log();
    EXPECT_EQ(logCount("menu: no command named"), 0u);
    quit();
}

// A scene with a sound: put on air from the keyboard (Page Down in the main
// window), it plays its sound on the effects bus, heard on the audio monitor's
// output (a null sink of the test's own) while the scene before was silent.
TEST_F(StudioMenusByXInput, ASceneWithASoundPlaysItWhenItGoesOnAir) {
    const auto pulse = peerVariable("HV_TEST_PULSE_SERVER");
    if (!pulse) GTEST_SKIP() << "needs the sound server of tools/peers";
    setenv("PULSE_SERVER", pulse->c_str(), 1);
    PrivateNullSink monitor("scene_sound");
    ASSERT_TRUE(monitor.ready());
    PeakListener heard(monitor.monitor());
    ASSERT_TRUE(heard.open());

    const fs::path tone = home / "tone.wav";
    writeToneWav(tone, 440, 60, 0.5);
    const std::string sound = "22222222-2222-4222-8222-222222222222";
    writeSettings({
        {"directOutputAudio", monitor.name()},
        {"sounds", Value::array({{{"UUID", sound},
                                  {"title", "Tone"},
                                  {"CachePath", tone.string()},
                                  {"OrigPath", tone.string()},
                                  {"Volume", 1.0},
                                  {"Action", ""}}})},
        {"SCENES", Value::array({{{"UUID", "11111111-1111-4111-8111-111111111111"},
                                  {"title", "Default Scene"},
                                  {"Children", Value::array()}},
                                 {{"UUID", "33333333-3333-4333-8333-333333333333"},
                                  {"title", "With Sound"},
                                  {"Children", Value::array()},
                                  {"SceneSound", sound}}})},
    });
    ASSERT_NO_FATAL_FAILURE(startStudio());
    ASSERT_TRUE(waitUntil([&] { return log().find("setDirectOutAudio " + monitor.name()) != std::string::npos; }, 30))
        << "the audio monitor did not start\n" << log();
    // The first scene has no sound: the monitor stays quiet a while.
    ASSERT_TRUE(waitUntil([&] { return log().find("AudioController startAudioMonitoring") != std::string::npos; }, 30));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    heard.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(heard.peak(), 0.02f) << "sound before the scene with a sound";

    ASSERT_NO_FATAL_FAILURE(pressKeys(
        window, {"Next"},
        [&] {
            return UserDefaults(defaultsFile()).stringForKey("CURRENT_SCENE") ==
                   "33333333-3333-4333-8333-333333333333";
        },
        "Page Down (the next scene)"));
    EXPECT_TRUE(waitUntil([&] { return heard.peak() > 0.1f; }, 30)) << "the scene's sound is not heard, peak "
                                                                     << heard.peak() << "\n" << log();
    quit();
}

}  // namespace
}  // namespace hv::test
