// The session clients against a stand-in login manager, screen saver and
// power service on a bus of the test's own.
#include "platform/session/SessionBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "tests/support/FakeSessionBus.h"
#include "tests/support/TestEnv.h"

namespace hv::session {
namespace {

class SessionBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does; hence the statics.
        static int argc = 1;
        static char name[] = "session_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override { ASSERT_TRUE(fake.started()) << "no private bus or stand-in"; }

    bool processEventsUntil(const std::function<bool()>& done) {
        // Signals are delivered only while events are processed, so waiting means pumping the
        // loop, up to 20 ms a pass. The condition is checked once more at the end, so success
        // during the last pass still counts.
        QDeadlineTimer deadline(int(test::kGenerousSeconds * 1000));
        while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    test::FakeSessionBus fake{test::helperProgram("FakeSession_testhelper").string()};
};

TEST_F(SessionBusTest, TheSleepDelayIsHeldUntilReleasedAndAnnouncementsArrive) {
    LoginManager login(fake.bus());
    std::vector<bool> sleeps, actives;
    QObject::connect(&login, &LoginManager::prepareForSleep, [&](bool s) { sleeps.push_back(s); });
    QObject::connect(&login, &LoginManager::sessionActiveChanged, [&](bool a) { actives.push_back(a); });

    ASSERT_TRUE(login.holdSleepDelay());
    // The valid descriptor makes this return early, which is why only one request is counted
    // below.
    EXPECT_TRUE(login.holdSleepDelay()) << "a second hold keeps the first";
    EXPECT_TRUE(fake.command("DelayHeld").toBool());
    EXPECT_EQ(fake.count("inhibit sleep delay"), 1);

    fake.command("EmitPrepareForSleep", {true});
    ASSERT_TRUE(processEventsUntil([&] { return sleeps.size() == 1; }));
    EXPECT_TRUE(sleeps[0]);
    login.releaseSleepDelay();
    EXPECT_FALSE(login.holdingSleepDelay());
    EXPECT_FALSE(fake.command("DelayHeld").toBool()) << "the lock is closed, the sleep may go ahead";

    fake.command("EmitPrepareForSleep", {false});
    fake.command("SetActive", {false});
    ASSERT_TRUE(processEventsUntil([&] { return sleeps.size() == 2 && actives.size() == 1; }));
    EXPECT_FALSE(sleeps[1]);
    EXPECT_FALSE(actives[0]) << "another login took the seat";
}

TEST_F(SessionBusTest, TheScreenSaverIsInhibitedOnceAndReleasedWithItsCookie) {
    {
        ScreenSaver saver(fake.bus());
        saver.inhibit("Halvo Vida", "Broadcasting");
        // The cookie from the first call stops this one before it reaches the bus.
        saver.inhibit("Halvo Vida", "Broadcasting");
        EXPECT_TRUE(saver.inhibited());
        saver.simulateUserActivity();
        saver.uninhibit();
        EXPECT_FALSE(saver.inhibited());
        // With the cookie back at 0 this sends nothing. The two releases expected below are the
        // earlier one and the destructor's.
        saver.uninhibit();
        saver.inhibit("Halvo Vida", "Broadcasting");
    }  // going away releases it
    // Reports travel over standard output, apart from the bus replies, so the last one has to be
    // waited for before counting.
    ASSERT_TRUE(fake.waitFor("screensaver uninhibit", 2));
    EXPECT_EQ(fake.count("screensaver inhibit"), 2);
    EXPECT_EQ(fake.count("screensaver activity"), 1);
    EXPECT_EQ(fake.count("screensaver bad cookie"), 0);
}

TEST_F(SessionBusTest, TheBatteryEstimateFollowsThePowerService) {
    struct Case {
        bool onBattery;
        double timeToEmpty, expected;
    };
    // On mains the estimate is ignored, so 3600 still gives -2; on battery, 0 means no estimate
    // and gives -1.
    for (const Case& c : {Case{false, 0, -2}, Case{false, 3600, -2}, Case{true, 0, -1}, Case{true, 3600, 3600}}) {
        fake.command("SetBattery", {c.onBattery, c.timeToEmpty});
        EXPECT_EQ(batteryTimeRemaining(fake.bus()), c.expected) << c.onBattery << " " << c.timeToEmpty;
    }
}

TEST_F(SessionBusTest, WithoutTheServicesNothingIsHeldAndThePowerIsMains) {
    fake.fake.reset();  // the bus stays, its services are gone
    LoginManager login(fake.bus());
    // The bus is still connected, so this goes past the connection check and fails on the call
    // itself.
    EXPECT_FALSE(login.holdSleepDelay());
    ScreenSaver saver(fake.bus());
    saver.inhibit("Halvo Vida", "Broadcasting");
    EXPECT_FALSE(saver.inhibited());
    // The OnBattery read gets no valid answer, which is taken as mains power.
    EXPECT_EQ(batteryTimeRemaining(fake.bus()), -2);
}

}  // namespace
}  // namespace hv::session
