#pragma once
// The desktop session around the studio, as the system and session message
// buses tell it: the login manager's sleep announcements and the delay lock
// that lets a running broadcast end first, whether this login is the active
// one, the screen saver's idle inhibition, and the battery.
//
// All calls and signals on the thread that owns the object (the main thread).
// Every service may be missing (a bare X server, a container): the calls then
// answer nothing and no signal comes.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <cstdint>

namespace hv::session {

// org.freedesktop.login1 on the system bus.
class LoginManager : public QObject {
    Q_OBJECT
public:
    explicit LoginManager(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LoginManager() override;

    // Takes the "delay" lock on sleep (no-op while held); false when refused.
    bool holdSleepDelay();
    // Closes the lock, letting a pending sleep go ahead.
    void releaseSleepDelay();
    bool holdingSleepDelay() const { return mDelay.isValid(); }

signals:
    // true: the system is about to sleep; false: it woke up (or the sleep was cancelled).
    void prepareForSleep(bool sleeping);
    // This login became the active one on its seat (true) or another took over (false).
    void sessionActiveChanged(bool active);

private slots:
    void onPrepareForSleep(bool sleeping);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&);

private:
    QDBusConnection mBus;
    QDBusUnixFileDescriptor mDelay;
};

// org.freedesktop.ScreenSaver on the session bus: keeps the display awake.
class ScreenSaver {
public:
    explicit ScreenSaver(QDBusConnection bus = QDBusConnection::sessionBus()) : mBus(std::move(bus)) {}
    ~ScreenSaver() { uninhibit(); }
    // Asks the screen saver to stay away; no-op while inhibited.
    void inhibit(const QString& application, const QString& reason);
    void uninhibit();
    bool inhibited() const { return mCookie != 0; }
    // Counts as user activity (resets the idle timer).
    void simulateUserActivity();

private:
    QDBusConnection mBus;
    std::uint32_t mCookie = 0;
};

// org.freedesktop.UPower on the system bus: seconds of battery left, -2 when
// running on mains power (or when there is no battery at all), -1 when on
// battery without an estimate.
double batteryTimeRemaining(QDBusConnection bus = QDBusConnection::systemBus());

}  // namespace hv::session
