#pragma once
// What the audio mixer window calls of the main window's controller: the
// microphones and their menus, the buses' levels and mutes, system sound, the
// speakers and the warnings' facts. The controller implements it; the window
// sees nothing else of it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/AudioMenus.h"

namespace hv {

class HVVideoInput;

class MixerController {
public:
    virtual ~MixerController() = default;

    // Microphones and their menus.
    virtual const AudioMenu& micMenu() const = 0;
    virtual const AudioMenu& micMenu2() const = 0;
    virtual const AudioMenu& speakersMenu() const = 0;
    virtual void micPicked(const MenuItem& item, AudioMenuKind menu) = 0;
    virtual void mic2AudioOutputPicked(const std::string& uid) = 0;
    virtual void pickMic(bool second, bool pickOne) = 0;
    virtual void setSelectedAudioDevice(const std::optional<AudioCaptureDeviceInfo>& device,
                                        const std::shared_ptr<HVVideoInput>& muxedMic, bool second) = 0;
    virtual const std::vector<AudioCaptureDeviceInfo>& audioDevices() const = 0;
    virtual std::optional<std::string> selectedAudioDeviceID() const = 0;
    virtual bool primaryMicIsMuxed() = 0;
    // A video input feeds the second microphone's bus or a second device is
    // chosen: the mixer shows the second microphone's strip.
    virtual bool secondMicInUse() = 0;
    virtual bool hasAudioPermission() const = 0;
    virtual void toggleMic2Playthrough() = 0;
    virtual bool playthroughEnabledForTrack(int track) const = 0;
    virtual bool showPlaythroughForiOSDevice() const = 0;
    virtual const EchoCancelUI& echoCancelUI() const = 0;
    virtual void updateEchoCancelUI() = 0;

    // The buses: levels, meters and mutes.
    virtual float volumeForBus(int bus) = 0;
    virtual void setVolume(float level, int bus) = 0;
    virtual void setAudioControllerVolume(float gain, int bus) = 0;
    virtual float getMeterLevel(int bus, int channel) = 0;
    virtual float movieVolume() = 0;
    virtual void setMovieVolumeFromSliderLevel(float level) = 0;
    virtual bool muteMic() const = 0;
    virtual void setMuteMic(bool v) = 0;
    virtual bool muteMic2() const = 0;
    virtual void setMuteMic2(bool v) = 0;
    virtual bool muteMovie() const = 0;
    virtual void setMuteMovie(bool v) = 0;
    virtual bool muteSkype() const = 0;
    virtual void setMuteSkype(bool v) = 0;
    virtual bool muteSystemAudio() const = 0;
    virtual void setMuteSystemAudio(bool v) = 0;
    virtual bool muteEffects() = 0;
    virtual void setMuteEffects(bool v) = 0;

    // System sound and the call guests.
    virtual bool appAudioInstalled() = 0;
    virtual bool appAudioUpToDate() = 0;
    virtual void appAudioSettingChanged() = 0;
    virtual void installAppAudio() = 0;
    virtual bool shouldShowSkypeControls() = 0;
    virtual bool skypeUsingSystemAudio() = 0;
    virtual bool skypeUsingBuiltInMic() = 0;
    virtual bool skypeUsingBuiltinSpeakers() = 0;

    // The speakers and the warnings' facts.
    virtual bool usingSpeakers() const = 0;
    virtual bool usingBuiltinSpeakers() const = 0;
    virtual bool builtInVolumeMuted() = 0;
    virtual bool playthroughVolumeMuted() = 0;
    virtual bool playthroughIsUsingBuiltinSpeakers() = 0;
    virtual bool soundEffectGotPlayed() = 0;
    virtual bool sceneTransitionRunning() = 0;
    virtual bool demonstrateHalvoVidaConfirmed() = 0;
    virtual void setAudioButtonWarning(bool warning) = 0;
    virtual int currentSource() = 0;
    virtual bool powerSaveMode() = 0;

    // What the mixer reaches of the studio through the controller.
    virtual bool mixerSystemAudioActive() = 0;
    virtual void mixerUpdateAudioPrefs() = 0;
    virtual void mixerHideMuteNote() = 0;
    virtual void mixerWarnAboutCapturePermissions() = 0;
};

}  // namespace hv
