#pragma once
// The desktop session for the main window controller: the login manager's
// sleep announcements and delay lock, another user taking the seat, the
// screen saver kept away while streaming, the battery from the power service,
// the application coming forward or going back, and the power saver's veil (a
// blur and a notice over the preview).
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/controller/SessionServices.h"

class QLabel;
class QWidget;

namespace hv {

class ViewController;
namespace screen {
class ActiveWindowWatcher;
}
namespace session {
class LoginManager;
class ScreenSaver;
}  // namespace session

class DesktopSession : public SessionServices {
public:
    explicit DesktopSession(QWidget* preview);
    ~DesktopSession() override;

    // Routes the session's events to `controller` and takes the sleep delay.
    void attach(ViewController& controller);

    void holdSleepDelay() override;
    void releaseSleepDelay() override;
    void inhibitIdleSleep() override;
    void uninhibitIdleSleep() override;
    void reportActivity() override;
    double batteryTimeRemaining() override;
    void showPowerSaver(bool on) override;
    // A camera (any video input) delivers frames.
    bool camerasCapturing() override;

    // Whether the studio is in front: Qt counts it active, or the window
    // manager's front window is one of its own (a window manager holding the
    // keyboard for a moment, as while it moves a window, takes Qt's focus but
    // not the front). Without a front window to follow (`frontKnown` false),
    // Qt's word alone.
    static bool inFront(bool qtActive, bool frontKnown, std::optional<std::int64_t> frontPid, std::int64_t ownPid);

private:
    // Tells the controller when the studio comes to the front or goes back.
    void followFront();

    ViewController* mController = nullptr;
    std::optional<bool> mInFront;
    std::optional<std::int64_t> mFrontPid;
    QPointer<QWidget> mPreview;
    QPointer<QLabel> mNotice;
    std::unique_ptr<session::LoginManager> mLogin;
    std::unique_ptr<session::ScreenSaver> mScreenSaver;
    // The window manager's front window: its process goes to the screen grabbers.
    std::unique_ptr<screen::ActiveWindowWatcher> mFrontmost;
};

}  // namespace hv
