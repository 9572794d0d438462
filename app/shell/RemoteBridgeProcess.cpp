#include "app/shell/RemoteBridgeProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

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

RemoteBridgeProcess::~RemoteBridgeProcess() {
    ::kill(mPid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        const pid_t done = ::waitpid(mPid, nullptr, WNOHANG);
        if (done == mPid || (done < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(mPid, SIGKILL);
    while (::waitpid(mPid, nullptr, 0) < 0 && errno == EINTR) {}
}

}  // namespace hv
