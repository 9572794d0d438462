#include "app/shell/RemoteBridgeProcess.h"

#include <unistd.h>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Process.h"

namespace hv {

std::filesystem::path RemoteBridgeProcess::programPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / "halvovida-remote-bridge";
}

std::unique_ptr<RemoteBridgeProcess> RemoteBridgeProcess::launch(const std::filesystem::path& program) {
    if (::access(program.c_str(), X_OK) != 0) {
        HalvoLog("remote-control bridge not started: %s is missing", program.c_str());
        return nullptr;
    }
    const pid_t pid = spawnProcess({program.string()}, nullptr, true);
    if (pid <= 0) {
        HalvoLog("remote-control bridge not started: %s did not start", program.c_str());
        return nullptr;
    }
    HalvoLog("remote-control bridge started (pid %d)", int(pid));
    return std::unique_ptr<RemoteBridgeProcess>(new RemoteBridgeProcess(pid));
}

RemoteBridgeProcess::~RemoteBridgeProcess() { endChildProcess(mPid); }

}  // namespace hv
