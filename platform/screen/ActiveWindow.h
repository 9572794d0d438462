#pragma once
// The window in front, as the window manager announces it (the root window's
// _NET_ACTIVE_WINDOW), and the process that owns it (the window's
// _NET_WM_PID), on an X11 display. A watcher reports every change on a
// thread of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hv::screen {

struct ActiveWindow {
    uint32_t window = 0;         // 0 when no window is active
    std::optional<int64_t> pid;  // none when the window does not say
    bool operator==(const ActiveWindow&) const = default;
};

class ActiveWindowWatcher {
public:
    using Changed = std::function<void(const ActiveWindow&)>;
    // Connects to $DISPLAY; `changed` runs on the watcher's thread after each
    // change of the active window. Nothing, with `error` saying why, without
    // an X display.
    static std::unique_ptr<ActiveWindowWatcher> connect(Changed changed, std::string* error = nullptr);
    ~ActiveWindowWatcher();
    ActiveWindowWatcher(const ActiveWindowWatcher&) = delete;
    ActiveWindowWatcher& operator=(const ActiveWindowWatcher&) = delete;

    // The active window now.
    ActiveWindow activeWindow();

private:
    struct Impl;
    explicit ActiveWindowWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace hv::screen
