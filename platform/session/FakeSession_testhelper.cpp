// A stand-in for the login manager, the screen saver and the power service on
// a private bus, for the session tests. It answers what the studio calls,
// reports on its standard output what it was asked, and takes commands from
// the test on the interface "org.halvovida.FakeSession":
//   EmitPrepareForSleep(b), SetActive(b), SetBattery(b onBattery, x seconds),
//   DelayHeld() -> b (is the last sleep-delay lock still open?).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";

void report(const char* line) {
    std::printf("%s\n", line);
    // Standard output is buffered in blocks when it is a pipe, so without the flush a test waiting
    // for a line might not see it until much later.
    std::fflush(stdout);
}

// Registered as a virtual object, it gets the calls for the whole path tree in handleMessage(),
// which passes them on by interface and member. The object path is not looked at, so a property
// read through the "auto" session alias is answered like one on the real session path. Returning
// false tells QtDBus that the call was not handled.
class FakeSession : public QDBusVirtualObject {
public:
    explicit FakeSession(QDBusConnection bus) : mBus(bus) {}
    ~FakeSession() override {
        if (mDelayReadEnd >= 0) ::close(mDelayReadEnd);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString member = message.member();
        const QString interface = message.interface();
        if (interface == "org.freedesktop.login1.Manager" && member == "Inhibit") return inhibit(message);
        if (interface == "org.freedesktop.login1.Manager" && member == "GetSession")
            return reply(message, {QVariant::fromValue(QDBusObjectPath(kSessionPath))});
        if (interface == "org.freedesktop.DBus.Properties" && member == "Get") return property(message);
        if (interface == "org.freedesktop.ScreenSaver") return screenSaver(message);
        if (interface == "org.halvovida.FakeSession") return command(message);
        return false;
    }

private:
    bool reply(const QDBusMessage& message, const QList<QVariant>& values) {
        QDBusMessage answer = message.createReply(values);
        mBus.send(answer);
        return true;
    }

    bool inhibit(const QDBusMessage& message) {
        int ends[2];
        if (::pipe(ends) != 0) return false;
        if (mDelayReadEnd >= 0) ::close(mDelayReadEnd);
        // The lock is a pipe: the caller gets the write end and this object keeps the read end,
        // which is how delayHeld() can tell when the caller lets go. Only the latest lock is
        // followed, so the read end of an earlier one is closed first.
        mDelayReadEnd = ends[0];
        // The original write end has to be closed after this, or this process would itself stay a
        // writer and the lock would look held for good.
        QDBusUnixFileDescriptor lock(ends[1]);  // duplicates it
        ::close(ends[1]);
        const QList<QVariant> args = message.arguments();
        // Arguments 0 and 3 are what is inhibited and the mode, so a delay lock on sleep prints
        // "inhibit sleep delay".
        report(QString("inhibit %1 %2").arg(args.value(0).toString(), args.value(3).toString()).toUtf8().constData());
        return reply(message, {QVariant::fromValue(lock)});
    }

    bool delayHeld() const {
        if (mDelayReadEnd < 0) return false;
        pollfd check{mDelayReadEnd, POLLIN, 0};
        // With a timeout of 0 the poll returns at once. Nothing is ever written to the pipe, so a
        // result of 0 means that some write end is still open.
        return ::poll(&check, 1, 0) == 0;  // every writer closed: readable (end of file)
    }

    bool property(const QDBusMessage& message) {
        const QString interface = message.arguments().value(0).toString();
        const QString name = message.arguments().value(1).toString();
        // Stays invalid unless one of the three known properties matches, and an invalid value
        // refuses the call.
        QVariant value;
        if (interface == "org.freedesktop.login1.Session" && name == "Id") value = QString("c1");
        if (interface == "org.freedesktop.UPower" && name == "OnBattery") value = mOnBattery;
        if (interface == "org.freedesktop.UPower.Device" && name == "TimeToEmpty") value = qlonglong(mTimeToEmpty);
        if (!value.isValid()) return false;
        // Properties.Get answers with a D-Bus variant. Without the QDBusVariant wrapper the bare
        // type would be sent and the client's unwrapping would come out empty.
        return reply(message, {QVariant::fromValue(QDBusVariant(value))});
    }

    bool screenSaver(const QDBusMessage& message) {
        const QString member = message.member();
        if (member == "Inhibit") {
            report("screensaver inhibit");
            // The cookie must not be 0, which the ScreenSaver client takes to mean that nothing is
            // inhibited. UnInhibit checks for this same number.
            return reply(message, {QVariant::fromValue(uint(42))});
        }
        if (member == "UnInhibit") {
            report(message.arguments().value(0).toUInt() == 42 ? "screensaver uninhibit" : "screensaver bad cookie");
            return reply(message, {});
        }
        if (member == "SimulateUserActivity") {
            report("screensaver activity");
            return reply(message, {});
        }
        return false;
    }

    bool command(const QDBusMessage& message) {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == "EmitPrepareForSleep") {
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                             "PrepareForSleep");
            signal << args.value(0).toBool();
            mBus.send(signal);
        } else if (member == "SetActive") {
            QDBusMessage signal =
                QDBusMessage::createSignal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
            // The three arguments are the interface, the changed values and the names of
            // invalidated properties. The last is needed even when empty, since the client's slot
            // expects all three.
            signal << QString("org.freedesktop.login1.Session") << QVariantMap{{"Active", args.value(0).toBool()}}
                   << QStringList();
            mBus.send(signal);
        } else if (member == "SetBattery") {
            mOnBattery = args.value(0).toBool();
            // Kept as a double, and turned into a 64-bit integer when TimeToEmpty is read.
            mTimeToEmpty = args.value(1).toDouble();
        } else if (member == "DelayHeld") {
            return reply(message, {delayHeld()});
        } else {
            return false;
        }
        // The commands that emit a signal send it before this empty reply, on the same connection.
        return reply(message, {});
    }

    QDBusConnection mBus;
    // Read end of the latest lock's pipe, owned by this object; -1 until the first Inhibit.
    int mDelayReadEnd = -1;
    bool mOnBattery = false;
    double mTimeToEmpty = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // All three services share this one connection, the screen saver included, so a test needs
    // only a single bus.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        report("no bus");
        return 1;
    }
    FakeSession fake(bus);
    // The object is registered before the names are claimed, so a client that sees a name finds
    // something behind it. SubPath extends it from "/" to every path below.
    if (!bus.registerVirtualObject("/", &fake, QDBusConnection::SubPath)) {
        report("cannot register");
        return 1;
    }
    for (const char* name : {"org.freedesktop.login1", "org.freedesktop.UPower", "org.freedesktop.ScreenSaver"})
        if (!bus.registerService(name)) {
            report("name taken");
            return 1;
        }
    // Printed last, when the object and all the names are in place, so a test can wait for this
    // line before its first call.
    report("ready");
    return app.exec();
}
