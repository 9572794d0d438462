#pragma once
// Lists of sources are built on several threads (discovery, each source's
// receiving thread) and sent outside the lock they are built under. A list
// built before another must never reach the studio after it: the studio would
// keep its stale facts (a source's height, whether it carries titles) until
// the next change, which may never come.
//
// Each list takes a ticket while it is built (under the list's lock, so
// tickets follow the order of building); it is sent only if no list with a
// later ticket has been sent already.
#include <cstdint>
#include <mutex>

namespace hv {

class NewestListGate {
public:
    std::uint64_t ticket() {
        std::lock_guard<std::mutex> hold(mLock);
        return ++mIssued;
    }
    // Calls `send` (under the gate's lock, so sends keep their order) unless
    // a later list went first; true if it was sent.
    template <typename Send>
    bool sendIfNewest(std::uint64_t ticket, Send&& send) {
        std::lock_guard<std::mutex> hold(mSendLock);
        if (ticket <= mSent) return false;
        mSent = ticket;
        send();
        return true;
    }

private:
    std::mutex mLock;
    std::uint64_t mIssued = 0;
    std::mutex mSendLock;
    std::uint64_t mSent = 0;
};

}  // namespace hv
