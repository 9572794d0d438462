// The settings observation hub: one entry point for every observed setting and
// property, in four stages (before filtering, the bool filter, special
// objects, everything else).
#include <functional>
#include <unordered_map>

#include "app/controller/ViewController.h"
#include "destinations/SettingsKeys.h"
#include "engine/SettingsKeys.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/AppComments.h"
#include "neighbours/SettingsKeys.h"
#include "video/SettingsKeys.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {

namespace {

// Only booleans and numbers can count as true: 0.5 gives true, 0 gives false, and null, strings,
// arrays and objects all give false. A number that goes from 1 to 2 reduces to true both times, so
// a setting whose exact value matters has to be handled in stage 1, ahead of the stage 2 filter.
bool flagOf(const Value& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    return false;
}

// Strings are taken as they are and everything else goes through dump(), so the log gets a
// readable form for a value of whatever type. Callers use c_str() inside the logging call itself,
// while the temporary string still exists.
std::string text(const Value& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// One notification as the handlers see it. keyPath and newValue are references to the caller's
// arguments, so a Change is valid only during the call; a handler that defers work must copy what
// it needs first, as the kSimulateNoCamDefault one does with its flag.
struct Change {
    const std::string& keyPath;
    const Value& newValue;
    bool newFlag;
    bool oldFlag;
};

using Handler = std::function<void(ViewController&, const Change&)>;

// Stage 1: handled before any filtering.
const std::unordered_map<std::string, Handler>& stage1() {
    // Built on the first call and only read afterwards. C++ guarantees that a local static is
    // initialised once even when two threads arrive together, so lookups need no lock. A key found
    // here never reaches the later stages, so its handler gets repeated values too.
    static const std::unordered_map<std::string, Handler> table = {
        {kNDIOutputSettingKey,
         [](ViewController& c, const Change& ch) {
             HalvoLog("ndiOutputSetting changed: %s", text(ch.newValue).c_str());
             c.ndiOutChanged();
         }},
        {"sharingWindowSetting",
         [](ViewController& c, const Change& ch) {
             HalvoLog("sharingWindowSetting changed: %s", text(ch.newValue).c_str());
             c.sharingWindowChanged();
         }},
        {kVirtualCamOutputSettingKey,
         [](ViewController& c, const Change& ch) {
             HalvoLog("virtualCamOutputSetting changed: %s", text(ch.newValue).c_str());
             c.virtualCamStateChanged();
         }},
        {kFPSKey,
         [](ViewController& c, const Change& ch) {
             // A value that is not a number becomes 0 and is then compared and applied like a
             // rate.
             const int fps = ch.newValue.is_number() ? ch.newValue.get<int>() : 0;
             auto& s = c.services();
             // Stage 1 has no repeat filter, so the comparison with the engine's own rate does
             // that job. Without it, writing 60 over 60 would set the timer again, stop the
             // display streams and reset the inputs for nothing.
             if (s.engineFPS() == fps) return;
             HalvoLog("fps changing to :%d", fps);
             // The new rate is stored before the aspect, timer, streams and inputs are redone, so
             // none of those steps runs while the engine still holds the old one.
             s.setEngineFPS(fps);
             s.reapplyEngineAspect();
             s.setRenderTimer();
             s.stopDisplayStreams();
             s.resetInputs();
         }},
        {"sceneTransition",
         [](ViewController& c, const Change& ch) {
             c.services().setObjectForCurrentScene(ch.newValue, "SCENE_TRANSITION");
         }},
        {kCursorScaleKey,
         [](ViewController& c, const Change& ch) { c.services().setGrabberOption(kCursorScaleKey, ch.newValue); }},
        {kUseDisplayStreamKey,
         [](ViewController& c, const Change& ch) { c.services().setGrabberOption(kUseDisplayStreamKey, ch.newFlag); }},
        {kOptimizeForKey,
         [](ViewController& c, const Change& ch) {
             c.services().setGrabberOption(kOptimizeForKey, ch.newValue);
             c.services().setImageOptions();
         }},
        {kMicDelayFramesKey,
         [](ViewController& c, const Change&) {
             // The amount comes from micDelayAmountFrames() and not from the notified value, which
             // is why the Change parameter has no name.
             c.services().setMicDelayAmountFrame(c.micDelayAmountFrames());
             c.updateDirectAudioThing();
         }},
    };
    return table;
}

// Shared by the buses whose mute handlers differ only in number and volume. The stored volume is
// passed on unchanged even when flag is true, so muting does not overwrite the level that comes
// back on unmuting. The warnings are refreshed last, after both mute and volume are set.
void muteBus(ViewController& c, const char* name, bool flag, int bus, float volume) {
    HalvoLog("%s: %d", name, int(flag));
    c.services().resetLevels();
    c.services().mute(flag, bus);
    c.services().doSetVolume(volume, bus);
    c.services().updateAudioWarnings();
}

// Passes the key path on as the option name, so it suits only settings whose key and grabber
// option are the same string.
void grabberFlag(ViewController& c, const Change& ch) { c.services().setGrabberOption(ch.keyPath, ch.newFlag); }

// The scene stores these under its own upper-case key, so the caller passes that key and not the
// key path: "loopVideo" is saved as "LOOP_VIDEO".
void sceneFlag(ViewController& c, const char* key, bool flag) {
    c.services().setObjectForCurrentScene(flag, key);
    c.services().updateSettingsButtons();
}

// Stage 4: every other key path (the picture-in-picture ones and RECORD_IT
// are handled by the controller itself).
const std::unordered_map<std::string, Handler>& stage4() {
    // Looked up by the exact key path. Entries for settings held in the defaults run only when
    // their flag has changed since the last notification, because stage 2 has already dropped
    // repeats.
    static const std::unordered_map<std::string, Handler> table = {
        {"swapMoviePIP",
         [](ViewController& c, const Change& ch) {
             // Without PIP settings only this copy of the flag is skipped; the scene is still
             // updated and the swap still carried out.
             if (auto pip = c.pipSettings()) pip->setSwapped(ch.newFlag);
             c.services().setObjectForCurrentScene(ch.newFlag, "SWAP_VIDEO_PIP");
             c.services().swapPIP();
             c.services().renderUpdate();
             c.services().updateSettingsButtons();
         }},
        {"swapScreenPIP",
         [](ViewController& c, const Change& ch) {
             // Works like swapMoviePIP but makes no swapPIP() call: the new flag is stored and a
             // render update follows.
             if (auto pip = c.pipSettings()) pip->setScreenSwapped(ch.newFlag);
             c.services().setObjectForCurrentScene(ch.newFlag, "SWAP_SCREEN_PIP");
             c.services().renderUpdate();
             c.services().updateSettingsButtons();
         }},
        {kAddGroupCodeKey,
         [](ViewController& c, const Change&) {
             // The running Facebook video's description gains or loses the group-code sentence.
             if (!c.running() || c.currentDestination() != c.destination(DestinationKind::Facebook)) return;
             // The pointer is tested on its own, so a missing Facebook object means no update even
             // when Facebook is the selected destination.
             if (AppFacebookDestination* facebook = c.facebookDestination()) facebook->updateDescription();
         }},
        {kWindowsTopmostKey, [](ViewController& c, const Change&) { c.setHUDWindowLevels(kFloatingWindowLevel); }},
        {kShowControlsKey, [](ViewController& c, const Change& ch) { c.setShowControls(ch.newFlag); }},
        {kShowIconsKey, grabberFlag},
        {kShowClicksKey, grabberFlag},
        {kShowDesktopKey, grabberFlag},
        {kAddMarginKey, grabberFlag},
        {kShowCursorKey,
         [](ViewController& c, const Change& ch) {
             // The option is set before the display streams are stopped, so the new cursor choice
             // is already in place when they end. The other grabber flags in this table leave the
             // streams running.
             c.services().setGrabberOption(kShowCursorKey, ch.newFlag);
             c.services().stopDisplayStreams();
         }},
        {kPIPAboveOverlaysKey, [](ViewController& c, const Change& ch) { c.services().setPIPOnTop(ch.newFlag); }},
        {kSoundEffectsKey, [](ViewController&, const Change&) {}},
        {kShowActiveSpeakerDefault, [](ViewController& c, const Change&) { c.services().postInputDevicesChanged(); }},
        {"demonstrateHalvoVida",
         [](ViewController& c, const Change& ch) {
             // The two directions differ. Switching on goes through possiblyTurnOnVidaDemoMode(),
             // while switching off withdraws the confirmation directly.
             if (ch.newFlag)
                 c.possiblyTurnOnVidaDemoMode();
             else
                 c.setDemonstrateHalvoVidaConfirmed(false);
         }},
        {"demonstrateHalvoVidaConfirmed",
         [](ViewController& c, const Change& ch) {
             // Sessions and app audio are worked out again for both directions, but the app audio
             // question belongs only to switching on.
             c.figureOutCaptureSessions();
             c.services().possiblyTurnOnOffAppAudio();
             if (ch.newFlag) c.services().possiblyAskAboutAppAudio();
         }},
        {kShowTitleFieldKey,
         [](ViewController& c, const Change& ch) {
             HVDestination* d = c.currentDestination();
             // The setting applies only to a destination that has a title and can do without one.
             // Where a title is required the field is left alone. The flag is inverted because the
             // setting says "show" and the call says "hidden".
             if (d && !d->requiresTitle() && d->hasTitle()) c.services().setTitleFieldHidden(!ch.newFlag);
         }},
        {"loopVideo", [](ViewController& c, const Change& ch) { sceneFlag(c, "LOOP_VIDEO", ch.newFlag); }},
        {"autoNextScene", [](ViewController& c, const Change& ch) { sceneFlag(c, "AUTO_NEXT_SCENE", ch.newFlag); }},
        {"autoStop", [](ViewController& c, const Change& ch) { sceneFlag(c, "AUTO_STOP", ch.newFlag); }},
        {"muteMic",
         [](ViewController& c, const Change& ch) {
             HalvoLog("muteMic: %d", int(ch.newFlag));
             c.services().resetLevels();
             c.services().updateSettingsButtons();
             // Reads the mute state back from the controller instead of using the notified flag,
             // and also refreshes the settings buttons, so this handler does not go through
             // muteBus.
             c.services().mute(c.muteMic(), 0);
             c.services().doSetVolume(c.micVolume(), 0);
             c.services().updateAudioWarnings();
         }},
        {"muteMic2",
         [](ViewController& c, const Change& ch) { muteBus(c, "muteMic2", ch.newFlag, 5, c.mic2Volume()); }},
        {"muteMovie",
         [](ViewController& c, const Change& ch) { muteBus(c, "muteMovie", ch.newFlag, 1, c.movieVolume()); }},
        {"muteSkype",
         [](ViewController& c, const Change& ch) { muteBus(c, "muteSkype", ch.newFlag, 3, c.skypeVolume()); }},
        {"muteSystemAudio",
         [](ViewController& c, const Change& ch) { muteBus(c, "muteSystemAudio", ch.newFlag, 4, c.appVolume()); }},
        {"muteEffects",
         [](ViewController& c, const Change& ch) {
             HalvoLog("muteEffects: %d", int(ch.newFlag));
             c.services().resetLevels();
             c.services().mute(ch.newFlag, 6);
             // Bus 6 gets its volume through reapplyEffectsVolume() where muteBus would call
             // doSetVolume, and no audio warning update follows.
             c.services().reapplyEffectsVolume();
         }},
        {"movieVolume",
         [](ViewController& c, const Change&) {
             // The volume can change on a worker thread, so the work is queued for the main
             // thread. The level is read when the job runs, not when the change arrived: if two
             // changes are queued close together, both jobs may apply the later level.
             c.onMain([&c] {
                 c.services().setVolume(c.movieVolume(), 1);
                 c.services().updateAudioWarnings();
             });
         }},
        {"micVolume", [](ViewController& c, const Change&) { c.services().updateAudioWarnings(); }},
        {"skypeVolume", [](ViewController& c, const Change&) { c.services().updateAudioWarnings(); }},
        {"waitingForYouTube",
         [](ViewController& c, const Change& ch) {
             // Only the change to false matters, and only when a stop was postponed until then.
             if (ch.newFlag || !c.stopAfterWaitingForYouTube()) return;
             // The postponed request is cleared before stop() and even when nothing is running, so
             // a later change of waitingForYouTube cannot trigger a second stop.
             c.setStopAfterWaitingForYouTube(false);
             if (c.running()) {
                 HalvoLog("stopping now because done transitioning to testing");
                 c.setStoppingFlag(false);
                 c.stop();
             }
         }},
        {"transitionSource",
         [](ViewController& c, const Change&) {
             // Source 2, the movie, passes 0 and every other source passes 1; currentSource uses
             // the same rule for the main movie player.
             c.services().unlockTransitionPlayer(c.transitionSource() != 2 ? 1 : 0);
         }},
        {"streaming",
         [](ViewController& c, const Change& ch) {
             // The servers hear of the change before the activity begins or ends. Begin and end
             // follow the flag one for one, with no count kept here.
             c.services().callServersStreamingChanged(ch.newFlag);
             if (ch.newFlag) {
                 HalvoLog("start user initiated activity");
                 c.services().beginStreamingActivity();
             } else {
                 HalvoLog("stop user initiated activity");
                 c.services().endStreamingActivity();
             }
         }},
        {"currentSource",
         [](ViewController& c, const Change&) {
             const int source = c.currentSource();
             const char* names[] = {"Camera", "Screen", "Movie"};
             // The range test protects the array index. Source -1, the blank one, and anything
             // above 2 are logged as plain numbers.
             const std::string name = source >= 0 && source <= 2 ? names[source] : std::to_string(source);
             HalvoLog("Source Changed To: %s", name.c_str());
             c.services().updateAudioWarnings();
             c.services().unlockMoviePlayer(source == 2 ? 0 : 1);
             if (c.needCameraVideo()) c.services().pullFrame();
             // A source change during start-up leaves app audio alone until setupDone() is true.
             if (c.setupDone()) c.services().possiblyTurnOnOffAppAudio();
         }},
        {kEchoCancelationKey,
         [](ViewController& c, const Change&) {
             if (!c.services().vpioStateChanging()) return;
             HalvoLog("echo cancelation changing from UI");
             c.services().echoCancelationChanged();
         }},
        {kSimulateNoCamDefault,
         [](ViewController& c, const Change& ch) {
             HalvoLog("simulateNoCam changed to %s", ch.newFlag ? "YES" : "NO");
             // Copied because ch refers to the caller's arguments, which are gone by the time the
             // delayed job runs 0.1 seconds later.
             const bool flag = ch.newFlag;
             c.after(0.1, [&c, flag] { c.postConnect(flag); });
         }},
    };
    return table;
}

// Exactly these five paths go to pipSettingsChanged. Another path below pipSettings would go to
// the stage 4 table, where a missing entry means no action. A new picture-in-picture property
// therefore has to be added here to be handled.
bool isPIPKeyPath(const std::string& keyPath) {
    return keyPath == "pipSettings.camPIP" || keyPath == "pipSettings.moviePIP" || keyPath == "pipSettings.screenPIP" ||
           keyPath == "pipSettings.blankPIP" || keyPath == "pipSettings.cropSplitScreen";
}

}  // namespace

// Runs the stages in order, and each one may end the notification. It can be called from any
// thread, so handlers send window work through onMain. A null newValue counts as false in the flag
// while the raw value still reaches the handlers that use it.
void ViewController::observeValueForKeyPath(const std::string& keyPath, Observed object, const Value& newValue,
                                            const Value& oldValue) {
    const Change change{keyPath, newValue, flagOf(newValue), flagOf(oldValue)};
    // Stage 1.
    if (object != Observed::AppAudioController) {
        // Changes from the audio controller skip this table, so a property there that shares a
        // name with a setting cannot start that setting's handler.
        auto found = stage1().find(keyPath);
        if (found != stage1().end()) {
            found->second(*this, change);
            return;
        }
    }
    // Stage 2: a bool setting written again with the value last seen acts once.
    if (object == Observed::Defaults) {
        // The lock covers only the comparison and the store and is released before stage 3. A
        // handler that writes another setting can therefore come back into this function without
        // blocking on the mutex.
        std::lock_guard<std::mutex> guard(mObservedKeysLock);
        auto seen = mObservedKeys.find(keyPath);
        // An unseen key always passes, even with false. The writes false, false, true act twice:
        // the first is new, the second equals the stored flag, the third differs. Changes from
        // other objects are not filtered, so repeats of those do act again.
        if (seen != mObservedKeys.end() && seen->second == change.newFlag) return;
        mObservedKeys[keyPath] = change.newFlag;
    }
    // Stage 3.
    if (object == Observed::AppAudioController) {
        // Whatever property changed, the response is one refresh of the controls on the main
        // thread, and the return keeps the key path out of stage 4.
        onMain([this] { services().updateAppAudioControls(); });
        return;
    }
    if (keyPath == kAmbientModeKey || keyPath == kEmbeddableModeKey) {
        if (keyPath == kAmbientModeKey) {
            // exchange returns the previous state, so exactly one notification sees false and arms
            // the notice, even if two threads arrive together. It arms on either value: a first
            // change to false is enough for the next change to true to show the message.
            if (!mAmbientNoticeArmed.exchange(true)) {
                // The first notification of the run only arms the notice.
            } else if (change.newFlag) {
                services().displayInlineMessage(
                    "Ambient streams (also called continuous streams) can exceed the 4-hour limit. However, they "
                    "will disappear from your timeline when the broadcast ends.");
            }
        }
        // Applies to both keys, and also to the notification that only armed the notice: a running
        // broadcast is updated whether or not a message was shown.
        if (running())
            if (HVDestination* d = currentDestination()) d->updateVideo(false);
        return;
    }
    // Stage 4.
    hubStage4(keyPath, change.newFlag, change.oldFlag, newValue);
}

void ViewController::hubStage4(const std::string& keyPath, bool newFlag, bool oldFlag, const Value& newValue) {
    if (keyPath == kRecordItKey) return recordItChanged(newFlag);
    // Only the old flag is passed on, because pipSettingsChanged reads the present values from the
    // settings object itself.
    if (isPIPKeyPath(keyPath)) return pipSettingsChanged(keyPath, oldFlag);
    auto found = stage4().find(keyPath);
    if (found == stage4().end()) return;  // observed without an action, or not observed at all
    // The Change is built again from this function's parameters, which outlive the handler call.
    found->second(*this, Change{keyPath, newValue, newFlag, oldFlag});
}

void ViewController::recordItChanged(bool newFlag) {
    // The old engine flag has to be read before it is overwritten, since the test below compares
    // the two. The engine flag is updated in every case; recording starts or stops only on a real
    // change during a live run that is neither a preview nor record-only. Going from false to true
    // while previewing changes the flag and nothing else.
    const bool was = services().engineRecordIt();
    services().setEngineRecordIt(newFlag);
    HalvoLog("RECORD_IT changed to %s", newFlag ? "true" : "false");
    if (was == newFlag || !running() || isPreviewing() || recordOnly()) return;
    if (newFlag)
        services().startRecording();
    else
        services().stopRecording();
}

void ViewController::pipSettingsChanged(const std::string& keyPath, bool oldFlag) {
    // The local shared pointer keeps the settings object alive to the end of the function, even if
    // the controller is given another one meanwhile.
    std::shared_ptr<HVPIPSettings> pip = pipSettings();
    if (!pip) return;
    const int source = currentSource();
    // Each source has its own switch: 0 uses camPIP, -1 blankPIP, 1 screenPIP, and everything
    // else, including 2, moviePIP.
    const bool showPIP = source == 0    ? pip->camPIP()
                         : source == -1 ? pip->blankPIP()
                         : source == 1  ? pip->screenPIP()
                                        : pip->moviePIP();
    const bool crop = pip->cropSplitScreen();
    // Both states are captured as copies, so the menu shows what held at the time of this change
    // and the queued job does not touch the settings object.
    onMain([this, showPIP, crop] { services().setPIPMenuStates(showPIP, crop); });
    // During a transition the engine gets the settings and nothing more happens: the scene is not
    // written and the box is neither shown nor hidden. A later change outside the transition goes
    // the full way.
    if (transitionUnderWay(services().switchEngine())) {
        services().setEnginePIPSettings();
        return;
    }
    // The value saved is the one read back from the settings object, not the one in the
    // notification.
    if (keyPath == "pipSettings.camPIP") services().setObjectForCurrentScene(pip->camPIP(), "CAM_PIP");
    if (keyPath == "pipSettings.screenPIP") services().setObjectForCurrentScene(pip->screenPIP(), "SCREEN_PIP");
    if (keyPath == "pipSettings.blankPIP") services().setObjectForCurrentScene(pip->blankPIP(), "BLANK_PIP");
    if (keyPath == "pipSettings.moviePIP" || keyPath == "pipSettings.cropSplitScreen")
        services().setObjectForCurrentScene(pip->moviePIP(), "MOVIE_PIP");
    // visible() is read only after this call, so whatever the call changes is seen by the log line
    // and the queued job.
    updatePIPVisibleForTransition(false);
    const bool visible = pip->visible();
    HalvoLog("PIP %s", visible ? "enabled" : "hidden");
    const bool movie = keyPath == "pipSettings.moviePIP";
    // Everything from this change is captured by value because the job may run after the function
    // has returned. The source is the one current at the time of the change.
    onMain([this, visible, oldFlag, movie, source] {
        if (!visible) {
            services().hidePIPOutline();
            figureOutCaptureSessions();
            // Over a movie the box decides about the microphones: hiding it may mute them, and
            // showing it, further down, may open them again.
            if (source == 2) services().maybeMuteMicForMovie();
            return;
        }
        services().clearPIP();
        figureOutCaptureSessions();
        // visible is true at this point, so the outline flashes only when the old flag was false,
        // that is when the box has just appeared. A change from true to true does not flash.
        if (oldFlag != visible) services().flashPIPRect();
        if (source == 2) services().maybeUnmuteMic();
        if (movie) {
            services().swapPIP();
            services().renderUpdate();
        }
    });
    services().updateSettingsButtons();
    // The movie box is swapped here on the calling thread as well; the main-thread job makes its
    // own swap after clearPIP when the box is visible.
    if (movie) services().swapPIP();
    services().renderUpdate();
    if (needCameraVideo()) services().pullFrame();
}

}  // namespace hv
