#pragma once
// The video-out assistant: relays the program picture from the studio to
// every virtual-camera publisher (plug-in) of the user.
//
// The studio tells it whether the virtual camera is on and at which size
// (`setVisible`), and hands it one frame at a time (`showFrame`: the frame's
// 32-bit ID and its surface's descriptor). The assistant keeps the 5 newest
// surfaces alive and forwards a duplicate descriptor with the ID to each
// plug-in; no pixel is copied. A plug-in that connects (`connectPlugin`)
// learns the current state at once.
//
// Each plug-in says whether an app streams from its camera (`setWatched`);
// the studio hears whether any does, at each change and when it connects, so
// it renders the camera's frames only while someone reads them.
//
// Roles: the studio is the peer whose program (/proc/<pid>/exe) is the
// studio's program named at start-up, or the one the installed record names
// ("App" of the camera's Info.json, read at each connection: a studio
// started from another folder rewrites it, and is known at once); every
// other peer of the user is a plug-in, and a plug-in's "connect" (the
// studio's handshake) is refused. Only the studio's connection may change the visibility or send
// frames: a plug-in's attempt is refused and logged. A plug-in that
// reconnects from the same process replaces (and closes) its earlier
// connection; one that stops reading is closed and the others go on.
#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc/OpenConnections.h"
#include "platform/ipc/XPCPeer.h"
#include "platform/media/Surface.h"

namespace hv {

class HalvoVidaVideoOutAssistantXPCHelper {
public:
    static constexpr const char* kServiceName = "com.halvo.HalvoVidaVideoOutAssistant2";
    static constexpr std::size_t kKeptFrames = 5;

    HalvoVidaVideoOutAssistantXPCHelper(std::filesystem::path appProgram, std::filesystem::path appRecord = {});

    void acceptConnection(const std::shared_ptr<ipc::XPCPeer>& peer);
    // Ends every connection and returns once each one's end has run: their
    // handlers use this assistant, which must outlive them.
    void endConnections();

    struct State {
        bool visible = false;
        int width = 0, height = 0;
    };
    State state() const;
    std::size_t keptFrames() const;
    std::size_t pluginCount() const;

private:
    bool isHalvoVidaPID(pid_t pid) const;
    std::filesystem::path recordedApp() const;
    void handleApp(const std::shared_ptr<ipc::XPCPeer>& peer, ipc::XPCMessage& message);
    void handlePlugin(const std::shared_ptr<ipc::XPCPeer>& peer, ipc::XPCMessage& message);
    std::string setVisible(bool visible, int width, int height);
    std::string showFrame(std::uint32_t id, std::vector<ipc::UniqueFd>& fds);
    void showOrHideDevices();
    void halvoVidaDisconnected(const std::shared_ptr<ipc::XPCPeer>& peer);
    void removePlugin(const std::shared_ptr<ipc::XPCPeer>& peer);
    void setPluginWatched(const std::shared_ptr<ipc::XPCPeer>& peer, bool watched);
    void tellStudioWatched(bool evenUnchanged);

    std::filesystem::path mAppProgram, mAppRecord;
    mutable std::recursive_mutex mLock;  // guards everything below
    std::vector<std::shared_ptr<ipc::XPCPeer>> pluginConnections;
    std::vector<std::shared_ptr<ipc::XPCPeer>> watchedPlugins;  // those an app streams from
    bool mWatchedTold = false;                                  // what the studio last heard
    std::shared_ptr<ipc::XPCPeer> halvoConnection;
    State mState;
    std::deque<std::shared_ptr<media::Surface>> surfaces;
    ipc::OpenConnections mConnections;  // has its own lock
};

}  // namespace hv
