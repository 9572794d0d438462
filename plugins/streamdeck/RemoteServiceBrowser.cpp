#include "plugins/streamdeck/RemoteServiceBrowser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <set>

#include "foundation/HalvoLogger.h"
#include "platform/mainthread/MainThread.h"

namespace hv::streamdeck {

bool isThisHostsService(unsigned resultFlags) { return (resultFlags & AVAHI_LOOKUP_RESULT_LOCAL) != 0; }

// Touched on Avahi's thread once its poll runs; the handlers run on the main
// thread while `context` exists.
struct RemoteServiceBrowser::State {
    QPointer<QObject> context;
    Handlers handlers;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    std::set<AvahiServiceResolver*> resolving;  // each leaves once resolved or failed

    // The hand-over to the main thread orders the work's captures under its
    // own lock; `context` is checked there, where it is destroyed.
    template <class F>
    void toMainThread(F work) {
        mainthread::post([context = context, work = std::move(work)] {
            if (context) work();
        });
    }
    void daemon(bool running) {
        toMainThread([handlers = handlers, running] {
            if (handlers.daemonChanged) handlers.daemonChanged(running);
        });
    }
};

namespace {

using State = RemoteServiceBrowser::State;
constexpr const char* kType = "_halvoliveremote._tcp";

void resolverAnswered(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                      const char* name, const char*, const char*, const char*, const AvahiAddress*, uint16_t port,
                      AvahiStringList*, AvahiLookupResultFlags flags, void* context) {
    auto& state = *static_cast<State*>(context);
    state.resolving.erase(resolver);
    avahi_service_resolver_free(resolver);
    if (event != AVAHI_RESOLVER_FOUND) return;  // tried again only when announced again
    FoundService found{name ? name : "", port, isThisHostsService(unsigned(flags))};
    state.toMainThread([handlers = state.handlers, found] {
        if (handlers.resolved) handlers.resolved(found);
    });
}

void browserSaw(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
    auto& state = *static_cast<State*>(context);
    if (event != AVAHI_BROWSER_NEW) return;
    // Only the port is used: the address is resolved as IPv4 but never dialled.
    AvahiServiceResolver* resolver =
        avahi_service_resolver_new(state.client, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                   AvahiLookupFlags(0), resolverAnswered, &state);
    if (resolver) state.resolving.insert(resolver);
}

void clientChanged(AvahiClient* client, AvahiClientState clientState, void* context) {
    auto& state = *static_cast<State*>(context);
    state.client = client;
    if (clientState == AVAHI_CLIENT_S_RUNNING) {
        if (!state.browser)
            state.browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kType, "local",
                                                      AvahiLookupFlags(0), browserSaw, &state);
        state.daemon(true);
    } else if (clientState == AVAHI_CLIENT_CONNECTING || clientState == AVAHI_CLIENT_FAILURE) {
        // The daemon's objects went with it; browsing begins again when it is back.
        state.browser = nullptr;
        state.resolving.clear();
        state.daemon(false);
    }
}

}  // namespace

RemoteServiceBrowser::RemoteServiceBrowser(QObject* context, Handlers handlers) : mState(std::make_shared<State>()) {
    mState->context = context;
    mState->handlers = std::move(handlers);
}

RemoteServiceBrowser::~RemoteServiceBrowser() {
    if (mState->poll) avahi_threaded_poll_stop(mState->poll);
    if (mState->client) avahi_client_free(mState->client);  // frees its browser and resolvers
    if (mState->poll) avahi_threaded_poll_free(mState->poll);
}

bool RemoteServiceBrowser::start() {
    mState->poll = avahi_threaded_poll_new();
    if (!mState->poll) return false;
    int failure = 0;
    mState->client = avahi_client_new(avahi_threaded_poll_get(mState->poll), AVAHI_CLIENT_NO_FAIL, clientChanged,
                                      mState.get(), &failure);
    if (!mState->client) {
        HalvoLog("no Avahi client (%s); finding the bridge through its file", avahi_strerror(failure));
        mState->daemon(false);
        return false;
    }
    avahi_threaded_poll_start(mState->poll);
    return true;
}

}  // namespace hv::streamdeck
