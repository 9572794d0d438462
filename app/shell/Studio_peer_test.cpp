// The studio executable under Xvfb with a private home: it starts on a scene
// whose pinned image overlay shows on the live preview where its record puts
// it, quits on SIGTERM with its overlays saved, and refuses a second copy; the
// remote-control bridge it starts reaches it and ends with it. Its
// starts make the recordings folder and show no alert with the sound
// server's microphone, and as root it refuses to start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QImage>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include <chrono>
#include <thread>

#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "platform/foundation/Value.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeSessionBus.h"
#include "tests/support/PinnedPictures.h"
#include "tests/support/StudioDriving.h"
#include "tests/support/StudioProcess.h"
#include "tests/support/LoopbackHttp.h"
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

// The first and last rows of the live preview (black) in a screenshot.
std::pair<int, int> previewRows(const QImage& shot) {
    const int column = shot.width() - 6;
    int top = 0;
    while (top < shot.height() && qGray(shot.pixel(column, top)) > 30) ++top;
    int bottom = top;
    while (bottom + 1 < shot.height() && qGray(shot.pixel(column, bottom + 1)) < 30) ++bottom;
    return {top, bottom};
}

class StudioUnderXvfb : public StudioProcessTest {
protected:
    void SetUp() override {
        StudioProcessTest::SetUp();
        if (!IsSkipped()) seedDefaultScene();
    }

    // "Default Scene" with a pinned 200 × 100 magenta picture at (100, 50)
    // of the 1280 × 720 canvas (origin lower left), and, when asked for, a
    // pinned stopwatch in white on blue that starts when the studio goes live.
    void seedDefaultScene(bool stopwatch = false) {
        const fs::path overlays = home / ".local/share/HalvoVida/Overlays";
        fs::create_directories(overlays);
        ASSERT_TRUE(writeOneColourPicture(overlays / "pinned.png", QColor(255, 0, 255)));
        const std::string scene = "11111111-1111-4111-8111-111111111111";
        Value defaults = {
            {"EULA_AGREED", true},
            // The tool windows shown at start by default (the audio mixer, the
            // effects, scenes and overlays windows) open a moment after the
            // main window above it and would cover part of what the tests look
            // at and click.
            {"SHOW_LEVELS", false},
            {"SHOW_EFFECTS", false},
            {"SHOW_Scene", false},
            {"SHOW_Overlay", false},
            {"SCENES", Value::array({{{"UUID", scene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", scene},
            {"PINNED_OVERLAYS",
             Value::array({pinnedPictureRecord(kOverlayUUID, overlays / "pinned.png", "{100, 50}", "Pinned")})},
        };
        if (stopwatch) defaults["PINNED_OVERLAYS"].push_back(stopwatchRecord());
        // Written as the studio writes its settings (pictures and texts of a
        // record are binary values).
        fs::create_directories(defaultsFile().parent_path());
        fs::remove(defaultsFile());
        UserDefaults file(defaultsFile());
        for (const auto& [key, value] : defaults.items()) file.setObject(key, value);
    }

    static Value stopwatchRecord() {
        TextAttributes font;
        font.fontName = "DejaVu Sans";
        font.fontSize = 72;
        font.color = {1, 1, 1, 1};
        HVOverlayRef watch =
            HVOverlay::initWithText(AttributedText::fromUtf8("0:00.00", font), image::Color{0, 0, 1, 1}, 0);
        watch->setIsCountdown(true);
        watch->setCountdownType("up");
        watch->setMovieAutoPlays(true);  // auto-played at Go Vida
        Value record = watch->dictionary();
        record["UUID"] = "33333333-3333-4333-8333-333333333333";
        record["Point"] = "{700, 300}";
        record["Scale"] = 1;
        record["Visible"] = true;
        return record;
    }
};

// Magenta, also where the drop zone's shade darkens the bottom of the preview.
bool isMagenta(QRgb c) {
    return qRed(c) > 100 && qBlue(c) > 100 && qGreen(c) < 40 && std::abs(qRed(c) - qBlue(c)) < 30;
}

// The pinned overlay on a picture of the main window: the box of its magenta,
// and where its record puts it (left, right, top, bottom: 100 to 300 across
// and 50 to 150 up the 1280 × 720 canvas) in the program picture, which is
// fitted into the preview, centred. The preview fills the window's width
// between the menu bar and the controls.
struct PinnedPlace {
    std::array<int, 4> box{0, -1, 0, -1};  // left, right, top, bottom; right < 0 when there is no magenta
    std::array<double, 4> wanted{};        // left, right + 1, top, bottom + 1
    double scale = 0;
    int previewTop = 0, previewBottom = 0;

    bool found() const { return box[1] >= 0; }
    // The box within 3 pixels of its place, magenta inside and black around.
    bool holds(const QImage& shot) const {
        if (!found() || scale <= 0.2) return false;
        const auto [left, right, top, bottom] = box;
        const double edges[4] = {double(left), right + 1.0, double(top), bottom + 1.0};
        for (int i = 0; i < 4; ++i)
            if (std::abs(edges[i] - wanted[i]) > 3) return false;
        const int row = (top + bottom) / 2;
        const QRect inside(0, 0, shot.width(), shot.height());
        if (!inside.contains(left - 4, row) || !inside.contains(right + 4, row) ||
            !inside.contains((left + right) / 2, top - 4))
            return false;
        return isMagenta(shot.pixel((left + right) / 2, row)) && qGray(shot.pixel(left - 4, row)) < 30 &&
               qGray(shot.pixel(right + 4, row)) < 30 && qGray(shot.pixel((left + right) / 2, top - 4)) < 30;
    }
};
PinnedPlace pinnedPlace(const QImage& shot) {
    PinnedPlace place;
    auto& [left, right, top, bottom] = place.box;
    left = shot.width(), top = shot.height();
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (isMagenta(shot.pixel(x, y)))
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                bottom = std::max(bottom, y);
    std::tie(place.previewTop, place.previewBottom) = previewRows(shot);
    const double width = shot.width(), height = place.previewBottom - place.previewTop + 1;
    place.scale = std::min(width / 1280, height / 720);
    const double pictureLeft = (width - 1280 * place.scale) / 2,
                 pictureTop = place.previewTop + (height - 720 * place.scale) / 2;
    place.wanted = {pictureLeft + 100 * place.scale, pictureLeft + 300 * place.scale,
                    pictureTop + (720 - 150) * place.scale, pictureTop + (720 - 50) * place.scale};
    return place;
}

TEST_F(StudioUnderXvfb, ShowsThePinnedOverlayQuitsOnSigtermAndRefusesASecondCopy) {
    auto studio = launch();
    ASSERT_TRUE(studio->started());
    ASSERT_TRUE(waitUntil([&] { return log().find("studio running") != std::string::npos; }, 60)) << log();
    std::string window;
    ASSERT_TRUE(waitUntil([&] { return !(window = windowNamed("Halvo Vida")).empty(); }, 30));

    // The live preview: the picture is black but for the overlay, which sits
    // where its record puts it in the aspect-fitted program picture. The
    // window may still be placed and sized, and the preview laid out again,
    // after the overlay first shows: pictures are taken until one shows the
    // overlay in its place, then that one is checked.
    PinnedPlace place;
    const PictureLook look = settledWindowShot(
        window,
        [&](const QImage& picture) {
            place = pinnedPlace(picture);
            return place.holds(picture);
        },
        "pinned-overlay");
    const QImage& shot = look.picture;
    ASSERT_TRUE(place.found()) << "no overlay on the preview";
    const auto [left, right, top, bottom] = place.box;
    ASSERT_GT(place.scale, 0.2) << place.previewTop << ".." << place.previewBottom;
    EXPECT_NEAR(left, place.wanted[0], 3);
    EXPECT_NEAR(right + 1, place.wanted[1], 3);
    EXPECT_NEAR(top, place.wanted[2], 3);
    EXPECT_NEAR(bottom + 1, place.wanted[3], 3);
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
    // Answered with the keyboard of the display.
    std::optional<int> secondStatus;
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        alert, {"Return"}, [&] { return (secondStatus = second->wait(0)).has_value(); }, "the alert's OK"));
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

// The first start of the real program: the terms sheet shows over the main
// window (its page the notices beside the program); declined with the
// keyboard, the studio ends at once with status 0 and the acceptance is not
// stored, so the next start asks again.
TEST_F(StudioUnderXvfb, DecliningTheTermsEndsTheStudioWithStatusZeroAndStoresNothing) {
    {
        UserDefaults seeded(defaultsFile());
        seeded.removeObjectForKey("EULA_AGREED");
        seeded.synchronize();
    }
    auto studio = launch();
    ASSERT_TRUE(studio->started());
    std::string terms;
    ASSERT_TRUE(waitUntil([&] { return !(terms = windowNamed("Terms of Use")).empty(); }, 60)) << log();
    // The sheet shows its page (the notices beside the program): text in the
    // page's part of the sheet, between its margins and above its buttons.
    std::map<std::string, int> geometry;
    std::istringstream lines(run({"xdotool", "getwindowgeometry", "--shell", terms}).standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            geometry[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
    const QRect page(geometry["X"] + 25, geometry["Y"] + 45, geometry["WIDTH"] - 50, geometry["HEIGHT"] - 136);
    ASSERT_GT(page.width(), 100) << "no geometry for the sheet";
    const fs::path shot = home / "terms-sheet-of-the-program.png";
    const bool shown = waitUntil(
        [&] {
            run({"import", "-window", "root", shot.string()});
            const QImage picture(QString::fromStdString(shot.string()));
            // Dark text on a mostly white page (not a window yet unpainted).
            int ink = 0, white = 0;
            for (int y = page.top(); y <= page.bottom() && y < picture.height(); ++y)
                for (int x = page.left(); x <= page.right() && x < picture.width(); ++x) {
                    const int gray = qGray(picture.pixel(x, y));
                    ink += gray < 100 ? 1 : 0;
                    white += gray >= 250 ? 1 : 0;
                }
            return ink > 50 && white > page.width() * page.height() / 2;
        },
        60);
    if (fs::exists(shot)) keepArtifact(shot);
    EXPECT_TRUE(shown) << "the terms sheet shows no page";
    EXPECT_FALSE(studio->wait(0.5)) << "the studio ended before an answer";
    std::optional<int> status;
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(terms, {"Escape"}, [&] { return (status = studio->wait(0)).has_value(); }, "Escape on the terms"));
    ASSERT_TRUE(status) << "still running after Cancel";
    EXPECT_EQ(exitCodeOf(*status), 0);
    EXPECT_NE(log().find("terms of use declined"), std::string::npos) << log();
    const Value saved = Value::parse(readAll(defaultsFile()));
    EXPECT_FALSE(saved.contains("EULA_AGREED")) << saved.dump();
}

bool isBlue(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) > 200; }

// Go Vida (recording only, through the main button of the real window)
// auto-plays the scene's stopwatch: its place on the preview shows another
// time two seconds later.
TEST_F(StudioUnderXvfb, GoVidaStartsTheStopwatchOnThePreview) {
    const auto pulse = peerVariable("HV_TEST_PULSE_SERVER");
    if (!pulse) GTEST_SKIP() << "needs the PulseAudio of tools/peers (run through ./test)";
    env.push_back("PULSE_SERVER=" + *pulse);  // the microphone check asks the sound server
    seedDefaultScene(true);
    auto studio = launch();
    ASSERT_TRUE(studio->started());
    ASSERT_TRUE(waitUntil([&] { return log().find("studio running") != std::string::npos; }, 60)) << log();
    std::string window;
    ASSERT_TRUE(waitUntil([&] { return !(window = windowNamed("Halvo Vida")).empty(); }, 30));

    // The stopwatch's box on the preview: its blue background.
    QImage shot;
    QRect box;
    auto findBox = [&] {
        shot = windowShot(window);
        int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (isBlue(shot.pixel(x, y)))
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                    bottom = std::max(bottom, y);
        box = QRect(QPoint(left, top), QPoint(right, bottom));
        return right - left > 20 && bottom - top > 10;
    };
    ASSERT_TRUE(waitUntil(findBox, 30)) << "no stopwatch on the preview";

    // The main button sits centred in the bar under the preview.
    const int bar = (previewRows(shot).second + shot.height()) / 2;
    run({"xdotool", "mousemove", "--window", window, std::to_string(shot.width() / 2), std::to_string(bar), "click",
         "1"});
    ASSERT_TRUE(waitUntil([&] { return log().find("start Recording Only") != std::string::npos; }, 30)) << log();

    // Two looks at the box, at least two seconds apart. The box fits its
    // text, so other digits may make it a few pixels wider or narrower: both
    // looks are compared over the rectangle that holds either box.
    QImage firstShot;
    ASSERT_TRUE(waitUntil([&] { return findBox() && !(firstShot = shot).isNull(); }, 30));
    const QRect firstBox = box;
    const auto firstAt = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - firstAt < std::chrono::milliseconds(2100))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(findBox());
    const QRect overlap = firstBox.intersected(box);
    ASSERT_GE(overlap.width() * overlap.height(),
              9 * std::min(firstBox.width() * firstBox.height(), box.width() * box.height()) / 10)
        << "the box moved: " << firstBox.x() << "," << firstBox.y() << " " << firstBox.width() << "x"
        << firstBox.height() << " then " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    const QRect both = firstBox.united(box);
    const QImage first = firstShot.copy(both), second = shot.copy(both);
    int changed = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (first.pixel(x, y) != second.pixel(x, y)) ++changed;
    EXPECT_GT(changed, 20) << "the stopwatch shows the same time two seconds later";

    // A signal while recording finishes the recording and quits cleanly: the
    // movie is complete in the recordings folder, none is left in the working
    // folder.
    studio->kill(SIGTERM);
    const auto status = studio->wait(60);
    ASSERT_TRUE(status);
    EXPECT_EQ(exitCodeOf(*status), 0);
    std::vector<fs::path> finished, unfinished;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        if (entry.path().extension() != ".mov") continue;
        const bool working = entry.path().string().find(".inProgress.nosync") != std::string::npos;
        (working ? unfinished : finished).push_back(entry.path());
    }
    ASSERT_EQ(finished.size(), 1u) << log();
    EXPECT_TRUE(unfinished.empty());
    ProcessOptions probe;
    probe.timeoutSeconds = 60;
    const auto decoded = runProcess({"ffmpeg", "-v", "error", "-i", finished[0].string(), "-f", "null", "-"}, probe);
    EXPECT_EQ(decoded.exitStatus, 0);
    EXPECT_EQ(decoded.standardError, "");
}

// The login manager's sleep reaches the running studio: idle, it lets the
// system sleep at once, and takes its delay lock again on waking.
TEST_F(StudioUnderXvfb, ASleepWhileIdleGoesAheadAndTheDelayLockReturnsOnWake) {
    FakeSessionBus session(HV_FAKE_SESSION_PROGRAM);
    ASSERT_TRUE(session.started());
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + session.address());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.address());
    auto studio = launch();
    ASSERT_TRUE(waitUntil([&] { return log().find("studio running") != std::string::npos; }, 60)) << log();
    ASSERT_TRUE(session.waitFor("inhibit sleep delay")) << "the studio holds the sleep delay from start-up";
    EXPECT_TRUE(session.command("DelayHeld").toBool());

    session.command("EmitPrepareForSleep", {true});
    ASSERT_TRUE(waitUntil([&] { return !session.command("DelayHeld").toBool(); })) << log();
    EXPECT_NE(log().find("Sleep while not running"), std::string::npos);

    session.command("EmitPrepareForSleep", {false});
    ASSERT_TRUE(session.waitFor("inhibit sleep delay", 2));
    EXPECT_TRUE(waitUntil([&] { return session.command("DelayHeld").toBool(); }));
    EXPECT_NE(log().find("Came out of sleep"), std::string::npos);
    studio->kill(SIGTERM);
    EXPECT_TRUE(studio->wait(kGenerousSeconds).has_value());
}

// The studio starts its remote-control bridge: a caller with the token of
// the bridge's file reads the studio's state and mutes its microphone
// through it; the bridge and its file end with the studio.
TEST_F(StudioUnderXvfb, ItsRemoteControlBridgeReachesItAndEndsWithIt) {
    auto studio = launch();
    ASSERT_TRUE(studio->started());
    ASSERT_TRUE(waitUntil([&] { return log().find("studio running") != std::string::npos; }, 60)) << log();
    const fs::path accessFile = home / "run/halvovida/remote-bridge.json";
    Value access;
    ASSERT_TRUE(waitUntil([&] { return (access = Value::parse(readAll(accessFile), nullptr, false)).is_object(); }))
        << log();
    const auto port = access["port"].get<std::uint16_t>();
    const std::map<std::string, std::string> headers = {{"Host", "127.0.0.1:" + std::to_string(port)},
                                                        {"X-Halvo-Token", access["token"].get<std::string>()}};
    HttpAnswer info;
    ASSERT_TRUE(waitUntil([&] { return (info = httpGet(port, "/getInfo", headers)).status == 200; })) << info.status;
    const Value state = Value::parse(info.body);
    EXPECT_EQ(state["CurrentScene"], "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(state["Mute"], "no");
    EXPECT_EQ(httpGet(port, "/getInfo", {{"Host", headers.at("Host")}}).status, 403);

    EXPECT_EQ(httpGet(port, "/setMute", headers).status, 200);
    EXPECT_EQ(Value::parse(httpGet(port, "/getMute", headers).body), Value::array({"yes"}));

    studio->kill(SIGTERM);
    ASSERT_TRUE(studio->wait(60));
    EXPECT_FALSE(fs::exists(accessFile)) << "the bridge outlived the studio";
    EXPECT_TRUE(httpGet(port, "/getInfo", headers).refused);
}

// Two starts in a row on a new home, with a tone as the sound server's
// microphone: no alert either time (neither about the recordings folder,
// which the first start makes, nor about a missing microphone), and the
// mixer's microphone slider shows the tone's level, not a permission note.
TEST_F(StudioUnderXvfb, EveryStartMakesTheRecordingsFolderAndShowsNoAlertWithTheServersMicrophone) {
    const auto pulse = peerVariable("HV_TEST_PULSE_SERVER");
    if (!pulse) GTEST_SKIP() << "needs the PulseAudio of tools/peers (run through ./test)";
    env.push_back("PULSE_SERVER=" + *pulse);
    const std::string tone = "hv_studio_tone_" + std::to_string(getpid());
    const ProcessResult loaded = run({"pactl", "load-module", "module-sine-source", "source_name=" + tone,
                                      "rate=48000", "frequency=440"});
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.standardError;
    struct Unload {
        ProcessOptions options;
        std::string index;
        ~Unload() { runProcess({"pactl", "unload-module", index}, options); }
    } unload{{std::nullopt, std::nullopt, env, 20}, loaded.standardOutput.substr(0, loaded.standardOutput.find('\n'))};
    const fs::path recordings = home / "Videos/Halvo Vida Recordings";
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        {
            // The mixer shows at each start (the quit closes it, which the
            // studio takes as the user's closing it).
            UserDefaults seeded(defaultsFile());
            seeded.setString("last_mic", tone);
            seeded.setBool("SHOW_LEVELS", true);
            seeded.synchronize();
        }
        auto studio = launch();
        ASSERT_TRUE(studio->started());
        ASSERT_TRUE(waitUntil([&] { return log().find("studio running") != std::string::npos; }, 60)) << log();
        std::string mixer;
        ASSERT_TRUE(waitUntil([&] { return !(mixer = windowNamed("Audio Mixer")).empty(); }, 30)) << log();
        // The tone lights the microphone's meter.
        QImage shot;
        const bool lit = waitUntil(
            [&] {
                shot = screenshot(mixer);
                return pixelsLike(shot, isMeterGreen) > 40;
            },
            30);
        EXPECT_TRUE(lit) << "the microphone's meter shows no level";
        EXPECT_TRUE(fs::is_directory(recordings));
        EXPECT_EQ(log().find("An error was displayed"), std::string::npos) << log();
        studio->kill(SIGTERM);
        const auto status = studio->wait(60);
        ASSERT_TRUE(status);
        EXPECT_EQ(exitCodeOf(*status), 0);
    }
    const Value saved = Value::parse(readAll(defaultsFile()));
    EXPECT_EQ(saved["RECORD_FOLDER"], Value(recordings.string()));
}

// Started as root without the web engine's own sandbox switch, the studio
// says why it cannot run, on standard error and in a dialog, and ends with
// status 1 once the dialog is answered, before anything of the studio starts.
TEST_F(StudioUnderXvfb, AsRootItSaysItCannotRunInADialogAndOnStandardErrorAndEnds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to run as root";
    const fs::path errors = home / "stderr.txt";
    ChildProcess studio({"/usr/bin/env", "-u", "QTWEBENGINE_DISABLE_SANDBOX", "/bin/sh", "-c", "exec \"$0\" 2>\"$1\"",
                         HV_STUDIO_PROGRAM, errors.string()},
                        ChildOptions{env});
    ASSERT_TRUE(studio.started());
    std::string dialog;
    ASSERT_TRUE(waitUntil([&] { return !(dialog = windowNamed("Halvo Vida Cannot Run as Root")).empty(); }, 60))
        << readAll(errors);
    // The dialog shows its text: dark letters on its light face.
    const bool shown = waitUntil(
        [&] {
            const QImage shot = screenshot(dialog);
            int ink = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) ink += qGray(shot.pixel(x, y)) < 80 ? 1 : 0;
            return !shot.isNull() && ink > 200;
        },
        30);
    EXPECT_TRUE(shown) << "the dialog shows no text";
    const std::string said = readAll(errors);
    EXPECT_NE(said.find("Halvo Vida cannot run as root."), std::string::npos) << said;
    EXPECT_NE(said.find("Chromium sandbox"), std::string::npos) << said;
    EXPECT_NE(said.find("start Halvo Vida as your own user"), std::string::npos) << said;
    EXPECT_FALSE(studio.wait(0.5)) << "ended before the dialog was answered";

    std::optional<int> status;
    ASSERT_NO_FATAL_FAILURE(
        pressKeys(dialog, {"Return"}, [&] { return (status = studio.wait(0)).has_value(); }, "the dialog's OK"));
    ASSERT_TRUE(status) << "still running after OK";
    EXPECT_EQ(exitCodeOf(*status), 1);
    // Nothing of the studio ran: no log, no settings written.
    EXPECT_EQ(log(), "");
    const Value saved = Value::parse(readAll(defaultsFile()));
    EXPECT_FALSE(saved.contains("RECORD_FOLDER"));
}

}  // namespace
}  // namespace hv::test
