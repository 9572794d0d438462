#pragma once
// The global-shortcut library of the sound library: binds the shortcut stored
// under a user-defaults key to an action, system-wide, and releases it.
//
// A stored shortcut is a dictionary {"keyCode": n, "modifierFlags": m}: the key
// code of the key's position on the keyboard and the modifier flags as the
// studio has always stored them (Shift 1<<17, Control 1<<18, Option 1<<19,
// Command 1<<20). One table maps them to X11: key codes to the key's unshifted
// keysym, and the modifiers the way the Qt build of the studio shows them:
// Command ↔ Ctrl, Option ↔ Alt, Control ↔ Super, Shift ↔ Shift.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class QKeyEvent;

namespace hv {

namespace screen {
class GlobalHotKeys;
}

inline constexpr const char* kShortcutKeyCodeKey = "keyCode";
inline constexpr const char* kShortcutModifierFlagsKey = "modifierFlags";

inline constexpr std::uint64_t kShortcutShiftFlag = 1ull << 17;
inline constexpr std::uint64_t kShortcutControlFlag = 1ull << 18;
inline constexpr std::uint64_t kShortcutOptionFlag = 1ull << 19;
inline constexpr std::uint64_t kShortcutCommandFlag = 1ull << 20;
inline constexpr std::uint64_t kShortcutModifierMask =
    kShortcutShiftFlag | kShortcutControlFlag | kShortcutOptionFlag | kShortcutCommandFlag;
// The key code of the space bar.
inline constexpr int kShortcutSpaceKeyCode = 49;

struct HVShortcut {
    int keyCode = 0;
    std::uint64_t modifierFlags = 0;  // only the four modifiers above
    bool operator==(const HVShortcut&) const = default;
};

// The shortcut a stored value gives; none when it is not a dictionary with a
// key code.
std::optional<HVShortcut> shortcutFromValue(const Value& stored);
Value valueForShortcut(const HVShortcut& shortcut);

// The table: key code ↔ X11 keysym, stored modifier flags ↔ X11 modifiers
// (screen::HotKeyModifier bits).
std::optional<std::uint32_t> keysymForKeyCode(int keyCode);
std::optional<int> keyCodeForKeysym(std::uint32_t keysym);
std::uint32_t hotKeyModifiersForFlags(std::uint64_t flags);
std::uint64_t flagsForHotKeyModifiers(std::uint32_t modifiers);

// A key press in one of the studio's windows, read through the same table:
// the key code of the key (the unshifted symbol on a US layout: Shift + 1 is
// the key "1", code 18), the stored modifier flags of the keys held, and
// whether the key lies on the numeric keypad or is a function key (F-keys,
// arrows, Home, End, Page Up, Page Down, Delete, Help), which the main
// window's sound keys never take.
struct HVKeyPress {
    std::optional<int> keyCode;
    std::uint64_t modifierFlags = 0;
    bool keypad = false;
    bool functionKey = false;
};
HVKeyPress keyPressForEvent(const QKeyEvent& event);

// Binds and releases shortcuts by their user-defaults key.
class GlobalShortcutBinder {
public:
    virtual ~GlobalShortcutBinder() = default;
    // Binds the shortcut `stored` (the value under `defaultsKey`) to `action`,
    // replacing an earlier binding of that key. False, logged with the key,
    // when it cannot be bound.
    virtual bool bindShortcutWithDefaultsKey(const std::string& defaultsKey, const Value& stored,
                                             std::function<void()> action) = 0;
    virtual void breakBindingWithDefaultsKey(const std::string& defaultsKey) = 0;
    // The keys bound now.
    virtual std::vector<std::string> boundKeys() = 0;
};

// The binder on the X display: key grabs on the root window. Without a display
// nothing is bound and that is logged once; the main window's own keys still work.
class X11ShortcutBinder : public GlobalShortcutBinder {
public:
    X11ShortcutBinder();
    ~X11ShortcutBinder() override;
    bool bindShortcutWithDefaultsKey(const std::string& defaultsKey, const Value& stored,
                                     std::function<void()> action) override;
    void breakBindingWithDefaultsKey(const std::string& defaultsKey) override;
    std::vector<std::string> boundKeys() override;

private:
    screen::GlobalHotKeys* hotKeys();  // connects on first use; null without a display

    std::mutex mLock;
    std::unique_ptr<screen::GlobalHotKeys> mHotKeys;
    bool mTriedToConnect = false;
    std::map<std::string, std::uint64_t> mTokens;
};

}  // namespace hv
