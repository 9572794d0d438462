#include "engine/audio/HVAppAudioController.h"

#include <atomic>
#include <filesystem>

#include "foundation/HalvoLogger.h"

namespace hv {

bool HVAppAudioController::latestComponentsInstalled(bool) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        std::error_code ec;
        if (!std::filesystem::exists(kHelperPlistPath, ec)) HalvoLog("com.halvo.HalvoAudioXPCHelper.plist is missing");
        if (!std::filesystem::exists(kHelperPath, ec)) HalvoLog("HalvoVidaAudioXPCHelper.xpc is missing");
        if (!std::filesystem::exists(kDriverPath, ec)) HalvoLog("HalvoVidaAudio.driver is missing");
    }
    return false;
}

int HVAppAudioController::installComponents() {
    HalvoLog("HVAppAudioController: system audio cannot be installed on this system");
    return kInstallerMissing;
}

int HVAppAudioController::uninstallComponents() {
    HalvoLog("HVAppAudioController: system audio is not installed");
    return kInstallerMissing;
}

void HVAppAudioController::start() { HalvoLog("HVAppAudioController: system audio is not installed; not started"); }

}  // namespace hv
