// The program outputs on the controller: the sharing window through a real
// child process that keeps what it reads, the virtual camera and NDI sender
// through doubles of their clients, the monitors' menus and the indicator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "app/controller/ViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/Surface.h"
#include "tests/support/AppFakeOutputs.h"
#include "tests/support/LiveFakes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 1920x1080 program frame on a global surface, as the engine renders it for the outputs.
media::PixelBufferRef programFrame() {
    media::PixelBufferAttributes attributes;
    attributes.width = 1920, attributes.height = 1080;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    attributes.globalSurface = true;
    return media::PixelBuffer::create(attributes);
}

// Ended and reaped, or a zombie nobody has reaped yet.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    stat >> id >> name >> state;
    return state == "Z";
}

class ViewControllerOutputs : public ::testing::Test {
protected:
    ViewControllerOutputs() : defaults(std::make_unique<UserDefaults>(dir / "defaults.json")), services(*defaults) {
        defaults->setWritesCoalesced(true);
        view.windowFrame = {100.9, 50.2, 1280, 720};
    }
    ~ViewControllerOutputs() override { controller.reset(); }

    ViewController& make() {
        ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = &services;
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        env.live = &liveDouble;
        env.session = &sessionDouble;
        controller = std::make_unique<ViewController>(env);
        return *controller;
    }
    // The sharing window is a shell that notes each start and keeps what it reads.
    void recordSharingWindow() {
        services.sharingProgram = {"/bin/sh", "-c", "echo started >> \"$1\"; exec cat >> \"$0\"",
                                   (dir / "lines").string(), (dir / "starts").string()};
    }
    std::string lines() { return readAll(dir / "lines"); }
    pid_t sharingChild() {
        auto pipe = services.lastSharingPipe.lock();
        return pipe ? pipe->pid() : -1;
    }
    // Frames handed over on a thread of their own, as the render queue does.
    void renderFrames(const std::vector<media::PixelBufferRef>& frames) {
        std::thread render([&] {
            for (const auto& frame : frames) controller->sendFrameToSharing(frame);
        });
        render.join();
    }

    TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    AppFakeOutputServices services;
    AppFakeOutputView view;
    ManualRunLoop loop;
    NotificationCenter center;
    RecordingLiveServices liveDouble;
    RecordingSessionServices sessionDouble;
    std::unique_ptr<ViewController> controller;
};

std::string surfaceLineOf(const media::PixelBufferRef& frame) {
    return "S:" + std::to_string(frame->surface()->id()) + "\n";
}

TEST_F(ViewControllerOutputs, SharingPipeAnnouncesTheFrameFirstFollowsTheWindowAndEndsWithQuit) {
    recordSharingWindow();
    make().sharingWindowOnPicked();
    EXPECT_TRUE(defaults->boolForKey("sharingOutputSetting"));
    const pid_t child = sharingChild();
    ASSERT_GT(child, 0);
    EXPECT_EQ(view.frontOrders, 1);  // the main window stays above the sharing window

    const auto first = programFrame(), second = programFrame(), late = programFrame();
    ASSERT_TRUE(first && second && late);
    renderFrames({first, second});
    view.windowFrame = {300, 40, 1280, 720};
    controller->windowMoved();
    view.windowFrame = {300, 40, 960, 540};
    controller->windowResized();
    controller->sharingWindowOffPicked();
    EXPECT_FALSE(defaults->boolForKey("sharingOutputSetting"));
    EXPECT_FALSE(controller->sharingWindowRunning());
    renderFrames({late});  // after "Q:": written nowhere
    controller->windowMoved();

    ASSERT_TRUE(waitUntil([&] { return processGone(child); })) << "the child did not end at the end of its input";
    EXPECT_EQ(lines(), "P:100x50x1280x720\n" + surfaceLineOf(first) + surfaceLineOf(second) +
                           "P:300x40x1280x720\nP:300x40x960x540\nQ:\n");
    EXPECT_EQ(readAll(dir / "starts"), "started\n");
}

TEST_F(ViewControllerOutputs, TurningTheSharingWindowOnTwiceStartsOneChild) {
    recordSharingWindow();
    make().sharingWindowOnPicked();
    controller->sharingWindowOnPicked();
    controller->setSharingWindowSetting(true);
    EXPECT_EQ(services.count("launchSharingWindow"), 1);
    const pid_t child = sharingChild();
    controller->sharingWindowOffPicked();
    ASSERT_TRUE(waitUntil([&] { return processGone(child); }));
    EXPECT_EQ(readAll(dir / "starts"), "started\n");
    EXPECT_EQ(lines(), "P:100x50x1280x720\nQ:\n");
}

TEST_F(ViewControllerOutputs, AKilledSharingChildLeavesWritesIgnoredAndIsNotStartedAgain) {
    recordSharingWindow();
    make().sharingWindowOnPicked();
    const pid_t child = sharingChild();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitUntil([&] { return lines() == "P:100x50x1280x720\n"; }));  // it runs and reads
    ::kill(child, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return processGone(child); }));

    // The studio goes on: frames, moves and the final line are dropped.
    renderFrames({programFrame(), programFrame()});
    controller->windowMoved();
    EXPECT_FALSE(services.lastSharingPipe.lock()->writeLine("S:1\n"));
    EXPECT_TRUE(controller->sharingWindowSetting());
    EXPECT_EQ(services.count("launchSharingWindow"), 1);
    controller->sharingWindowOffPicked();
    EXPECT_FALSE(controller->sharingWindowRunning());
    // Off and on again starts a new child.
    controller->sharingWindowOnPicked();
    EXPECT_EQ(services.count("launchSharingWindow"), 2);
    EXPECT_TRUE(controller->sharingWindowRunning()) << sharingChild();
    EXPECT_TRUE(waitUntil([&] { return readAll(dir / "starts") == "started\nstarted\n"; })) << readAll(dir / "starts");
}

TEST_F(ViewControllerOutputs, ASharingWindowThatCannotStartTurnsTheSettingOff) {
    services.sharingProgram = {(dir / "no-such-program").string()};
    make().sharingWindowOnPicked();
    EXPECT_FALSE(controller->sharingWindowSetting());
    EXPECT_FALSE(defaults->boolForKey("sharingOutputSetting"));
    EXPECT_FALSE(controller->sharingWindowRunning());
    EXPECT_TRUE(view.menus[OutputMenuKind::Sharing][kSharingOff].ticked());
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

using Plugin = FakeVirtualCam::Plugin;

bool promptShown(const AppFakeView& view) {
    return std::any_of(view.shown.begin(), view.shown.end(),
                       [](const AppFakeView::Shown& s) { return s.alert.title == "Update Virtual Cam "; });
}

TEST_F(ViewControllerOutputs, VirtualCamDecisionTable) {
    struct Case {
        Plugin plugin;
        bool pickOn;
        bool prompt, on, started;
        const char* installTitle;
        bool installHidden, uninstallHidden, onEnabled;
    } cases[] = {
        {Plugin::Absent, true, true, false, false, "Install Virtual Cam...", false, true, false},
        {Plugin::Absent, false, false, false, false, "Install Virtual Cam...", false, true, false},
        {Plugin::Old, true, true, false, false, "Update Virtual Cam...", false, false, true},
        {Plugin::Old, false, false, false, false, "Update Virtual Cam...", false, false, true},
        {Plugin::Current, true, false, true, true, "Install Virtual Cam...", true, false, true},
        {Plugin::Current, false, false, false, false, "Install Virtual Cam...", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.plugin) * 2 + c.pickOn);
        controller.reset();
        view.shown.clear();
        services.virtualCam.reset(c.plugin);
        defaults->removeObjectForKey("virtualCamOutputSetting");
        make().setupOutputMenus();
        if (c.pickOn)
            controller->virtualCamPicked();
        else
            controller->virtualCamOffPicked();
        EXPECT_EQ(promptShown(view), c.prompt);
        EXPECT_EQ(controller->virtualCamOutputSetting(), c.on);
        EXPECT_EQ(defaults->boolForKey("virtualCamOutputSetting"), c.on);
        EXPECT_EQ(services.virtualCam.starts.size(), c.started ? 1u : 0u);
        if (c.started) {
            EXPECT_EQ(services.virtualCam.starts[0], std::make_pair(1920.0, 1080.0));
        }
        const OutputMenu& menu = view.menus[OutputMenuKind::VirtualCam];
        ASSERT_EQ(menu.size(), 4u);
        EXPECT_EQ(menu[kVirtualCamInstall].title, c.installTitle);
        EXPECT_EQ(menu[kVirtualCamInstall].hidden, c.installHidden);
        EXPECT_EQ(menu[kVirtualCamUninstall].hidden, c.uninstallHidden);
        EXPECT_EQ(menu[kVirtualCamOn].enabled, c.onEnabled);
        EXPECT_EQ(menu[kVirtualCamOn].ticked(), c.on);
        EXPECT_EQ(menu[kVirtualCamOff].ticked(), c.onEnabled && c.plugin == Plugin::Current && !c.on);
    }
}

TEST_F(ViewControllerOutputs, TheUpdatePromptInstallsOrTurnsTheCameraOffAndAFailedInstallIsSaid) {
    struct Case {
        int answer;  // 1 "Update Now", 0 "Cancel"
        int installResult;
        bool on;
        const char* message;  // shown after the answer, or ""
    } cases[] = {
        {0, 0, false, ""},
        {1, 0, true, "Virtual Cam Installed"},
        {1, 7, false, "Virtual Cam Not Installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        controller.reset();
        view.shown.clear();
        view.sheets.clear();
        services.virtualCam.reset(Plugin::Old);
        services.virtualCam.installResult = c.installResult;
        defaults->setBool("virtualCamOutputSetting", true);
        make().setVirtualCamOutputSetting(true);  // as restored at start-up
        ASSERT_TRUE(promptShown(view));
        EXPECT_TRUE(services.virtualCam.starts.empty());
        view.answerSheet(c.answer);
        loop.drain();
        EXPECT_EQ(controller->virtualCamOutputSetting(), c.on);
        EXPECT_EQ(defaults->boolForKey("virtualCamOutputSetting"), c.on);
        EXPECT_EQ(services.virtualCam.installs, c.answer);
        EXPECT_EQ(services.virtualCam.assistantEnds, c.answer);
        const std::string last = view.shown.back().alert.title;
        EXPECT_EQ(last, *c.message ? c.message : "Update Virtual Cam ");
        if (c.installResult != 0) {
            EXPECT_NE(view.shown.back().alert.details.find("error 7"), std::string::npos);
        }
    }
}

// The assistant turned the studio away: the menu shows the camera off and
// the user reads why; the choice stays saved for the next start.
TEST_F(ViewControllerOutputs, ARefusedCameraIsShownOffAndSaidWhy) {
    services.virtualCam.reset(Plugin::Current);
    make().setupOutputMenus();
    controller->virtualCamPicked();
    ASSERT_TRUE(controller->virtualCamOutputSetting());
    ASSERT_TRUE(services.virtualCam.refusalHandler) << "nobody hears a refusal";
    services.virtualCam.refusalHandler("turned away, so the Virtual Cam is off");
    loop.drain();
    EXPECT_FALSE(controller->virtualCamOutputSetting());
    const OutputMenu& menu = view.menus[OutputMenuKind::VirtualCam];
    EXPECT_FALSE(menu[kVirtualCamOn].ticked());
    EXPECT_TRUE(menu[kVirtualCamOff].ticked());
    ASSERT_FALSE(view.shown.empty());
    EXPECT_EQ(view.shown.back().alert.title, "Virtual Cam Not Available");
    EXPECT_EQ(view.shown.back().alert.details, "turned away, so the Virtual Cam is off");
    EXPECT_TRUE(defaults->boolForKey("virtualCamOutputSetting"));
}

// The help items open a section of the README that is there: a file the
// user has, and a heading of it whose anchor the link names.
TEST_F(ViewControllerOutputs, TheHelpItemsOpenSectionsOfTheReadme) {
    // A heading's anchor: lower case, letters, digits, spaces as dashes, the rest dropped.
    auto anchors = [](const std::string& text) {
        std::vector<std::string> found;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("#", 0) != 0) continue;
            std::string anchor;
            for (char c : line.substr(line.find_first_not_of('#')))
                if (std::isalnum(static_cast<unsigned char>(c)))
                    anchor += char(std::tolower(c));
                else if (c == ' ' || c == '-')
                    anchor += '-';
            found.push_back(anchor.substr(anchor.find_first_not_of('-')));
        }
        return found;
    };
    services.virtualCam.reset(Plugin::Absent);
    make().setupOutputMenus();
    controller->virtualCamInstallPicked();  // "Virtual Cam Installed", with "Learn More About Virtual Camera"
    loop.drain();
    ASSERT_EQ(view.shown.back().alert.title, "Virtual Cam Installed");
    view.answerSheet(0);
    loop.drain();
    controller->sharingWindowDerpPicked();
    ASSERT_EQ(view.opened.size(), 2u);
    for (const std::string& link : view.opened) {
        SCOPED_TRACE(link);
        ASSERT_EQ(link.rfind("file://", 0), 0u);
        const std::string file = link.substr(7, link.find('#') - 7), anchor = link.substr(link.find('#') + 1);
        const std::vector<std::string> headings = anchors(readAll(file));
        EXPECT_NE(std::find(headings.begin(), headings.end(), anchor), headings.end()) << "no such section";
    }
}

TEST_F(ViewControllerOutputs, VirtualCamFramesReachTheClientOnlyWhileOn) {
    services.virtualCam.plugin = Plugin::Current;
    make();
    media::PixelBufferRef frame = programFrame();
    std::weak_ptr<media::PixelBuffer> watched = frame;
    controller->sendVirtualFrame(std::move(frame));
    EXPECT_TRUE(watched.expired()) << "a frame while off is released at once";
    EXPECT_EQ(services.virtualCam.frameCount(), 0u);
    EXPECT_FALSE(controller->virtualCamWanted());
    controller->virtualCamPicked();
    std::thread render([&] { controller->sendVirtualFrame(programFrame()); });
    render.join();
    EXPECT_EQ(services.virtualCam.frameCount(), 1u);
    // The engine renders the camera's frames only while an app reads the camera.
    EXPECT_TRUE(controller->virtualCamWanted());
    services.virtualCam.watchedByAnApp = false;
    EXPECT_FALSE(controller->virtualCamWanted());
    services.virtualCam.watchedByAnApp = true;

    controller->virtualCamUninstallPicked();
    EXPECT_FALSE(controller->virtualCamOutputSetting());
    EXPECT_EQ(services.virtualCam.stops, 1);
    EXPECT_EQ(services.virtualCam.uninstalls, 1);
    EXPECT_EQ(services.virtualCam.assistantEnds, 1);
    EXPECT_EQ(view.menus[OutputMenuKind::VirtualCam][kVirtualCamInstall].title, "Install Virtual Cam...");
}

TEST_F(ViewControllerOutputs, NdiSizeChangesKeepTheSenderAndOffClearsTheEngineFirst) {
    make().ndiPicked(540);
    ASSERT_EQ(services.senders.size(), 1u);
    EXPECT_EQ(services.engineNdi, services.senders[0]);
    EXPECT_EQ(defaults->integerForKey("ndiOutputSetting"), 540);
    controller->ndiPicked(720);
    ASSERT_EQ(services.senders.size(), 1u);  // the same sender, sending another size
    EXPECT_EQ(services.senders[0]->height, 720);
    EXPECT_EQ(services.engineNdi, services.senders[0]);
    EXPECT_TRUE(view.menus[OutputMenuKind::NDI][2].ticked());  // 720
    controller->ndiPicked(0);
    EXPECT_EQ(services.senders[0]->stopped, 1);
    EXPECT_EQ(services.engineHadSenderAtStop, std::optional<bool>(false));
    EXPECT_EQ(controller->ndiOutput(), nullptr);
    EXPECT_TRUE(view.menus[OutputMenuKind::NDI][0].ticked());

    // No sender can be made: the engine gets none, the menu shows the choice;
    // Off and a size again tries anew.
    services.ndiAvailable = false;
    controller->ndiPicked(1080);
    EXPECT_EQ(services.engineNdi, nullptr);
    EXPECT_TRUE(view.menus[OutputMenuKind::NDI][3].ticked());
    services.ndiAvailable = true;
    controller->ndiPicked(0);
    controller->ndiPicked(1080);
    ASSERT_EQ(services.senders.size(), 2u);
    EXPECT_EQ(services.senders[1]->height, 1080);
}

// Without the NDI runtime the menu says so and offers no height to pick; a
// stored height is kept for when the runtime is installed.
TEST_F(ViewControllerOutputs, WithoutTheRuntimeTheNdiMenuReadsNotInstalled) {
    services.ndiInstalled = false;
    make().setNdiOutputSetting(720);
    controller->updateNDIMenu();
    const OutputMenu& menu = view.menus[OutputMenuKind::NDI];
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_TRUE(menu[0].ticked() && menu[0].enabled);
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_FALSE(menu[i].enabled || menu[i].ticked()) << menu[i].title;
    EXPECT_EQ(menu[4].title, "NDI Runtime Not Installed");
    EXPECT_FALSE(menu[4].enabled);

    services.ndiInstalled = true;
    controller->updateNDIMenu();
    ASSERT_EQ(view.menus[OutputMenuKind::NDI].size(), 4u);
    EXPECT_TRUE(view.menus[OutputMenuKind::NDI][2].ticked());
    EXPECT_TRUE(view.menus[OutputMenuKind::NDI][1].enabled);
}

TEST_F(ViewControllerOutputs, StoredOutputSettingsStartTheirOutputsAtTheEndOfStartUp) {
    services.virtualCam.plugin = Plugin::Current;
    recordSharingWindow();
    view.displays = {{"Built-in Display", {0, 0, 1440, 900}, false, true}, {"Studio Monitor", {1440, 0, 1920, 1080}}};
    services.devices = {{"speakers", "Speakers"}, {"monitor-out", "Monitor Out"}};
    services.deviceIDs = {{"speakers", 1}, {"monitor-out", 2}};
    defaults->setBool("virtualCamOutputSetting", true);
    defaults->setInteger("ndiOutputSetting", 1080);
    defaults->setBool("sharingOutputSetting", true);
    defaults->setString("directOutputDisplay", "Studio Monitor");
    defaults->setString("directOutputAudio", "monitor-out");
    make().viewDidLoad();
    controller->viewWillAppear();
    EXPECT_TRUE(services.virtualCam.starts.empty());  // nothing before the restore
    EXPECT_FALSE(view.fullScreenShownOn);
    loop.advance(0.25);

    EXPECT_EQ(services.virtualCam.starts.size(), 1u);
    ASSERT_EQ(services.senders.size(), 1u);
    EXPECT_EQ(services.senders[0]->height, 1080);
    EXPECT_EQ(services.engineNdi, services.senders[0]);
    EXPECT_TRUE(controller->sharingWindowRunning());
    EXPECT_TRUE(waitUntil([&] { return lines() == "P:100x50x1280x720\n"; })) << lines();
    ASSERT_TRUE(view.fullScreenShownOn);
    EXPECT_EQ(view.fullScreenShownOn->x, 1440);
    EXPECT_GE(services.indexOf("setupFullScreenView"), 0);
    EXPECT_EQ(services.monitor, 0u);  // the audio monitor 3 s later
    loop.advance(3.0);
    EXPECT_EQ(services.monitor, 2u);
    EXPECT_FALSE(view.indicator.hidden);
    EXPECT_FALSE(view.indicator.directAudioHidden);
    controller->sharingWindowOffPicked();
}

// ---- The video and audio monitors' menus ----

std::vector<std::string> titles(const OutputMenu& menu) {
    std::vector<std::string> out;
    for (const MenuItem& item : menu) out.push_back(item.separator ? "-" : item.title);
    return out;
}

TEST_F(ViewControllerOutputs, DisplayMenuTable) {
    const OutputDisplay main{"Built-in Display", {0, 0, 1440, 900}, false, true};
    const OutputDisplay unnamed{"", {1440, 0, 1920, 1080}};
    const OutputDisplay tv{"LG TV", {3360, 0, 3840, 2160}, true};
    struct Case {
        std::vector<OutputDisplay> displays;
        bool allowMain;
        std::optional<std::string> chosen, last;
        std::vector<std::string> titles;
        int checked;   // index in the menu, -1: "Off"
        int shortcut;  // index of the item with "e"
    } cases[] = {
        {{main}, false, std::nullopt, std::nullopt, {"Off", "-", "No Displays Found"}, -1, -1},
        {{main}, true, std::nullopt, std::nullopt, {"Off", "-", "Built-in Display"}, -1, 2},
        {{main, unnamed, tv}, false, "LG TV", "LG TV", {"Off", "-", "Unknown Screen", "LG TV"}, 3, 3},
        {{main, unnamed, tv}, false, "Gone Display", std::nullopt, {"Off", "-", "Unknown Screen", "LG TV"}, -1, 2},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.back());
        view.displays = c.displays;
        if (c.allowMain)
            defaults->setBool("ALLOW_DIRECT_OUT_TO_MAIN_SCREEN", false);  // present is what counts
        else
            defaults->removeObjectForKey("ALLOW_DIRECT_OUT_TO_MAIN_SCREEN");
        c.chosen ? defaults->setString("directOutputDisplay", *c.chosen)
                 : defaults->removeObjectForKey("directOutputDisplay");
        c.last ? defaults->setString("last_directOutputDisplay", *c.last)
               : defaults->removeObjectForKey("last_directOutputDisplay");
        EXPECT_EQ(controller->setupScreensList(), c.checked);
        const OutputMenu& menu = view.menus[OutputMenuKind::VideoOutput];
        EXPECT_EQ(titles(menu), c.titles);
        EXPECT_EQ(menu[0].ticked(), c.checked < 0);
        for (std::size_t i = 2; i < menu.size(); ++i) {
            EXPECT_EQ(menu[i].ticked(), int(i) == c.checked) << i;
            EXPECT_EQ(menu[i].keyEquivalent, int(i) == c.shortcut ? "e" : "") << i;
        }
        if (c.titles.back() == "No Displays Found") {
            EXPECT_FALSE(menu.back().enabled);
        }
    }
}

TEST_F(ViewControllerOutputs, PickingAnHdmiDisplayMovesTheSoundThereAndOffKeepsTheLastChoice) {
    view.displays = {{"Built-in Display", {0, 0, 1440, 900}, false, true}, {"LG TV", {1440, 0, 1920, 1080}, true}};
    services.devices = {{"speakers", "Speakers"}, {"hdmi-out", "HDMI Audio (LG TV)"}};
    services.deviceIDs = {{"speakers", 1}, {"hdmi-out", 2}};
    make().setupSpeakerList();
    controller->setupScreensList();
    controller->screenOutputPicked(view.menus[OutputMenuKind::VideoOutput][2]);
    EXPECT_EQ(defaults->stringForKey("directOutputDisplay"), "LG TV");
    EXPECT_EQ(defaults->stringForKey("last_directOutputDisplay"), "LG TV");
    ASSERT_TRUE(controller->directOutputScreen());
    EXPECT_EQ(view.fullScreenShownOn->x, 1440);
    EXPECT_EQ(defaults->stringForKey("directOutputAudio"), "hdmi-out");
    EXPECT_EQ(services.monitor, 2u);
    EXPECT_TRUE(view.menus[OutputMenuKind::AudioOutput][3].ticked());

    controller->screenOutputPicked(view.menus[OutputMenuKind::VideoOutput][0]);  // "Off"
    EXPECT_FALSE(defaults->hasStoredValue("directOutputDisplay"));
    EXPECT_EQ(defaults->stringForKey("last_directOutputDisplay"), "LG TV");
    EXPECT_FALSE(view.fullScreenShownOn);
    EXPECT_EQ(services.indexOf("setupFullScreenView:nil") >= 0, true);
    EXPECT_EQ(view.fullScreenWindowsMade, 1);  // made once, kept
}

TEST_F(ViewControllerOutputs, SpeakerMenuTable) {
    services.devices = {{"HALVOLIVE_VIRTUAL_DEVICE", "Halvo Vida Audio"},
                        {"VPAU-1", "Voice Processing"},
                        {"BuiltInSpeakerDevice", "MacBook Speakers"},
                        {"speakers", "Speakers"},
                        {"null-b", "Null Output B"}};
    services.deviceIDs = {{"speakers", 1}, {"null-b", 2}};
    make();
    EXPECT_EQ(controller->setupSpeakerList(), -1);
    EXPECT_EQ(titles(view.menus[OutputMenuKind::AudioOutput]),
              (std::vector<std::string>{"Off", "-", "Speakers", "Null Output B"}));
    EXPECT_EQ(view.menus[OutputMenuKind::AudioOutput][2].keyEquivalent, "a");  // no last choice: the first
    EXPECT_EQ(speakerChoices(services.devices, true).size(), 3u);  // the playthrough menu keeps the built-in one

    controller->speakerPicked(view.menus[OutputMenuKind::AudioOutput][3]);
    EXPECT_EQ(controller->directOutputAudioUUID(), std::optional<std::string>("null-b"));
    EXPECT_EQ(services.monitor, 2u);
    EXPECT_EQ(view.menus[OutputMenuKind::AudioOutput][3].keyEquivalent, "a");
    EXPECT_EQ(view.menus[OutputMenuKind::AudioOutput][2].keyEquivalent, "");

    // The saved device goes away: "Off" checked, monitoring stops, the choice kept.
    services.devices.pop_back();
    controller->setupSpeakerList();
    controller->setDirectOutAudio();
    EXPECT_TRUE(view.menus[OutputMenuKind::AudioOutput][0].ticked());
    EXPECT_FALSE(controller->directOutputAudioUUID());
    EXPECT_EQ(services.monitor, 0u);
    EXPECT_EQ(defaults->stringForKey("directOutputAudio"), "null-b");

    // "Off" forgets both keys.
    controller->speakerPicked(view.menus[OutputMenuKind::AudioOutput][0]);
    EXPECT_FALSE(defaults->hasStoredValue("directOutputAudio"));
    EXPECT_FALSE(defaults->hasStoredValue("last_directOutputAudio"));

    services.devices.clear();
    controller->setupSpeakerList();
    EXPECT_EQ(titles(view.menus[OutputMenuKind::AudioOutput]),
              (std::vector<std::string>{"Off", "-", "No Audio Outputs Found"}));
}

TEST_F(ViewControllerOutputs, IndicatorVisibilityTable) {
    struct Case {
        OutputIndicatorInput in;
        bool hidden;
    } cases[] = {
        {{}, true},
        {{false, false, false, false, 0, -1}, true},
        {{false, false, false, false, 0, 1}, false},  // the delay alone keeps it
        {{true, false, false, false, 0, 0}, false},
        {{false, true, false, false, 0, 0}, false},
        {{false, false, true, false, 0, 0}, false},
        {{false, false, false, true, 0, 0}, false},
        {{false, false, false, false, 540, 0}, false},
    };
    for (const Case& c : cases) {
        const OutputIndicator shown = outputIndicatorFor(c.in);
        EXPECT_EQ(shown.hidden, c.hidden);
        EXPECT_EQ(shown.directVideoHidden, !c.in.videoMonitor);
        EXPECT_EQ(shown.directAudioHidden, !c.in.audioMonitor);
        EXPECT_EQ(shown.virtualCamHidden, !c.in.virtualCam);
        EXPECT_EQ(shown.sharingWindowHidden, !c.in.sharingWindow);
        EXPECT_EQ(shown.ndiHidden, c.in.ndiHeight == 0);
        EXPECT_EQ(shown.audioDelayHidden, c.in.micDelayFrames <= 0);
    }
    // Through the controller: a stored delay shows the indicator with every output off.
    make().updateDirectAudioThing();
    EXPECT_TRUE(view.indicator.hidden);
    controller->audioDelayItemPicked(1);
    controller->observeValueForKeyPath("MIC_DELAY_FRAMES", Observed::Defaults, 1);  // as the settings hub hears it
    EXPECT_EQ(defaults->integerForKey("MIC_DELAY_FRAMES"), 1);
    EXPECT_FALSE(view.indicator.hidden);
    EXPECT_FALSE(view.indicator.audioDelayHidden);
    EXPECT_TRUE(view.indicator.ndiHidden);
}

}  // namespace
}  // namespace hv::test
