// halvovida-videoout: the video-out assistant, one per user, started by
// systemd --user (socket activation) or by the studio.
//
//   halvovida-videoout --app <the studio's program> [--app-record <the camera's Info.json>]
//
// The record's "App", read at each connection, names the studio too (a
// studio started from another folder rewrites it). Leaves with status 1 when
// another copy already serves the user, and with 2 without the studio's
// program or record (no peer could be the studio).
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "helpers/videoout/HalvoVidaVideoOutAssistantXPCHelper.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/ipc/XPCListener.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::path app, record;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--app") == 0)
            app = argv[++i];
        else if (std::strcmp(argv[i], "--app-record") == 0)
            record = argv[++i];
    }
    if (app.empty() && record.empty()) {
        hv::platformLog("halvovida-videoout: --app <the studio's program> is needed");
        return 2;
    }
    hv::HalvoVidaVideoOutAssistantXPCHelper assistant(app, record);
    auto listener = std::make_unique<hv::ipc::XPCListener>(
        hv::HalvoVidaVideoOutAssistantXPCHelper::kServiceName,
        [&](std::shared_ptr<hv::ipc::XPCPeer> peer) { assistant.acceptConnection(peer); });
    std::string why;
    if (!listener->resume(&why)) {
        hv::platformLog("halvovida-videoout: %s", why.c_str());
        return 1;
    }
    // Runs until it is stopped (by the studio that started it, or by systemd).
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    int signal = 0;
    sigwait(&stop, &signal);
    // No new connection from here on; the open ones end before the assistant goes.
    listener.reset();
    assistant.endConnections();
    return 0;
}
