#pragma once
// Makes the display look composited while it lives: this process owns the
// selection _NET_WM_CM_S<screen> a compositing manager holds (with a window
// that is never mapped), so the code that asks whether one runs hears yes.
// Needs the application's X connection (QT_QPA_PLATFORM=xcb).
#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <xcb/xcb.h>

namespace hv::test {

class PretendCompositor {
public:
    explicit PretendCompositor(int screenNumber = 0) {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        mConnection = x11 ? x11->connection() : nullptr;
        if (!mConnection) return;
        const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            mConnection, xcb_intern_atom(mConnection, 0, uint16_t(name.size()), name.c_str()), nullptr);
        if (!atom) return;
        mSelection = atom->atom;
        std::free(atom);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
        mWindow = xcb_generate_id(mConnection);
        xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, mWindow, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(mConnection, mWindow, mSelection, XCB_CURRENT_TIME);
        xcb_flush(mConnection);
    }
    ~PretendCompositor() {
        if (!mConnection || !mWindow) return;
        xcb_set_selection_owner(mConnection, XCB_NONE, mSelection, XCB_CURRENT_TIME);
        xcb_destroy_window(mConnection, mWindow);
        xcb_flush(mConnection);
    }
    PretendCompositor(const PretendCompositor&) = delete;
    PretendCompositor& operator=(const PretendCompositor&) = delete;

    bool ok() const { return mConnection && mWindow; }

private:
    xcb_connection_t* mConnection = nullptr;
    xcb_atom_t mSelection = XCB_ATOM_NONE;
    xcb_window_t mWindow = 0;
};

}  // namespace hv::test
