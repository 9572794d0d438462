/*
 * Follows two X properties: the active window named on the root window, and the process id on that
 * window. Connecting looks up the atoms, selects property changes on the root and starts an event
 * loop with a filter and a callback. The callback does not use the event's content: it queries the
 * server afresh through the same locked read that serves direct callers.
 */
#include "platform/screen/ActiveWindow.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/screen/XEventLoop.h"

namespace hv::screen {

namespace {

// The 0 lets the server create a missing name, so the atom is valid even before a window manager
// has used it. XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A 32-bit property of one value, or none.
std::optional<uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                 xcb_atom_t type) {
    auto* reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr);
    std::optional<uint32_t> value;
    // A vanished window gives no reply and an unset property has format 0; both end as no value.
    // The value is copied out before the reply is freed.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

}  // namespace

struct ActiveWindowWatcher::Impl {
    std::unique_ptr<XEventLoop> events;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeAtom = XCB_ATOM_NONE, pidAtom = XCB_ATOM_NONE;
    Changed changed;
    std::mutex lock;  // the look-ups, from the watcher's thread and from callers

    // The thread calls `changed`: it ends before the rest goes.
    ~Impl() { events.reset(); }

    // Makes up to two round trips. A window that closes between them is still returned, but
    // without a pid. The lock is released on return, so `changed` runs without it and may call
    // activeWindow().
    ActiveWindow read() {
        std::lock_guard<std::mutex> guard(lock);
        ActiveWindow active;
        active.window = cardinal(connection, root, activeAtom, XCB_ATOM_WINDOW).value_or(0);
        if (active.window != 0)
            if (std::optional<uint32_t> pid = cardinal(connection, active.window, pidAtom, XCB_ATOM_CARDINAL))
                active.pid = int64_t(*pid);
        return active;
    }

    bool isActiveWindowChange(const xcb_generic_event_t& event) const {
        // The top bit marks events sent by another client; masking it off lets those match too.
        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        return notify.window == root && notify.atom == activeAtom;
    }
};

std::unique_ptr<ActiveWindowWatcher> ActiveWindowWatcher::connect(Changed changed, std::string* error) {
    std::unique_ptr<XEventLoop> events = XEventLoop::connect(error);
    if (!events) return nullptr;
    auto impl = std::make_unique<Impl>();
    xcb_connection_t* connection = events->connection();
    impl->connection = connection;
    impl->root = events->root();
    impl->activeAtom = internAtom(connection, "_NET_ACTIVE_WINDOW");
    impl->pidAtom = internAtom(connection, "_NET_WM_PID");
    impl->changed = std::move(changed);
    // Other clients select other events on the root: ours are added to theirs.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, impl->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    // Moving the unique_ptr later leaves the Impl where it is, so this pointer stays valid until
    // ~Impl has ended the loop. The fields the thread reads are all set before start().
    Impl* raw = impl.get();
    events->start([raw](const xcb_generic_event_t& event) { return raw->isActiveWindowChange(event); },
                  [raw] {
                      if (raw->changed) raw->changed(raw->read());
                  });
    impl->events = std::move(events);
    return std::unique_ptr<ActiveWindowWatcher>(new ActiveWindowWatcher(std::move(impl)));
}

ActiveWindowWatcher::ActiveWindowWatcher(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
ActiveWindowWatcher::~ActiveWindowWatcher() = default;

ActiveWindow ActiveWindowWatcher::activeWindow() { return mImpl->read(); }

}  // namespace hv::screen
