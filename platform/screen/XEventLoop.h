#pragma once
// A connection of its own to the X server of $DISPLAY, with a thread that
// waits for the server's events and hands each to a handler; the screen
// family's watchers (the front window, global hot keys) build on it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <xcb/xcb.h>

namespace hv::screen {

class XEventLoop {
public:
    // Takes one event; true asks for `settled` to run once the events at hand
    // are taken.
    using EventHandler = std::function<bool(const xcb_generic_event_t& event)>;
    using SettledHandler = std::function<void()>;

    // Connects to $DISPLAY; nothing, with `error` saying why, without an X
    // display.
    static std::unique_ptr<XEventLoop> connect(std::string* error = nullptr);
    // Stops the thread (a handler running finishes first), then disconnects.
    ~XEventLoop();
    XEventLoop(const XEventLoop&) = delete;
    XEventLoop& operator=(const XEventLoop&) = delete;

    xcb_connection_t* connection() const { return mConnection; }
    // The root window of the display's default screen.
    xcb_window_t root() const { return mRoot; }

    // Starts the event thread (once). `settled` runs on it after a batch of
    // events in which `event` asked for it; what it asks of the server may
    // bring more events in, so the thread looks again before it waits.
    void start(EventHandler event, SettledHandler settled = {});

private:
    XEventLoop(xcb_connection_t* connection, xcb_window_t root);
    void run();

    xcb_connection_t* mConnection = nullptr;
    xcb_window_t mRoot = 0;
    int mWakeFd = -1;
    EventHandler mEvent;
    SettledHandler mSettled;
    std::atomic<bool> mStopping{false};
    std::thread mThread;
};

}  // namespace hv::screen
