#pragma once
// The audio mixer's feedback warnings as one pure function of what the mixer
// and the main window controller know: which warning buttons show, whether the
// call guests' audio reaches the broadcast twice (then their own slider and
// mute are not used), the warning's tool tip and the main window's audio
// button. Also the two small level rules of the mixer: the sound-effect gains
// and the meter's reading of an engine level.
#include <optional>
#include <string>

namespace hv {

struct AudioWarningState {
    bool echoOn = false;              // ECHO_CANCELATION
    bool echoCancelAvailable = true;  // input and output both allow it
    // The main microphone.
    bool mainMicMuted = false;
    float mainMicVolume = 1;
    bool mainMicIsBuiltIn = false;
    // The second microphone.
    bool secondMicShown = false;
    bool secondMicMuted = false;
    float secondMicVolume = 1;
    bool secondInputIsMonitoringDevice = false;  // a phone or tablet offering monitoring
    // System audio.
    bool systemAudioCapturing = false;
    bool systemAudioMuted = false;
    float systemAudioVolume = 1;
    // The output.
    bool usingSpeakers = false;
    bool builtInOutputMuted = false;
    // Sound effects.
    bool soundEffectPlayed = false;
    bool effectsMuted = false;
    float effectsVolume = 1;
    // The second microphone's monitor.
    bool monitorButtonShown = false;
    bool monitorEnabled = false;  // monitoring of track 5
    bool monitorToBuiltInSpeakers = false;
    bool monitorOutputMuted = false;
    // The movie.
    int currentSource = 0;
    bool movieMuted = false;
    float movieVolume = 1;
    bool transitionPending = false;
    bool movieWarningShown = false;  // what the movie button shows now (kept while a transition is pending)
    // Call guests.
    bool skypeControlsWanted = false;
    bool skypeControlsShown = false;
    bool skypeMuted = false;
    float skypeVolume = 1;
    bool skypeUsesBuiltInMic = false;
    bool skypeUsesBuiltInSpeakers = false;
    bool skypeUsesSystemAudio = false;
};

struct AudioWarnings {
    bool ducking = false;
    bool appAudio = false;
    bool fx = false;
    bool playthrough = false;
    bool movie = false;
    bool skypeFeedback = false;
    bool skypeDoubling = false;
    bool skype() const { return skypeFeedback || skypeDoubling; }
    // The main window's audio button (the effects warning does not count).
    bool audioButton = false;
    std::string skypeToolTip;
    bool operator==(const AudioWarnings&) const = default;
};

AudioWarnings audioWarnings(const AudioWarningState& state);

inline constexpr const char* kFeedbackToolTip = "Possible audio feedback detected";
inline constexpr const char* kDoublingToolTip = "Skype volume slider not used when broadcasting all system audio";

// The explanation behind a warning button.
enum class AudioWarningKind { Movie, AppAudio, Effects, Playthrough, Skype, Doubling, Ducking };
struct AudioWarningSheet {
    std::string message;
    std::string text;
    std::string defaultButton;  // empty: "OK" alone
    std::string otherButton;    // "OK" beside the default, else empty
};
// `builtInSpeakers`: the output is the machine's own speakers; `mic2Title`:
// the second microphone's menu title (the monitor's sheet names it).
AudioWarningSheet audioWarningSheet(AudioWarningKind kind, bool builtInSpeakers, bool echoCancelAvailable,
                                    const std::string& mic2Title = {});

// The effects slider at `slider` while the playing sound's own volume is
// `sound` (1 when none plays): bus 6's gain, (sound × slider)^1.5, and bus 7's,
// slider^1.5; both 0 while the effects are muted.
struct EffectsGains {
    float bus6 = 0;
    float bus7 = 0;
};
EffectsGains effectsGains(float slider, float sound, bool muted);

// An engine meter level as the slider shows it: rounded decibels, a level that
// is infinite or not a number reads as silence (-120).
int meterDisplayLevel(float decibels);

}  // namespace hv
