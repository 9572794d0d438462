#pragma once
// The listening side of a helper's service, the stand-in for an XPC listener
// on a Mach service: a SOCK_SEQPACKET socket "<service>.sock" in the private
// runtime folder (0700).
//
// One listener per service and user: the listener holds a lock file
// "<service>.lock" beside the socket for its whole life, so a second copy of
// a helper finds the service taken and can leave without touching the
// socket. When systemd started the helper through socket activation, the
// socket it passed is used instead of binding one.
//
// Each accepted connection whose peer runs as another user is closed and
// logged; the others reach the accept handler (on the listener's thread) as a
// new, not yet resumed XPCPeer.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ipc/XPCPeer.h"

namespace hv::ipc {

class XPCListener {
public:
    using AcceptHandler = std::function<void(std::shared_ptr<XPCPeer> peer)>;

    XPCListener(std::string service, AcceptHandler accept);
    ~XPCListener();  // stops accepting; removes the socket it bound
    XPCListener(const XPCListener&) = delete;
    XPCListener& operator=(const XPCListener&) = delete;

    // "<runtime folder>/<service>.sock".
    static std::filesystem::path socketForService(const std::string& service);

    // Takes the service and starts accepting. False (and `why`) when another
    // listener has the service or the socket could not be made.
    bool resume(std::string* why = nullptr);
    const std::string& service() const { return mService; }

private:
    bool takeSocket(std::string* why);
    void run();

    std::string mService;
    AcceptHandler mAccept;
    UniqueFd mLockFile, mSocket, mWake;
    bool mBound = false;  // we bound (and so remove) the socket file
    std::thread mThread;
    std::atomic<bool> mStop{false};
};

// The descriptor systemd passed for socket activation (LISTEN_FDS), or -1.
int socketFromActivation();

}  // namespace hv::ipc
