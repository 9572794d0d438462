/*
 * Checks what start-up leaves behind: default settings, the chosen destination and source, the
 * order of the service calls, the restored outputs and the placement of the main window. Most
 * tests prepare the stored settings, run startUp() and then look at the controller and at the
 * calls recorded by the services and the capture object. Tests with several cases drop the old
 * controller before they change the shared settings, and clear the call logs where they count
 * calls. Delayed work is driven by advancing the loop, so no test waits in real time. The geometry
 * table needs no fixture, because the placement is computed without a controller.
 */
#include <gtest/gtest.h>

#include "tests/support/AppControllerFixture.h"

namespace hv::test {
namespace {

// An alias of the shared fixture, so that the tests are reported under their own name.
class ViewControllerStartup : public AppControllerFixture {};

// Names the stored type the way the tables below spell it. Integers and floats are told apart here
// because type_name() would call both a number. A missing value falls through to type_name() and
// matches no expected type, so the row fails.
std::string typeOf(const Value& v) {
    if (v.is_boolean()) return "bool";
    if (v.is_number_integer()) return "int";
    if (v.is_number_float()) return "float";
    if (v.is_binary()) return "data";
    if (v.is_array()) return "array";
    return v.type_name();
}

// Starts from an empty store and expects every setting that the numbered runs write, including
// SHOW_COMMENTS, which is written only at the first appearance.
TEST_F(ViewControllerStartup, AnEmptyStoreEndsWithEveryMissingSettingAndItsType) {
    startUp();
    struct Row {
        const char* key;
        const char* type;
        // Null means that only the type is compared in the loop; the settings concerned are
        // checked separately below it.
        Value value;
    };
    const Row rows[] = {
        {"SHOW_Scene", "bool", true},
        {"SHOW_Overlay", "bool", true},
        {"SHOW_LEVELS", "bool", true},
        {"SHOW_EFFECTS", "bool", true},
        {"SHOW_ICONS", "bool", true},
        {"CURSOR_SCALE", "float", 1.0},
        {"OPTIMIZE_FOR", "int", 0},
        {"SHOW_CURSOR", "bool", true},
        {"SHOW_DESKTOP", "bool", true},
        {"ADD_MARGIN", "bool", true},
        {"ANIMATE_REACTIONS", "bool", true},
        {"pictureSettingsDisclosure", "bool", true},
        {"greenScreenDisclosure", "bool", true},
        {"ptzDisclosure", "bool", true},
        {"cameraOptionsDisclosure", "bool", true},
        {"mic2PlaythroughEnabled", "bool", true},
        {"NEW_YT_LATENCY", "int", 1},
        {"SCHEDULED_YT_LATENCY", "int", 1},
        {"TRANSIENT_COMMENTS", "bool", false},
        {"TRANSIENT_COMMENTS_SECONDS", "int", 15},
        {"FPS", "int", 30},
        {"STREAM_HEIGHT", "int", 720},
        {"FULL_SCREEN_TITLES", "bool", true},
        {"DEFAULT_SOURCE_MODE", "int", 1},
        {"ASPECT_RATIO", "float", nullptr},
        {"DA_LAST_BKGND", "data", nullptr},
        {"DA_LAST_BKGND_COMMENT", "data", nullptr},
        {"USE_BKGND", "bool", true},
        {"USE_BKGND_COMMENT", "bool", true},
        {"SOUND_EFFECTS", "bool", true},
        {"COMMENT_NOTES", "bool", true},
        {"EMBEDDABLE_MODE", "bool", true},
        {"APP_AUDIO", "bool", true},
        {"SHOW_CLICKS", "bool", true},
        {"PIP_ABOVE_OVERLAYS", "bool", true},
        {"AUTO_MUTE", "bool", true},
        {"AUTO_PLAY", "bool", true},
        {"FADE_OUT", "bool", true},
        {"TRANSITION_EFFECT", "int", 0},
        {"TWEET_IT", "bool", true},
        {"ECHO_CANCELATION", "bool", false},
        {"SHOW_CONTROLS", "bool", true},
        {"excluded_from_switcher", "array", nullptr},
        {"SHOW_COMMENTS", "bool", true},
    };
    // Matches the runs 1 to 44 of writeMissingSettings(). A new setting needs a row here and a new
    // count, or this stops the test.
    ASSERT_EQ(std::size(rows), 44u);
    for (const Row& row : rows) {
        const Value stored = defaults->objectForKey(row.key);
        EXPECT_EQ(typeOf(stored), row.type) << row.key;
        if (!row.value.is_null()) {
            EXPECT_EQ(stored, row.value) << row.key;
        }
    }
    // The tolerance accepts the ratio whether it was kept in single or double precision; 16/9 has
    // no exact binary form.
    EXPECT_NEAR(defaults->doubleForKey("ASPECT_RATIO"), 16.0 / 9.0, 1e-6);
    EXPECT_EQ(defaults->objectForKey("DA_LAST_BKGND_COMMENT"), defaults->objectForKey("DA_LAST_BKGND"));
    const Value excluded = defaults->objectForKey("excluded_from_switcher");
    // The size is asserted first because the next lines index into the array. The first and last
    // names then stand for the order of the list.
    ASSERT_EQ(excluded.size(), 7u);
    EXPECT_EQ(excluded[0], "Spexia");
    EXPECT_EQ(excluded[6], "EOSWebcam");
}

// Values already in the store must survive the writing of missing settings, and later steps must
// act on them: with SHOW_COMMENTS false, the first appearance does not open the comments window.
TEST_F(ViewControllerStartup, StoredValuesWinOverTheDefaults) {
    defaults->setInteger("FPS", 60);
    defaults->setBool("USE_BKGND", false);
    defaults->setBool("SHOW_COMMENTS", false);
    startUp();
    EXPECT_EQ(defaults->integerForKey("FPS"), 60);
    // The comment background copies the stored text background.
    EXPECT_EQ(defaults->objectForKey("USE_BKGND_COMMENT"), Value(false));
    EXPECT_EQ(defaults->objectForKey("SHOW_COMMENTS"), Value(false));
    EXPECT_EQ(services.count("showComments"), 0);
}

// Each case pairs a stored name with the destinations that the service is able to build. "YOUTUBE"
// ends at RecordOnly when only RecordOnly and StreamKey exist, and at YouTube once it is built. An
// unknown or missing name prefers Facebook and falls back to RecordOnly.
TEST_F(ViewControllerStartup, LastDestChoosesAmongTheDestinationsThatExist) {
    struct Case {
        Value lastDest;
        std::vector<DestinationKind> built;
        std::string expected;
    };
    using K = DestinationKind;
    const Case cases[] = {
        {"NOWHERE", {K::RecordOnly, K::StreamKey}, "RecordOnly"},
        {"STREAM_KEY", {K::RecordOnly, K::StreamKey}, "StreamKey"},
        {nullptr, {K::RecordOnly, K::StreamKey}, "RecordOnly"},     // Facebook not built yet
        {"FACEBOOK", {K::RecordOnly, K::StreamKey}, "RecordOnly"},  // ditto
        {"YOUTUBE", {K::RecordOnly, K::StreamKey}, "RecordOnly"},
        {"YOUTUBE", {K::RecordOnly, K::StreamKey, K::YouTube, K::Facebook}, "YouTube"},
        {"FACEBOOK", {K::RecordOnly, K::Facebook}, "Facebook"},
        {"SOMETHING", {K::RecordOnly, K::Facebook}, "Facebook"},
        {nullptr, {K::RecordOnly, K::Facebook}, "Facebook"},
    };
    for (const Case& c : cases) {
        // The old controller goes first, so it cannot react to the settings that the next case
        // writes.
        controller.reset();
        defaults->setObject("last_dest", c.lastDest);
        services.built = c.built;
        startUp();
        // Asserted rather than expected, because the pointer is used on the next line.
        ASSERT_NE(controller->currentDestination(), nullptr);
        EXPECT_EQ(controller->currentDestination()->destinationName(), c.expected) << c.lastDest.dump();
        // The user's choice is kept for when that destination exists.
        EXPECT_EQ(defaults->objectForKey("last_dest"), c.lastDest);
    }
}

// Checks that each built destination is set up exactly once, and that RecordOnly carries its flag.
TEST_F(ViewControllerStartup, DestinationsAreSetUpInTheirOrder) {
    using K = DestinationKind;
    services.built = {K::Facebook, K::YouTube, K::RecordOnly, K::StreamKey};
    startUp();
    EXPECT_TRUE(controller->destination(K::RecordOnly)->recordOnly());
    for (K kind : {K::Facebook, K::YouTube, K::RecordOnly, K::StreamKey})
        EXPECT_EQ(services.destinations[kind]->setups, 1) << destinationKindName(kind);
    // All nine kinds are requested, although the service builds only four of them here.
    EXPECT_EQ(services.count("makeDestination"), 9);
}

// The last two pairs show the fallback: an unknown name and a missing value both select source 0.
TEST_F(ViewControllerStartup, LastSourceSetsTheProgramSource) {
    const std::pair<Value, int> cases[] = {{"camera", 0}, {"screen", 1}, {"movie", 2},
                                           {"none", -1},  {"other", 0},  {nullptr, 0}};
    // Set once before the loop, so the movie case depends on capture.clear() leaving the recent
    // movies in place.
    capture.recents = {"/videos/last.mov"};
    for (const auto& [stored, source] : cases) {
        controller.reset();
        services.clear();
        capture.clear();
        defaults->setObject("last_source", stored);
        startUp();
        EXPECT_EQ(controller->currentSource(), source) << stored.dump();
        EXPECT_EQ(services.count("possiblyAskAboutAppAudio"), source == 1 ? 1 : 0) << stored.dump();
        // The movie source restarts the most recent movie in place.
        EXPECT_EQ(capture.count("setItemForPath:/videos/last.mov"), source == 2 ? 1 : 0) << stored.dump();
    }
}

// Calls the life-cycle methods one by one instead of startUp(), so that the state between them can
// be checked. Setup counts as done after view loading, the engine starts at the first appearance,
// and the windows count as loaded only after the 0.2 s one-shot.
TEST_F(ViewControllerStartup, SectionsRunInOrderAndEndWithOutputsAndDestinations) {
    defaults->setBool("virtualCamOutputSetting", true);
    defaults->setInteger("ndiOutputSetting", 2);
    make();
    controller->viewDidLoad();
    EXPECT_TRUE(controller->setupDone());
    EXPECT_EQ(services.count("startEngine"), 0);
    controller->viewWillAppear();
    controller->viewWillAppear();  // first appearance only
    EXPECT_EQ(services.count("startEngine"), 1);
    EXPECT_FALSE(controller->finishedLoadingWindows());
    // At 0.15 s the 0.1 s timer has fired and the 0.2 s timer has not. The next advance reaches
    // 0.25 s and passes it.
    loop.advance(0.15);
    EXPECT_EQ(services.count("completeSetup"), 0);  // only the 0.1 s one-shot ran
    loop.advance(0.1);
    EXPECT_TRUE(controller->finishedLoadingWindows());

    // These calls must appear in this relative order; other calls may come between them.
    const std::vector<std::string> order = {"cleanupTempFiles",
                                            "createDefaultLogger",
                                            "createBandwidthWindow",
                                            "createEngine",
                                            "createSoundController",
                                            "setupScenes",
                                            "createAppAudioController",
                                            "createAudioController",
                                            "makeDestination",
                                            "createToolWindows",
                                            "createScreenGrabbers",
                                            "createVideoInputController",
                                            "startAudio",
                                            "registerAppScheme",  // end of view loading
                                            "setupPreviewViews",
                                            "setupOverlays",
                                            "startEngine",  // first appearance
                                            "bringOtherWindowsToForeground",
                                            "attachDestinationSheets",  // the 0.2 s one-shot
                                            "makeNDIOutput",            // the outputs restored
                                            "completeSetup",
                                            "destinationChanged"};
    int last = -1;
    for (const std::string& call : order) {
        const int at = services.indexOf(call);
        EXPECT_GT(at, last) << call;
        // Keeps the highest position so far, so one misplaced call does not lower the bar for
        // those after it.
        last = std::max(last, at);
    }
    // Only the refresh of the controls follows the change of destination.
    const auto calls = services.calls();
    // Searches from the end, because destinationChanged may be recorded more than once and only
    // the calls after the last one matter.
    const auto lastChange = std::find(calls.rbegin(), calls.rend(), "destinationChanged");
    ASSERT_NE(lastChange, calls.rend());
    for (auto after = calls.rbegin(); after != lastChange; ++after)
        EXPECT_TRUE(*after == "toolWindowsStreaming" || *after == "prefsStreaming" || *after == "setSupportChatMuted" || *after == "aspectValue" ||
                    *after == "setHUDWindowLevels")
            << *after;
    EXPECT_TRUE(controller->virtualCamOutputSetting());
    EXPECT_EQ(controller->ndiOutputSetting(), 2);
    EXPECT_FALSE(controller->appHasBeenOpen());
    // Brings the loop to 2.25 s, past the 2 s one-shot.
    loop.advance(2.0);
    EXPECT_TRUE(controller->appHasBeenOpen());
}

// Runs the start twice. Without agreement the sheet is shown and the Stream Deck question is held
// back; with agreement it is the other way round. That question also needs hasOldVX() to be false.
TEST_F(ViewControllerStartup, TermsOfUseSheetComesOnlyWhenNotAgreed) {
    startUp();
    EXPECT_TRUE(controller->displayingEULA());
    EXPECT_EQ(services.count("showEULA"), 1);
    EXPECT_EQ(services.count("possiblyAskAboutInstallingOrUpdatingStreamDeck"), 0);
    controller.reset();
    services.clear();
    defaults->setBool("EULA_AGREED", true);
    startUp();
    EXPECT_FALSE(controller->displayingEULA());
    EXPECT_EQ(services.count("showEULA"), 0);
    EXPECT_EQ(services.count("possiblyAskAboutInstallingOrUpdatingStreamDeck"), 1);
}

// Only bus 3 has a stored level. The other three must get full volume, and each bus is set exactly
// once.
TEST_F(ViewControllerStartup, BusVolumesComeFromTheSettingsOrFullLevel) {
    defaults->setDouble("volumebus_3", 0.25);
    startUp();
    for (const char* call :
         {"doSetVolume:0=1.000000", "doSetVolume:3=0.250000", "doSetVolume:4=1.000000", "doSetVolume:5=1.000000"})
        EXPECT_EQ(services.count(call), 1) << call;
}

// Restoring goes through the normal setters, so the values are also written back to the scene. The
// missing transition therefore appears there as -2, and the stored LOOP_VIDEO must stay true.
TEST_F(ViewControllerStartup, SceneValuesAreRestoredAndStoredBack) {
    services.scene["LOOP_VIDEO"] = true;
    startUp();
    EXPECT_TRUE(controller->loopVideo());
    EXPECT_EQ(controller->sceneTransition(), -2);
    // A scene without a transition gets -2 stored through the observers.
    EXPECT_EQ(services.scene["SCENE_TRANSITION"], Value(-2));
    EXPECT_EQ(services.scene["LOOP_VIDEO"], Value(true));
}

// The five posts are 0.06 s apart, and each one restarts the half second.
TEST_F(ViewControllerStartup, ABurstOfDeviceChangesLeadsToOneCallHalfASecondAfterTheLast) {
    startUp();
    services.clear();
    capture.clear();
    // Each run of the capture decision settles the target's grabber once.
    auto decisions = [this] { return capture.count("turnOffScreenGrabbing:sgc2"); };
    for (int i = 0; i < 5; ++i) {
        center.post("DevicesChanged");
        loop.advance(0.06);  // five within 0.3 s
    }
    EXPECT_EQ(decisions(), 0);
    // The loop above already moved 0.06 s past the last post, so this reaches 0.499 s and nothing
    // may have run. The next 0.002 s passes the half second.
    loop.advance(0.5 - 0.06 - 0.001);
    EXPECT_EQ(decisions(), 0);
    loop.advance(0.002);
    EXPECT_EQ(decisions(), 1);
    EXPECT_EQ(services.count("refreshAudioDevices"), 1);
    // Five more seconds show that the burst leaves no second run behind.
    loop.advance(5);
    EXPECT_EQ(decisions(), 1);
}

// The first call is refused because of its name prefix, the second because the device is not a
// valid input. The third, with the same name and a valid input, shows that refreshing still works.
TEST_F(ViewControllerStartup, VoiceProcessingDevicesDoNotRefreshTheAudioDevices) {
    startUp();
    services.clear();
    controller->captureDeviceChangingNotification("VPAUAggregateAudioDevice-0x1", true);
    controller->captureDeviceChangingNotification("USB Microphone", false);
    EXPECT_EQ(services.count("refreshAudioDevices"), 0);
    controller->captureDeviceChangingNotification("USB Microphone", true);
    EXPECT_EQ(services.count("refreshAudioDevices"), 1);
}

// In the first case the scenes window ends at 320 and the comments window starts at 2200, so the
// centre is 1260 and the left edge 1260 - 498. The height is 997 divided by 16/9, about 561, and
// half of 1440 - 561 is 439.5, expected as 440. With both windows missing the centre is 0, which
// puts the left edge at -498.
TEST(ViewControllerPlacement, MainWindowGeometryTable) {
    struct Case {
        image::Rect screen;
        image::Rect scenes, comments;
        image::Rect frame;
        bool extras, closeComments;
    };
    const float wide = 16.0f / 9.0f;
    const Case cases[] = {
        // Wide screen: centred between the scenes and the comments windows.
        {{0, 0, 2560, 1440}, {20, 0, 300, 600}, {2200, 0, 340, 600}, {1260 - 498, 440, 997, 561}, true, false},
        // Missing windows count as zeros.
        {{0, 0, 1920, 1080}, {}, {}, {-498, 260, 997, 561}, true, false},
        // 1440 points: the narrow layout; the comments window closes.
        {{0, 0, 1440, 900}, {}, {}, {300, 900 - 238 - 444, 790, 444}, false, true},
        // 1500 points: 850 wide, height from the aspect.
        {{0, 0, 1500, 1000}, {}, {}, {300, int(500 - 478 / 2.0 - 23), 850, 478}, true, false},
        // Small screen.
        {{0, 0, 1280, 800}, {}, {}, {300, 800 - 238 - 444, 790, 444}, false, true},
    };
    for (const Case& c : cases) {
        const auto p = ViewController::placementForScreen(c.screen, c.screen, c.scenes, c.comments, wide);
        EXPECT_DOUBLE_EQ(p.frame.x, c.frame.x) << c.screen.width;
        EXPECT_DOUBLE_EQ(p.frame.y, c.frame.y) << c.screen.width;
        EXPECT_DOUBLE_EQ(p.frame.width, c.frame.width) << c.screen.width;
        EXPECT_DOUBLE_EQ(p.frame.height, c.frame.height) << c.screen.width;
        EXPECT_EQ(p.showExtras, c.extras) << c.screen.width;
        EXPECT_EQ(p.closeComments, c.closeComments) << c.screen.width;
    }
}

// Same numbers as the narrow row of the table, but through the controller: besides moving the
// window, it must store that the comments are hidden.
TEST_F(ViewControllerStartup, PositioningOnA1440ScreenStoresCommentsHidden) {
    startUp();
    view.screen = {0, 0, 1440, 900};
    controller->positionMainWindow();
    EXPECT_EQ(defaults->objectForKey("SHOW_COMMENTS"), Value(false));
    EXPECT_DOUBLE_EQ(view.mainFrame.width, 790);
    EXPECT_DOUBLE_EQ(view.mainFrame.height, 444);
}

}  // namespace
}  // namespace hv::test
