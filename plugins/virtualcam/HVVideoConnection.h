#pragma once
// The camera publisher's link to the video-out assistant: it announces itself
// as a plug-in (`connectPlugin`), publishes the camera at the first visible
// report (and tries again at the next one when that failed; a NO leaves it
// published), and hands each frame to the stream. It tells the assistant
// whether a client streams from the camera (`setWatched`), at each change and
// after each connection. A lost link is retried every 2.0 s, the previous
// connection closed first.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/ipc/RetryTimer.h"
#include "platform/ipc/XPCPeer.h"
#include "plugins/virtualcam/VirtualCamStream.h"

namespace hv {

class HVVideoConnection {
public:
    explicit HVVideoConnection(VirtualCamStream& stream);
    ~HVVideoConnection();
    void connect();
    // Waits up to 1 s for the first visibility report; whether one came.
    bool waitForFirstReport();

private:
    void tryReconnecting();
    void received(ipc::XPCMessage& message);
    void tellWatched();

    VirtualCamStream& mStream;
    DispatchQueue mQueue{"com.halvo.virtualcam"};
    ipc::RetryTimer mRetry;
    std::mutex mLock;
    std::mutex mTellLock;  // one `setWatched` on its way at a time
    std::shared_ptr<ipc::XPCPeer> mConnection;
    std::atomic<bool> mGotVisibility{false}, mVisible{false};
    std::atomic<int> mWidth{0}, mHeight{0};
};

}  // namespace hv
