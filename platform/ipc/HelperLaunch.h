#pragma once
// Starting a per-user helper on demand, the stand-in for launchd starting a
// Mach service: where systemd --user serves the helper's socket, connecting
// starts it; otherwise the client, finding no socket, starts the helper itself.
// A helper started that way runs in a session of its own (setsid), so it
// outlives the program that started it, as a service does.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/XPCPeer.h"

namespace hv::ipc {

// Starts argv[0] (an absolute path) in a new session, without waiting for it;
// its standard input is /dev/null, its output this process's own. A thread of
// this process reaps it should it end first. The pid, or -1.
pid_t launchDetached(const std::vector<std::string>& argv);

// Connects to `service`; when no one listens and `argv` is not empty, starts
// the helper with it and tries again until `waitSeconds` have passed. The new
// peer is not resumed. `*launched` (when given) receives the started helper's pid, or -1.
std::shared_ptr<XPCPeer> connectOrLaunch(const std::string& service, const std::vector<std::string>& argv,
                                         double waitSeconds = 3.0, pid_t* launched = nullptr);

// True when a systemd user manager answers for this user.
bool userServiceManagerRuns();

}  // namespace hv::ipc
