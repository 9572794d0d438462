#pragma once
// Keyboard shortcuts that work whichever window has the focus: passive key
// grabs on the root window of an X11 display (a native X session or XWayland).
// A grab another client already holds is refused; Caps Lock and Num Lock do
// not change what a shortcut is.
//
// A pressed shortcut runs its action on the hot keys' own event thread; the
// action hands its work to where it belongs (it must not bind or unbind).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hv::screen {

// Modifiers of a shortcut, as X11 names them.
enum HotKeyModifier : uint32_t {
    kHotKeyShift = 1u << 0,
    kHotKeyControl = 1u << 1,
    kHotKeyAlt = 1u << 2,    // Mod1
    kHotKeySuper = 1u << 3,  // Mod4
};

class GlobalHotKeys {
public:
    using Token = std::uint64_t;

    // Connects to the X server of $DISPLAY; nothing (with the reason) when
    // there is none.
    static std::unique_ptr<GlobalHotKeys> connect(std::string* error = nullptr);
    ~GlobalHotKeys();
    GlobalHotKeys(const GlobalHotKeys&) = delete;
    GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

    // Grabs the key that produces `keysym` (unshifted) with exactly
    // `modifiers`; nothing, with the reason, when the keyboard has no such key
    // or the server refuses the grab.
    std::optional<Token> bind(std::uint32_t keysym, std::uint32_t modifiers, std::function<void()> action,
                              std::string* error = nullptr);
    // Releases the grab; the action is not called after this returns.
    void unbind(Token token);

    struct Impl;

private:
    explicit GlobalHotKeys(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace hv::screen
