#pragma once
// The bridge's announcement on the local network through the Avahi daemon:
// the service type "_halvoliveremote._tcp" with the bridge's port, so that a
// plug-in on this host can find it by browsing. The address the announcement
// carries is never used by our plug-in (it calls 127.0.0.1 and shows the
// run's token), so the announcement tells other hosts nothing they can use.
//
// Without a daemon the announcement waits for one to appear; without a system
// bus it does nothing. Runs on a thread of Avahi's own.
#include <cstdint>
#include <memory>
#include <string>

namespace hv::remote {

inline constexpr const char* kRemoteServiceType = "_halvoliveremote._tcp";

class RemoteAnnouncement {
public:
    RemoteAnnouncement();
    ~RemoteAnnouncement();  // withdraws the announcement
    RemoteAnnouncement(const RemoteAnnouncement&) = delete;
    RemoteAnnouncement& operator=(const RemoteAnnouncement&) = delete;

    // Starts announcing `port`; false (with the reason) when Avahi's client
    // cannot be made at all.
    bool start(std::uint16_t port, std::string* error);

    struct State;

private:
    std::unique_ptr<State> mState;
};

}  // namespace hv::remote
