// System audio's road through the main window and the application menu, in
// the studio program on a display of a desktop's size (1920 × 1080 and
// 1366 × 768) with a PulseAudio server of the test's own whose output is named
// as speakers: once the mixer's install button has installed system audio, its
// capture plays on the speakers while the microphone is open without echo
// cancellation, so the mixer warns and the bar shows the sliders button with
// its warning mark; the button opens and closes the mixer. Halvo Vida ▸
// Uninstall System Audio removes exactly the files the install wrote (another
// file beside them stays), the output comes back, the mark goes and the mixer
// offers the install again.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/PrivatePulseServer.h"
#include "tests/support/SizedStudioTest.h"
#include "tests/support/StudioDriving.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

// The warning mark's orange.
bool warningOrange(QRgb c) { return qRed(c) > 220 && qGreen(c) > 115 && qGreen(c) < 185 && qBlue(c) < 70; }

// The mixer's widest light box lowest down: before installing (and after
// uninstalling), its "Click to Install..." button.
QRect mixerInstallButton(const QImage& mixer) {
    auto light = [](QRgb c) { return qGray(c) > 170; };
    QRect found;
    for (int y = mixer.height() - 1; y >= 0; --y) {
        int run = 0, longest = 0, end = 0;
        for (int x = 0; x < mixer.width(); ++x) {
            run = light(mixer.pixel(x, y)) ? run + 1 : 0;
            if (run > longest) longest = run, end = x;
        }
        const QRect row(end - longest + 1, y, longest, 1);
        if (longest > mixer.width() * 6 / 10)
            found = found.isNull() ? row : found.united(row);
        else if (!found.isNull())
            break;
    }
    return found;
}

class StudioSystemAudioMenu : public OnDesktopScreens {
protected:
    void SetUp() override {
        OnDesktopScreens::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(pulse.start(home.path()));
        env.push_back("PULSE_SERVER=" + pulse.address());
        // The output is a pair of speakers.
        ASSERT_EQ(pactl({"load-module", "module-null-sink", "sink_name=hv_speakers", "rate=48000", "channels=2",
                         "sink_properties=device.description=Speakers"})
                      .exitStatus,
                  0);
        ASSERT_EQ(pactl({"set-default-sink", "hv_speakers"}).exitStatus, 0);
    }
    void TearDown() override {
        if (studio) studio->kill(SIGTERM), studio->wait(60);
        if (const pid_t helper = helperListening("com.halvo.HalvoVidaAudioXPCHelper"); helper > 0)
            ::kill(helper, SIGTERM);
        waitUntil([this] { return helperListening("com.halvo.HalvoVidaAudioXPCHelper") <= 0; });
        pulse.stop();
        OnDesktopScreens::TearDown();
    }

    ProcessResult pactl(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"env", "PULSE_SERVER=" + pulse.address(), "pactl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv);
    }
    std::string defaultSink() {
        std::string out = pactl({"get-default-sink"}).standardOutput;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    fs::path components() const { return home / ".local/share/HalvoVida/Components"; }
    fs::path userUnits() const { return home / ".config/systemd/user"; }
    // The files under the components' folder and the user's units, by path.
    std::set<std::string> installedPlaces() const {
        std::set<std::string> files;
        for (const fs::path& root : {components(), userUnits()}) {
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
                 it.increment(error))
                if (!it->is_directory()) files.insert(it->path().string());
        }
        return files;
    }
    // The warning mark in the bar under the preview, once it holds still.
    std::vector<QRect> warningMark() { return waitForBoxes(warningOrange, 1); }
    bool markShown() {
        const QImage picture = frontShot();
        return !boxesOf(picture, bar(picture), warningOrange).empty();
    }

    PrivatePulseServer pulse;
};

TEST_P(StudioSystemAudioMenu, TheWarningShowsTheSlidersButtonAndUninstallRemovesWhatTheInstallWrote) {
    // Beside what the install writes: a file of the user's own, which stays.
    fs::create_directories(components());
    fs::create_directories(userUnits());
    std::ofstream(components() / "Notes.txt") << "mine\n";
    std::ofstream(userUnits() / "other.service") << "[Unit]\nDescription=another program's\n";
    writeStudioSettings({{"SHOW_LEVELS", true},
                         {"ALWAYS_ON_APP_AUDIO", true},
                         {"ECHO_CANCELATION", false},
                         {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08},
                         {"last_source", "camera"}});
    ASSERT_NO_FATAL_FAILURE(startStudio());
    waitForLog("main button: \"Record\"");
    std::string mixer = waitForWindow("Audio Mixer");
    ASSERT_FALSE(mixer.empty()) << log();
    EXPECT_FALSE(markShown()) << "a warning mark before system audio plays";

    // The mixer's Click to Install...
    const std::set<std::string> before = installedPlaces();
    QRect button;
    ASSERT_TRUE(waitUntil([&] { return !(button = mixerInstallButton(windowShot(mixer))).isNull(); }))
        << "no install button in the mixer";
    clickAt(geometryOf(mixer).topLeft() + button.center());
    waitForLog("installAppAudio appAudioUpToDate", 60);
    ASSERT_TRUE(waitUntil([&] { return defaultSink() == "HALVOLIVE_VIRTUAL_DEVICE"; }, 60)) << log();
    std::set<std::string> installed;
    for (const std::string& file : installedPlaces())
        if (!before.count(file)) installed.insert(file);
    EXPECT_TRUE(installed.count((components() / "HalvoVidaAudioXPCHelper.xpc/Info.json").string()))
        << installed.size() << " files installed";

    // The mixer away by its key; the bar's sliders button shows with its mark.
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        window, {"ctrl+apostrophe"}, [&] { return shownWindow("Audio Mixer").empty(); }, "Ctrl+' (the mixer away)"));
    std::vector<QRect> mark = warningMark();
    ASSERT_FALSE(mark.empty()) << "no warning mark in the bar\n" << log();
    keepShot("sliders-warning");
    // A click on it opens the mixer; another puts it away.
    clickAt(mark.front().center());
    EXPECT_TRUE(waitUntil([&] { return !shownWindow("Audio Mixer").empty(); })) << "the sliders button opened nothing";
    mark = warningMark();
    ASSERT_FALSE(mark.empty()) << "the mark went with the mixer open";
    clickAt(mark.front().center());
    EXPECT_TRUE(waitUntil([&] { return shownWindow("Audio Mixer").empty(); })) << "the sliders button left the mixer";

    // Halvo Vida ▸ Uninstall System Audio (its key letter, U).
    ASSERT_TRUE(openMenu(window, "Halvo Vida")) << "no Halvo Vida menu";
    key("u");
    waitForLog("Uninstall System Audio picked");
    EXPECT_TRUE(waitUntil([&] { return installedPlaces() == before; }))
        << installedPlaces().size() << " files where " << before.size() << " were before the install";
    for (const std::string& file : installed) EXPECT_FALSE(fs::exists(file)) << file << " stays";
    EXPECT_TRUE(fs::exists(components() / "Notes.txt") && fs::exists(userUnits() / "other.service"))
        << "the uninstall removed a file it did not write";
    EXPECT_TRUE(waitUntil([&] { return defaultSink() == "hv_speakers"; })) << defaultSink();
    EXPECT_TRUE(waitUntil([&] { return !markShown(); })) << "the warning mark stays without system audio";
    // The mixer offers the install again.
    ASSERT_NO_FATAL_FAILURE(pressKeys(
        window, {"ctrl+apostrophe"}, [&] { return !shownWindow("Audio Mixer").empty(); }, "Ctrl+' (the mixer back)"));
    mixer = waitForWindow("Audio Mixer");
    ASSERT_FALSE(mixer.empty());
    EXPECT_TRUE(waitUntil([&] { return !mixerInstallButton(windowShot(mixer)).isNull(); }))
        << "the mixer does not offer the install again";
    quit();
    studio.reset();
}

INSTANTIATE_ON_DESKTOP_SCREENS(StudioSystemAudioMenu);

}  // namespace
}  // namespace hv::test
