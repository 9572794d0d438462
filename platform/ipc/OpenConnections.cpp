#include "platform/ipc/OpenConnections.h"

namespace hv::ipc {

void OpenConnections::opened(const std::shared_ptr<XPCPeer>& peer) {
    std::lock_guard<std::mutex> hold(mLock);
    ++mOpen;
    std::erase_if(mPeers, [](const std::weak_ptr<XPCPeer>& known) { return known.expired(); });
    mPeers.push_back(peer);
    mChanged.notify_all();
}

void OpenConnections::closed() {
    std::lock_guard<std::mutex> hold(mLock);
    --mOpen;
    ++mClosings;
    mChanged.notify_all();
}

void OpenConnections::stop() {
    std::lock_guard<std::mutex> hold(mLock);
    mStopped = true;
    mChanged.notify_all();
}

void OpenConnections::waitUntilIdleFor(std::chrono::duration<double> idle) {
    std::unique_lock<std::mutex> hold(mLock);
    for (;;) {
        mChanged.wait(hold, [this] { return mOpen == 0 || mStopped; });
        if (mStopped) return;
        const std::uint64_t closings = mClosings;
        const bool changed =
            mChanged.wait_for(hold, idle, [&] { return mClosings != closings || mOpen != 0 || mStopped; });
        if (!changed || mStopped) return;
    }
}

int OpenConnections::endAll(std::chrono::duration<double> limit) {
    std::vector<std::weak_ptr<XPCPeer>> peers;
    {
        std::lock_guard<std::mutex> hold(mLock);
        peers.swap(mPeers);
    }
    for (const std::weak_ptr<XPCPeer>& known : peers)
        if (std::shared_ptr<XPCPeer> peer = known.lock()) peer->invalidate();
    // Each end handler runs on its connection's own queue, once the
    // connection's reader has seen the end.
    std::unique_lock<std::mutex> hold(mLock);
    mChanged.wait_for(hold, limit, [this] { return mOpen == 0; });
    return mOpen;
}

}  // namespace hv::ipc
