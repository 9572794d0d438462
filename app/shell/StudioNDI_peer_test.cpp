// NDI in the studio executable under the peers' Xvfb, on the stand-in NDI
// runtime: network sources on the program and their departure, a network
// camera picked from the Camera menu and as the microphone, and the program
// sent to a receiver through Outputs ▸ NDI Output, all chosen by X input.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/foundation/Value.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeNdiNetwork.h"
#include "tests/support/StudioDriving.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

// The fake's sound arrives one block every other 10 ms turn: 20 ms of it a
// block keeps up with the clock, so the meters hold still.
const Value kSteadySound = {{"rate", 48000}, {"channels", 2}, {"samples", 960}};

// Blue on the left half, yellow on the right: the camera's bars.
Value cameraOne() {
    Value camera = FakeNdiNetwork::source("STUDIO-PC (Camera One)", "10.0.0.9:5961", "UYVY", 640, 360, {0, 0, 255, 255});
    camera["video"]["color2"] = {255, 255, 0, 255};
    camera["audio"] = kSteadySound;
    return camera;
}

// The sources in the order the network announces them; the first to arrive
// goes on the program, as the first input of an empty list does.
Value network(bool withCamera, bool cameraFirst = false, bool withGuest = true) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    Value guest = FakeNdiNetwork::source("MACBOOK (Skype - live Guest One)", "10.0.0.2:1", "UYVY", 640, 360,
                                         {0, 160, 0, 255});
    guest["audio"] = kSteadySound;
    guest["audio"]["channels"] = 1;
    Value sources = {FakeNdiNetwork::source("MACBOOK (Skype - Active Speaker)", "10.0.0.2:3"),
                     FakeNdiNetwork::source("STUDIO-PC (Titles)", "10.0.0.9:5962", "BGRA", 640, 360, {255, 255, 255, 0}),
                     FakeNdiNetwork::source(std::string(host) + " (Halvo Vida)", "127.0.0.1:5961")};
    if (withGuest) sources.insert(sources.begin(), guest);
    if (withCamera) sources.insert(cameraFirst ? sources.begin() : sources.end(), cameraOne());
    return {{"sources", sources}};
}

// The list line of the camera once the helper has its frames (the studio logs
// each list with its keys in order).
constexpr const char* kCameraWithFrames =
    "\"currentResolutionHeight\":360,\"isSkype\":false,\"isSkypeActiveSpeaker\":false,\"isTitle\":false,"
    "\"name\":\"STUDIO-PC (Camera One)\"";

class StudioNDI : public StudioDriving {
protected:
    void SetUp() override {
        StudioDriving::SetUp();
        if (IsSkipped()) return;
        for (const std::string& variable : fake.environment()) env.push_back(variable);
    }

    // The studio started on one empty scene, with `extra` settings.
    void start(Value extra = Value::object()) {
        extra["RECORD_FOLDER"] = recordingsFolder().string();
        writeStudioSettings(extra);
        startStudio();
    }
    // The tops of the mixer's meters, top to bottom, that showed a level at
    // some moment of this reading: screenshots are taken until `enough` holds
    // for the tops seen so far or `seconds` have passed, and each row keeps
    // its widest lit run over all of them, so a meter caught at a quiet moment
    // of its sound still counts. The mixer is brought to the front first, so
    // no other window's green (the main window's level bar) is read as a meter.
    std::vector<int> litMeters(const std::string& mixer, const std::function<bool(const std::vector<int>&)>& enough,
                               double seconds) {
        activate(mixer);
        const QRect area = geometryOf(mixer);
        std::vector<int> widest(std::size_t(std::max(0, area.height())), 0);
        std::vector<int> tops;
        waitUntil(
            [&] {
                const QImage shot = screenshot().copy(area);
                for (int y = 0; y < shot.height() && y < int(widest.size()); ++y) {
                    int n = 0;
                    for (int x = 0; x < shot.width(); ++x) n += isMeterGreen(shot.pixel(x, y)) ? 1 : 0;
                    widest[std::size_t(y)] = std::max(widest[std::size_t(y)], n);
                }
                tops.clear();
                int lastRow = -100;
                for (int y = 0; y < int(widest.size()); ++y) {
                    if (widest[std::size_t(y)] < 10) continue;
                    if (y - lastRow > 6) tops.push_back(y);
                    lastRow = y;
                }
                return enough(tops);
            },
            seconds);
        return tops;
    }
    // The share of the preview's left or right middle part for which `match` holds.
    double previewShare(bool left, bool (*match)(QRgb)) {
        const QImage shot = windowShot(window);
        if (shot.isNull()) return 0;
        const QRect part(left ? shot.width() / 8 : shot.width() * 5 / 8, shot.height() / 3, shot.width() / 4,
                         shot.height() / 4);
        int n = 0;
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x) n += match(shot.pixel(x, y)) ? 1 : 0;
        return double(n) / (part.width() * part.height());
    }
    bool guestOnTheProgram() {
        auto green = [](QRgb c) { return qGreen(c) > 120 && qRed(c) < 80 && qBlue(c) < 80; };
        return previewShare(true, green) > 0.8 && previewShare(false, green) > 0.8;
    }
    bool barsOnTheProgram() {
        return previewShare(true, [](QRgb c) { return qBlue(c) > 180 && qRed(c) < 80 && qGreen(c) < 80; }) > 0.8 &&
               previewShare(false, [](QRgb c) { return qRed(c) > 180 && qGreen(c) > 180 && qBlue(c) < 80; }) > 0.8;
    }
    // Outputs ▸ <submenu>: the Outputs menu opened afresh for each of its items
    // in turn until Right on one shows the submenu (Right on a plain item moves
    // on to the next menu of the bar, and the Outputs menu closes; on another
    // submenu, that one shows).
    bool openOutputsSubmenu(const std::string& title) {
        for (int item = 0; item < 8; ++item) {
            if (!openMenu(window, "Outputs")) return false;
            std::vector<std::string> moves(std::size_t(item), "Down");
            moves.push_back("Right");
            const std::string outputs = studioFocus().popup;
            pressKeysInMenu(moves,
                            [&] {
                                return !shownWindow(title).empty() || shownWindow("Outputs").empty() ||
                                       studioFocus().popup != outputs;
                            },
                            "Right on item " + std::to_string(item + 1) + " of the Outputs menu");
            if (HasFatalFailure()) return false;
            // The submenu that showed maps its window a moment after the studio opened it.
            if (waitUntil([&] { return !shownWindow(title).empty(); }, 5)) return true;
            pressKeysInMenu({"Escape", "Escape"}, [&] { return noPopUp(); }, "Escape from the menu bar");
            if (HasFatalFailure()) return false;
            waitUntil([&] { return !popUpShown(); }, 5);
        }
        return false;
    }
    // The studio's NDI helper (its child "halvovida-ndi"), or -1.
    pid_t ndiHelper() {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            char state = 0;
            long parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
            if (parent == studio->pid() && state != 'Z' && line.substr(open + 1, close - open - 1) == "halvovida-ndi")
                return pid_t(std::stol(name));
        }
        return -1;
    }
    // The studio's log says the Camera menu lists exactly these inputs.
    bool menuLists(const std::string& names) { return logHas("camera menu inputs: (" + names + ")\n"); }
    Value ourSender() {
        const Value sent = fake.sent();
        for (const Value& sender : sent["senders"])
            if (sender["refused"] == false) return sender;
        return Value();
    }

    FakeNdiNetwork fake;
};

TEST_F(StudioNDI, TheFirstNetworkSourceShowsOnTheProgramUntilItLeaves) {
    fake.setScript(network(true));
    ASSERT_NO_FATAL_FAILURE(start());
    // The helper's lists reached the studio; the studio's own output is in none of them.
    ASSERT_TRUE(waitUntil([&] { return logHas("\"name\":\"STUDIO-PC (Camera One)\""); }, 60)) << log();
    EXPECT_FALSE(logHas("(Halvo Vida)\",\"saveName\""));
    // The guest, first to arrive, is on the program.
    ASSERT_TRUE(waitUntil([&] { return guestOnTheProgram(); }, 60)) << "the guest is not on the program\n" << log();
    screenshot("ndi-guest-on-program");
    // The guest leaves the network: the program picks again.
    fake.setScript(network(true, false, false));
    EXPECT_TRUE(waitUntil([&] { return !guestOnTheProgram(); }, 60)) << "the guest stayed on the program";
    EXPECT_TRUE(logHas("remove NDI source 10.0.0.2:1")) << log();
}

// The Camera menu lists the network's sources by their names (the guest by
// its own; the titles once their first frame shows them titles), never the
// studio's own output nor, unasked, the call's active speaker. The camera
// picked for the program leaves the network: it leaves the menu and the
// program picks again.
TEST_F(StudioNDI, TheCameraMenuListsTheSourcesAndACameraLeavingTheNetworkLeavesItAndTheProgram) {
    fake.setScript(network(true));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return menuLists("Guest One, STUDIO-PC (Camera One), STUDIO-PC (Titles)"); }, 60))
        << log();
    ASSERT_TRUE(waitUntil([&] { return guestOnTheProgram(); }, 60)) << "the guest is not on the program\n" << log();
    ASSERT_TRUE(openMenu(window, "Camera")) << "no Camera menu";
    pickItem(2);
    ASSERT_TRUE(waitUntil([&] { return barsOnTheProgram(); }, 60)) << "the camera is not on the program\n" << log();
    screenshot("ndi-camera-before-it-leaves");

    fake.setScript(network(false));
    EXPECT_TRUE(waitUntil([&] { return guestOnTheProgram(); }, 60)) << "the program did not pick again\n" << log();
    EXPECT_TRUE(waitUntil([&] { return menuLists("Guest One, STUDIO-PC (Titles)"); }, 30)) << log();
    EXPECT_TRUE(logHas("remove NDI source 10.0.0.9:5961")) << log();
    EXPECT_FALSE(logHas("Halvo Vida)\"")) << "the studio's own output reached it";
}

// With SHOW_ACTIVE_SPEAKER on, the call's active-speaker feed joins the menu
// once three guest feeds are on the network.
TEST_F(StudioNDI, TheActiveSpeakerJoinsTheMenuWhenAskedForWithThreeGuestFeeds) {
    auto guests = [](int count) {
        Value sources = {FakeNdiNetwork::source("MACBOOK (Skype - Active Speaker)", "10.0.0.2:9"), cameraOne()};
        for (int i = 1; i <= count; ++i)
            sources.push_back(FakeNdiNetwork::source("MACBOOK (Skype - live Guest " + std::to_string(i) + ")",
                                                     "10.0.0.2:" + std::to_string(i)));
        return Value{{"sources", sources}};
    };
    fake.setScript(guests(1));
    ASSERT_NO_FATAL_FAILURE(start({{"SHOW_ACTIVE_SPEAKER", true}}));
    ASSERT_TRUE(waitUntil([&] { return menuLists("Guest 1, STUDIO-PC (Camera One)"); }, 60)) << log();
    fake.setScript(guests(2));
    ASSERT_TRUE(waitUntil([&] { return menuLists("Active Speaker, Guest 1, Guest 2, STUDIO-PC (Camera One)"); }, 60))
        << log();
}

// The helper killed: a new one starts a second later, the inputs stay, and
// the camera's frames reach the program again.
TEST_F(StudioNDI, AKilledHelperIsReplacedAndTheCamerasFramesResume) {
    fake.setScript(network(true, true, false));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return barsOnTheProgram(); }, 60)) << "the camera is not on the program\n" << log();
    const pid_t first = ndiHelper();
    ASSERT_GT(first, 0) << "no NDI helper beside the studio";
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return logHas("HalvoVidaNDIHelper: XPC connection"); }, 30)) << log();
    ASSERT_TRUE(waitUntil([&] { return ndiHelper() > 0 && ndiHelper() != first; }, 30)) << "no new helper\n" << log();

    // New colours from here on: red on the left, green on the right.
    Value recoloured = network(true, true, false);
    recoloured["sources"][0]["video"]["color"] = {255, 0, 0, 255};
    recoloured["sources"][0]["video"]["color2"] = {0, 255, 0, 255};
    fake.setScript(recoloured);
    auto red = [](QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; };
    auto green = [](QRgb c) { return qGreen(c) > 180 && qRed(c) < 80 && qBlue(c) < 80; };
    EXPECT_TRUE(waitUntil([&] { return previewShare(true, red) > 0.8 && previewShare(false, green) > 0.8; }, 60))
        << "the camera's frames did not resume\n" << log();
    screenshot("ndi-after-helper-killed");
    EXPECT_FALSE(logHas("remove NDI source 10.0.0.9:5961")) << log();
}

// Without the runtime: no helper and no network source, the NDI Output menu
// offers no height (the keyboard reaches only Off), and the log says so once
// for the sources and once for the output asked for at start.
TEST_F(StudioNDI, WithoutTheRuntimeThereAreNoSourcesAndTheOutputReadsNotInstalled) {
    const std::vector<std::string> fakeEnvironment = fake.environment();
    std::erase_if(env, [&](const std::string& variable) {
        return std::find(fakeEnvironment.begin(), fakeEnvironment.end(), variable) != fakeEnvironment.end();
    });
    fake.setScript(network(true));
    ASSERT_NO_FATAL_FAILURE(start({{"ndiOutputSetting", 720}}));
    ASSERT_TRUE(waitUntil([&] { return logHas("HVNDIOutput: NDI is not installed"); }, 60)) << log();
    ASSERT_TRUE(openOutputsSubmenu("NDI Output")) << "no NDI Output menu";
    pickItem(3);  // Off, then the greyed 540p and 720p
    ASSERT_TRUE(waitUntil([&] { return logHas("ndiPicked: "); }, 30)) << log();
    EXPECT_TRUE(logHas("ndiPicked: 0")) << log();
    EXPECT_EQ(logCount("NDI is not installed ("), 1u) << log();
    EXPECT_EQ(logCount("HVNDIOutput: NDI is not installed"), 1u) << log();
    EXPECT_FALSE(logHas("ndiList")) << log();
    EXPECT_EQ(ndiHelper(), -1);
    EXPECT_TRUE(fake.sent()["senders"].empty());
}

// The network camera picked from the Camera menu goes on the program; the
// guest's sound moves the call guests' meter without being picked, and the
// camera's sound reaches the microphone's meter only once it is picked as
// the microphone (Audio ▸ Microphone).
TEST_F(StudioNDI, TheNetworkCameraPickedByMenuShowsItsBarsAndItsSoundCountsOnlyAsTheMicrophone) {
    fake.setScript(network(true));
    ASSERT_NO_FATAL_FAILURE(start({{"SHOW_LEVELS", true}}));
    const std::string mixer = waitForWindow("Audio Mixer");
    ASSERT_FALSE(mixer.empty()) << log();
    ASSERT_TRUE(waitUntil([&] { return guestOnTheProgram(); }, 60)) << "the guest is not on the program\n" << log();
    // The helper has the camera's frames: a list with its height follows the first.
    ASSERT_TRUE(waitUntil([&] { return logHas(kCameraWithFrames); }, 60)) << log();

    // Only the guest sounds: its meter moves, and no other does.
    // The guest's sound crosses the helper and the mixer, slower under the sanitizers.
    const std::vector<int> guest =
        litMeters(mixer, [](const std::vector<int>& tops) { return !tops.empty(); }, 60 * kSanitizerSlowdown);
    if (guest.size() != 1u) screenshot("ndi-guest-meters");
    ASSERT_EQ(guest.size(), 1u) << "meters moving with only the guest's sound (the display: ndi-guest-meters.png)\n"
                                << log();

    ASSERT_TRUE(openMenu(window, "Camera")) << "no Camera menu";
    pickItem(2);  // Guest One, STUDIO-PC (Camera One), STUDIO-PC (Titles)
    EXPECT_TRUE(waitUntil([&] { return barsOnTheProgram(); }, 60)) << "the camera is not on the program\n" << log();
    screenshot("ndi-camera-picked");
    // Picked for the program, the camera's sound is still not the
    // microphone's: watched for a while, no meter above the guests' moves.
    const std::vector<int> unpicked = litMeters(mixer, [](const std::vector<int>&) { return false; }, 3);
    EXPECT_TRUE(unpicked.empty() || unpicked[0] >= guest[0] - 3)
        << "a meter moved at " << unpicked[0] << " before the camera was the microphone (the guests' at " << guest[0]
        << ")";

    ASSERT_TRUE(openMenu(window, "Audio")) << "no Audio menu";
    ASSERT_NO_FATAL_FAILURE(pressKeysInMenu({"Right"}, [&] { return !shownWindow("Microphone").empty(); },
                                            "Right on the Microphone item"));
    ASSERT_TRUE(waitUntil([&] { return !shownWindow("Microphone").empty(); }, 10)) << "no Microphone menu";
    pickItem(2);  // Null Input (the peers' silent input), STUDIO-PC (Camera One)
    ASSERT_TRUE(waitUntil([&] { return logHas("muxMicPicked: STUDIO-PC (Camera One)"); }, 30)) << log();
    // The microphone's meter, the mixer's first, moves above the guests'
    // (the camera's sound crosses the helper and the mixer as the guest's does).
    const std::vector<int> picked = litMeters(
        mixer, [&](const std::vector<int>& tops) { return tops.size() >= 2 && tops[0] < guest[0] - 3; },
        60 * kSanitizerSlowdown);
    if (picked.size() != 2u) screenshot("ndi-camera-as-microphone-meters");
    ASSERT_EQ(picked.size(), 2u) << "meters moving with the camera as the microphone (the display: "
                                    "ndi-camera-as-microphone-meters.png)\n"
                                 << log();
    EXPECT_LT(picked[0], guest[0] - 3);
    // The guests' meter still moves, where it was: the mixer shows no second
    // microphone's strip, neither before nor after (none is chosen).
    EXPECT_NEAR(picked[1], guest[0], 3);
    screenshot("ndi-camera-as-microphone");
}

// Outputs ▸ NDI Output ▸ 720p makes one sender "Halvo Vida", which sends
// the program and its sound only while a receiver listens; Off destroys it.
TEST_F(StudioNDI, TheNDIOutputSendsTheProgramToAReceiverAndEndsWhenSwitchedOff) {
    fake.setScript(network(true, true, false));  // the camera, the titles and the active speaker
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return barsOnTheProgram(); }, 60)) << "the camera is not on the program\n" << log();

    // No receiver yet: a sender, but nothing converted or sent.
    ASSERT_TRUE(openOutputsSubmenu("NDI Output")) << "no NDI Output menu";
    pickItem(3);  // Off, 540p, 720p
    ASSERT_TRUE(waitUntil([&] { return logHas("ndiPicked: 720"); }, 30)) << log();
    ASSERT_TRUE(waitUntil([&] { return !ourSender().is_null(); }, 30)) << fake.sent().dump() << log();
    EXPECT_EQ(ourSender()["name"], "Halvo Vida");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(ourSender()["videoFrames"], 0);
    EXPECT_EQ(ourSender()["audioBlocks"], 0);

    // One receiver: the program's frames at 720 lines, the bars in their places, and the mixed sound.
    Value connected = network(true, true, false);
    connected["connections"] = 1;
    fake.setScript(connected);
    ASSERT_TRUE(waitUntil([&] { return ourSender()["videoFrames"].get<int>() > 10; }, 60)) << log();
    ASSERT_TRUE(waitUntil([&] { return ourSender()["audioBlocks"].get<int>() > 10; }, 60)) << log();
    const Value sent = ourSender();
    EXPECT_EQ(sent["width"], 1280);
    EXPECT_EQ(sent["height"], 720);
    EXPECT_EQ(sent["fourcc"], "UYVY");
    EXPECT_EQ(sent["sampleRate"], 44100);
    EXPECT_EQ(sent["channels"], 2);
    // The bars in their places: blue (Cb high) left of the centre, yellow (Cb low) right of it.
    EXPECT_GT(sent["left"][0].get<int>(), 200) << sent.dump();
    EXPECT_LT(sent["right"][0].get<int>(), 60) << sent.dump();
    EXPECT_EQ(fake.sent()["senders"].size(), 1u);
    // The fake keeps the first sent frame as a picture: the bars again.
    if (const char* artifacts = std::getenv("HV_TEST_ARTIFACTS")) {
        const std::string prefix = "ndi-sent-" + std::to_string(studio->pid()) + "-";
        QImage first;
        for (const auto& entry : fs::directory_iterator(artifacts))
            if (entry.path().filename().string().rfind(prefix, 0) == 0 &&
                entry.path().filename().string().ends_with("-1.png"))
                first.load(QString::fromStdString(entry.path().string()));
        ASSERT_FALSE(first.isNull()) << "no sample of the sent frames in " << artifacts;
        EXPECT_EQ(first.size(), QSize(1280, 720));
        const QRgb left = first.pixel(320, 360), right = first.pixel(960, 360);
        EXPECT_TRUE(qBlue(left) > 180 && qRed(left) < 80) << std::hex << left;
        EXPECT_TRUE(qRed(right) > 180 && qGreen(right) > 180 && qBlue(right) < 80) << std::hex << right;
    }

    // Off: the sender is destroyed.
    ASSERT_TRUE(openOutputsSubmenu("NDI Output"));
    pickItem(1);
    EXPECT_TRUE(waitUntil([&] { return ourSender()["destroyed"] == true; }, 30)) << log();
}

}  // namespace
}  // namespace hv::test
