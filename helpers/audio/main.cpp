// halvovida-audio: the audio helper, one per user, started by systemd --user
// (socket activation) or by the studio. It ends itself when its last client
// has been gone for 30 s (--idle-seconds changes that), and leaves with
// status 1 when another copy already serves the user.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "helpers/audio/HalvoVidaAudioXPCHelper.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/ipc/OpenConnections.h"
#include "platform/ipc/XPCListener.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT end the helper through its stop, which puts the user's output back.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    double idleSeconds = 30;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::atof(argv[++i]);

    hv::UserDefaults preferences(hv::paths::defaultsFile("HalvoVidaAudioXPCHelper"));
    hv::HalvoVidaAudioXPCHelper helper(preferences, hv::audio::AudioSystem::shared());
    hv::ipc::OpenConnections connections;
    std::thread([&connections, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        connections.stop();
    }).detach();
    // Connections are served once the leftovers of an earlier copy are dealt
    // with: the recovery removes the virtual device, a studio's too.
    std::promise<void> recovered;
    std::shared_future<void> ready = recovered.get_future().share();
    auto listener = std::make_unique<hv::ipc::XPCListener>(
        hv::HalvoVidaAudioXPCHelper::kServiceName, [&, ready](std::shared_ptr<hv::ipc::XPCPeer> peer) {
            ready.wait();
            connections.opened(peer);
            helper.acceptConnection(peer, [&connections] { connections.closed(); });
        });
    std::string why;
    if (!listener->resume(&why)) {
        hv::platformLog("halvovida-audio: %s", why.c_str());
        return 1;
    }
    // Only now, holding the service: a copy that lost the race must not undo the running copy's sink.
    helper.recoverLeftovers();
    recovered.set_value();
    hv::platformLog("halvovida-audio: serving %s", listener->socketForService(listener->service()).c_str());
    connections.waitUntilIdleFor(std::chrono::duration<double>(idleSeconds));
    hv::platformLog("halvovida-audio: ending");
    // No new connection from here on; the open ones end before the helper goes.
    listener.reset();
    if (const int left = connections.endAll()) hv::platformLog("halvovida-audio: %d connections did not end", left);
    return 0;
}
