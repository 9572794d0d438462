#pragma once
// The remote-control bridge's program (halvovida-remote-bridge, beside the
// studio's): started with the studio's remote-control client and ended with
// it. The bridge also ends by itself within a second once the studio has gone.
#include <sys/types.h>

#include <filesystem>
#include <memory>

namespace hv {

class RemoteBridgeProcess {
public:
    // Nothing (logged) when the program is missing or does not start.
    static std::unique_ptr<RemoteBridgeProcess> launch(const std::filesystem::path& program = programPath());
    // Beside this program.
    static std::filesystem::path programPath();
    ~RemoteBridgeProcess();  // SIGTERM, then reaped (SIGKILL after 3 s)
    RemoteBridgeProcess(const RemoteBridgeProcess&) = delete;
    RemoteBridgeProcess& operator=(const RemoteBridgeProcess&) = delete;

    pid_t pid() const { return mPid; }

private:
    explicit RemoteBridgeProcess(pid_t pid) : mPid(pid) {}
    pid_t mPid;
};

}  // namespace hv
