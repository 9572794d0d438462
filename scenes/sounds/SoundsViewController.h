#pragma once
// What the sound library and the sound-effect players ask of the main window
// controller (ViewController): the effects bus's level and mute, the audio
// engine's gain of a bus, the first-sound flag with the audio controls window's
// warnings, and error presentation. The application's controller implements
// this slice beside its others and registers itself as the app-wide instance;
// tests register the double of tests/support/SoundsFakes.h.
#include <string>

namespace hv {

class SoundsViewController {
public:
    virtual ~SoundsViewController() = default;

    // The effects bus's level (0…1) and mute.
    virtual float effectsVolume() = 0;
    virtual bool muteEffects() = 0;
    // The audio engine's gain of `bus` (AudioController::setVolume).
    virtual void setAudioControllerVolume(float gain, int bus) = 0;
    // Applies a bus level (0…1) as the mixer's slider does, without storing it.
    virtual void doSetVolume(float level, int bus) = 0;
    // Whether a sound effect was played in this run.
    virtual bool soundEffectGotPlayed() = 0;
    virtual void setSoundEffectGotPlayed(bool played) = 0;
    // AudioControlsWindowController.updateAudioWarnings.
    virtual void updateAudioWarnings() = 0;
    // Presents an error (any thread; returns at once).
    virtual void generalErrorHappened(const std::string& title, const std::string& details) = 0;

    // The app-wide instance (not owned); null until the main window controller sets it.
    static SoundsViewController* sharedController();
    static void setSharedController(SoundsViewController* controller);
};

}  // namespace hv
