/*
 * Decides which audio warnings the mixer shows, words their explanations and converts slider and
 * meter values. The functions keep no state: `audioWarnings` turns a snapshot of the audio setup
 * into flags, and once a warning is clicked `audioWarningSheet` gives the text and buttons for its
 * kind. The feedback warnings share one pattern, a sound that plays on speakers while a microphone
 * is live and echo cancellation is off. `effectsGains` and `meterDisplayLevel` are separate
 * helpers for the effects buses and the meters.
 */
#include "ui/windows/AudioMixerWarnings.h"

#include <cmath>

namespace hv {

namespace {

// A slider at zero counts as silent, just like a mute.
bool running(bool muted, float volume) { return !muted && volume > 0; }

// What a feedback warning says plays, and what to do about it.
std::string feedbackText(AudioWarningKind kind, const std::string& output, const std::string& mic2Title) {
    std::string lead, advice;
    switch (kind) {
    case AudioWarningKind::Movie:
        lead = "Movie audio is playing on ", advice = "to monitor movie audio.";
        break;
    case AudioWarningKind::AppAudio:
        lead = "System audio is playing on ", advice = "when using System Audio feature.";
        break;
    case AudioWarningKind::Effects:
        lead = "Sound effects are playing on ", advice = "when playing sound effects.";
        break;
    case AudioWarningKind::Skype:
        lead = "Skype guest audio is playing on ", advice = "to monitor Skype audio.";
        break;
    default:
        // The remaining kind is the second microphone's monitor, the only one that names its
        // device.
        lead = "\"" + mic2Title + "\" is playing audio using ", advice = "to monitor the audio.";
        break;
    }
    return lead + output + ", which could result in an echo.\n\nTurn on Echo Cancellation or use headphones " + advice;
}

}  // namespace

AudioWarnings audioWarnings(const AudioWarningState& s) {
    const bool echoOff = !s.echoOn;
    const bool mainMic = running(s.mainMicMuted, s.mainMicVolume);
    const bool secondMic = s.secondMicShown && running(s.secondMicMuted, s.secondMicVolume);
    // A second microphone that is itself the monitoring device does not count as a live microphone
    // here, though the main one still does.
    const bool aMic = mainMic || (secondMic && !s.secondInputIsMonitoringDevice);
    const bool systemAudio = s.systemAudioCapturing && running(s.systemAudioMuted, s.systemAudioVolume);
    const bool onSpeakers = s.usingSpeakers && !s.builtInOutputMuted;
    const bool guests = running(s.skypeMuted, s.skypeVolume);

    AudioWarnings w;
    // Needs echo cancellation on, while the feedback warnings need it off, so they never appear
    // together.
    w.ducking =
        s.echoOn && s.echoCancelAvailable && s.mainMicIsBuiltIn && s.skypeControlsShown && s.skypeUsesBuiltInMic;
    w.appAudio = echoOff && systemAudio && aMic && onSpeakers;
    w.fx = echoOff && s.soundEffectPlayed && running(s.effectsMuted, s.effectsVolume) && aMic && onSpeakers;
    // Judged by the monitor's own output and mute, not by `onSpeakers`, because the monitor can
    // play on another device.
    w.playthrough = echoOff && s.monitorButtonShown && mainMic && secondMic && s.monitorEnabled &&
                    s.monitorToBuiltInSpeakers && !s.monitorOutputMuted;
    // While a transition is pending the warning keeps its present state instead of being worked
    // out from a source that is about to change.
    w.movie = s.transitionPending
                  ? s.movieWarningShown
                  : echoOff && s.currentSource == 2 && running(s.movieMuted, s.movieVolume) && aMic && onSpeakers;
    w.skypeFeedback =
        echoOff && s.skypeControlsWanted && guests && aMic && s.skypeUsesBuiltInSpeakers && !s.builtInOutputMuted;
    // Guests are heard twice when system audio already carries them; neither a microphone nor echo
    // cancellation matters.
    w.skypeDoubling = s.skypeControlsWanted && systemAudio && guests && s.skypeUsesSystemAudio;
    // Feedback takes precedence when both hold.
    w.skypeToolTip = w.skypeFeedback ? kFeedbackToolTip : kDoublingToolTip;
    w.audioButton = w.ducking || w.playthrough || w.movie || w.skype() || w.appAudio;
    return w;
}

AudioWarningSheet audioWarningSheet(AudioWarningKind kind, bool builtInSpeakers, bool echoCancelAvailable,
                                    const std::string& mic2Title) {
    const std::string output = builtInSpeakers ? "the computer's built-in speakers" : "speakers";
    AudioWarningSheet sheet;
    switch (kind) {
    case AudioWarningKind::Doubling:
        sheet.message = "Skype Volume Level And Mute Button Not Available";
        sheet.text =
            "Skype audio is currently being broadcast along with your computer's system audio. The Skype volume "
            "slider and mute button are not available.\n\nTo adjust Skype audio levels, stop broadcasting system "
            "audio, or change Skype's Speaker setting.";
        sheet.defaultButton = "Stop Broadcasting System Audio";
        sheet.otherButton = "OK";
        return sheet;
    case AudioWarningKind::Ducking:
        sheet.message = "Echo Cancellation Issue";
        sheet.text =
            "Echo cancellation can't be used with the built-in microphone when using Skype.\n\nUse a different "
            "microphone, or turn off Echo Cancellation and use headphones.";
        return sheet;
    default:
        break;
    }
    sheet.text = feedbackText(kind, output, mic2Title);
    sheet.message = "Possible Audio Feedback";
    // The remedy is offered only where it can work; otherwise the buttons keep the struct's
    // initial values.
    if (echoCancelAvailable) {
        sheet.defaultButton = "Use Echo Cancellation";
        sheet.otherButton = "OK";
    }
    return sheet;
}

EffectsGains effectsGains(float slider, float sound, bool muted) {
    if (muted) return {};
    // With a slider at 0.64 and a sound at 0.25, the first gain is 0.16^1.5 = 0.064 and the
    // second, which ignores the sound's own volume, is 0.64^1.5 = 0.512. Inputs must not be
    // negative, or the power is not a number.
    return {std::pow(sound * slider, 1.5f), std::pow(slider, 1.5f)};
}

int meterDisplayLevel(float decibels) {
    // Rounding a NaN or an infinity to an integer has no defined result, so both are shown as
    // silence.
    if (!std::isfinite(decibels)) return -120;
    return static_cast<int>(std::lround(decibels));
}

}  // namespace hv
