#include "app/controller/AudioHardware.h"

#include "engine/audio/AudioController.h"
#include "platform/audio/AudioDevices.h"

namespace hv {

std::optional<AudioOutputDeviceInfo> AudioHardware::outputDevice(const std::string& uid) {
    for (auto& d : outputDevices())
        if (d.uid == uid) return d;
    return std::nullopt;
}

std::optional<AudioOutputDeviceInfo> AudioHardware::outputDeviceWithID(std::uint32_t id) {
    if (id == 0) return std::nullopt;
    for (auto& d : outputDevices())
        if (d.id == id) return d;
    return std::nullopt;
}

// ---- The sound server ----

std::vector<AudioCaptureDeviceInfo> ServerAudioHardware::audioCaptureDevices() {
    std::vector<AudioCaptureDeviceInfo> devices;
    for (const auto& d : audio::AudioSystem::shared().inputDevices()) {
        AudioCaptureDeviceInfo info;
        info.uniqueID = d.uid;
        info.localizedName = d.name;
        auto vendor = d.properties.find("device.vendor.name");
        if (vendor != d.properties.end()) info.manufacturer = vendor->second;
        info.builtIn = !d.isMonitor && (d.formFactor == "internal" || d.activePortIsInternalMic);
        info.muxed = d.formFactor == "webcam";
        devices.push_back(std::move(info));
    }
    return devices;
}

std::vector<AudioOutputDeviceInfo> ServerAudioHardware::outputDevices() {
    std::vector<AudioOutputDeviceInfo> devices;
    for (const auto& d : audio::AudioSystem::shared().outputDevices())
        devices.push_back({d.id, d.uid, d.name, d.activePortIsSpeaker, d.volume, d.muted});
    return devices;
}

std::optional<std::string> ServerAudioHardware::defaultOutputUID() {
    return audio::AudioSystem::shared().defaultOutputUID();
}

void ServerAudioHardware::listenForOutputChanges(std::function<void()> changed) {
    audio::AudioSystem::shared().addListener(
        [changed = std::move(changed)](audio::AudioDeviceEvent event, bool isInput, const std::string&) {
            if (!isInput || event == audio::AudioDeviceEvent::DefaultsChanged) changed();
        });
}

// ---- The real engine ----

bool AudioControllerCalls::setMicID(const std::optional<std::string>& uid, const std::shared_ptr<HVVideoInput>& aux,
                                    int index) {
    return mEngine.setMicID(uid, aux, index);
}
bool AudioControllerCalls::auxMicSet() { return mEngine.auxMicSet(); }
int AudioControllerCalls::auxMicSet(const HVVideoInput* input) { return mEngine.auxMicSet(input); }
bool AudioControllerCalls::auxMicSet(const HVVideoInput* input, int bus) { return mEngine.auxMicSet(input, bus); }
bool AudioControllerCalls::auxMicSetFor(int bus) { return mEngine.auxMicSetFor(bus); }
bool AudioControllerCalls::isNotValidInputDevice(const std::optional<std::string>& uid) {
    return mEngine.isNotValidInputDevice(uid);
}
std::optional<std::string> AudioControllerCalls::defaultAudioInput() { return mEngine.defaultAudioInput(); }
void AudioControllerCalls::setVolume(float gain, int bus) { mEngine.setVolume(gain, bus); }
void AudioControllerCalls::setMicVolume(float gain) { mEngine.setMicVolume(gain); }
void AudioControllerCalls::setMovieVolume(float gain) { mEngine.setMovieVolume(gain); }
void AudioControllerCalls::setSkypeVolume(float gain) { mEngine.setSkypeVolume(gain); }
void AudioControllerCalls::setAppVolume(float gain) { mEngine.setAppVolume(gain); }
void AudioControllerCalls::setMic2Volume(float gain) { mEngine.setMic2Volume(gain); }
bool AudioControllerCalls::running() { return mEngine.running(); }
bool AudioControllerCalls::vpioStateChanging() { return mEngine.vpioStateChanging(); }
void AudioControllerCalls::echoCancelationChanged() { mEngine.echoCancelationChanged(); }
void AudioControllerCalls::inputAudioData(const void* data, std::uint32_t numFrames,
                                          const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime,
                                          const std::shared_ptr<HVVideoInput>& input) {
    mEngine.inputAudioData(data, numFrames, format, hostTime, input);
}
void AudioControllerCalls::inputSkypeAudioData(const void* data, std::uint32_t numFrames,
                                               const audio::AudioStreamBasicDescription* format,
                                               std::uint64_t hostTime) {
    mEngine.inputSkypeAudioData(data, numFrames, format, hostTime);
}
void AudioControllerCalls::inputAppAudioData(const void* data, std::uint32_t numFrames,
                                             const audio::AudioStreamBasicDescription* format) {
    mEngine.inputAppAudioData(data, numFrames, format);
}

}  // namespace hv
