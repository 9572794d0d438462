// The mixer's warnings, gains and meter readings as pure functions.
#include "ui/windows/AudioMixerWarnings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace hv {
namespace {

// What shows, in a fixed order: "ducking appAudio fx playthrough movie skype doubling button".
std::string shown(const AudioWarnings& w) {
    // Each name that applies is appended with a space before it unless it is the first, so an
    // empty string means that no warning shows. The result is one line that a table row can state
    // in full: a warning that shows but was not expected fails the comparison just as a missing
    // one does.
    std::string s;
    auto add = [&](bool on, const char* name) {
        if (on) s += (s.empty() ? "" : " ") + std::string(name);
    };
    add(w.ducking, "ducking");
    add(w.appAudio, "appAudio");
    add(w.fx, "fx");
    add(w.playthrough, "playthrough");
    add(w.movie, "movie");
    add(w.skypeFeedback, "skype");
    add(w.skypeDoubling, "doubling");
    add(w.audioButton, "button");
    return s;
}

// A desk on speakers with a live microphone and echo cancellation off.
AudioWarningState onSpeakers() {
    // The defaults of AudioWarningState already give an unmuted main microphone at volume 1 with
    // echo cancellation off, so only the speakers need switching on. No source plays yet, which is
    // why the first case expects nothing.
    AudioWarningState s;
    s.usingSpeakers = true;
    return s;
}

// One row of the table: `set` changes only the fields that matter on a state from onSpeakers(),
// and `expected` is the text shown() must return.
struct Case {
    const char* name;
    std::function<void(AudioWarningState&)> set;
    const char* expected;
};

// A source warns when it is audible, the speakers are on and unmuted, echo cancellation is off and
// a microphone is live. Most rows switch on one source, then take away one of these conditions and
// expect the warning to go.
TEST(AudioMixerWarnings, EachWarningShowsExactlyWhenItsSetUpCanFeedBack) {
    const Case cases[] = {
        {"nothing plays", [](AudioWarningState&) {}, ""},
        {"movie on air", [](AudioWarningState& s) { s.currentSource = 2; }, "movie button"},
        {"movie with echo cancellation on", [](AudioWarningState& s) { s.currentSource = 2, s.echoOn = true; }, ""},
        {"movie on headphones", [](AudioWarningState& s) { s.currentSource = 2, s.usingSpeakers = false; }, ""},
        {"movie with the speakers muted",
         [](AudioWarningState& s) { s.currentSource = 2, s.builtInOutputMuted = true; }, ""},
        {"movie muted", [](AudioWarningState& s) { s.currentSource = 2, s.movieMuted = true; }, ""},
        {"movie at volume 0", [](AudioWarningState& s) { s.currentSource = 2, s.movieVolume = 0; }, ""},
        {"movie shown stays while a transition is pending",
         [](AudioWarningState& s) { s.transitionPending = true, s.movieWarningShown = true; }, "movie button"},
        {"movie hidden stays while a transition is pending",
         [](AudioWarningState& s) { s.currentSource = 2, s.transitionPending = true; }, ""},
        {"system audio", [](AudioWarningState& s) { s.systemAudioCapturing = true; }, "appAudio button"},
        {"system audio muted", [](AudioWarningState& s) { s.systemAudioCapturing = true, s.systemAudioMuted = true; },
         ""},
        {"a sound effect alone does not light the audio button",
         [](AudioWarningState& s) { s.soundEffectPlayed = true; }, "fx"},
        {"effects muted", [](AudioWarningState& s) { s.soundEffectPlayed = true, s.effectsMuted = true; }, ""},
        {"no effect played yet", [](AudioWarningState&) {}, ""},
        {"main microphone muted, everything playing",
         [](AudioWarningState& s) {
             // Movie, system audio, effects and call guests would each warn with a live
             // microphone, as their own rows show. With the main microphone muted and no second
             // one shown, the sound has no way back in and all four stay off.
             s.mainMicMuted = true, s.currentSource = 2, s.systemAudioCapturing = true, s.soundEffectPlayed = true;
             s.skypeControlsWanted = true, s.skypeUsesBuiltInSpeakers = true;
         },
         ""},
        {"main microphone at 0, a second microphone running",
         [](AudioWarningState& s) { s.mainMicVolume = 0, s.secondMicShown = true, s.currentSource = 2; },
         "movie button"},
        {"a phone offering monitoring is no microphone",
         [](AudioWarningState& s) {
             // The same second input counted as a live microphone in the row before. Marked as a
             // monitoring device it does not, so with the main microphone muted nothing warns
             // although all four sources play.
             s.mainMicMuted = true, s.secondMicShown = true, s.secondInputIsMonitoringDevice = true;
             s.currentSource = 2, s.systemAudioCapturing = true, s.soundEffectPlayed = true;
             s.skypeControlsWanted = true, s.skypeUsesBuiltInSpeakers = true;
         },
         ""},
        {"monitor to the built-in speakers",
         [](AudioWarningState& s) {
             // The playthrough warning depends on where the monitor itself plays. The next row
             // leaves out only monitorToBuiltInSpeakers and expects no warning, although the main
             // output is still on speakers.
             s.secondMicShown = true, s.monitorButtonShown = true, s.monitorEnabled = true;
             s.monitorToBuiltInSpeakers = true;
         },
         "playthrough button"},
        {"monitor to headphones",
         [](AudioWarningState& s) { s.secondMicShown = true, s.monitorButtonShown = true, s.monitorEnabled = true; },
         ""},
        {"monitor muted at its output",
         [](AudioWarningState& s) {
             s.secondMicShown = true, s.monitorButtonShown = true, s.monitorEnabled = true;
             s.monitorToBuiltInSpeakers = true, s.monitorOutputMuted = true;
         },
         ""},
        {"call guests on the built-in speakers",
         [](AudioWarningState& s) { s.skypeControlsWanted = true, s.skypeUsesBuiltInSpeakers = true; }, "skype button"},
        {"call guests doubled through system audio",
         [](AudioWarningState& s) {
             // Captured system audio on speakers would also raise the appAudio warning. Taking the
             // speakers away leaves doubling as the only result.
             s.skypeControlsWanted = true, s.skypeUsesSystemAudio = true, s.systemAudioCapturing = true;
             s.usingSpeakers = false;
         },
         "doubling button"},
        {"doubling does not depend on the microphone",
         [](AudioWarningState& s) {
             // The speakers stay on here, and the muted microphone is what keeps appAudio off.
             // Doubling remains because the guests reach the broadcast a second time through the
             // captured system audio, not through a microphone.
             s.mainMicMuted = true, s.skypeControlsWanted = true, s.skypeUsesSystemAudio = true;
             s.systemAudioCapturing = true;
         },
         "doubling button"},
        {"doubled guests muted",
         [](AudioWarningState& s) {
             // Muted guests are not doubled, so the warning goes although system audio is still
             // captured.
             s.skypeControlsWanted = true, s.skypeUsesSystemAudio = true, s.systemAudioCapturing = true;
             s.skypeMuted = true, s.usingSpeakers = false;
         },
         ""},
        {"echo cancellation with the built-in microphone in a call",
         [](AudioWarningState& s) {
             // Ducking looks at skypeControlsShown, while the guest feedback and doubling rows set
             // skypeControlsWanted. The two fields are not interchangeable.
             s.echoOn = true, s.mainMicIsBuiltIn = true, s.skypeControlsShown = true, s.skypeUsesBuiltInMic = true;
         },
         "ducking button"},
        {"ducking needs echo cancellation available",
         [](AudioWarningState& s) {
             // Differs from the row before only in echoCancelAvailable: the echo setting alone
             // does not count while the devices do not allow it.
             s.echoOn = true, s.echoCancelAvailable = false, s.mainMicIsBuiltIn = true;
             s.skypeControlsShown = true, s.skypeUsesBuiltInMic = true;
         },
         ""},
    };
    // Every row starts from a fresh state, so no field leaks into the next one. EXPECT_EQ lets the
    // loop go on after a failure, and the row's name tells which one failed.
    for (const Case& c : cases) {
        AudioWarningState state = onSpeakers();
        c.set(state);
        EXPECT_EQ(shown(audioWarnings(state)), c.expected) << c.name;
    }
}

TEST(AudioMixerWarnings, TheCallGuestToolTipNamesFeedbackOrDoubling) {
    AudioWarningState s = onSpeakers();
    // The two causes are set one after the other, never together, so this test does not fix which
    // text wins when both hold.
    s.skypeControlsWanted = true, s.skypeUsesBuiltInSpeakers = true;
    EXPECT_EQ(audioWarnings(s).skypeToolTip, "Possible audio feedback detected");
    // The guests leave the built-in speakers, which ends their feedback, and are now picked up by
    // the system audio capture instead. The tool tip has to follow the new cause.
    s.skypeUsesBuiltInSpeakers = false, s.skypeUsesSystemAudio = true, s.systemAudioCapturing = true;
    EXPECT_EQ(audioWarnings(s).skypeToolTip, "Skype volume slider not used when broadcasting all system audio");
}

// The two flags are builtInSpeakers and echoCancelAvailable, in that order. Only the second
// decides whether the echo cancellation button is offered.
TEST(AudioMixerWarnings, SheetsOfferEchoCancellationOnlyWhenAvailable) {
    const auto sheet = audioWarningSheet(AudioWarningKind::Movie, true, true);
    EXPECT_EQ(sheet.message, "Possible Audio Feedback");
    EXPECT_EQ(sheet.text,
              "Movie audio is playing on the computer's built-in speakers, which could result in an echo.\n\nTurn on "
              "Echo Cancellation or use headphones to monitor movie audio.");
    EXPECT_EQ(sheet.defaultButton, "Use Echo Cancellation");
    EXPECT_EQ(sheet.otherButton, "OK");
    // rfind with position 0 can match only at the start of the text, so a result of 0 means that
    // the text begins with the quoted microphone title. The empty default button leaves "OK" alone
    // on the sheet.
    const auto plain = audioWarningSheet(AudioWarningKind::Playthrough, false, false, "Phone");
    EXPECT_EQ(plain.text.rfind("\"Phone\" is playing audio using speakers, which", 0), 0u) << plain.text;
    EXPECT_EQ(plain.defaultButton, "");
    EXPECT_EQ(audioWarningSheet(AudioWarningKind::Doubling, true, true).defaultButton,
              "Stop Broadcasting System Audio");
}

TEST(AudioMixerWarnings, EveryFeedbackSheetNamesWhatPlaysWhereAndWhatHelps) {
    // The part all feedback texts share. A text is what plays and where, then this piece, then
    // what the headphones are for. As a std::string it also lets the literals around it be joined
    // with +.
    const std::string echo = ", which could result in an echo.\n\nTurn on Echo Cancellation or use headphones ";
    const struct {
        AudioWarningKind kind;
        bool builtIn;
        std::string text;
    } sheets[] = {
        {AudioWarningKind::Movie, false, "Movie audio is playing on speakers" + echo + "to monitor movie audio."},
        {AudioWarningKind::AppAudio, true,
         "System audio is playing on the computer's built-in speakers" + echo + "when using System Audio feature."},
        {AudioWarningKind::Effects, false,
         "Sound effects are playing on speakers" + echo + "when playing sound effects."},
        {AudioWarningKind::Skype, true,
         "Skype guest audio is playing on the computer's built-in speakers" + echo + "to monitor Skype audio."},
        {AudioWarningKind::Playthrough, false,
         "\"Tablet Mic\" is playing audio using speakers" + echo + "to monitor the audio."},
    };
    for (const auto& s : sheets) {
        // Echo cancellation is unavailable in all of these, yet the text still mentions it:
        // availability changes the buttons, not the wording. The title goes to every kind, and the
        // exact comparison shows that only the playthrough text uses it.
        const AudioWarningSheet sheet = audioWarningSheet(s.kind, s.builtIn, false, "Tablet Mic");
        EXPECT_EQ(sheet.message, "Possible Audio Feedback") << s.text;
        EXPECT_EQ(sheet.text, s.text);
        EXPECT_EQ(sheet.otherButton, "");
    }
    // Even with echo cancellation available this sheet has no default button. The warning arises
    // while echo cancellation is already on, so offering to turn it on would not help.
    const AudioWarningSheet ducking = audioWarningSheet(AudioWarningKind::Ducking, true, true);
    EXPECT_EQ(ducking.message, "Echo Cancellation Issue");
    EXPECT_EQ(ducking.defaultButton, "");
}

TEST(AudioMixerLevels, EffectsGainsFollowTheSliderAndTheSound) {
    const EffectsGains g = effectsGains(0.8f, 0.5f, false);
    EXPECT_NEAR(g.bus6, 0.253f, 0.001f);  // (0.5 × 0.8)^1.5
    EXPECT_NEAR(g.bus7, 0.716f, 0.001f);  // 0.8^1.5
    // (0.5 × 0.5)^1.5 is exactly 0.125, so the tolerance can be tight. Applying the power to the
    // slider alone would give 0.5 × 0.354 = 0.177 and fail.
    EXPECT_NEAR(effectsGains(0.5f, 0.5f, false).bus6, 0.125f, 1e-6f);
    const EffectsGains muted = effectsGains(0.8f, 0.5f, true);
    EXPECT_EQ(muted.bus6, 0.0f);
    EXPECT_EQ(muted.bus7, 0.0f);
}

TEST(AudioMixerLevels, MeterReadingsRoundAndNonFiniteReadsAsSilence) {
    // Converting a value that is not finite to an integer is undefined in C++, so these have to be
    // caught before rounding. Positive infinity also reads as silence, not as full level.
    EXPECT_EQ(meterDisplayLevel(std::numeric_limits<float>::quiet_NaN()), -120);
    EXPECT_EQ(meterDisplayLevel(-std::numeric_limits<float>::infinity()), -120);
    EXPECT_EQ(meterDisplayLevel(std::numeric_limits<float>::infinity()), -120);
    // The pair tells rounding from truncation, which would give -6 for both.
    EXPECT_EQ(meterDisplayLevel(-6.4f), -6);
    EXPECT_EQ(meterDisplayLevel(-6.6f), -7);
    // -120 stands in only for values that are not finite; it is no lower limit, and a finite level
    // below it passes through.
    EXPECT_EQ(meterDisplayLevel(-1000.0f), -1000);  // one channel only
}

}  // namespace
}  // namespace hv
