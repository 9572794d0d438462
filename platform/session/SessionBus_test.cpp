// The session clients against a stand-in login manager, screen saver and
// power service on a bus of the test's own.
#include "platform/session/SessionBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDeadlineTimer>

#include <optional>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::session {
namespace {

using test::ChildProcess;

bool hasLine(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos;
}

int countOf(const std::string& output, const std::string& line) {
    int count = 0;
    for (std::size_t at = output.find(line + "\n"); at != std::string::npos; at = output.find(line + "\n", at + 1))
        ++count;
    return count;
}

class SessionBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "session_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        daemon.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon->readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; },
                                      test::kGenerousSeconds));
        address = daemon->output().substr(0, daemon->output().find('\n'));
        fake.emplace(std::vector<std::string>{test::helperProgram("FakeSession_testhelper").string()},
                     test::ChildOptions{{"DBUS_SYSTEM_BUS_ADDRESS=" + address}});
        ASSERT_TRUE(fake->readUntil([](const std::string& out) { return hasLine(out, "ready"); },
                                    test::kGenerousSeconds))
            << fake->output();
        bus.emplace(QDBusConnection::connectToBus(QString::fromStdString(address), "session-test"));
        ASSERT_TRUE(bus->isConnected());
    }

    void TearDown() override {
        bus.reset();
        QDBusConnection::disconnectFromBus("session-test");
        fake.reset();
        daemon.reset();
    }

    // Calls a command of the stand-in; answers its first reply value.
    QVariant command(const char* member, const QList<QVariant>& args = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/halvovida/fake",
                                                           "org.halvovida.FakeSession", member);
        call.setArguments(args);
        QDBusMessage reply = bus->call(call, QDBus::Block, 5000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << member;
        return reply.arguments().value(0);
    }

    bool processEventsUntil(const std::function<bool()>& done) {
        QDeadlineTimer deadline(int(test::kGenerousSeconds * 1000));
        while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    std::optional<ChildProcess> daemon, fake;
    std::optional<QDBusConnection> bus;
    std::string address;
};

TEST_F(SessionBusTest, TheSleepDelayIsHeldUntilReleasedAndAnnouncementsArrive) {
    LoginManager login(*bus);
    std::vector<bool> sleeps, actives;
    QObject::connect(&login, &LoginManager::prepareForSleep, [&](bool s) { sleeps.push_back(s); });
    QObject::connect(&login, &LoginManager::sessionActiveChanged, [&](bool a) { actives.push_back(a); });

    ASSERT_TRUE(login.holdSleepDelay());
    EXPECT_TRUE(login.holdSleepDelay()) << "a second hold keeps the first";
    EXPECT_TRUE(command("DelayHeld").toBool());
    fake->readUntil([](const std::string& o) { return hasLine(o, "inhibit sleep delay"); }, test::kGenerousSeconds);
    EXPECT_EQ(countOf(fake->output(), "inhibit sleep delay"), 1) << fake->output();

    command("EmitPrepareForSleep", {true});
    ASSERT_TRUE(processEventsUntil([&] { return sleeps.size() == 1; }));
    EXPECT_TRUE(sleeps[0]);
    login.releaseSleepDelay();
    EXPECT_FALSE(login.holdingSleepDelay());
    EXPECT_FALSE(command("DelayHeld").toBool()) << "the lock is closed, the sleep may go ahead";

    command("EmitPrepareForSleep", {false});
    command("SetActive", {false});
    ASSERT_TRUE(processEventsUntil([&] { return sleeps.size() == 2 && actives.size() == 1; }));
    EXPECT_FALSE(sleeps[1]);
    EXPECT_FALSE(actives[0]) << "another login took the seat";
}

TEST_F(SessionBusTest, TheScreenSaverIsInhibitedOnceAndReleasedWithItsCookie) {
    {
        ScreenSaver saver(*bus);
        saver.inhibit("Halvo Vida", "Broadcasting");
        saver.inhibit("Halvo Vida", "Broadcasting");
        EXPECT_TRUE(saver.inhibited());
        saver.simulateUserActivity();
        saver.uninhibit();
        EXPECT_FALSE(saver.inhibited());
        saver.uninhibit();
        saver.inhibit("Halvo Vida", "Broadcasting");
    }  // going away releases it
    ASSERT_TRUE(fake->readUntil([](const std::string& o) { return countOf(o, "screensaver uninhibit") == 2; },
                                test::kGenerousSeconds))
        << fake->output();
    EXPECT_EQ(countOf(fake->output(), "screensaver inhibit"), 2);
    EXPECT_EQ(countOf(fake->output(), "screensaver activity"), 1);
    EXPECT_FALSE(hasLine(fake->output(), "screensaver bad cookie"));
}

TEST_F(SessionBusTest, TheBatteryEstimateFollowsThePowerService) {
    struct Case {
        bool onBattery;
        double timeToEmpty, expected;
    };
    for (const Case& c : {Case{false, 0, -2}, Case{false, 3600, -2}, Case{true, 0, -1}, Case{true, 3600, 3600}}) {
        command("SetBattery", {c.onBattery, c.timeToEmpty});
        EXPECT_EQ(batteryTimeRemaining(*bus), c.expected) << c.onBattery << " " << c.timeToEmpty;
    }
}

TEST_F(SessionBusTest, WithoutTheServicesNothingIsHeldAndThePowerIsMains) {
    fake.reset();  // the bus stays, its services are gone
    LoginManager login(*bus);
    EXPECT_FALSE(login.holdSleepDelay());
    ScreenSaver saver(*bus);
    saver.inhibit("Halvo Vida", "Broadcasting");
    EXPECT_FALSE(saver.inhibited());
    EXPECT_EQ(batteryTimeRemaining(*bus), -2);
}

}  // namespace
}  // namespace hv::session
