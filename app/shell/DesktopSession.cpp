/*
 * Ties the desktop's state to the controller: sleep and wake, user switches and the front window
 * come in as signals or callbacks and go out as controller calls. attach() has to run before
 * followFront(), which uses the stored controller without a check. Two sources feed followFront(),
 * Qt's application state and the window watcher, and it merges them into one front-or-not flag.
 * The rest holds off sleep through the login manager and screen saver, and covers the preview
 * while power saving is on.
 */
#include "app/controller/ViewController.h"

#include "app/shell/DesktopSession.h"

#include <QGraphicsBlurEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QWidget>
#include <unistd.h>

#include "foundation/HalvoLogger.h"
#include "video/inputs/HVVideoInputController.h"
#include "platform/mainthread/MainThread.h"
#include "platform/screen/ActiveWindow.h"
#include "platform/session/SessionBus.h"

namespace hv {

DesktopSession::DesktopSession(QWidget* preview)
    : mPreview(preview),
      mLogin(std::make_unique<session::LoginManager>()),
      mScreenSaver(std::make_unique<session::ScreenSaver>()) {}

DesktopSession::~DesktopSession() = default;

void DesktopSession::attach(ViewController& controller) {
    mController = &controller;
    // The handlers keep a bare reference to the controller, so it must outlive the login manager
    // that sends these signals.
    QObject::connect(mLogin.get(), &session::LoginManager::prepareForSleep, [&controller](bool sleeping) {
        if (sleeping)
            controller.systemWillSleep();
        else
            controller.systemDidWake();
    });
    QObject::connect(mLogin.get(), &session::LoginManager::sessionActiveChanged,
                     [&controller](bool active) { controller.userSwitchHandler(active); });
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, mLogin.get(), [this] { followFront(); });
    // Changes come on the watcher's thread; the controller takes them on the main thread.
    std::string error;
    // (Posted to the login manager's object: the watcher ends before it does.)
    session::LoginManager* context = mLogin.get();
    mFrontmost = screen::ActiveWindowWatcher::connect(
        [this, context](const screen::ActiveWindow& active) {
            // Only the pid is copied into the posted task, so nothing refers to the watcher's
            // argument after the callback returns.
            const std::optional<std::int64_t> pid = active.pid;
            mainthread::post(context, [this, pid] {
                // Stored before followFront(), which reads it. An empty pid is stored too, so a
                // front window without a known process can still end the front state.
                mFrontPid = pid;
                if (pid) mController->frontmostProcessChanged(*pid);
                followFront();
            });
        },
        &error);
    if (!mFrontmost) HalvoLog("The front window is not followed: %s", error.c_str());
    holdSleepDelay();
}

bool DesktopSession::inFront(bool qtActive, bool frontKnown, std::optional<std::int64_t> frontPid,
                             std::int64_t ownPid) {
    // An empty frontPid equals no pid: with Qt inactive, own pid 400 and front pid 400 give true,
    // while front pid 512 or none gives false.
    return qtActive || (frontKnown && frontPid == ownPid);
}

void DesktopSession::followFront() {
    const bool front = inFront(qGuiApp->applicationState() == Qt::ApplicationActive, mFrontmost != nullptr, mFrontPid,
                               std::int64_t(getpid()));
    // Both sources often report the same switch; the controller hears only a real change.
    if (mInFront == front) return;
    mInFront = front;
    mController->appSwitched(front);
}

void DesktopSession::holdSleepDelay() {
    if (!mLogin->holdSleepDelay()) HalvoLog("No sleep delay from the login manager: sleep goes unnoticed");
}

void DesktopSession::releaseSleepDelay() { mLogin->releaseSleepDelay(); }

void DesktopSession::inhibitIdleSleep() { mScreenSaver->inhibit("Halvo Vida", "Halvo Vida Broadcasting"); }

void DesktopSession::uninhibitIdleSleep() { mScreenSaver->uninhibit(); }

void DesktopSession::reportActivity() { mScreenSaver->simulateUserActivity(); }

double DesktopSession::batteryTimeRemaining() { return session::batteryTimeRemaining(); }

void DesktopSession::showPowerSaver(bool on) {
    if (!mPreview) return;
    if (!on) {
        // Qt deletes the installed effect here, so each switch-on needs a new one.
        mPreview->setGraphicsEffect(nullptr);
        if (mNotice) mNotice->hide();
        return;
    }
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(8);
    mPreview->setGraphicsEffect(blur);  // the preview owns it
    if (!mNotice) {
        mNotice = new QLabel("Power Saver\nThe preview resumes when Halvo Vida is in front.", mPreview);
        mNotice->setAlignment(Qt::AlignCenter);
        mNotice->setStyleSheet("color: white; background: rgba(0, 0, 0, 128); font-size: 18px;");
    }
    // No layout sizes the notice, so it is fitted to the preview at each showing.
    mNotice->setGeometry(mPreview->rect());
    mNotice->show();
    mNotice->raise();
}

bool DesktopSession::camerasCapturing() {
    HVVideoInputController* inputs = mController ? mController->services().inputController() : nullptr;
    return inputs && !inputs->runningInputs().empty();
}

}  // namespace hv
