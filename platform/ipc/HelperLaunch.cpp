#include "platform/ipc/HelperLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Process.h"
#include "platform/ipc/XPCListener.h"

extern char** environ;

namespace hv::ipc {

pid_t launchDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        platformLog("could not start %s (%d)", argv[0].c_str(), failed);
        return -1;
    }
    reapChildWhenItEnds(pid);
    return pid;
}

std::shared_ptr<XPCPeer> connectOrLaunch(const std::string& service, const std::vector<std::string>& argv,
                                         double waitSeconds, pid_t* launched) {
    if (launched) *launched = -1;
    const std::filesystem::path socket = XPCListener::socketForService(service);
    if (auto peer = XPCPeer::connect(socket, service)) return peer;
    if (argv.empty()) return nullptr;
    const pid_t pid = launchDetached(argv);
    if (pid < 0) return nullptr;
    if (launched) *launched = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto peer = XPCPeer::connect(socket, service)) return peer;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

bool userServiceManagerRuns() {
    ProcessOptions options;
    options.timeoutSeconds = 5;
    const ProcessResult result = runProcess({"systemctl", "--user", "is-system-running"}, options);
    if (!result.started) return false;
    // "running" or "degraded" (exit 1) both mean a manager answered; "offline"
    // and connection failures mean none.
    const std::string& state = result.standardOutput;
    return state.rfind("running", 0) == 0 || state.rfind("degraded", 0) == 0 || state.rfind("starting", 0) == 0;
}

}  // namespace hv::ipc
