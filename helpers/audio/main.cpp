// halvovida-audio: the audio helper, one per user, started by systemd --user
// (socket activation) or by the studio. It ends itself when its last client
// has been gone for 30 s (--idle-seconds changes that), and leaves with
// status 1 when another copy already serves the user.
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helpers/audio/HalvoVidaAudioXPCHelper.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/ipc/XPCListener.h"

namespace {

// Counts the connections and tells when none has been open for the idle time.
class IdleWatch {
public:
    explicit IdleWatch(double seconds) : mSeconds(seconds) {}
    void opened(std::weak_ptr<hv::ipc::XPCPeer> peer) {
        std::lock_guard<std::mutex> hold(mLock);
        ++mOpen;
        std::erase_if(mPeers, [](const auto& weak) { return weak.expired(); });
        mPeers.push_back(std::move(peer));
    }
    // Ends the wait at once (the helper was asked to stop).
    void stop() {
        std::lock_guard<std::mutex> hold(mLock);
        mStopped = true;
        mWake.notify_all();
    }
    void closed() {
        std::lock_guard<std::mutex> hold(mLock);
        --mOpen;
        ++mGeneration;
        mWake.notify_all();
    }
    // Returns once no connection has been open for the idle time.
    void waitUntilIdle() {
        std::unique_lock<std::mutex> hold(mLock);
        for (;;) {
            mWake.wait(hold, [this] { return mOpen == 0 || mStopped; });
            if (mStopped) return;
            const std::uint64_t generation = mGeneration;
            const bool changed = mWake.wait_for(hold, std::chrono::duration<double>(mSeconds),
                                                [&] { return mGeneration != generation || mOpen != 0 || mStopped; });
            if (!changed || mStopped) return;
        }
    }
    // Ends the connections still open and returns once each one's end has
    // run: their handlers use the helper, which must outlive them.
    void endConnections() {
        std::vector<std::weak_ptr<hv::ipc::XPCPeer>> peers;
        {
            std::lock_guard<std::mutex> hold(mLock);
            peers.swap(mPeers);
        }
        for (const auto& weak : peers)
            if (auto peer = weak.lock()) peer->invalidate();
        std::unique_lock<std::mutex> hold(mLock);
        if (!mWake.wait_for(hold, std::chrono::seconds(30), [this] { return mOpen == 0; }))
            hv::platformLog("halvovida-audio: %d connections did not end", mOpen);
    }

private:
    double mSeconds;
    std::mutex mLock;
    std::condition_variable mWake;
    int mOpen = 0;
    bool mStopped = false;
    std::uint64_t mGeneration = 0;
    std::vector<std::weak_ptr<hv::ipc::XPCPeer>> mPeers;
};

}  // namespace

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
    IdleWatch idle(idleSeconds);
    std::thread([&idle, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        idle.stop();
    }).detach();
    // Connections are served once the leftovers of an earlier copy are dealt
    // with: the recovery removes the virtual device, a studio's too.
    std::promise<void> recovered;
    std::shared_future<void> ready = recovered.get_future().share();
    auto listener = std::make_unique<hv::ipc::XPCListener>(
        hv::HalvoVidaAudioXPCHelper::kServiceName, [&, ready](std::shared_ptr<hv::ipc::XPCPeer> peer) {
            ready.wait();
            idle.opened(peer);
            helper.acceptConnection(peer, [&idle] { idle.closed(); });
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
    idle.waitUntilIdle();
    hv::platformLog("halvovida-audio: ending");
    // No new connection from here on; the open ones end before the helper goes.
    listener.reset();
    idle.endConnections();
    return 0;
}
