#pragma once
// The helper process that serves a service of the studio's family for this
// user (the audio helper, the video-out assistant): tests that let the studio
// start one end it themselves, since such a helper outlives its starter.
#include <signal.h>
#include <sys/types.h>

#include <string>

#include "platform/ipc/XPCListener.h"
#include "platform/ipc/XPCPeer.h"
#include "tests/support/Wait.h"

namespace hv::test {

// The pid of the process listening for `service`, or -1.
inline pid_t helperServing(const std::string& service) {
    auto peer = ipc::XPCPeer::connect(ipc::XPCListener::socketForService(service), "test.probe");
    return peer ? peer->pid() : -1;
}

// Ends the helper serving `service` (SIGTERM) and waits until it has gone.
inline bool endHelperServing(const std::string& service) {
    const pid_t pid = helperServing(service);
    if (pid <= 0) return true;
    ::kill(pid, SIGTERM);
    return waitUntil([pid] { return ::kill(pid, 0) != 0; });
}

}  // namespace hv::test
