// Sleep, another user taking the seat, the power saver on battery and the
// display kept awake while streaming, on the fake engine and a manual clock.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

namespace hv::test {
namespace {

class SystemEventsTest : public LiveControllerFixture {
protected:
    bool stopped() { return !controller->running() && !controller->stoppingFlag(); }
};

TEST_F(SystemEventsTest, SleepWhileStreamingEndsTheBroadcastAndThenLetsTheSystemSleep) {
    startUp();
    goLive();
    ASSERT_TRUE(controller->running());
    controller->systemWillSleep();
    loop.advance(0.4);
    EXPECT_EQ(engine.notes.count("stop:drain"), 0) << "a sleep may still be cancelled";
    loop.advance(0.2);
    ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
    // The stop's completion reaches the main loop from the stop's queue after
    // the engine has stopped; it runs now.
    controller->waitForAsyncStop();
    loop.drain();
    EXPECT_EQ(engine.notes.count("stop:drain"), 1) << "the buffered stop, as End does";
    EXPECT_TRUE(session.delayHeld) << "the system waits a moment after the stop";
    loop.advance(1.1);
    EXPECT_FALSE(session.delayHeld);
    EXPECT_EQ(session.delayReleases, 1);

    controller->systemDidWake();
    EXPECT_FALSE(controller->sleepMode());
    EXPECT_TRUE(session.delayHeld) << "held again for the next sleep";
}

TEST_F(SystemEventsTest, ASleepCancelledWithinHalfASecondStopsNothing) {
    startUp();
    goLive();
    controller->systemWillSleep();
    loop.advance(0.3);
    controller->systemDidWake();
    loop.advance(2.0);
    EXPECT_TRUE(controller->running());
    EXPECT_EQ(engine.notes.count("stop:drain"), 0);
    EXPECT_EQ(session.delayReleases, 0);
}

TEST_F(SystemEventsTest, SleepWhileIdleGoesAheadAtOnce) {
    startUp();
    controller->systemWillSleep();
    EXPECT_FALSE(session.delayHeld);
    EXPECT_TRUE(controller->sleepMode());
}

TEST_F(SystemEventsTest, BatteryEstimatesTellPluggedInAndDead) {
    startUp();
    struct Case {
        double estimate;
        bool pluggedIn, dead;
    };
    for (const Case& c : {Case{-2, true, false}, Case{-1, false, false}, Case{0, false, true}, Case{1.9, false, true},
                          Case{2, false, false}, Case{3600, false, false}}) {
        session.battery = c.estimate;
        EXPECT_EQ(controller->macIsPluggedIn(), c.pluggedIn) << c.estimate;
        EXPECT_EQ(controller->batteryIsDead(), c.dead) << c.estimate;
    }
}

TEST_F(SystemEventsTest, AnotherUserTakingTheSeatEndsTheBroadcastAndSavesPower) {
    startUp();
    goLive();
    controller->userSwitchHandler(false);
    ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
    EXPECT_TRUE(controller->fastUserSwitchedOut());
    loop.advance(15.1);
    EXPECT_TRUE(session.veil) << "switched out: the power saver starts even on mains power";

    controller->userSwitchHandler(true);
    EXPECT_FALSE(controller->fastUserSwitchedOut());
    EXPECT_TRUE(controller->blurring());
    loop.advance(0.9);
    EXPECT_FALSE(session.veil);
    EXPECT_FALSE(controller->blurring());
}

TEST_F(SystemEventsTest, ThePowerSaverStartsOnlyOnBatteryWithCapturingCamerasAndNoOutput) {
    struct Case {
        const char* name;
        double battery;
        bool capturing, virtualCamera, expected;
    };
    const Case cases[] = {
        {"battery and cameras", 3600, true, false, true},
        {"mains", -2, true, false, false},
        {"nothing capturing", 3600, false, false, false},
        {"virtual camera needs frames", 3600, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startUp();
        session = RecordingSessionServices();
        session.battery = c.battery;
        session.capturing = c.capturing;
        controller->setVirtualCamOutputSetting(c.virtualCamera);
        controller->appSwitched(true);
        controller->appSwitched(false);
        loop.advance(14.9);
        EXPECT_FALSE(session.veil) << "not before 15 s";
        loop.advance(0.2);
        EXPECT_EQ(session.veil, c.expected);
        controller.reset();
    }
}

TEST_F(SystemEventsTest, PluggingInOrComingForwardEndsThePowerSaver) {
    startUp();
    session.battery = 3600;
    session.capturing = true;
    controller->appSwitched(true);
    controller->appSwitched(false);
    loop.advance(15.1);
    ASSERT_TRUE(session.veil);
    session.battery = -2;  // the cable goes in
    loop.advance(2.1);
    loop.advance(0.9);
    EXPECT_FALSE(session.veil);

    session.battery = 3600;
    loop.advance(2.1);
    ASSERT_TRUE(session.veil) << "back on battery while still inactive";
    controller->appSwitched(true);
    loop.advance(0.9);
    EXPECT_FALSE(session.veil);
    loop.advance(30);
    EXPECT_FALSE(session.veil) << "no battery check while frontmost";
}

TEST_F(SystemEventsTest, TheDisplayIsKeptAwakeOncePerStream) {
    startUp();
    for (int stream = 1; stream <= 2; ++stream) {
        SCOPED_TRACE(stream);
        goLive();
        loop.drain();
        EXPECT_EQ(session.inhibits, stream);
        EXPECT_TRUE(session.idleInhibited);
        const int reports = session.activityReports;
        loop.advance(61);
        EXPECT_EQ(session.activityReports, reports + 2) << "user activity every 30 s";
        controller->stop();
        ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
        loop.drain();
        EXPECT_EQ(session.uninhibits, stream);
        EXPECT_FALSE(session.idleInhibited);
    }
}

}  // namespace
}  // namespace hv::test
