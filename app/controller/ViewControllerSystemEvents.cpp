// System and session events: sleep and wake, another user taking the seat,
// the application coming forward or going back, the power saver on battery,
// and keeping the display awake while streaming.
#include "app/controller/ViewController.h"

#include <unistd.h>
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "scenes/sounds/HVSoundController.h"

namespace hv {
namespace {

constexpr double kSleepSettleSeconds = 0.5;      // a sleep cancelled within this is ignored
constexpr double kAfterStopSeconds = 1.0;        // the wait between the stop and letting the system sleep
constexpr double kPowerSaverDelaySeconds = 15.0; // inactive this long before the power saver may start
constexpr double kBatteryCheckSeconds = 2.0;
constexpr double kActivitySeconds = 30.0;
constexpr int kScreenSource = 1;

}  // namespace

// ---- Sleep ----

void ViewController::systemWillSleep() {
    mSleepMode = true;
    if (!running()) {
        HalvoLog("Sleep while not running");
        session().releaseSleepDelay();
        return;
    }
    if (mSleepCheck) runLoop().cancel(mSleepCheck);
    mSleepCheck = after(kSleepSettleSeconds, [this] {
        mSleepCheck = 0;
        if (!mSleepMode) {
            HalvoLog("sleep aborted!");
            return;
        }
        if (batteryIsDead()) {
            HalvoLog("Battery empty while running, don't end broadcast");
            setRTMPError(true);
        }
        HalvoLog("Sleep while running");
        stopFinishingBufferWithAsyncCompletionHandler([this](bool) {
            onMain([this] {
                after(kAfterStopSeconds, [this] {
                    HalvoLog("Stopped. Going to sleep.");
                    session().releaseSleepDelay();
                });
            });
        });
    });
}

void ViewController::systemDidWake() {
    HalvoLog("Came out of sleep");
    mSleepMode = false;
    session().holdSleepDelay();  // for the next sleep
}

// ---- Another user ----

void ViewController::userSwitchHandler(bool sessionActive) {
    if (!sessionActive) {
        HalvoLog("fast user switching out");
        mFastUserSwitchedOut = true;
        stopFinishingBufferWithAsyncCompletionHandler([this](bool) { onMain([this] { appBecameInactive(); }); });
        return;
    }
    HalvoLog("fast user switching back in");
    mFastUserSwitchedOut = false;
    appBecameActive();
}

// ---- Frontmost application ----

void ViewController::appSwitched(bool ourselves) {
    if (ourselves) {
        if (!mActive) appBecameActive();
        setActive(true);
        return;
    }
    if (mActive) appBecameInactive();
    setActive(false);
    mHasBeenActive = false;
}

void ViewController::frontmostProcessChanged(std::int64_t pid) {
    if (pid == std::int64_t(getpid())) return;
    if (ScreenGrabController* program = sgc()) program->setCurrentPid(pid);
    if (ScreenGrabController* transition = sgc2()) transition->setCurrentPid(pid);
}

void ViewController::setActive(bool active) {
    mActive = active;
    if (active)
        hideTheControls();
    else
        maybeShowTheControls();
}

void ViewController::appBecameActive() {
    HalvoLog("appBecameActive");
    if (mFastUserSwitchedOut) return;
    services().bringOtherWindowsToForeground();
    if (mBatteryTimer) runLoop().cancel(mBatteryTimer), mBatteryTimer = 0;
    if (mPowerSaverTimer) runLoop().cancel(mPowerSaverTimer), mPowerSaverTimer = 0;
    if (mPowerSaveMode) powerSaverOff();
    after(0.5, [this] { mHasBeenActive = true; });
    if (HVDestination* d = currentDestination()) d->checkLives();
    setupButtonUI();
    services().startAudio();
    // The sound library's keys work while the studio is in front.
    if (HVSoundController* sounds = HVSoundController::sharedController()) sounds->bindHotKeys();
}

void ViewController::appBecameInactive() {
    HalvoLog("appBecameInactive");
    if (!mPowerSaverTimer) mPowerSaverTimer = after(kPowerSaverDelaySeconds, [this] { appBecameInactiveForAWhile(); });
    if (HVSoundController* sounds = HVSoundController::sharedController()) sounds->unbindHotKeys();
}

// An output that must keep receiving frames whatever the preview does.
bool ViewController::outputNeedsFrames() {
    return mVirtualCamOutputSetting || mNdiOutputSetting != 0 || mSharingWindowSetting ||
           !mDefaults->stringForKey(kDirectOutputDisplayKey).empty() ||
           !mDefaults->stringForKey(kDirectOutputAudioKey).empty() || mIPhonePlaythroughActive;
}

bool ViewController::powerSaverWanted() {
    const bool capturing = session().camerasCapturing() || currentSource() == kScreenSource;
    return capturing && !macIsPluggedIn() && !running() && !starting() && !outputNeedsFrames();
}

void ViewController::appBecameInactiveForAWhile() {
    mPowerSaverTimer = 0;
    if (powerSaverWanted() || mFastUserSwitchedOut) powerSaverOn();
    if (!mBatteryTimer) repeatBatteryCheck();
}

void ViewController::repeatBatteryCheck() {
    mBatteryTimer = after(kBatteryCheckSeconds, [this] {
        checkBatteryStatus();
        repeatBatteryCheck();
    });
}

void ViewController::checkBatteryStatus() {
    if (mFastUserSwitchedOut) return;
    const bool pluggedIn = macIsPluggedIn();
    if (pluggedIn) {
        if (mPowerSaveMode) powerSaverOff();
        return;
    }
    if (!mPowerSaveMode && powerSaverWanted()) powerSaverOn();
}

// ---- Power saver ----

// The program rests: no frame is rendered, the overlays' animations stop,
// the cameras are released and the screen is no longer captured.
void ViewController::powerSaverOn() {
    HalvoLog("Power Saver On");
    mPowerSaveMode = true;
    services().setPauseRendering(true);
    session().showPowerSaver(true);
    stopDevices();
    turnOffScreenSession();
}

// The cameras and the sound come back at once, the rendering with the preview.
void ViewController::powerSaverOff() {
    HalvoLog("Power Saver Off");
    mUnblurring = true;
    mPowerSaveMode = false;
    figureOutCaptureSessions();
    services().startAudio();
    after(0.8, [this] {
        services().setPauseRendering(false);
        session().showPowerSaver(false);
        overlaysChanged();
        mUnblurring = false;
    });
}

bool ViewController::macIsPluggedIn() { return session().batteryTimeRemaining() == -2; }

bool ViewController::batteryIsDead() {
    const double estimate = session().batteryTimeRemaining();
    HalvoLog("Battery time remaining: %.0f", estimate);
    // Taken as unsigned: "no estimate" (-1) and "unlimited" (-2) are not dead.
    return static_cast<unsigned long long>(static_cast<long long>(estimate)) < 2;
}

// ---- Idle display sleep ----

void ViewController::preventIdleSleep(bool prevent) {
    onMain([this, prevent] {
        if (prevent) {
            if (mPreventSleepTimer) return;
            session().inhibitIdleSleep();
            repeatActivityReport();
            return;
        }
        if (!mPreventSleepTimer) return;
        runLoop().cancel(mPreventSleepTimer);
        mPreventSleepTimer = 0;
        session().uninhibitIdleSleep();
    });
}

void ViewController::repeatActivityReport() {
    mPreventSleepTimer = after(kActivitySeconds, [this] {
        session().reportActivity();
        repeatActivityReport();
    });
}

void ViewController::tearDownSessionEvents() {
    for (MainRunLoop::Token* timer : {&mPowerSaverTimer, &mBatteryTimer, &mSleepCheck, &mPreventSleepTimer})
        if (*timer) runLoop().cancel(*timer), *timer = 0;
}

}  // namespace hv
