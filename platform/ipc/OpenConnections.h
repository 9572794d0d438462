#pragma once
// The connections a helper has taken, counted from the moment one is taken
// until its end handler has run. A helper ends them all and waits for their
// handlers before it goes (the handlers use the helper, which must outlive
// them), and one that serves while it is used can wait until none has been
// open for a while.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ipc/XPCPeer.h"

namespace hv::ipc {

class OpenConnections {
public:
    // A connection taken; closed() follows once its end handler has run.
    void opened(const std::shared_ptr<XPCPeer>& peer);
    void closed();

    // Returns once no connection has been open for `idle`, or at once after stop().
    void waitUntilIdleFor(std::chrono::duration<double> idle);
    void stop();

    // Ends every connection still open and returns once each one's end
    // handler has run, or after `limit`: the number that had not ended then.
    int endAll(std::chrono::duration<double> limit = std::chrono::seconds(30));

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mOpen = 0;
    bool mStopped = false;
    std::uint64_t mClosings = 0;  // how many closed so far: an idle wait starts again after each
    std::vector<std::weak_ptr<XPCPeer>> mPeers;
};

}  // namespace hv::ipc
