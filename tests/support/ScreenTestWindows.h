#pragma once
// Windows of known colours on the test's X display, made through a connection
// of the test's own, as another program would. Destroyed with the object.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace hv::test {

class ScreenTestWindows {
public:
    ScreenTestWindows() {
        mConnection = xcb_connect(nullptr, nullptr);
        mScreen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
    }
    ~ScreenTestWindows() { xcb_disconnect(mConnection); }
    ScreenTestWindows(const ScreenTestWindows&) = delete;
    ScreenTestWindows& operator=(const ScreenTestWindows&) = delete;

    // A mapped window filled with `rgb`, titled `title`, claiming process `pid`.
    xcb_window_t make(int x, int y, int w, int h, uint32_t rgb, const std::string& title, uint32_t pid = getpid()) {
        xcb_window_t win = xcb_generate_id(mConnection);
        uint32_t values[] = {rgb};
        xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, win, mScreen->root, int16_t(x), int16_t(y), uint16_t(w),
                          uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, mScreen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(title.size()), title.data());
        xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        // Placed by the program itself, as asked: a window manager keeps the
        // window's own area at x, y (its frame goes round it) and its size.
        constexpr uint32_t kUserPosition = 1, kUserSize = 2, kProgramPosition = 4, kWinGravity = 512;
        constexpr uint32_t kStaticGravity = 10;
        uint32_t hints[18] = {kUserPosition | kUserSize | kProgramPosition | kWinGravity, uint32_t(x), uint32_t(y),
                              uint32_t(w), uint32_t(h)};
        hints[17] = kStaticGravity;
        xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                            32, 18, hints);
        // Without decorations: the window manager's frame is the window's own area.
        const uint32_t motif[5] = {2 /* decorations given */, 0, 0 /* none */, 0, 0};
        const xcb_atom_t motifHints = atom("_MOTIF_WM_HINTS");
        xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, win, motifHints, motifHints, 32, 5, motif);
        xcb_map_window(mConnection, win);
        xcb_flush(mConnection);
        mMade.push_back({win, x, y});
        return win;
    }

    // Announces `win` as the active window, as a window manager does (0: none).
    void activate(xcb_window_t win) {
        xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, mScreen->root, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &win);
        xcb_flush(mConnection);
    }

    // Waits until the server has done everything asked so far.
    // Then, as long as it takes on a busy machine, until the window manager
    // has shown every window made here where it was asked to be.
    void settle() {
        std::free(xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!allShown() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    struct Made {
        xcb_window_t window;
        int x, y;
    };
    bool allShown() {
        for (const Made& made : mMade) {
            auto* attributes = xcb_get_window_attributes_reply(
                mConnection, xcb_get_window_attributes(mConnection, made.window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!viewable) return false;
            auto* at = xcb_translate_coordinates_reply(
                mConnection, xcb_translate_coordinates(mConnection, made.window, mScreen->root, 0, 0), nullptr);
            const bool placed = at && at->dst_x == made.x && at->dst_y == made.y;
            std::free(at);
            if (!placed) return false;
        }
        return true;
    }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(mConnection, xcb_intern_atom(mConnection, 0, uint16_t(std::strlen(name)), name),
                                        nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    xcb_connection_t* mConnection;
    xcb_screen_t* mScreen;
    std::vector<Made> mMade;
};

}  // namespace hv::test
