#pragma once
// The studio's client of the video-out assistant (halvovida-videoout,
// helpers/videoout), which feeds the virtual camera publisher
// (halvovida-virtualcam). It tells the assistant whether the camera is on and
// at which size, and sends it each program frame as its 32-bit ID with the
// frame's surface descriptor, keeping at most 6 frames unanswered. The
// assistant tells it whether an app reads the camera (`watched`); until it
// says so, nobody does.
//
// It connects only while the virtual camera is installed in version 1.09 or
// later. Where systemd --user serves the assistant's socket, connecting
// starts it; otherwise the client starts the assistant and the camera
// publisher itself and `endAssistant` ends them. A lost connection is retried
// every 2.0 s on the main queue; a start asked for while disconnected is
// replayed once the connection answers.
//
// The assistant may turn the studio away (it knows another studio's
// program): an answer other than the assistant's own to the handshake or to
// a start is a refusal, never a success. The camera is then not running, the
// connection is closed and not retried, and the refusal handler hears why
// (on the main queue) until the user starts the camera or installs again.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/media/PixelBuffer.h"

namespace hv {

namespace ipc {
class XPCPeer;
class RetryTimer;
}  // namespace ipc

class HVAppVideoController {
public:
    static constexpr const char* kServiceName = "com.halvo.HalvoVidaVideoOutAssistant2";
    static constexpr double kComponentVersion = 1.09;
    static constexpr int kMaxUnansweredFrames = 6;

    // Connects at once when the virtual camera is installed and current.
    HVAppVideoController();
    struct NoConnect {};
    explicit HVAppVideoController(NoConnect);
    ~HVAppVideoController();
    HVAppVideoController(const HVAppVideoController&) = delete;
    HVAppVideoController& operator=(const HVAppVideoController&) = delete;

    // The plug-in bundle exists (with `checkVersion`, at 1.09 or later); only
    // the first call of a run logs its version.
    bool latestComponentsInstalled(bool checkVersion);
    // The installer's "DoInstallDAL" / "DoUninstallDAL"; 0 on success.
    int installComponents();
    int uninstallComponents();
    void connect();
    void endXPC();
    // endXPC, then the assistant and the camera publisher this studio started end.
    void endAssistant();
    bool connected() const { return mConnected; }
    bool running() const { return mRunning; }
    void startWithSize(double width, double height);
    void stop();
    // Takes the frame over: it is released once the assistant answered, or at once when not sent.
    void sendFrame(media::PixelBufferRef frame);
    std::pair<double, double> lastSize() const;
    int waitingOnReplyForFrame() const { return mWaiting; }
    // An app streams from the camera (the assistant's last word on this connection).
    bool watched() const { return mWatched; }
    bool refused() const { return mRefused; }
    void setRefusalHandler(std::function<void(const std::string&)> handler);

private:
    void tryReconnecting();
    void reconnect();
    void refusedBy(const std::shared_ptr<ipc::XPCPeer>& peer, const std::string& answer);
    std::shared_ptr<ipc::XPCPeer> connection() const;

    mutable std::mutex mLock;  // guards theConnection and lastSize
    std::shared_ptr<ipc::XPCPeer> theConnection;
    std::atomic<bool> mRunning{false}, mConnected{false}, mWatched{false}, mRefused{false};
    std::function<void(const std::string&)> mRefusalHandler;  // main queue only
    std::unique_ptr<ipc::RetryTimer> retryTimer;
    std::pair<double, double> mLastSize{0, 0};
    std::atomic<int> mWaiting{0};
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace hv
