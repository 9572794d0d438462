// halvovida-remote-bridge: the studio starts it beside itself; it ends when
// the studio does (or on SIGTERM / SIGINT), removing its access file.
//
//   halvovida-remote-bridge [--deadline-seconds S]
//
// The socket and the access file are in the private runtime folder; the
// port is also announced through Avahi as "_halvoliveremote._tcp".
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helpers/remote/RemoteAnnouncement.h"
#include "helpers/remote/RemoteBridge.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SignalPipe.h"
#include "platform/ipc/XPCConnection.h"

namespace {

bool parentGone(pid_t parent) { return ::getppid() != parent || (::kill(parent, 0) != 0 && errno == ESRCH); }

}  // namespace

int main(int argc, char** argv) {
    const pid_t parent = ::getppid();
    QCoreApplication application(argc, argv);
    hv::remote::RemoteBridge::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--deadline-seconds" && i + 1 < argc) {
            options.deadlineSeconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: halvovida-remote-bridge [--deadline-seconds S]\n");
            return 2;
        }
    }
    if (options.deadlineSeconds <= 0) options.deadlineSeconds = 30;
    options.socket = hv::ipc::XPCConnection::socketForService("com.halvo.HalvoVidaRemoteXPCServer");
    options.accessFile = hv::paths::runtimeDir() / "remote-bridge.json";

    const int stopFd = hv::SignalPipe::install();
    if (stopFd < 0) return 1;
    QSocketNotifier stopSignals(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopSignals, &QSocketNotifier::activated, &application, &QCoreApplication::quit);

    hv::remote::RemoteBridge bridge(options);
    std::string error;
    if (!bridge.start(&error)) {
        std::fprintf(stderr, "halvovida-remote-bridge: %s\n", error.c_str());
        return 1;
    }
    // Announced for plug-ins that browse for it; the plug-in reads the port
    // from the access file when no Avahi daemon runs.
    hv::remote::RemoteAnnouncement announcement;
    if (!announcement.start(bridge.port(), &error))
        std::fprintf(stderr, "halvovida-remote-bridge: not announced: %s\n", error.c_str());
    // The studio's end is the bridge's: checked every second.
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [parent] {
        if (parentGone(parent)) QCoreApplication::quit();
    });
    watchdog.start(1000);
    return QCoreApplication::exec();
}
