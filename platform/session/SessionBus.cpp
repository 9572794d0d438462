/*
 * Talks to the login manager, the screen saver and the power service through blocking D-Bus calls,
 * each with the same time limit. The sleep lock is held as an open descriptor and the idle
 * inhibition as a nonzero cookie; while either is there, asking again sends nothing. Login signals
 * are subscribed to once, in the constructor, and passed on as Qt signals when the event loop
 * delivers them. The battery query keeps no state and turns failed calls into its special negative
 * results.
 */
#include "platform/session/SessionBus.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace hv::session {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kLoginSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The session this process belongs to.
constexpr const char* kOwnSessionPath = "/org/freedesktop/login1/session/auto";
// The limit is per call: constructing a LoginManager or reading the battery can make two calls in
// a row, and so block for about 4 s.
constexpr int kCallTimeoutMs = 2000;

// The object path of this process's session, or the "auto" alias.
QString ownSessionPath(QDBusConnection& bus) {
    // A subscription matches the path a signal is sent from, which is the session's real path and
    // not the alias. So the id is read through the alias first, and GetSession then turns an id
    // such as "c1" into that path. If either call fails, the alias is used.
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kOwnSessionPath, kProperties, "Get");
    call << QString(kLoginSession) << QString("Id");
    QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return kOwnSessionPath;
    // The reply's argument is a D-Bus variant, which must be unwrapped to reach the string inside.
    const QString id = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    QDBusMessage byId = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, "GetSession");
    byId << id;
    QDBusReply<QDBusObjectPath> path = bus.call(byId, QDBus::Block, kCallTimeoutMs);
    return path.isValid() ? path.value().path() : QString(kOwnSessionPath);
}

}  // namespace

LoginManager::LoginManager(QDBusConnection bus, QObject* parent) : QObject(parent), mBus(std::move(bus)) {
    // Without a bus nothing is subscribed, but the object stays usable: holdSleepDelay() then
    // returns false.
    if (!mBus.isConnected()) return;
    mBus.connect(kLogin, kLoginPath, kLoginManager, "PrepareForSleep", this, SLOT(onPrepareForSleep(bool)));
    mBus.connect(kLogin, ownSessionPath(mBus), kProperties, "PropertiesChanged", this,
                 SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

LoginManager::~LoginManager() { releaseSleepDelay(); }

bool LoginManager::holdSleepDelay() {
    if (mDelay.isValid()) return true;
    if (!mBus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, "Inhibit");
    // The arguments are what to inhibit, who asks, why, and the mode. "delay" postpones sleep for
    // a limited time, where "block" would forbid it.
    call << QString("sleep") << QString("Halvo Vida") << QString("Ending the broadcast before sleeping")
         << QString("delay");
    QDBusReply<QDBusUnixFileDescriptor> reply = mBus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) return false;
    mDelay = reply.value();  // a copy of the descriptor: the lock lasts while it is open
    return mDelay.isValid();
}

// Assigning an empty descriptor closes the one held, which is what gives up the lock; with none
// held it changes nothing.
void LoginManager::releaseSleepDelay() { mDelay = QDBusUnixFileDescriptor(); }

void LoginManager::onPrepareForSleep(bool sleeping) { emit prepareForSleep(sleeping); }

void LoginManager::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                              const QStringList&) {
    // The signal is shared by all interfaces of the session object, so those of others are
    // dropped.
    if (interface != kLoginSession) return;
    // The map holds only what changed; without "Active" in it there is nothing to announce.
    const auto active = changed.find("Active");
    if (active != changed.end()) emit sessionActiveChanged(active->toBool());
}

void ScreenSaver::inhibit(const QString& application, const QString& reason) {
    if (mCookie != 0 || !mBus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                       "org.freedesktop.ScreenSaver", "Inhibit");
    call << application << reason;
    QDBusReply<uint> reply = mBus.call(call, QDBus::Block, kCallTimeoutMs);
    // After a refusal or timeout the cookie stays 0, so inhibited() is false and a later call asks
    // again.
    if (reply.isValid()) mCookie = reply.value();
}

void ScreenSaver::uninhibit() {
    if (mCookie == 0) return;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                       "org.freedesktop.ScreenSaver", "UnInhibit");
    call << mCookie;
    mBus.call(call, QDBus::Block, kCallTimeoutMs);
    // Forgotten even when the call failed, so that the next inhibit() sends a new request instead
    // of returning early.
    mCookie = 0;
}

void ScreenSaver::simulateUserActivity() {
    if (!mBus.isConnected()) return;
    mBus.call(QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                             "org.freedesktop.ScreenSaver", "SimulateUserActivity"),
              QDBus::Block, kCallTimeoutMs);
}

double batteryTimeRemaining(QDBusConnection bus) {
    constexpr double kUnlimited = -2, kUnknown = -1;
    if (!bus.isConnected()) return kUnlimited;
    auto property = [&](const char* path, const char* interface, const char* name) -> QVariant {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.UPower", path, kProperties, "Get");
        call << QString(interface) << QString(name);
        QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };
    const QVariant onBattery = property("/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery");
    // No answer counts as mains power, so a machine without the power service gets -2.
    if (!onBattery.isValid() || !onBattery.toBool()) return kUnlimited;
    const QVariant toEmpty = property("/org/freedesktop/UPower/devices/DisplayDevice",
                                      "org.freedesktop.UPower.Device", "TimeToEmpty");
    // A failed read converts to 0, the same as a service without an estimate, so both give -1;
    // 3600 comes back as 3600.0.
    const qlonglong seconds = toEmpty.toLongLong();
    return seconds > 0 ? double(seconds) : kUnknown;
}

}  // namespace hv::session
