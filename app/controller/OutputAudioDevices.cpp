#include "app/controller/OutputAudioDevices.h"

#include "platform/audio/AudioDevices.h"

namespace hv {

std::vector<OutputAudioDevice> soundServerOutputDevices() {
    std::vector<OutputAudioDevice> devices;
    for (const audio::AudioDeviceInfo& info : audio::AudioSystem::shared().outputDevices())
        devices.push_back({info.uid, info.name});
    return devices;
}

std::uint32_t soundServerDeviceID(const std::string& uid) {
    return audio::AudioSystem::shared().outputDeviceForUID(uid) ? audio::AudioSystem::shared().deviceIDForUID(uid) : 0;
}

}  // namespace hv
