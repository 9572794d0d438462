#include "platform/screen/ActiveWindow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

namespace hv::screen {

namespace {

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
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

}  // namespace

struct ActiveWindowWatcher::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeAtom = XCB_ATOM_NONE, pidAtom = XCB_ATOM_NONE;
    Changed changed;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex lock;  // the connection's requests, from the watcher's thread and from callers

    ~Impl() {
        stopping = true;
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
        if (thread.joinable()) thread.join();
        if (wakeFd >= 0) ::close(wakeFd);
        if (connection) xcb_disconnect(connection);
    }

    ActiveWindow read() {
        std::lock_guard<std::mutex> guard(lock);
        ActiveWindow active;
        active.window = cardinal(connection, root, activeAtom, XCB_ATOM_WINDOW).value_or(0);
        if (active.window != 0)
            if (std::optional<uint32_t> pid = cardinal(connection, active.window, pidAtom, XCB_ATOM_CARDINAL))
                active.pid = int64_t(*pid);
        return active;
    }

    // Takes every event xcb has read or can read now; true when the active
    // window changed among them.
    bool drain() {
        bool activeChanged = false;
        for (;;) {
            xcb_generic_event_t* event;
            {
                std::lock_guard<std::mutex> guard(lock);
                event = xcb_poll_for_event(connection);
            }
            if (!event) return activeChanged;
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                activeChanged |= notify->window == root && notify->atom == activeAtom;
            }
            std::free(event);
        }
    }

    void run() {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopping) {
            if (xcb_connection_has_error(connection)) break;
            if (drain()) {
                // The look-up's replies may bring more events in: drain again before waiting.
                if (changed && !stopping) changed(read());
                continue;
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        }
    }
};

std::unique_ptr<ActiveWindowWatcher> ActiveWindowWatcher::connect(Changed changed, std::string* error) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        if (error) *error = "no X display (DISPLAY is not set)";
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        if (error) *error = std::string("cannot connect to the X display ") + display;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->connection = connection;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    impl->root = it.data->root;
    impl->activeAtom = internAtom(connection, "_NET_ACTIVE_WINDOW");
    impl->pidAtom = internAtom(connection, "_NET_WM_PID");
    impl->changed = std::move(changed);
    // Other clients select other events on the root: ours are added to theirs.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, impl->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<ActiveWindowWatcher>(new ActiveWindowWatcher(std::move(impl)));
}

ActiveWindowWatcher::ActiveWindowWatcher(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

ActiveWindowWatcher::~ActiveWindowWatcher() = default;

ActiveWindow ActiveWindowWatcher::activeWindow() { return mImpl->read(); }

}  // namespace hv::screen
