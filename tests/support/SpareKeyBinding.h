#pragma once
// Typing a character the display's keyboard map lacks (an emoji, say) with
// xdotool, in a test that runs the studio in its own process under Xvfb.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace hv::test {

// A character bound to a keycode the display's keyboard leaves unused, while
// the binding lives: xdotool then types it with the map as it stands. (For a
// character missing from the map xdotool binds a spare key itself and undoes
// that a moment later, which a busy studio may not have read by then.)
class SpareKeyBinding {
public:
    explicit SpareKeyBinding(char32_t character) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        mConnection = x11 ? x11->connection() : nullptr;
        if (!mConnection) return;
        const xcb_setup_t* setup = xcb_get_setup(mConnection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            mConnection, xcb_get_keyboard_mapping(mConnection, setup->min_keycode, uint8_t(count)), nullptr);
        if (!map) return;
        mPerKey = map->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int key = count - 1; key >= 0 && !mKeycode; --key)
            if (std::all_of(syms + key * mPerKey, syms + (key + 1) * mPerKey, [](xcb_keysym_t s) { return s == 0; }))
                mKeycode = uint8_t(setup->min_keycode + key);
        free(map);
        if (mKeycode) bind(0x01000000 + character);
    }
    ~SpareKeyBinding() {
        if (mKeycode) bind(0);
    }
    bool ok() const { return mKeycode != 0; }

private:
    void bind(xcb_keysym_t keysym) {
        const std::vector<xcb_keysym_t> syms(mPerKey, keysym);
        xcb_change_keyboard_mapping(mConnection, 1, mKeycode, mPerKey, syms.data());
        xcb_flush(mConnection);
    }
    xcb_connection_t* mConnection = nullptr;
    uint8_t mKeycode = 0, mPerKey = 0;
};

}  // namespace hv::test
