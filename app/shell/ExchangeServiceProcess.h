#pragma once
// The user's own token-exchange service (halvovida-exchange, beside the
// studio's program) when the studio starts it itself: with HOST_EXCHANGE
// "local", at the first request that needs it. It listens on a free loopback
// port and writes its access (port, caller token, certificate SHA-256) to a
// file of this studio's in the private runtime folder; it ends with the
// studio. A service that has gone is started again at the next request.
// Main thread.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/ipc/LoopbackAccess.h"

namespace hv {

class ExchangeServiceProcess {
public:
    ExchangeServiceProcess() = default;
    ~ExchangeServiceProcess();  // SIGTERM, then reaped
    ExchangeServiceProcess(const ExchangeServiceProcess&) = delete;
    ExchangeServiceProcess& operator=(const ExchangeServiceProcess&) = delete;

    // Beside this program (the test twin's beside the studio's test twin);
    // tests running the studio in their own process name another.
    static std::filesystem::path programPath();
    static void setProgramPath(std::filesystem::path program);
    // Writes the systemd user unit that runs the service with the session
    // (the program's --install-unit); what it said, for the user.
    static std::string installUserUnit();

    // The running service's access; started first when none runs. Waits for
    // its access file (up to 20 s); nothing (logged) when it does not come.
    std::optional<ipc::LoopbackAccess> access();
    pid_t pid() const { return mPid; }

private:
    bool running();
    void start();

    pid_t mPid = -1;
    std::filesystem::path mAccessFile;
    std::optional<ipc::LoopbackAccess> mAccess;
};

}  // namespace hv
