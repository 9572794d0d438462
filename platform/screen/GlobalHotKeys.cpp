/*
 * Turns shortcuts into key grabs on the X root window and runs an action when one is pressed.
 * Binding translates the symbol to key codes, grabs each with every lock-key state, then records
 * the binding under a token. The event loop's thread passes each event to the filter, which strips
 * the lock bits from a key press and looks for a binding with the same code and mask. One mutex
 * guards the bindings and is held while an action runs.
 */
#include "platform/screen/GlobalHotKeys.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/screen/XEventLoop.h"

namespace hv::screen {

namespace {

// The lock keys whose state must not change a shortcut.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Masks the state of a press before comparison. Control with Num Lock on arrives as 0x14 and
// becomes 0x04, the mask stored for plain Control.
constexpr uint16_t kRelevantMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Must yield only bits that are in kRelevantMask, or the comparison in dispatch could not match.
// Unknown bits in `modifiers` are dropped.
uint16_t xModifiers(uint32_t modifiers) {
    uint16_t mask = 0;
    if (modifiers & kHotKeyShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kHotKeyControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kHotKeyAlt) mask |= XCB_MOD_MASK_1;
    if (modifiers & kHotKeySuper) mask |= XCB_MOD_MASK_4;
    return mask;
}

}  // namespace

struct GlobalHotKeys::Impl {
    struct Binding {
        std::vector<xcb_keycode_t> keycodes;
        uint16_t mask = 0;
        std::function<void()> action;
    };

    std::unique_ptr<XEventLoop> events;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;

    std::mutex lock;  // the bindings; an action runs while it is held, so unbind waits for it
    std::map<Token, Binding> bindings;
    Token nextToken = 1;

    // The thread reads the bindings: it ends before they go.
    ~Impl() { events.reset(); }

    // Every key code whose unshifted symbol is `keysym`; the shifted one when no
    // key has it unshifted.
    std::vector<xcb_keycode_t> keycodesFor(uint32_t keysym) {
        // The setup data belongs to the connection and is not freed here. Both ends of the key
        // code range count, hence the + 1: 8 to 255 makes 248 codes.
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_keycode_t first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply =
            xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count), nullptr);
        std::vector<xcb_keycode_t> found;
        if (!reply) return found;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int perKey = reply->keysyms_per_keycode;
        // The reply is a flat table with `perKey` symbols for each key. With 7 per key, the third
        // key has its unshifted symbol at index 14 and the shifted one at 15. The limit keeps the
        // column inside the row when a key has just one symbol.
        for (int column = 0; column < std::min(perKey, 2) && found.empty(); ++column) {
            for (int k = 0; k < count; ++k) {
                if (syms[k * perKey + column] == keysym) found.push_back(xcb_keycode_t(first + k));
            }
        }
        std::free(reply);
        return found;
    }

    void ungrab(const Binding& binding) {
        for (xcb_keycode_t code : binding.keycodes) {
            for (uint16_t variant : kLockVariants) {
                xcb_ungrab_key(connection, code, root, uint16_t(binding.mask | variant));
            }
        }
        xcb_flush(connection);
    }

    // Handles the press right here and returns false for every event, as connect gives the loop no
    // second callback.
    bool take(const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) == XCB_KEY_PRESS) {
            const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
            dispatch(press.detail, press.state & kRelevantMask);
        }
        return false;
    }

    // The mask must match exactly, so Control+Shift does not trigger a Control binding. Bindings
    // are tried in token order and the first with an action wins. An action must not call bind or
    // unbind on this object: both take the mutex this thread already holds.
    void dispatch(xcb_keycode_t code, uint16_t mask) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [token, binding] : bindings) {
            if (binding.mask != mask) continue;
            for (xcb_keycode_t k : binding.keycodes) {
                if (k == code && binding.action) {
                    binding.action();
                    return;
                }
            }
        }
    }
};

GlobalHotKeys::GlobalHotKeys(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

GlobalHotKeys::~GlobalHotKeys() = default;

std::unique_ptr<GlobalHotKeys> GlobalHotKeys::connect(std::string* error) {
    std::unique_ptr<XEventLoop> events = XEventLoop::connect(error);
    if (!events) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->connection = events->connection();
    impl->root = events->root();
    Impl* raw = impl.get();
    // Started with no bindings yet; the thread reaches later ones through `raw`, which stays put
    // when the unique_ptr moves.
    events->start([raw](const xcb_generic_event_t& event) { return raw->take(event); });
    impl->events = std::move(events);
    return std::unique_ptr<GlobalHotKeys>(new GlobalHotKeys(std::move(impl)));
}

std::optional<GlobalHotKeys::Token> GlobalHotKeys::bind(std::uint32_t keysym, std::uint32_t modifiers,
                                                        std::function<void()> action, std::string* error) {
    Impl& impl = *mImpl;
    Impl::Binding binding;
    binding.keycodes = impl.keycodesFor(keysym);
    binding.mask = xModifiers(modifiers);
    binding.action = std::move(action);
    if (binding.keycodes.empty()) {
        if (error) *error = "no key of the keyboard gives that symbol";
        return std::nullopt;
    }
    // X compares modifiers exactly, so a grab for Control alone misses the key while Num Lock is
    // on. Each key code therefore needs four grabs; a symbol found on two keys takes eight.
    for (xcb_keycode_t code : binding.keycodes) {
        for (uint16_t variant : kLockVariants) {
            // The checked form waits for the server's verdict on each grab, so a refusal is known
            // before a token is handed out. The async modes keep keyboard and pointer events
            // flowing during the grab.
            const xcb_void_cookie_t cookie =
                xcb_grab_key_checked(impl.connection, 1, impl.root, uint16_t(binding.mask | variant), code,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* failure = xcb_request_check(impl.connection, cookie)) {
                // Copied out because the error is freed before the message is chosen.
                const int code_ = failure->error_code;
                std::free(failure);
                impl.ungrab(binding);
                if (error)
                    *error =
                        code_ == XCB_ACCESS ? "another program holds that shortcut" : "the X server refused the grab";
                return std::nullopt;
            }
        }
    }
    // Taken only for the map, after the round trips to the server, so grabbing does not hold up
    // dispatch.
    std::lock_guard<std::mutex> guard(impl.lock);
    const Token token = impl.nextToken++;
    impl.bindings.emplace(token, std::move(binding));
    return token;
}

// Once this returns, the action is neither running nor able to start again, so what it captured
// may be destroyed. An unknown token is ignored.
void GlobalHotKeys::unbind(Token token) {
    Impl& impl = *mImpl;
    std::lock_guard<std::mutex> guard(impl.lock);
    auto it = impl.bindings.find(token);
    if (it == impl.bindings.end()) return;
    // Taken out of the map first; otherwise the search below would find this binding itself and
    // keep all its keys grabbed.
    Impl::Binding gone = std::move(it->second);
    impl.bindings.erase(it);
    // A key another binding still uses stays grabbed.
    std::erase_if(gone.keycodes, [&impl, &gone](xcb_keycode_t code) {
        // The mask counts as well as the code: with Control+A bound twice, removing one leaves
        // nothing to ungrab, while a remaining Alt+A does not keep Control+A grabbed.
        for (const auto& [other, binding] : impl.bindings) {
            if (binding.mask == gone.mask && std::count(binding.keycodes.begin(), binding.keycodes.end(), code))
                return true;
        }
        return false;
    });
    impl.ungrab(gone);
}

}  // namespace hv::screen
