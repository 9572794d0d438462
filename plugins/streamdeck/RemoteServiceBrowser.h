#pragma once
// Browses for the remote-control bridge's announcement
// ("_halvoliveremote._tcp" in "local") through the Avahi daemon and resolves
// each service it finds once. Avahi's callbacks run on its own thread; what
// they find is handed to the main thread, and dropped once `context` (an
// object of the main thread) is gone.
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hv::streamdeck {

struct FoundService {
    std::string name;
    std::uint16_t port = 0;
    bool local = false;  // Avahi says the announcement is this host's own
};

// A service is this host's when Avahi flags the resolution as local (its own
// announcement or one of this host's clients'), whatever the host name says.
bool isThisHostsService(unsigned resultFlags);

class RemoteServiceBrowser {
public:
    struct Handlers {
        std::function<void(const FoundService&)> resolved;
        // True once a daemon answers, false while none does (or no system bus).
        std::function<void(bool daemon)> daemonChanged;
    };
    RemoteServiceBrowser(QObject* context, Handlers handlers);
    ~RemoteServiceBrowser();  // stops browsing; pending resolutions are dropped
    RemoteServiceBrowser(const RemoteServiceBrowser&) = delete;
    RemoteServiceBrowser& operator=(const RemoteServiceBrowser&) = delete;

    // False (and `daemonChanged(false)` is due) when Avahi's client cannot be made.
    bool start();

    struct State;

private:
    std::shared_ptr<State> mState;
};

}  // namespace hv::streamdeck
