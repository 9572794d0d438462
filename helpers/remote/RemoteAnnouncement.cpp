/*
 * Publishes the bridge's port as a service through Avahi, driven by callbacks once start has made
 * the poll and the client. A running daemon makes clientChanged call publish, and the outcome
 * reaches groupChanged, which reports success or has another name tried. The callbacks share one
 * State, handed over as a raw pointer, so it must outlive the client and the poll thread.
 */
#include "helpers/remote/RemoteAnnouncement.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <cstdio>

namespace hv::remote {

// Touched only on Avahi's thread once the poll runs (and under its lock before).
struct RemoteAnnouncement::State {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string name = "Halvo Vida Remote";
    std::uint16_t port = 0;
};

namespace {

using State = RemoteAnnouncement::State;

void announcementNote(const std::string& text) { std::fprintf(stderr, "halvovida-remote-bridge: %s\n", text.c_str()); }

// Declared ahead because publish and renameAfterCollision call each other.
void publish(State& state);

// Avahi derives the next name from the one that was taken, so "Halvo Vida Remote" becomes "Halvo
// Vida Remote #2". The text it returns belongs to the caller and is freed with avahi_free once
// copied. The new name stays in State, so a later publish starts from it.
void renameAfterCollision(State& state) {
    char* other = avahi_alternative_service_name(state.name.c_str());
    state.name = other;
    avahi_free(other);
    announcementNote("announcement name taken; announcing as \"" + state.name + "\"");
    publish(state);
}

void groupChanged(AvahiEntryGroup*, AvahiEntryGroupState groupState, void* context) {
    auto& state = *static_cast<State*>(context);
    if (groupState == AVAHI_ENTRY_GROUP_ESTABLISHED)
        announcementNote("announced " + std::string(kRemoteServiceType) + " on port " + std::to_string(state.port));
    else if (groupState == AVAHI_ENTRY_GROUP_COLLISION)
        renameAfterCollision(state);
}

void publish(State& state) {
    if (!state.group) state.group = avahi_entry_group_new(state.client, groupChanged, &state);
    if (!state.group) return;
    // The group is reused from one publish to the next; without the reset the entries of the
    // earlier round would still be in it.
    avahi_entry_group_reset(state.group);
    const int added = avahi_entry_group_add_service(state.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                    state.name.c_str(), kRemoteServiceType, nullptr, nullptr,
                                                    state.port, nullptr);
    // A clash with a service this host's daemon already has shows up here at once; one with
    // another host comes later, through groupChanged.
    if (added == AVAHI_ERR_COLLISION) return renameAfterCollision(state);
    if (added < 0 || avahi_entry_group_commit(state.group) < 0)
        announcementNote(std::string("cannot announce: ") + avahi_strerror(avahi_client_errno(state.client)));
}

void clientChanged(AvahiClient* client, AvahiClientState clientState, void* context) {
    auto& state = *static_cast<State*>(context);
    state.client = client;  // also called from within avahi_client_new
    switch (clientState) {
        case AVAHI_CLIENT_S_RUNNING:
            publish(state);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is not settled in these states, so the entries are withdrawn
            // until RUNNING publishes them again.
            if (state.group) avahi_entry_group_reset(state.group);
            break;
        case AVAHI_CLIENT_FAILURE:
        case AVAHI_CLIENT_CONNECTING:
            // The daemon went away: its groups went with it. A new one is
            // made when it is back (the client waits for it).
            if (state.group) avahi_entry_group_free(state.group);
            state.group = nullptr;
            break;
        default:
            break;
    }
}

}  // namespace

RemoteAnnouncement::RemoteAnnouncement() : mState(std::make_unique<State>()) {}

RemoteAnnouncement::~RemoteAnnouncement() {
    // Stopping ends Avahi's thread first, so no callback runs while the client is freed. The poll
    // goes last because the client is attached to it. After a start that failed, either pointer
    // may still be null.
    if (mState->poll) avahi_threaded_poll_stop(mState->poll);
    if (mState->client) avahi_client_free(mState->client);  // frees its groups
    if (mState->poll) avahi_threaded_poll_free(mState->poll);
}

bool RemoteAnnouncement::start(std::uint16_t port, std::string* error) {
    mState->port = port;
    mState->poll = avahi_threaded_poll_new();
    if (!mState->poll) {
        if (error) *error = "no Avahi poll";
        return false;
    }
    int failure = 0;
    // Waits for a daemon that is not running yet instead of failing.
    mState->client = avahi_client_new(avahi_threaded_poll_get(mState->poll), AVAHI_CLIENT_NO_FAIL, clientChanged,
                                      mState.get(), &failure);
    if (!mState->client) {
        if (error) *error = avahi_strerror(failure);
        return false;
    }
    // Started last: until here a callback can only run inside avahi_client_new, on the caller's
    // thread, so State needs no lock while start fills it.
    avahi_threaded_poll_start(mState->poll);
    return true;
}

}  // namespace hv::remote
