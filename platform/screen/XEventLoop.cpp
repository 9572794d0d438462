/*
 * Owns one private X connection and a thread that drains its events into a handler, then sleeps in
 * poll() until more arrive. The factory opens the connection, start() launches the thread, and the
 * destructor stops it with an atomic flag plus an eventfd that ends the poll.
 */
#include "platform/screen/XEventLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace hv::screen {

std::unique_ptr<XEventLoop> XEventLoop::connect(std::string* error) {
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
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // For a display such as ":0.1" screenNumber is 1, so the iterator steps once from the first
    // screen.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    return std::unique_ptr<XEventLoop>(new XEventLoop(connection, it.data->root));
}

XEventLoop::XEventLoop(xcb_connection_t* connection, xcb_window_t root)
    : mConnection(connection), mRoot(root), mWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

XEventLoop::~XEventLoop() {
    // Set before the write, so that the woken thread finds the flag already true.
    mStopping = true;
    if (mWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(mWakeFd, &one, sizeof one);
    }
    // run() uses both the eventfd and the connection, so the thread must end before either is
    // closed.
    if (mThread.joinable()) mThread.join();
    if (mWakeFd >= 0) ::close(mWakeFd);
    xcb_disconnect(mConnection);
}

void XEventLoop::start(EventHandler event, SettledHandler settled) {
    if (mThread.joinable()) return;
    // Both handlers are stored before the thread exists, so it reads them without a lock.
    mEvent = std::move(event);
    mSettled = std::move(settled);
    mThread = std::thread([this] { run(); });
}

void XEventLoop::run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(mConnection), POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    while (!mStopping) {
        if (xcb_connection_has_error(mConnection)) break;
        // Events xcb has already read (with a reply, say) leave nothing on the
        // socket to wake the poll: take them first.
        bool settle = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(mConnection)) {
            // The |= keeps a request made by an earlier event of the batch when later ones return
            // false.
            if (mEvent && !mStopping) settle |= mEvent(*event);
            std::free(event);
        }
        if (settle) {
            if (mSettled && !mStopping) mSettled();
            continue;
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    }
}

}  // namespace hv::screen
