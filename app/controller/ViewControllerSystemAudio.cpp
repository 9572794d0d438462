// System audio: when the capture of other programs' sound runs, the install or
// update question, installing and uninstalling the components, the relay of
// captured blocks to bus 4, and the virtual device's mute mirrored onto the
// bus without being saved in the scene.
#include <chrono>
#include <thread>

#include "app/controller/ViewController.h"
#include "engine/audio/HVAppAudioController.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/AppStage.h"
#include "neighbours/AppToolWindows.h"
#include "neighbours/SettingsKeys.h"

namespace hv {

namespace {
// Compared with the stored "don't ask" version and written there when the question is suppressed.
// It is a float, so the saved double is only close to 1.08, and comparisons need a tolerance.
constexpr float kAppAudioVersion = 1.08f;
}

// True for components of whatever version, which decides between the update and install wording.
// Without an app-audio controller the answer is false.
bool ViewController::appAudioInstalled() {
    return mAudioWiring.appAudio && mAudioWiring.appAudio->latestComponentsInstalled(false);
}

// Passing true also checks the version, so outdated components count as installed but not as up to
// date.
bool ViewController::appAudioUpToDate() {
    return mAudioWiring.appAudio && mAudioWiring.appAudio->latestComponentsInstalled(true);
}

// Capture needs the main setting plus at least one of three reasons: always-on, source 1 or a
// confirmed demonstration. With the setting on, always-on off and no demonstration, source 1
// starts capture and source 2 stops it. The result is recomputed on each call, so call this after
// changing one of these inputs.
void ViewController::possiblyTurnOnOffAppAudio() {
    const bool on = mDefaults->boolForKey(kAppAudioKey) && (mDefaults->boolForKey(kAlwaysOnAppAudioKey) ||
                                                           currentSource() == 1 || demonstrateHalvoVidaConfirmed());
    activateAppAudio(on);
}

void ViewController::activateAppAudio(bool on) {
    HalvoLog("activateAppAudio: %d", int(on));
    HVAppAudioController* app = mAudioWiring.appAudio;
    if (app) {
        // The lock is held from the connected check through start or stop, so another holder of it
        // cannot change the connection in between.
        std::lock_guard<std::recursive_mutex> guard(app->lock());
        if (app->connected()) {
            if (on)
                app->start();
            else
                app->stop();
            return;
        }
    }
    // Reached with no controller or an unconnected one. The request is not remembered; the mixer's
    // controls are refreshed on the main queue, and a later call must ask for capture again.
    onMain([this] {
        HalvoLog("activateAppAudio but not connected");
        if (mAudioWiring.mixer) mAudioWiring.mixer->updateAppAudioControls();
    });
}

void ViewController::appAudioSettingChanged() {
    const bool wanted = mDefaults->boolForKey(kAppAudioKey);
    possiblyTurnOnOffAppAudio();
    if (wanted) possiblyAskAboutAppAudio();
    onMain([this] {
        if (mAudioWiring.prefs) mAudioWiring.prefs->updateAudioPrefs();
        if (mAudioWiring.mixer) mAudioWiring.mixer->updateAppAudioControls();
    });
}

void ViewController::possiblyAskAboutAppAudio() {
    // Whether to ask is decided when the second has passed, not now, so an install or another
    // question in the meantime is taken into account.
    after(1.0, [this] { _possiblyAskAboutAppAudio(); });
}

void ViewController::_possiblyAskAboutAppAudio() {
    if (appAudioUpToDate()) return;
    // One question at a time: another request while it shows builds nothing.
    if (mAppAudioAlertShowing) return;
    const Value stored = mDefaults->objectForKey(kDontAskAboutAppAudioVersionKey);
    const float v = stored.is_number() ? stored.get<float>() : 0.0f;
    const bool installed = appAudioInstalled();
    // With old components, a refusal covers only the version it was given for: a stored 1.07 gives
    // 1.075, below 1.08, so the question returns, while a stored 1.08 gives 1.085 and keeps it
    // away. With nothing installed, a nonzero stored value of whatever version silences the
    // question.
    if (installed ? !(v + 0.005f < kAppAudioVersion) : v != 0.0f) return;
    AlertSpec alert;
    if (installed) {
        alert.title = "Update System Audio?";
        alert.details = "To broadcast system audio, please update to the latest Halvo Vida system audio plugin.";
        alert.buttons = {"Update System Audio", "Cancel"};
    } else {
        alert.title = "Install System Audio?";
        alert.details = "To broadcast system audio, install the Halvo Vida system audio plugin.";
        alert.buttons = {"Install System Audio", "Cancel"};
    }
    alert.suppressionCheckBox = true;
    mAppAudioAlertShowing = true;
    if (!view().applicationIsActive()) view().activateApplication();
    HalvoLog("showing the app audio sheet: %s", alert.title.c_str());
    view().beginSheet(AlertHost::MainWindow, alert, [this](int answer, bool suppress) {
        if (answer == 1) {
            HalvoLog("They said yes, install app audio");
            installAppAudio();
        } else {
            HalvoLog("They said no, don't install app audio");
            if (suppress) {
                mDefaults->setDouble(kDontAskAboutAppAudioVersionKey, double(kAppAudioVersion));
                HalvoLog("and they checked the don't-warn-me app audio checkbox");
            } else {
                // A refusal without the checkbox also forgets an older suppression, so the next
                // request asks again.
                mDefaults->removeObjectForKey(kDontAskAboutAppAudioVersionKey);
            }
        }
        // Cleared after either answer. A failed install returns before its own clearing of the
        // flag, so this line is what lets the question show again.
        mAppAudioAlertShowing = false;
    });
}

// Installs at once when nothing is running. Otherwise the user must first agree to end the
// recording or broadcast; the other answer leaves both the run and the components as they are.
void ViewController::installAppAudio() {
    if (!running()) {
        _installAppAudio();
        return;
    }
    AlertSpec alert;
    if (recordOnly()) {
        alert = {"End This Recording?",
                 "System audio can't be installed while recording. Would you like to end this recording now?",
                 {"End Recording and Install System Audio", "Install Later"}};
    } else {
        alert = {"End This Broadcast?",
                 "System audio can't be installed during a live broadcast. Would you like to end this broadcast now?",
                 {"End Broadcast and Install System Audio", "Install Later"}};
    }
    view().beginSheet(AlertHost::MainWindow, alert, [this](int answer, bool) {
        if (answer != 1) return;
        stopAndEnd();
        // The install is queued for two seconds after stopAndEnd is called, instead of following
        // it in the same call.
        after(2.0, [this] { _installAppAudio(); });
    });
}

void ViewController::_installAppAudio() {
    HalvoLog("_installAppAudio");
    HVAppAudioController* app = mAudioWiring.appAudio;
    const int result = app ? app->installComponents() : HVAppAudioController::kInstallFailed;
    HalvoLog("installAppAudio installed %d", result);
    // Success is judged by asking for the current version again; the result code is only logged. A
    // missing controller also fails here, which is why app can be used without a null check below.
    if (!appAudioUpToDate()) {
        // Told rather than left silent: the question would only come back later.
        generalErrorHappened("System Audio Not Installed",
                             "System audio could not be set up on this computer's sound server. Please try again.");
        return;
    }
    // Must come before possiblyTurnOnOffAppAudio, which reads this setting and would otherwise
    // stop capture right after the install.
    mDefaults->setBool(kAppAudioKey, true);
    HalvoLog("installAppAudio appAudioUpToDate");
    app->connect();
    int checks = 0;
    // Polls up to 1000 times with a sleep of at least 1 ms, so a connection that never comes
    // blocks the calling thread for a second or more. The bus is unmuted only once connected.
    for (; checks < 1000; ++checks) {
        if (app->connected()) {
            setMuteSystemAudio(false);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!app->connected()) HalvoLog("waited one second and still not connected");
    HalvoLog("installAppAudio called connect %d %d", int(app->connected()), checks);
    possiblyTurnOnOffAppAudio();
    mAppAudioAlertShowing = false;
}

void ViewController::uninstallAudio() {
    HVAppAudioController* app = mAudioWiring.appAudio;
    if (!app) return;
    app->stop();
    app->uninstallComponents();
    // Half a second later the components are checked again. If the current version is still there,
    // the removal did not take effect and capture is restarted. Otherwise the connection is ended
    // and the suppression forgotten, so the install question can be asked again. The callback
    // holds a raw pointer, so the controller must outlive the delay.
    after(0.5, [this, app] {
        if (appAudioUpToDate()) {
            app->start();
            return;
        }
        app->endXPC();
        if (mAudioWiring.mixer) mAudioWiring.mixer->updateAppAudioControls();
        mDefaults->removeObjectForKey(kDontAskAboutAppAudioVersionKey);
    });
}

void ViewController::setAppAudioDeviceMuted(bool muted) {
    mSystemAudioMuted = muted;
    onMain([this, muted] {
        // Read before the bus changes, since it later decides whether there is a change to
        // announce.
        const bool wasMuted = muteSystemAudio();
        const Value scene = services().settingForCurrentScene("mutebus_4");
        // A mute saved in the scene wins over the device's unmute, while a device mute is applied
        // whatever the scene says.
        if (scene.is_boolean() && scene.get<bool>() && !muted) {
            HalvoLog("not unmuting system audio, it's muted in the scene settings");
            return;
        }
        // Raised only around this one call, so later mutes made by the user are still saved.
        mDontPersistSystemAudio = true;
        setMuteSystemAudio(muted);
        mDontPersistSystemAudio = false;
        AppPlayerLayer* stage = mAudioWiring.stage;
        if (!stage || wasMuted == muted) return;
        if (muted)
            stage->showMuteMessage("System Audio");
        else
            stage->showUnmuteMessage("System Audio");
    });
}

void ViewController::sendAppAudioData(const void* data, int numPackets,
                                      const audio::AudioStreamBasicDescription& asbd) {
    // An empty block or a missing engine drops the data silently. The count becomes unsigned
    // below, so it must not be negative.
    if (!data || numPackets == 0 || !mAudioWiring.engine) return;
    mAudioWiring.engine->inputAppAudioData(data, std::uint32_t(numPackets), &asbd);
}

bool ViewController::mixerSystemAudioActive() { return mAudioWiring.appAudio && mAudioWiring.appAudio->active(); }

void ViewController::mixerUpdateAudioPrefs() {
    if (AppPrefsWindow* prefs = mAudioWiring.prefs) prefs->updateAudioPrefs();
}

void ViewController::mixerHideMuteNote() {
    if (AppPlayerLayer* stage = mAudioWiring.stage) stage->hideMuteNote();
}

}  // namespace hv
