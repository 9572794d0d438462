// Capture sessions and screen capture: when camera frames are needed, the
// delayed pause of the inputs on a manual clock, which grabber runs for which
// source and transition, the movie left behind, the demo capture and its
// outline, and where a grabbed screen frame goes.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/AppControllerFixture.h"
#include "tests/support/AppSceneSwitching.h"
#include "tests/support/CompositorPictures.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {
namespace {

// Checks which capture calls the controller makes for a given state, using the fixture's capture
// double, which records calls by name, and a run loop whose clock the test moves by hand. A test
// sets the sources and switches, lets the controller decide, then reads the recorded calls and the
// double's flags. Many tests walk a table of rows with one controller, so each row has to set or
// undo the state that the next one reads. Work the controller posts to the main thread or delays
// shows up only once the loop is drained or advanced.
class ViewControllerCapture : public test::AppControllerFixture {
protected:
    // The tests keep both settings objects and change them later; the controller shares them, so a
    // new flag counts at the next question without setting them again.
    ViewControllerCapture() {
        make();
        controller->setPipSettings(pip);
        controller->setPipSettingsForTransition(targetPip);
    }
    // The drain runs whatever the setters queued, so that it does not land in the middle of a
    // later decision.
    void sources(int current, int target) {
        controller->setCurrentSource(current);
        controller->setTransitionSource(target);
        loop.drain();
    }
    // Clearing first makes the counts cover this one decision. The drain then runs what the
    // decision posted to the main thread, such as showing or hiding the outline.
    void decide() {
        capture.clear();
        controller->figureOutCaptureSessions();
        loop.drain();
    }

    std::shared_ptr<HVPIPSettings> pip = std::make_shared<HVPIPSettings>();
    std::shared_ptr<HVPIPSettings> targetPip = std::make_shared<HVPIPSettings>();
};

// Nothing is sent in these rows, so needCameraOn() rests on needCameraVideo() alone and both are
// held to the same expected value.
TEST_F(ViewControllerCapture, CameraFramesAreNeededForTheCameraOrAnInsetOfIt) {
    struct Row {
        // As the controller compares them: -1 is blank, 0 the camera, 1 the screen and 2 the
        // movie.
        int current, target;
        bool screenPIP, blankPIP, moviePIP;     // the program's
        bool tScreenPIP, tBlankPIP, tMoviePIP;  // the target's
        bool need;
    } rows[] = {
        {0, -1, false, false, false, false, false, false, true},   // camera on air
        {1, 0, false, false, false, false, false, false, true},    // camera as the target
        {1, -1, false, false, false, false, false, false, false},  // screen alone
        {1, -1, true, false, false, false, false, false, true},    // screen with the camera inset
        {1, -1, false, true, true, false, false, false, false},    // other sources' insets do not count
        {-1, -1, false, true, false, false, false, false, true},   // blank with an inset
        {2, -1, false, false, true, false, false, false, true},    // movie with an inset
        {2, -1, true, true, false, false, false, false, false},
        {2, 1, false, false, false, true, false, false, true},    // target screen with an inset
        {1, 2, false, false, false, false, false, true, true},    // target movie with an inset
        {1, -1, false, false, false, false, true, false, false},  // a blank target's inset is not asked
        {2, 1, false, false, false, false, true, true, false},
    };
    for (const Row& r : rows) {
        // Each row writes all six flags, so none is left over from the row before.
        pip->setScreenPIP(r.screenPIP), pip->setBlankPIP(r.blankPIP), pip->setMoviePIP(r.moviePIP);
        targetPip->setScreenPIP(r.tScreenPIP), targetPip->setBlankPIP(r.tBlankPIP);
        targetPip->setMoviePIP(r.tMoviePIP);
        // Only the flag that belongs to the source counts. In the last row the target is the
        // screen with its own inset off, so the blank and movie flags set beside it change
        // nothing.
        sources(r.current, r.target);
        EXPECT_EQ(controller->needCameraVideo(), r.need) << "current " << r.current << " target " << r.target;
        EXPECT_EQ(controller->needCameraOn(), r.need);
    }
}

// An output keeps the devices open even when no picture uses their frames, which is why
// needCameraOn() is wider than needCameraVideo().
TEST_F(ViewControllerCapture, CamerasStayOnWhileSomethingIsSent) {
    sources(1, -1);
    ASSERT_FALSE(controller->needCameraOn());
    struct Row {
        const char* what;
        std::function<void(bool)> set;
    } rows[] = {
        {"stream", [this](bool v) { controller->setRunning(v); }},
        {"virtual camera", [this](bool v) { controller->setVirtualCamOutputSetting(v); }},
        {"NDI", [this](bool v) { controller->setNdiOutputSetting(v ? 1 : 0); }},
    };
    // Each output is switched on alone and off again, so a row cannot pass on the strength of an
    // earlier one.
    for (const Row& r : rows) {
        r.set(true);
        loop.drain();
        EXPECT_TRUE(controller->needCameraOn()) << r.what;
        EXPECT_FALSE(controller->needCameraVideo()) << r.what;
        r.set(false);
        loop.drain();
        EXPECT_FALSE(controller->needCameraOn()) << r.what;
    }
    // A sharing window that cannot start turns itself off and needs no camera.
    controller->setSharingWindowSetting(true);
    loop.drain();
    EXPECT_FALSE(controller->sharingWindowSetting());
    EXPECT_FALSE(controller->needCameraOn());
}

// The clock is moved to just before and just after each due time, which pins the delay to 10 s
// within a few milliseconds.
TEST_F(ViewControllerCapture, InputsPauseTenSecondsAfterTheLastNeedAndUnpauseAtOnce) {
    sources(0, -1);
    decide();
    EXPECT_EQ(capture.count("unpauseInputs"), 1) << "needed: unpaused at once";

    sources(1, -1);  // the screen alone: cameras no longer needed at t = 0
    // Arms the pause, due 10 s from here.
    decide();
    loop.advance(5);
    // A pause is already pending, so the controller keeps it. Were it armed afresh here, at 5 s,
    // it would fall due at 15 s and the check after the next two steps would fail.
    decide();  // a second decision does not move the pause
    loop.advance(4.999);
    EXPECT_FALSE(capture.inputsPaused);
    // 5 + 4.999 + 0.002 = 10.001 s since the pause was armed.
    loop.advance(0.002);
    EXPECT_TRUE(capture.inputsPaused) << "paused 10 s after they stopped being needed";
    EXPECT_EQ(capture.count("pauseInputs"), 1);

    // t = 10: not needed again at once (armed for 20); needed at 15; left at 16.
    sources(0, -1);
    decide();
    EXPECT_FALSE(capture.inputsPaused) << "unpaused at once";
    sources(1, -1);
    // Arms a second pause, which the need 5 s later has to cancel.
    decide();
    loop.advance(5);
    sources(0, -1);
    decide();
    loop.advance(1);
    sources(1, -1);
    // Arms a third pause with its own full 10 s; nothing of the withdrawn one is carried over.
    decide();
    // 5 + 1 + 4.001 = 10.001 s since the withdrawn pause was armed, so it would have fired by now
    // had it not been cancelled.
    loop.advance(4.001);  // t = 20.001
    EXPECT_FALSE(capture.inputsPaused) << "a pause armed before the last need is withdrawn";
    // 4.001 + 5.998 = 9.999 s since the third pause was armed, just short of its time.
    loop.advance(5.998);  // t = 25.999
    EXPECT_FALSE(capture.inputsPaused);
    loop.advance(0.002);
    EXPECT_TRUE(capture.inputsPaused) << "10 s after the need ended at 16";
    // The delayed call clears the pending mark before it pauses. If the mark stayed set, no later
    // decision could arm another pause.
    EXPECT_FALSE(controller->captureSessionPausePending());
}

TEST_F(ViewControllerCapture, APauseIsDroppedWhenNeededByThenAndPowerSaverNeverUnpauses) {
    sources(1, -1);
    decide();
    controller->setRunning(true);  // something is sent before the 10 s are up
    // Passes the due time of the pause armed above. The count still runs from that decision, since
    // nothing has cleared the record.
    loop.advance(10.5);
    EXPECT_EQ(capture.count("pauseInputs"), 0) << "the delayed call tests the need again";
    controller->setRunning(false);

    controller->setPowerSaveMode(true);
    // The camera is on air and so needed, but the controller unpauses only when power saver is off
    // as well.
    sources(0, -1);
    decide();
    EXPECT_EQ(capture.count("unpauseInputs"), 0) << "power saver";
    controller->setPowerSaveMode(false);
    // The record is cleared again here, so the single unpause belongs to this decision.
    decide();
    EXPECT_EQ(capture.count("unpauseInputs"), 1);
}

// The test for a pending pause and its arming happen under one lock, so callers on several threads
// share a single timer.
TEST_F(ViewControllerCapture, ADecisionFromABackgroundThreadPausesOnTheMainLoop) {
    sources(1, -1);
    // The worker calls the controller directly instead of decide(), which would also clear the
    // record and drain the loop from the wrong thread.
    std::thread worker([this] {
        controller->figureOutCaptureSessions();
        controller->figureOutCaptureSessions();
    });
    // Joined before the main thread goes on, so the calls follow one another and the clock stands
    // still until all three are made.
    worker.join();
    controller->figureOutCaptureSessions();  // and one from the main thread
    EXPECT_TRUE(controller->captureSessionPausePending());
    loop.advance(10.001);
    EXPECT_EQ(capture.count("pauseInputs"), 1) << "one timer, whatever the callers' threads";
}

// The program grabber follows the current source alone. The target grabber needs both a transition
// scene and the screen as target, so a target of 1 without the scene leaves it off.
TEST_F(ViewControllerCapture, GrabbersRunForTheScreenOnAirAndTheScreenAsTarget) {
    struct Row {
        int current;
        bool transitionScene;
        int target;
        bool captureSessionMode;
        bool sgc, sgc2;
    } rows[] = {
        {0, false, -1, false, false, false}, {1, false, -1, false, true, false},
        {1, false, -1, true, true, false},   // "SCREEN_CAP_MODE": the program grabber serves as the session
        {0, true, 1, false, false, true},    // a transition to the screen
        {0, false, 1, false, false, false},  // a target source without a transition scene
        {1, true, 1, false, true, true},     // screen to screen: both
        {1, true, 0, false, true, false},    {2, true, 2, false, false, false},
    };
    for (const Row& r : rows) {
        // Set before the controller is built, so that the new one starts out in this row's capture
        // mode.
        defaults->setBool("SCREEN_CAP_MODE", r.captureSessionMode);
        // The old controller goes before make() builds its successor on the same fixture.
        controller.reset();
        make();
        // The constructor gave its settings to the controller just dropped, so the new one needs
        // them again.
        controller->setPipSettings(pip);
        controller->setPipSettingsForTransition(targetPip);
        controller->viewDidLoad();
        // Lets what loading queued run out before the row's own state is set.
        loop.advance(1);
        capture.transitionScene = r.transitionScene;
        sources(r.current, r.target);
        decide();
        EXPECT_EQ(capture.sgcOn, r.sgc) << "current " << r.current << " target " << r.target;
        EXPECT_EQ(capture.sgc2On, r.sgc2) << "current " << r.current << " target " << r.target;
    }
}

// A movie counts as left behind when it is loaded but no longer the current source. Muted, there
// is no sound to fade, so it is cleared at once.
TEST_F(ViewControllerCapture, LeavingTheMovieStopsItWhenMutedAndFadesItOtherwise) {
    struct Row {
        int source;
        bool item, muted;
        int cleared, fades;
    } rows[] = {
        {0, true, true, 1, 0},  {0, true, false, 0, 1},
        {1, true, false, 0, 1}, {2, true, true, 0, 0},  // still the source
        {0, false, true, 0, 0},                         // nothing loaded
    };
    for (const Row& r : rows) {
        capture.movieItem = r.item;
        controller->setMuteMovie(r.muted);
        sources(r.source, -1);
        decide();
        EXPECT_EQ(capture.count("clearMoviePlayer"), r.cleared) << "source " << r.source << " muted " << r.muted;
        EXPECT_EQ(capture.count("fadeOutMovieVolume"), r.fades) << "source " << r.source << " muted " << r.muted;
    }
    capture.movieItem = true;
    controller->setMuteMovie(false);
    // Marks a fade as running, with the same state that started one in the second row.
    controller->setFadingOutMovie(true);
    sources(0, -1);
    decide();
    EXPECT_EQ(capture.count("fadeOutMovieVolume"), 0) << "a fade under way is not started again";
}

TEST_F(ViewControllerCapture, DemoCaptureAndOutlineRunOnlyWhileSomethingIsSent) {
    sources(0, -1);
    controller->setDemonstrateHalvoVidaConfirmed(true);
    loop.drain();
    EXPECT_FALSE(capture.displayStream) << "confirmed, but nothing is sent";
    EXPECT_FALSE(capture.redRing);

    controller->setVirtualCamOutputSetting(true);
    decide();
    EXPECT_TRUE(capture.displayStream);
    EXPECT_TRUE(capture.redRing);
    // The outline is already up, so this decision must not show it again; the count covers this
    // call only.
    decide();
    EXPECT_EQ(capture.count("showRedRing"), 0) << "one outline";

    controller->setVirtualCamOutputSetting(false);
    decide();
    EXPECT_FALSE(capture.displayStream);
    EXPECT_FALSE(capture.redRing);

    // Direct output to a screen counts as sending, so the capture is attempted here and its
    // failure is what keeps the outline away.
    capture.directOutput = true;
    capture.displayStreamPossible = false;  // the capture cannot be made
    decide();
    EXPECT_FALSE(capture.redRing) << "no outline without the whole-screen picture";
    // A failed start leaves the confirmation in place, so a later decision tries again.
    EXPECT_TRUE(controller->demonstrateHalvoVidaConfirmed());
}

// Answer 1 is the first button, and the tick is stored whichever button is pressed. Without a tick
// the key is removed, so the row expects null and not false.
TEST_F(ViewControllerCapture, TheDemoQuestionConfirmsRefusesAndRemembersTheBox) {
    struct Row {
        int answer;
        bool suppress;
        bool confirmed;
        Value dontWarn;
    } rows[] = {
        {1, false, true, nullptr},
        {1, true, true, true},
        {0, false, false, nullptr},
        {0, true, false, true},
    };
    for (const Row& r : rows) {
        // With this set to true the controller would confirm without asking, and there would be no
        // sheet to answer.
        defaults->setBool("DONT_WARN_ABOUT_VIDA_DEMO_MODE", false);
        controller->setDemonstrateHalvoVidaConfirmed(false);
        view.shown.clear();
        controller->setDemonstrateHalvoVida(true);
        loop.drain();
        ASSERT_EQ(view.shown.size(), 1u);
        EXPECT_EQ(view.shown[0].alert.title, "Vida Demo Mode");
        EXPECT_EQ(view.shown[0].alert.buttons, (std::vector<std::string>{"Turn On Vida Demo Mode", "Cancel"}));
        EXPECT_TRUE(view.shown[0].alert.suppressionCheckBox);
        // Answering also lifts the mark that a question is up; while it stands, a further request
        // to turn the mode on is ignored.
        view.answerSheet(r.answer, AlertHost::MainWindow, r.suppress);
        loop.drain();
        EXPECT_EQ(controller->demonstrateHalvoVidaConfirmed(), r.confirmed);
        EXPECT_EQ(controller->demonstrateHalvoVida(), r.confirmed);
        EXPECT_EQ(defaults->objectForKey("DONT_WARN_ABOUT_VIDA_DEMO_MODE"), r.dontWarn);
        controller->setDemonstrateHalvoVida(false);
        loop.drain();
        EXPECT_FALSE(controller->demonstrateHalvoVidaConfirmed()) << "turning the mode off clears the confirmation";
    }
    // Not asked again once the box was ticked.
    defaults->setBool("DONT_WARN_ABOUT_VIDA_DEMO_MODE", true);
    view.shown.clear();
    // The stored tick leads straight to confirmation, even though the last row's answer was
    // Cancel.
    controller->setDemonstrateHalvoVida(true);
    loop.drain();
    EXPECT_TRUE(view.shown.empty());
    EXPECT_TRUE(controller->demonstrateHalvoVidaConfirmed());
}

// A frame becomes the inset only when the screen is swapped and its inset is on. A target frame
// also starts the transition, unless inputs exist and the camera's inset has no picture yet.
TEST_F(ViewControllerCapture, AScreenFrameGoesToTheProgramOrTheTargetAsMainOrInset) {
    const auto frame = test::compositorSolid(16, 9, test::kCompositorRed);
    test::AppFakeSwitchEngine engine;  // the engine's transition side
    engine.holdTransitions = true;
    services.switches = &engine;
    struct Row {
        const char* what;
        int current, target;
        bool fromProgram, fromTarget;
        bool screenSwapped, screenPIP;  // of the grabber's picture
        bool engineTransition, inputs, pipReady;
        int frames;  // handed on (0 or 1)
        bool inset, transition;
        int starts;
    } rows[] = {
        {"program, main", 1, -1, true, false, false, false, false, false, false, 1, false, false, 0},
        {"program, swapped into the inset", 1, -1, true, false, true, true, false, false, false, 1, true, false, 0},
        {"swapped but the inset is off", 1, -1, true, false, true, false, false, false, false, 1, false, false, 0},
        {"the target's grabber on the program", 1, -1, false, true, false, false, true, false, false, 0, false, false,
         0},
        {"program grabber, not the screen", 0, 1, true, false, false, false, true, false, false, 0, false, false, 0},
        {"target, main, starts", 0, 1, false, true, false, false, true, false, false, 1, false, true, 1},
        {"target before the transition is primed", 0, 1, false, true, false, false, false, false, false, 0, false,
         false, 0},
        {"target inset, camera inset not ready", 0, 1, false, true, true, true, true, true, false, 1, true, true, 0},
        {"target inset, camera inset ready", 0, 1, false, true, true, true, true, true, true, 1, true, true, 1},
        {"target inset without inputs", 0, 1, false, true, true, true, true, false, false, 1, true, true, 1},
    };
    for (const Row& r : rows) {
        sources(r.current, r.target);
        // The flags go to the settings of the picture that the grabber serves.
        auto& settings = r.fromTarget ? targetPip : pip;
        settings->setScreenSwapped(r.screenSwapped);
        settings->setScreenPIP(r.screenPIP);
        // Drops the transition of the row before. Priming then sets it again for the rows that
        // need one, as target frames are ignored without it.
        engine.setTransition(false);
        if (r.engineTransition) engine.primeTransitionForSource(1, 0.3f, true);
        engine.pipReady = r.pipReady;
        // The engine's counter runs on through the table, so each row compares the difference.
        const int startsBefore = engine.starts;
        capture.inputs = r.inputs;
        capture.clear();
        controller->screenFrame(frame, r.fromProgram, r.fromTarget);
        // Stops the test here on a mismatch, because the checks below index the first frame.
        ASSERT_EQ(int(capture.frames.size()), r.frames) << r.what;
        if (r.frames) {
            EXPECT_EQ(capture.frames[0].inset, r.inset) << r.what;
            EXPECT_EQ(capture.frames[0].transition, r.transition) << r.what;
            // The very buffer that was grabbed is handed on, not a copy.
            EXPECT_EQ(capture.frames[0].buffer, frame) << r.what;
        }
        EXPECT_EQ(engine.starts - startsBefore, r.starts) << r.what;
        // Rows switch between the two settings objects, so flags left on one would still be set
        // when a later row uses the other.
        settings->setScreenSwapped(false);
        settings->setScreenPIP(false);
    }
    // The engine is local to this test and must not stay reachable from the fixture's services
    // after it is gone.
    services.switches = nullptr;
}

TEST_F(ViewControllerCapture, ScreenSettingsLoadZoomAndShareStateForTheirPicture) {
    controller->applyScreenSettings(true);
    loop.drain();
    // The whole list is compared, which also shows that the screen menu is not filled for the
    // target.
    EXPECT_EQ(capture.calls, (std::vector<std::string>{"getZoomFromPrefs:YES", "getShareState:sgc2"}));
    capture.clear();
    controller->applyScreenSettings(false);
    // The menu is filled by a call posted to the main thread, so it is recorded last.
    loop.drain();
    EXPECT_EQ(capture.calls,
              (std::vector<std::string>{"getZoomFromPrefs:NO", "getShareState:sgc", "populateScreenMenu"}));
    EXPECT_TRUE(controller->checkCanRecordScreenWithMessage());
    EXPECT_TRUE(view.shown.empty()) << "no permission sheet on the X server";
}

}  // namespace
}  // namespace hv
