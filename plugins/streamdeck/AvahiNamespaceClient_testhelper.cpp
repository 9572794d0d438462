// This host's side of the Avahi namespace test (run by
// AvahiNamespaces_testscript.sh inside the test's namespaces): starts the
// bridge (argv[1]) with a stand-in studio, then the plug-in's remote-control
// client with Avahi, and prints what happened, one fact a line:
//   bridge <port>            the bridge's port from its file
//   seen <port> local|other  each announcement Avahi resolved
//   resolved <base URL>      the client found the studio
// then the client's log. It ends once the client has found the studio and
// logged that it ignored the other host's announcement and the watcher has
// seen both announcements, or after 90 s.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "foundation/HalvoLogger.h"
#include "helpers/remote/BridgeRoutes.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "plugins/streamdeck/HVRemoteControllerReceiver.h"
#include "plugins/streamdeck/RemoteServiceBrowser.h"
#include "tests/support/StandInStudio.h"

using namespace hv;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QCoreApplication application(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::filesystem::path runtime = paths::runtimeDir();
    setenv("XDG_STATE_HOME", (runtime / "state").c_str(), 1);
    auto logger = std::make_shared<HalvoLogger>(true, false, "HalvoVidaStreamDeck");
    HalvoLogger::setDefaultLogger(logger);
    auto logged = [&logger] {
        logger->flush();
        std::ifstream in(logger->logFilePath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const pid_t bridge = spawnProcess({argv[1]}, nullptr, true);
    std::optional<remote::BridgeAccess> access;
    for (int i = 0; i < 600 && !(access = remote::readAccessFile(runtime / "remote-bridge.json")); ++i)
        QThread::msleep(100);
    if (!access) {
        std::puts("no bridge");
        return 1;
    }
    std::printf("bridge %u\n", unsigned(access->port));
    test::StandInStudio studio(runtime / "com.halvo.HalvoVidaRemoteXPCServer.sock",
                               [](const Value&) -> std::optional<Value> { return Value::array({"Go Vida"}); },
                               {{"getters", {"ButtonLabel"}}, {"setters", Value::array()}});

    bool found = false, otherSeen = false, localSeen = false;
    auto finishWhenDone = [&] {
        if (found && otherSeen && localSeen && logged().find("host didn't match names") != std::string::npos)
            QCoreApplication::quit();
    };
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, finishWhenDone);
    check.start(100);
    // What Avahi resolves, as a separate browser sees it.
    streamdeck::RemoteServiceBrowser watcher(
        &application, {[&](const streamdeck::FoundService& service) {
                           std::printf("seen %u %s\n", unsigned(service.port), service.local ? "local" : "other");
                           otherSeen = otherSeen || !service.local;
                           localSeen = localSeen || service.local;
                           finishWhenDone();
                       },
                       {}});
    watcher.start();

    streamdeck::HVRemoteControllerReceiver::Options options;
    options.accessFile = runtime / "remote-bridge.json";
    options.searchIntervalMs = 100;
    streamdeck::HVRemoteControllerReceiver* client = nullptr;
    streamdeck::HVRemoteControllerReceiver receiver(options, [&] {
        std::printf("resolved %s\n", client->addressString().c_str());
        found = true;
        finishWhenDone();
    });
    client = &receiver;
    receiver.searchForService();

    QTimer::singleShot(90000, &application, [] {
        std::puts("timeout");
        QCoreApplication::exit(1);
    });
    const int status = QCoreApplication::exec();
    std::fputs(logged().c_str(), stdout);
    ::kill(bridge, SIGTERM);
    return status;
}
