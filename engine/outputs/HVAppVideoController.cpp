#include "engine/outputs/HVAppVideoController.h"

#include <atomic>

#include "foundation/HalvoLogger.h"

namespace hv {

bool HVAppVideoController::latestComponentsInstalled(bool) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) HalvoLog("Virtual cam component is missing");
    return false;
}

int HVAppVideoController::installComponents() {
    HalvoLog("HVAppVideoController: the virtual camera cannot be installed on this system");
    return kInstallerMissing;
}

int HVAppVideoController::uninstallComponents() {
    HalvoLog("HVAppVideoController: the virtual camera is not installed");
    return kInstallerMissing;
}

}  // namespace hv
