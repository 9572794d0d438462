#pragma once
// The NDI helper's side of its one connection to the studio: the studio's
// messages ("Init", "StartRunning", "StopRunning") reach the current helper
// object; a new "Init" ends the previous object's discovery and receivers
// before making the next one.
#include <memory>
#include <mutex>

#include "helpers/ndi/NDIXPCHelper.h"
#include "platform/ipc/XPCPeer.h"

namespace hv {

class NDIHelperService {
public:
    explicit NDIHelperService(std::shared_ptr<ipc::XPCPeer> app) : mApp(std::move(app)) {}
    // Handles one message of the studio (on the connection's queue).
    void handle(ipc::XPCMessage& message);
    // Ends the current helper object (the connection has gone).
    void end();

private:
    std::shared_ptr<ipc::XPCPeer> mApp;
    std::mutex mLock;
    std::shared_ptr<NDIXPCHelper> mHelper;
};

}  // namespace hv
