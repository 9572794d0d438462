/*
 * Drives the observation entry point with single notifications and checks, through the calls
 * recorded by a fake services object, what each one causes. Some tests call observeValueForKeyPath
 * directly, others write a default or a controller property and rely on the observation to get
 * there. Work meant for the main thread stays queued until loop.drain() runs it, so expectations
 * about window calls come after a drain. Tests that go through a table of cases call SetUp again
 * for each row to start from a known state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/AppControllerFixture.h"
#include "tests/support/AppSceneSwitching.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv::test {
namespace {

class ViewControllerHub : public AppControllerFixture {
protected:
    void SetUp() override {
        startUp();
        // Start-up makes service calls of its own; dropping them lets each test count from zero.
        services.clear();
    }
};

// Settings written twice with the same value, as the preferences do.
TEST_F(ViewControllerHub, KeyStateTable) {
    // One row writes the values one after the other to one key and states how often the named
    // service call must follow. A count lower than the number of writes shows that repeats were
    // dropped.
    struct Case {
        const char* key;
        std::vector<Value> writes;  // successive values
        const char* call;
        int times;
    };
    const Case cases[] = {
        {"SHOW_CURSOR", {true, true}, "stopDisplayStreams", 1},
        {"SHOW_CURSOR", {false, false, true}, "stopDisplayStreams", 2},
        {"SHOW_ICONS", {true, true}, "setGrabberOption", 1},
        {"WINDOWS_TOPMOST", {true, true, false}, "setHUDWindowLevels", 2},
        {"SHOW_ACTIVE_SPEAKER", {true}, "postInputDevicesChanged", 1},
        {"SOUND_EFFECTS", {false}, "setGrabberOption", 0},
        {"PIP_ABOVE_OVERLAYS", {false, false}, "setPIPOnTop", 1},
    };
    for (const Case& c : cases) {
        // Rows can share a call name, so each needs its own count. Without the new start the first
        // two SHOW_CURSOR rows would add up to 1 + 2 = 3 stopDisplayStreams calls.
        SetUp();
        for (const Value& v : c.writes) controller->observeValueForKeyPath(c.key, Observed::Defaults, v);
        EXPECT_EQ(services.count(c.call), c.times) << c.key;
    }
}

TEST_F(ViewControllerHub, FPSChangeRestartsTheTimerOnceAndTheSameValueNothing) {
    defaults->setInteger("FPS", 30);  // unchanged: no notification at all
    // The direct call gets round the unchanged default and reaches the handler, which has to stop
    // on its own comparison with the engine's rate of 30.
    controller->observeValueForKeyPath("FPS", Observed::Defaults, 30);
    EXPECT_EQ(services.count("setRenderTimer"), 0);
    defaults->setInteger("FPS", 60);
    EXPECT_EQ(services.fps, 60);
    EXPECT_EQ(services.count("setRenderTimer"), 1);
    EXPECT_EQ(services.count("resetInputs"), 1);
    EXPECT_EQ(services.count("reapplyEngineAspect"), 1);
    EXPECT_EQ(services.count("stopDisplayStreams"), 1);
    // The engine is at 60 by now, so the same value sent by hand must leave the timer count at 1.
    controller->observeValueForKeyPath("FPS", Observed::Defaults, 60);
    EXPECT_EQ(services.count("setRenderTimer"), 1);
}

TEST_F(ViewControllerHub, AmbientModeNoticeIsSilentTheFirstTime) {
    const std::string notice =
        "displayInlineMessage:Ambient streams (also called continuous streams) can exceed "
        "the 4-hour limit. However, they will disappear from your timeline when the "
        "broadcast ends.";
    // The first notification carries true, the value that would show the message, and still only
    // arms it.
    controller->observeValueForKeyPath("AMBIENT_MODE", Observed::Defaults, true);
    EXPECT_TRUE(controller->ambientNoticeArmed());
    EXPECT_EQ(services.count(notice), 0);
    // The change to false is needed in between. Two true values in a row would be dropped by the
    // repeat filter and the notice would never be reached.
    controller->observeValueForKeyPath("AMBIENT_MODE", Observed::Defaults, false);
    controller->observeValueForKeyPath("AMBIENT_MODE", Observed::Defaults, true);
    EXPECT_EQ(services.count(notice), 1);
    // While live each change updates the broadcast at the service.
    auto* d = fakeDestination(DestinationKind::RecordOnly);
    controller->setRunning(true);
    controller->observeValueForKeyPath("AMBIENT_MODE", Observed::Defaults, false);
    controller->observeValueForKeyPath("EMBEDDABLE_MODE", Observed::Defaults, false);
    // One update comes from ambient mode going from true to false, the other from the first write
    // of embeddable mode, which passes the filter although it is false.
    EXPECT_EQ(d->videoUpdates, 2);
}

TEST_F(ViewControllerHub, PictureInPictureDuringATransitionOnlyReachesTheEngine) {
    auto pip = std::make_shared<HVPIPSettings>();
    controller->setPipSettings(pip);
    pip->setCamPIP(true);
    // A camera source shows it only with two inputs selected; the blank one shows it.
    controller->setCurrentSource(-1);
    pip->setBlankPIP(true);
    test::AppFakeSwitchEngine engine;
    services.switches = &engine;
    engine.setTransition(true);
    // The old value is false and the new one true, as when the box is switched on. With the
    // transition running, the handler must return before it saves CAM_PIP.
    controller->observeValueForKeyPath("pipSettings.camPIP", Observed::Self, true, false);
    EXPECT_EQ(services.count("setEnginePIPSettings"), 1);
    EXPECT_EQ(services.count("setObjectForCurrentScene:CAM_PIP"), 0);
    engine.setTransition(false);
    // The same notification again is not dropped, because the repeat filter covers only changes
    // that come from the defaults.
    controller->observeValueForKeyPath("pipSettings.camPIP", Observed::Self, true, false);
    EXPECT_EQ(services.count("setObjectForCurrentScene:CAM_PIP"), 1);
    EXPECT_EQ(services.scene["CAM_PIP"], Value(true));
    EXPECT_TRUE(pip->visible());
    // Clearing and flashing the box are queued for the main thread, so neither is counted before
    // this.
    loop.drain();
    EXPECT_EQ(services.count("flashPIPRect"), 1);  // the box has just appeared
    EXPECT_EQ(services.count("clearPIP"), 1);
    // The engine is a local object; the fake services must not keep a pointer to it once the test
    // ends.
    services.switches = nullptr;
}

TEST_F(ViewControllerHub, RecordItStartsOrStopsTheRecordingOnlyWhenLiveOnAPlatform) {
    using K = DestinationKind;
    // was is the engine's flag before the notification and now the value sent. The first two rows
    // are the ones that may touch the recording, and each later row breaks one condition.
    struct Case {
        bool running, previewing;
        K destination;
        bool was, now;
        const char* call;  // nullptr: no recording call
    };
    const Case cases[] = {
        {true, false, K::StreamKey, false, true, "startRecording"},
        {true, false, K::StreamKey, true, false, "stopRecording"},
        {true, false, K::StreamKey, true, true, nullptr},    // no change
        {true, true, K::StreamKey, false, true, nullptr},    // previewing
        {true, false, K::RecordOnly, false, true, nullptr},  // record-only
        {false, false, K::StreamKey, false, true, nullptr},  // not running
    };
    for (const Case& c : cases) {
        // Rows three and four both send true. If the controller remembered the value from the row
        // before, the filter would drop the second one and the engine flag would not change.
        SetUp();
        controller->setCurrentDestination(c.destination);
        fakeDestination(c.destination)->previewing = c.previewing;
        controller->setRunning(c.running);
        services.recordIt = c.was;
        controller->observeValueForKeyPath("RECORD_IT", Observed::Defaults, c.now);
        // The engine's flag has to follow the setting in every row, including those without a
        // recording call.
        EXPECT_EQ(services.recordIt, c.now);
        // Adding both counts also catches the wrong call: a row that expects a start fails if a
        // stop is made as well.
        EXPECT_EQ(services.count("startRecording") + services.count("stopRecording"), c.call ? 1 : 0);
        if (c.call) {
            EXPECT_EQ(services.count(c.call), 1);
        }
    }
}

TEST_F(ViewControllerHub, ControllerPropertiesReachTheScene) {
    // Nothing calls the hub by hand here; the property setters themselves have to produce the
    // notifications.
    controller->setLoopVideo(true);
    controller->setAutoStop(true);
    controller->setSceneTransition(3);
    EXPECT_EQ(services.scene["LOOP_VIDEO"], Value(true));
    EXPECT_EQ(services.scene["AUTO_STOP"], Value(true));
    EXPECT_EQ(services.scene["SCENE_TRANSITION"], Value(3));
    controller->setMuteMovie(true);
    EXPECT_EQ(services.count("mute"), 1);
    EXPECT_EQ(services.count("resetLevels"), 1);
}

TEST_F(ViewControllerHub, WorkerThreadChangesLeaveWindowWorkToTheMainThread) {
    auto pip = std::make_shared<HVPIPSettings>();
    controller->setPipSettings(pip);
    // Each round causes four kinds of work that end in windows: a volume, a picture-in-picture
    // change, an audio controller change and an error message.
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            controller->setMovieVolume(0.5f);
            // The flag alternates, with the old value always its opposite: round 0 sends true
            // after false, round 1 false after true. Both the showing and the hiding branch are
            // queued.
            controller->observeValueForKeyPath("pipSettings.moviePIP", Observed::Self, i % 2 == 0, i % 2 == 1);
            controller->observeValueForKeyPath("active", Observed::AppAudioController, true);
            controller->generalErrorHappened("Worker", "from a worker thread");
        }
    });
    // Joining first means that the list of recorded calls is complete and no longer growing when
    // it is read.
    worker.join();
    const auto off = services.callsOffThread(std::this_thread::get_id());
    for (const char* windowCall :
         {"setVolume", "updateAppAudioControls", "setPIPMenuStates", "hidePIPOutline", "clearPIP", "flashPIPRect"})
        EXPECT_EQ(std::count(off.begin(), off.end(), windowCall), 0) << windowCall;
    EXPECT_TRUE(view.shown.empty());
    loop.drain();
    // Every round queued a job of its own, so 20 rounds give 20 calls; queued changes are not
    // merged.
    EXPECT_EQ(services.count("setVolume"), 20);
    EXPECT_EQ(services.count("updateAppAudioControls"), 20);
    EXPECT_EQ(view.offThreadCalls, 0);
    EXPECT_FALSE(view.shown.empty());
}

}  // namespace
}  // namespace hv::test
