#pragma once
// A bus of the test's own with the stand-in login manager, screen saver and
// power service (platform/session's FakeSession_testhelper) on it. Give its
// address to the program under test as DBUS_SYSTEM_BUS_ADDRESS (and
// DBUS_SESSION_BUS_ADDRESS); command() drives the stand-in, the child's output
// tells what it was asked. Needs Qt's D-Bus module (header only).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

class FakeSessionBus {
public:
    // `helper`: the path of FakeSession_testhelper. Check started() after.
    explicit FakeSessionBus(const std::string& helper) {
        const std::filesystem::path config = mDir.path() / "bus.conf";
        std::ofstream(config) << busConfig(mDir.path());
        mDaemon.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                                 "--print-address=1"});
        if (!mDaemon->readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; },
                                kGenerousSeconds))
            return;
        mAddress = mDaemon->output().substr(0, mDaemon->output().find('\n'));
        fake.emplace(std::vector<std::string>{helper}, ChildOptions{{"DBUS_SYSTEM_BUS_ADDRESS=" + mAddress}});
        if (!waitFor("ready")) return;
        mBus.emplace(QDBusConnection::connectToBus(QString::fromStdString(mAddress), kConnectionName));
    }
    ~FakeSessionBus() {
        mBus.reset();
        QDBusConnection::disconnectFromBus(kConnectionName);
        fake.reset();
        mDaemon.reset();
    }

    bool started() const { return mBus && mBus->isConnected(); }
    const std::string& address() const { return mAddress; }
    QDBusConnection& bus() { return *mBus; }

    // Calls a command of the stand-in; answers its first reply value.
    QVariant command(const char* member, const QList<QVariant>& args = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/halvovida/fake",
                                                           "org.halvovida.FakeSession", member);
        call.setArguments(args);
        const QDBusMessage reply = mBus->call(call, QDBus::Block, 5000);
        return reply.arguments().value(0);
    }

    // How often the stand-in reported `line` so far (it reports before it
    // answers, so a call that returned has been reported).
    int count(const std::string& line) {
        fake->readUntil([](const std::string&) { return false; }, 0.3);
        int n = 0;
        const std::string& out = fake->output();
        for (std::size_t at = out.find(line + "\n"); at != std::string::npos; at = out.find(line + "\n", at + 1)) ++n;
        return n;
    }
    // Waits until the stand-in has reported `line` `times` times.
    bool waitFor(const std::string& line, int times = 1) {
        return fake->readUntil(
            [&](const std::string& out) {
                int n = 0;
                for (std::size_t at = out.find(line + "\n"); at != std::string::npos;
                     at = out.find(line + "\n", at + 1))
                    ++n;
                return n >= times;
            },
            kGenerousSeconds);
    }

    std::optional<ChildProcess> fake;

private:
    // A session bus that starts none of the system's services: a call to a
    // name nobody owns (the keyring's among them) fails at once, as on a
    // desktop without that service, instead of waiting on an activation.
    static std::string busConfig(const std::filesystem::path& dir) {
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
               dir.string() +
               "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }

    static constexpr const char* kConnectionName = "fake-session-test";
    TempDir mDir;
    std::optional<ChildProcess> mDaemon;
    std::optional<QDBusConnection> mBus;
    std::string mAddress;
};

}  // namespace hv::test
