// Capture sessions and screen capture: which cameras, screen grabbers, movie
// and whole-screen demo capture run, the screen frame provider the grabbers
// call, and the live demo mode. Cameras stay open for 10 s after they stop
// being needed, so that a quick switch back does not reopen the devices.
#include "app/controller/ViewController.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {

namespace {
constexpr double kPauseInputsDelay = 10.0;
}

// ---- Are camera frames needed? ----

bool ViewController::needCameraVideo() {
    const int current = currentSource();
    const int target = transitionSource();
    const std::shared_ptr<HVPIPSettings> pip = pipSettings();
    const std::shared_ptr<HVPIPSettings> targetPip = pipSettingsForTransition();
    if (current == 0 || target == 0) return true;
    if (pip) {
        if (current == 1 && pip->screenPIP()) return true;
        if (current == -1 && pip->blankPIP()) return true;
        if (current == 2 && pip->moviePIP()) return true;
    }
    if (targetPip) {
        if (target == 1 && targetPip->screenPIP()) return true;
        if (target == 2 && targetPip->moviePIP()) return true;
    }
    return false;
}

bool ViewController::needCameraOn() {
    return needCameraVideo() || running() || virtualCamOutputSetting() || ndiOutputSetting() != 0 ||
           sharingWindowSetting();
}

// ---- The decision ----

void ViewController::figureOutCaptureSessions() {
    // Cameras: one pending pause at a time, counted from the moment they
    // stopped being needed; a need in between withdraws it.
    {
        std::lock_guard<std::mutex> guard(mCapturePauseLock);
        if (!needCameraOn()) {
            if (!mCapturePause) mCapturePause = after(kPauseInputsDelay, [this] { turnOffCaptureSessionAfterDelay(); });
        } else {
            if (mCapturePause) mRunLoop->cancel(mCapturePause.exchange(0));
        }
    }
    if (needCameraOn() && !powerSaveMode()) capture().unpauseInputs();

    // Program screen.
    if (currentSource() == 1) {
        if (mUseAVCaptureForScreenCapture)
            setupScreenCaptureSession();
        else
            capture().startScreenGrabLoop(false);
    } else {
        turnOffScreenSession();
    }

    // Target screen.
    if (capture().hasTransitionScene() && transitionSource() == 1)
        capture().startScreenGrabLoop(true);
    else
        capture().turnOffScreenGrabbing(true);

    // Movie: stopped at once when muted, faded out otherwise.
    if (currentSource() != 2 && capture().moviePlayerHasItem()) {
        if (muteMovie())
            turnOffMoviePlaying();
        else if (!fadingOutMovie())
            capture().fadeOutMovieVolume();
    }

    // Live demo. A stream that is starting counts: the screen's first
    // picture is then held before its first frame is encoded.
    const bool sending = running() || streaming() || virtualCamOutputSetting() || sharingWindowSetting() ||
                         capture().directOutputScreen();
    if (demonstrateHalvoVidaConfirmed() && sending) {
        if (startDisplayStream()) {
            onMain([this] {
                if (!capture().hasRedRing()) capture().showRedRing();
            });
        }
    } else {
        stopDisplayStream();
        onMain([this] {
            if (capture().hasRedRing()) capture().hideRedRing();
        });
    }
}

void ViewController::turnOffCaptureSessionAfterDelay() {
    {
        std::lock_guard<std::mutex> guard(mCapturePauseLock);
        mCapturePause = 0;
    }
    if (needCameraOn()) return;
    HalvoLog("pausing inputs: nothing needs them");
    capture().pauseInputs();
}

// ---- The screen session ----
// With "SCREEN_CAP_MODE" the screen source is said to run as a capture
// session; the X server offers one way of capturing, so the program grabber
// serves as that session and its frames reach the program as in the other mode.

void ViewController::setupScreenCaptureSession() {
    ScreenGrabController* sgc = capture().grabber(false);
    if (sgc && sgc->grabTheScreen()) return;
    HalvoLog("start screen session");
    capture().startScreenGrabLoop(false);
}

void ViewController::turnOffScreenSession() {
    ScreenGrabController* sgc = capture().grabber(false);
    if (mUseAVCaptureForScreenCapture && sgc && sgc->grabTheScreen()) HalvoLog("stop screen session");
    capture().turnOffScreenGrabbing(false);
}

void ViewController::applyScreenSettings(bool forTransition) {
    capture().getZoomFromPrefs(forTransition);
    capture().getShareState(forTransition);
    if (!forTransition) onMain([this] { capture().populateScreenMenu(); });
}

// ---- Screen frames (a grabber's loop thread) ----

void ViewController::grabScreen(ScreenGrabController& grabber) {
    if (powerSaveMode()) return;
    const bool program = &grabber == capture().grabber(false);
    const bool target = &grabber == capture().grabber(true);
    screenFrame(grabber.grabScreenShot(), program, target);
}

void ViewController::screenFrame(const media::PixelBufferRef& frame, bool fromProgramGrabber, bool fromTargetGrabber) {
    if (!frame) return;
    if (currentSource() == 1 && fromProgramGrabber) {
        const std::shared_ptr<HVPIPSettings> pip = pipSettings();
        if (pip && pip->screenSwapped() && pipSettingForCurrentSourceForTransition(false))
            capture().videoPIPPixelBuffer(frame, false);
        else
            capture().videoPixelBuffer(frame, false);
        return;
    }
    SwitchEngine* engine = services().switchEngine();
    if (transitionSource() == 1 && fromTargetGrabber && engine && engine->transition()) {
        const std::shared_ptr<HVPIPSettings> pip = pipSettingsForTransition();
        const bool inset = pipSettingForCurrentSourceForTransition(true);
        if (pip && pip->screenSwapped() && inset)
            capture().videoPIPPixelBuffer(frame, true);
        else
            capture().videoPixelBuffer(frame, true);
        const bool insetNotReady = capture().hasInputs() && inset && !engine->previewPipIsReady();
        if (!insetNotReady) engine->startTransition();
    }
}

// ---- Screen-recording permission ----
// The X server lets every client read the screen: nothing to ask.

bool ViewController::checkCanRecordScreenWithMessage(bool force) {
    (void)force;
    return canRecordScreen();
}

// ---- Live demo ----

void ViewController::possiblyTurnOnVidaDemoMode() {
    if (mDefaults->boolForKey(kDontWarnAboutVidaDemoModeKey)) {
        if (checkCanRecordScreenWithMessage(true))
            setDemonstrateHalvoVidaConfirmed(true);
        else
            onMain([this] { setDemonstrateHalvoVida(false); });
        return;
    }
    if (mVidaDemoAlertUp.exchange(true)) return;
    AlertSpec alert;
    alert.title = "Vida Demo Mode";
    alert.details =
        "Vida Demo Mode will broadcast your entire screen, so that you can show viewers how Halvo Vida "
        "works. Continue?";
    alert.buttons = {"Turn On Vida Demo Mode", "Cancel"};
    alert.suppressionCheckBox = true;
    view().beginSheet(AlertHost::MainWindow, alert, [this](int answer, bool suppress) {
        const bool confirmed = answer == 1 && checkCanRecordScreenWithMessage(true);
        HalvoLog("Vida Demo Mode %s", confirmed ? "confirmed" : "not turned on");
        if (confirmed)
            setDemonstrateHalvoVidaConfirmed(true);
        else
            setDemonstrateHalvoVida(false);
        if (suppress)
            mDefaults->setBool(kDontWarnAboutVidaDemoModeKey, true);
        else
            mDefaults->removeObjectForKey(kDontWarnAboutVidaDemoModeKey);
        mVidaDemoAlertUp = false;
    });
}

bool ViewController::startDisplayStream() { return capture().startDisplayStream(); }

void ViewController::stopDisplayStream() { capture().stopDisplayStream(); }

}  // namespace hv
