// Bus levels, mutes and level meters: levels turned into gains and saved,
// mutes saved in the scene (not while automatic), the microphones muted while
// a movie plays, the movie fade, the mute notes on the stage, the relay of
// audio data between the producers, the engine and the encoder, and the
// spectrum meter.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/controller/SpectrumMeter.h"
#include "app/controller/ViewController.h"

#include "app/controller/OutputClients.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/AppStage.h"
#include "neighbours/AppToolWindows.h"
#include "neighbours/SettingsKeys.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInput.h"

namespace hv {

namespace {

// A key that is missing from the scene, or holds text, reads as false, so a bus without a saved
// mute loads as unmuted.
bool sceneFlag(const Value& v) { return v.is_boolean() ? v.get<bool>() : v.is_number() && v.get<double>() != 0; }

}  // namespace

// Only the wired callback can tell the scene being switched to from the current one. Without it
// the transition argument has no effect and the current scene answers.
Value ViewController::sceneSetting(const std::string& key, bool transition) {
    if (mAudioWiring.sceneSetting) return mAudioWiring.sceneSetting(key, transition);
    return services().settingForCurrentScene(key);
}

bool ViewController::sceneTransitionRunning() {
    return mAudioWiring.sceneTransitionRunning && mAudioWiring.sceneTransitionRunning();
}

// Turns a slider level into a gain with the power 1.5, which leaves 0 and 1 where they are and
// lowers what lies between: 0.25 becomes 0.125. Levels must not be negative, since pow would then
// return NaN.
float ViewController::gainForLevel(float level) { return float(std::pow(double(level), 1.5)); }

// Uses the same bus numbers as doSetVolume. The result is the slider level, not the gain, and a
// number without a bus gives 0.
float ViewController::volumeForBus(int bus) {
    switch (bus) {
    case 0:
        return micVolume();
    case 1:
        return movieVolume();
    case 3:
        return skypeVolume();
    case 4:
        return appVolume();
    case 5:
        return mic2Volume();
    case 6:
        return effectsVolume();
    default:
        return 0;
    }
}

// The level is saved before it is turned into a gain, so the saved number is the slider position.
// Code that only needs to apply a level again, for example after a mute, calls doSetVolume and
// leaves the saved one alone.
void ViewController::setVolume(float level, int bus) {
    mDefaults->setDouble("volumebus_" + std::to_string(bus), double(level));
    doSetVolume(level, bus);
}

// Stores the level, sends the matching gain to the engine and then records the bus's mute state in
// the scene. The engine and the mixer are both optional; without them the level and the mute are
// still kept.
void ViewController::doSetVolume(float level, int bus) {
    AudioEngineCalls* engine = mAudioWiring.engine;
    AppAudioControlsWindow* mixer = mAudioWiring.mixer;
    // automatic marks a mute that the program set by itself, such as the one for a movie. It
    // decides below whether the scene may be written.
    bool mute = false, automatic = false;
    switch (bus) {
    case 0:
        mMicVolume = level;
        // The microphone gain is sent in full even while muted. The call and app audio buses
        // differ: their mute is applied here by sending a gain of 0.
        if (engine) engine->setMicVolume(gainForLevel(level));
        mute = muteMic(), automatic = mMicMutedForVideo;
        break;
    case 1:
        setMovieVolumeFromSliderLevel(level);
        mute = muteMovie();
        break;
    case 3:
        mSkypeVolume = level;
        if (engine) engine->setSkypeVolume(muteSkype() ? 0 : gainForLevel(level));
        mute = muteSkype(), automatic = mSkypeMutedForVideo;
        break;
    case 4:
        mAppVolume = level;
        if (engine) engine->setAppVolume(muteSystemAudio() ? 0 : gainForLevel(level));
        if (mixer) mixer->updateAudioWarnings();
        mute = muteSystemAudio(), automatic = mDontPersistSystemAudio;
        break;
    case 5:
        mMic2Volume = level;
        if (engine) engine->setMic2Volume(gainForLevel(level));
        if (mixer) mixer->updateAudioWarnings();
        mute = muteMic2(), automatic = mMic2MutedForVideo;
        break;
    case 6:
        mEffectsVolume = level;
        mute = mMuteEffects;
        break;
    default:
        // Returning here keeps an unknown bus from writing a "mutebus_" entry into the scene.
        return;
    }
    // A mute set automatically or met in the middle of a scene change must not be saved.
    // loadAudioSettingsForScene reads these same keys, so a temporary mute would come back later
    // as if the user had chosen it.
    if (!sceneTransitionRunning() && !automatic)
        services().setObjectForCurrentScene(mute, "mutebus_" + std::to_string(bus));
    if (bus == 6 && mixer) mixer->updateAudioWarnings();
}

void ViewController::setMovieVolumeFromSliderLevel(float level) {
    // Levels up to 0.05 are full silence, so the bottom of the slider is truly off; 0.06 already
    // gives about 0.015. While muted, the players and the engine get 0 but the level itself is
    // kept for unmuting.
    const float gain = level <= 0.05f ? 0.0f : gainForLevel(level);
    const float applied = muteMovie() ? 0.0f : gain;
    if (mAudioWiring.setMoviePlayersVolume) mAudioWiring.setMoviePlayersVolume(applied);
    mMovieVolume = level;  // the stored value, without a change notification
    if (mAudioWiring.stage) mAudioWiring.stage->updateVolumeSlider();
    if (mAudioWiring.engine) mAudioWiring.engine->setMovieVolume(applied);
    if (AppAudioControlsWindow* mixer = mAudioWiring.mixer) mixer->updateAudioWarnings();
    if (mAudioWiring.stage) mAudioWiring.stage->updateSpeakerButton();
    // The slider gets the level and not the applied gain, so it stays where it was when the movie
    // is muted.
    if (AppAudioControlsWindow* mixer = mAudioWiring.mixer) mixer->setSliderLevel(level, 1);
}

void ViewController::fadeOutMovieVolume() {
    if (!mAudioWiring.moviePlayerItem) {
        // With no way to ask for the playing item no fade can run, so the flag is taken back at
        // once.
        mFadingOutMovie = false;
        return;
    }
    // The item is used only as an identity to compare with; it is never dereferenced here.
    const void* item = mAudioWiring.moviePlayerItem();
    mMovieToFade = item;
    // The thread is detached and may start after the controller is gone. The expired token then
    // makes it leave before it uses this.
    std::weak_ptr<int> alive = mLifetime;
    std::thread([this, alive, item] {
        if (alive.expired()) return;
        fadeMovie(mAudioWiring.moviePlayerItem, mAudioWiring.setMoviePlayersVolume, item);
    }).detach();
}

void ViewController::fadeMovie(const std::function<const void*()>& currentItem,
                               const std::function<void(float)>& setPlayerVolume, const void* movieToFade) {
    // Read once, so moving the slider during the fade does not bend the curve.
    const float v = movieVolume();
    // Makes 101 steps with the factor going from 1.00 down to 0.00. With v = 1, n = 51 gives 0.5
    // to the power 1.5, about 0.35. At 7 milliseconds a step the fade takes about 0.7 seconds plus
    // the work itself.
    for (int n = 101; n >= 1; --n) {
        // Asked at every step, because another movie may start during the fade and its volume must
        // not be pulled down.
        if (!currentItem || currentItem() != movieToFade) break;
        const float gain = float(std::max(0.0, std::pow(0.01 * (n - 1) * double(v), 1.5)));
        if (setPlayerVolume) setPlayerVolume(gain);
        if (mAudioWiring.engine) mAudioWiring.engine->setMovieVolume(gain);
        // The wired sleep takes seconds, so 0.007 is the same 7 milliseconds as in the other
        // branch.
        if (mAudioWiring.sleep)
            mAudioWiring.sleep(0.007);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    // Only a movie that was faded to the end is turned off, and that happens on the main thread.
    // If the item has changed, the new movie keeps playing.
    if (currentItem && currentItem() == movieToFade) onMain([this] { turnOffMoviePlaying(); });
    mFadingOutMovie = false;
}

// ---- Automatic mute while a movie plays ----

void ViewController::maybeMuteMicForMovie() {
    // Nothing is muted when the user has switched automatic muting off, or when the movie's
    // picture-in-picture box is on.
    const bool autoMute = mDefaults->boolForKey(kAutoMuteKey);
    std::shared_ptr<HVPIPSettings> pip = pipSettings();
    const bool moviePIP = pip && pip->moviePIP();
    if (!autoMute || moviePIP) {
        HalvoLog("not muting mics for movie, autoMute: %d, self.pipSettings.moviePIP: %d", int(autoMute),
                 int(moviePIP));
        return;
    }
    HalvoLog("muting mics for movie");
    // A microphone that is already muted gets no mark, so maybeUnmuteMic will not open one the
    // user closed. The mark is set before the mute, so that a doSetVolume call made during the
    // change sees it as automatic and does not save it.
    if (!muteMic()) mMicMutedForVideo = true, setMuteMic(true);
    if (!muteMic2()) mMic2MutedForVideo = true, setMuteMic2(true);
    if (!muteSkype()) mSkypeMutedForVideo = true, setMuteSkype(true);
    if (mMicMutedForVideo || mMic2MutedForVideo || mSkypeMutedForVideo) showMuteWarning();
}

// Opens only what was muted automatically and is still muted; a microphone the user has opened
// meanwhile is neither touched nor named in the warning.
void ViewController::maybeUnmuteMic(bool warn) {
    if (mDefaults->boolForKey(kAutoMuteKey)) {
        bool mic = false, mic2 = false, call = false;
        if (mMicMutedForVideo && muteMic()) setMuteMic(false), mic = true;
        if (mMic2MutedForVideo && muteMic2()) setMuteMic2(false), mic2 = true;
        if (mSkypeMutedForVideo && muteSkype()) setMuteSkype(false), call = true;
        if (warn && (mic || mic2 || call)) showUnmuteWarning(mic, mic2, call);
    }
    // The marks are dropped after the setters, so a doSetVolume call during the unmuting still
    // counts as automatic. They are dropped with automatic muting switched off too.
    mMicMutedForVideo = mMic2MutedForVideo = mSkypeMutedForVideo = false;
}

bool ViewController::goingToMuteMicForMovie() {
    // Asks for the scene being switched to, because the answer is needed before that scene is
    // current.
    return mDefaults->boolForKey(kAutoMuteKey) && !sceneFlag(sceneSetting("MOVIE_PIP", true));
}

void ViewController::loadAudioSettingsForScene(bool transition) {
    bool notMovie = true;
    bool skipMics = false;
    if (transition) {
        // Without a transition both starting values stand, and every mute is loaded from the
        // scene.
        notMovie = currentSource() != 2;
        // When a movie is coming in and will mute the microphones anyway, the scene's microphone
        // states are left unread, so they are not opened just to be closed again.
        skipMics = transitionSource() == 2 && goingToMuteMicForMovie();
    }
    auto flag = [&](const char* key) { return sceneFlag(sceneSetting(key, transition)); };
    if (!skipMics) {
        setMuteMic(flag("mutebus_0"));
        setMuteMic2(flag("mutebus_5"));
        setMuteSkype(flag("mutebus_3"));
    }
    setMuteEffects(flag("mutebus_6"));
    const bool m = flag("mutebus_1");
    // While a movie is still the current source in a transition, a saved mute is applied but a
    // saved unmute is held back. With any other source both are applied.
    if (m || notMovie) setMuteMovie(m);
    // A system-wide mute outranks the scene: while it holds and app audio is muted, the scene may
    // not open that bus.
    if (mSystemAudioMuted && muteSystemAudio()) {
        HalvoLog("not applying scene app audio mute settting because system volume is muted");
        return;
    }
    setMuteSystemAudio(flag("mutebus_4"));
}

// ---- Mute notes ----

std::string ViewController::joinedMuteNames(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    if (names.size() == 1) return names[0];
    std::string text;
    // Joins all but the last name with commas, and the last is added with "and": three names give
    // "A, B and C", two give "A and B". Empty and single lists have returned already, so
    // names.back() exists.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text + " and " + names.back();
}

// Names everything muted at this moment, whatever muted it. With nothing muted, the note on the
// stage is removed only if the caller asks for that.
void ViewController::showMuteWarning(bool hideWhenNone) {
    AppAudioControlsWindow* mixer = mAudioWiring.mixer;
    std::vector<std::string> names;
    if (muteMic()) names.push_back(mixer ? mixer->selectedMicName().value_or("Microphone") : "Microphone");
    // The second microphone is listed only under its real name; with no name selected it is left
    // out, while the first falls back to "Microphone".
    if (mixer && mixer->hasMic2() && muteMic2())
        if (auto name = mixer->selectedMic2Name()) names.push_back(*name);
    if (muteMovie()) names.push_back("Movie Audio");
    if (muteSkype() && mixer && mixer->hasSkypeControls()) names.push_back("Skype Audio");
    if (muteSystemAudio() && mixer && mixer->hasAppAudioControls()) names.push_back("System Audio");
    AppPlayerLayer* stage = mAudioWiring.stage;
    if (!names.empty()) {
        if (stage) stage->showMuteMessage(joinedMuteNames(names));
    } else if (hideWhenNone && stage) {
        stage->hideMuteNote();
    }
}

// Names only the buses passed in, those just opened, and not everything that is audible.
void ViewController::showUnmuteWarning(bool mic, bool mic2, bool call) {
    AppAudioControlsWindow* mixer = mAudioWiring.mixer;
    std::vector<std::string> names;
    if (mic) names.push_back(mixer ? mixer->selectedMicName().value_or("Microphone") : "Microphone");
    if (mic2 && mixer && mixer->hasMic2())
        if (auto name = mixer->selectedMic2Name()) names.push_back(*name);
    if (call && mixer && mixer->hasSkypeControls()) names.push_back("Skype Audio");
    if (!names.empty() && mAudioWiring.stage) mAudioWiring.stage->showUnmuteMessage(joinedMuteNames(names));
}

// Bus 0 is the first microphone; every other number answers for the second.
bool ViewController::shouldMuteMic(int bus) const { return bus != 0 ? mMuteMic2.load() : mMuteMic.load(); }

// ---- Audio data ----

void ViewController::inputAudioData(void* data, std::uint32_t numFrames,
                                    const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime,
                                    const std::shared_ptr<HVVideoInput>& input) {
    AudioEngineCalls* engine = mAudioWiring.engine;
    if (numFrames == 0 || !data || !format || !engine) return;
    // An auxiliary input can feed microphone slot 2 or 5, each with its own mute. A muted buffer
    // is overwritten with zeros in the caller's memory and still sent on, so the engine keeps
    // getting frames with their times: 512 frames of 4 bytes clear 2048 bytes.
    if ((mMuteMic && engine->auxMicSet(input.get(), 2)) || (mMuteMic2 && engine->auxMicSet(input.get(), 5)))
        std::memset(data, 0, std::size_t(numFrames) * format->mBytesPerFrame);
    engine->inputAudioData(data, numFrames, format, hostTime, input);
}

void ViewController::inputSkypeAudioData(const void* data, std::uint32_t numFrames,
                                         const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime) {
    AudioEngineCalls* engine = mAudioWiring.engine;
    // Call audio is dropped while the engine is stopped; inputAudioData makes no such check.
    if (numFrames == 0 || !data || !format || !engine || !engine->running()) return;
    engine->inputSkypeAudioData(data, numFrames, format, hostTime);
}

void ViewController::outputAudioData(const void* data, std::uint32_t numFrames,
                                     const audio::AudioStreamBasicDescription& format, std::uint64_t hostTime) {
    // The wired callback takes the place of the forwarder, so the encoder side gets each buffer
    // once.
    if (mAudioWiring.captureAudio)
        mAudioWiring.captureAudio(data, numFrames, format, hostTime);
    else
        mAudioForwarder->outputAudioData(data, numFrames, format, hostTime);
    // The NDI sender takes the mixed audio while a receiver listens.
    if (std::shared_ptr<NDIOutputClient> ndi = mNdiOutput.get(); ndi && ndi->haveConnections())
        ndi->audioSampleBuffer(data, std::size_t(numFrames) * format.mBytesPerFrame);
    // The meter comes last, so its analysis does not hold up delivery of the buffer to the
    // outputs.
    levelSampleBuffer(data, numFrames, format);
}

void ViewController::levelSampleBuffer(const void* data, std::uint32_t numFrames,
                                       const audio::AudioStreamBasicDescription& format) {
    // Until setupDSP has made the meter, the audio is ignored here.
    if (mSpectrumMeter) mSpectrumMeter->analyse(data, numFrames, format);
}

// ---- Meter ----

void ViewController::setupDSP() {
    // The meter is made once; calling this again only sets its levels back.
    if (!mSpectrumMeter) mSpectrumMeter = std::make_unique<SpectrumMeter>();
    resetLevels();
}

void ViewController::resetLevels() {
    if (mSpectrumMeter) mSpectrumMeter->resetLevels();
}

// Starts a repeating redraw every 0.02 seconds, about 50 a second. The test and the start both run
// on the main thread, so a second call finds the timer set and adds no other.
void ViewController::startLevelsThread() {
    onMain([this] {
        if (mLevelsTimer) return;
        std::weak_ptr<int> alive = mLifetime;
        // The tick is owned by the job that runs it next (it holds itself
        // only weakly), so it is freed once it stops or is cancelled.
        auto tick = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> self = tick;
        *tick = [this, alive, self] {
            // This has to come before any member is used, since the tick may fire after the
            // controller is gone.
            if (alive.expired()) return;
            // This timer has just fired, so its number is spent. Clearing it keeps updateLevels
            // from cancelling it, and lets startLevelsThread begin again if no further tick is
            // planned.
            mLevelsTimer = 0;
            // Decided before drawing, so the last tick after a stop still draws once and the meter
            // shows the final state.
            const bool keepGoing = running() || rtmpErrorHappened();
            drawFreqs();
            if (const auto next = self.lock(); next && keepGoing)
                mLevelsTimer = runLoop().performAfter(0.02, [next] { (*next)(); });
        };
        mLevelsTimer = runLoop().performAfter(0.02, [tick] { (*tick)(); });
    });
}

void ViewController::updateLevels() {
    // Cancels the pending tick only when there is neither a run nor a connection error, the same
    // condition that keeps the ticks going. The redraw below happens either way.
    if (!running() && !rtmpErrorHappened() && mLevelsTimer) {
        runLoop().cancel(mLevelsTimer);
        mLevelsTimer = 0;
    }
    drawFreqs();
}

void ViewController::drawFreqs() {
    // A missing visibility callback counts as visible; only a definite no skips the redraw.
    if (counterButtonVisible && !counterButtonVisible()) return;
    if (redrawLevels) redrawLevels();
}

}  // namespace hv
