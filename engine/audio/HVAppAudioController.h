#pragma once
// System-audio capture through the audio helper and its virtual audio device.
// Neither is part of this build, so the components always read as not
// installed: nothing connects, capture never becomes active, installing
// reports failure.
#include <cstdint>
#include <string>

namespace hv {

class HVAppAudioController {
public:
    // Where the components would be installed.
    static constexpr const char* kHelperPlistPath = "/Library/LaunchDaemons/com.halvo.HalvoAudioXPCHelper.plist";
    static constexpr const char* kHelperPath = "/Library/Application Support/HalvoVida/HalvoVidaAudioXPCHelper.xpc";
    static constexpr const char* kDriverPath = "/Library/Audio/Plug-Ins/HAL/HalvoVidaAudio.driver";
    // Answered by installComponents and uninstallComponents: the installer tool is missing.
    static constexpr int kInstallerMissing = -1;

    HVAppAudioController() = default;

    // NO: the helper and the driver are not installed (the first call of a
    // run logs which are missing).
    bool latestComponentsInstalled(bool checkVersion);
    int installComponents();
    int uninstallComponents();
    void connect() {}
    bool connected() const { return false; }
    // Capture cannot start without the helper; `active` stays NO.
    void start();
    void stop() {}
    void endXPC() { stop(); }
    bool active() const { return false; }
    bool activating() const { return false; }
    std::uint32_t getDeviceID(const std::string&) const { return 0; }
    std::uint32_t originalDeviceID() const { return 0; }
    std::string originalDeviceUID() const { return {}; }
};

}  // namespace hv
