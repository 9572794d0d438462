/*
 * Talks to an X server over xcb to list monitors and windows, copy pixels from the screen or from
 * single windows, and read the pointer. open() connects, checks the root depth, interns the atoms
 * and records which extensions exist; the other methods consult those flags and fall back or
 * return nothing. Both capture paths end in Impl::readInto, which shares one memory segment with
 * the server and falls back to plain image replies. Nothing here takes a lock, so captures on one
 * connection must not overlap: they would write over each other's pixels in that segment.
 */
#include "platform/screen/ScreenConnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/foundation/PlatformLog.h"

namespace hv::screen {
namespace {

// An xcb reply freed when it goes out of scope.
template <typename T>
struct Reply {
    // Open to callers because readInto starts with a null reply and fills it in later, and because
    // the xcb accessor functions take the raw pointer.
    T* p = nullptr;
    explicit Reply(T* reply) : p(reply) {}
    ~Reply() { std::free(p); }
    // A copy would free the same reply twice. Functions can still return a Reply by value, since
    // the returned temporary is built directly in the caller's variable.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Atom numbers are handed out by the server, so they belong to one connection and are looked up
// anew in open().
struct Atoms {
    xcb_atom_t wmState = 0, netWmPid = 0, netWmName = 0, utf8String = 0, netWmWindowType = 0, netWmState = 0,
               stateAbove = 0, typeDesktop = 0, typeDock = 0, typePopUpMenu = 0, typeDropDownMenu = 0, typeMenu = 0,
               typeTooltip = 0, typeNotification = 0;
};

// The 0 asks the server to create the name if it does not know it yet, so a valid atom comes back
// even before any client has used the name. XCB_ATOM_NONE means the request itself failed.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads the kernel's short name for the process, which Linux cuts to 15 characters. An unknown pid
// or a process that has gone gives an empty string, which makes describe() fall back to the window
// class.
std::string programName(int64_t pid) {
    if (pid <= 0) return {};
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The overlap of two rectangles in whole pixels; empty when they do not meet.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    // Tests for negative sizes as well as zero, because intersect() yields them for rectangles
    // that lie apart.
    bool empty() const { return w <= 0 || h <= 0; }
};

// The casts cut fractions towards zero: 10.9 becomes 10 and -0.5 becomes 0.
PixelRect toPixels(const Rect& r) { return PixelRect{int(r.x), int(r.y), int(r.width), int(r.height)}; }

// Takes the larger of the near edges and the smaller of the far ones. On a 1280 x 720 screen, an
// area at (1200, 700) of 200 x 100 gives (1200, 700) with 80 x 20; one starting at x = 5000 gives
// the width 1280 - 5000 = -3720, which counts as empty.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// Owns the connection and the shared segment. The flags start out as what open() found, but hasShm
// and hasComposite are also cleared later when the server refuses their first real use, so that it
// is not asked again.
struct ScreenConnection::Impl {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    Atoms atoms;
    bool hasShm = false;
    bool hasComposite = false;
    bool compositeRedirected = false;
    bool hasXfixes = false;
    bool hasRandr = false;
    // One shared-memory segment for image reads, grown as needed.
    xcb_shm_seg_t shmSeg = 0;
    int shmId = -1;
    // Non-null exactly while a usable segment is held; releaseShm() and ensureShm() rely on this
    // to know whether there is something to detach.
    uint8_t* shmData = nullptr;
    size_t shmSize = 0;

    ~Impl() {
        // Must come before the disconnect, because detaching sends a request on the connection.
        releaseShm();
        if (c) xcb_disconnect(c);
    }

    void releaseShm() {
        if (shmData) {
            xcb_shm_detach(c, shmSeg);
            shmdt(shmData);
        }
        shmData = nullptr;
        shmSize = 0;
    }

    // Makes sure the segment holds at least `bytes`, replacing a smaller one; it is not shrunk.
    // False means the caller has to use the plain image request.
    bool ensureShm(size_t bytes) {
        if (!hasShm) return false;
        if (shmData && shmSize >= bytes) return true;
        releaseShm();
        shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmId < 0) return false;
        shmData = static_cast<uint8_t*>(shmat(shmId, nullptr, 0));
        // Marked for removal right after attaching, so that the segment cannot outlive a crash.
        // Linux still lets the server attach it by id while this process holds it; if shmat
        // failed, it is gone at once.
        shmctl(shmId, IPC_RMID, nullptr);  // goes away once both sides detach
        if (shmData == reinterpret_cast<uint8_t*>(-1)) {
            shmData = nullptr;
            return false;
        }
        shmSeg = xcb_generate_id(c);
        // The checked request waits for the server's verdict; without it, a failed attach would
        // only show when an image is read.
        Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_shm_attach_checked(c, shmSeg, shmId, 0)));
        if (err) {
            // Detaches only this side: releaseShm() would also tell the server to detach a segment
            // it never attached.
            shmdt(shmData);
            shmData = nullptr;
            hasShm = false;  // e.g. a server on another machine
            return false;
        }
        shmSize = bytes;
        return true;
    }

    // Copies the w x h pixels of `drawable` at (x, y) into `out` at (dx, dy),
    // opaque. False when the server would not give them.
    bool readInto(xcb_drawable_t drawable, int x, int y, int w, int h, media::PixelBuffer& out, int dx, int dy) {
        const uint8_t* pixels = nullptr;
        Reply<xcb_get_image_reply_t> plain(nullptr);
        // Four bytes per pixel with no padding between rows, which fits the 24- and 32-bit depths
        // that open() lets through. Callers pass a non-empty rectangle whose destination lies
        // inside `out`, and lock the buffer first.
        size_t bytes = size_t(w) * size_t(h) * 4;
        if (ensureShm(bytes)) {
            Reply<xcb_shm_get_image_reply_t> r(
                xcb_shm_get_image_reply(c,
                                        xcb_shm_get_image(c, drawable, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                                                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg, 0),
                                        nullptr));
            // The reply holds no pixels, but its arrival means the server has finished writing
            // them to the segment. If it failed, the plain request below gets its turn.
            if (r) pixels = shmData;
        }
        if (!pixels) {
            plain.p = xcb_get_image_reply(c,
                                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x), int16_t(y),
                                                        uint16_t(w), uint16_t(h), ~0u),
                                          nullptr);
            // The length check keeps the copy loop from reading past the end of a short reply.
            if (!plain || size_t(xcb_get_image_data_length(plain.p)) < bytes) return false;
            pixels = xcb_get_image_data(plain.p);
        }
        for (int row = 0; row < h; ++row) {
            // Source rows are packed at w * 4 bytes, while rows of `out` are bytesPerRow() apart,
            // so each row is located separately. The top byte is forced to 255 because at depth 24
            // it carries no meaning.
            const uint32_t* src = reinterpret_cast<const uint32_t*>(pixels + size_t(row) * w * 4);
            uint32_t* dst = reinterpret_cast<uint32_t*>(out.baseAddress() + size_t(dy + row) * out.bytesPerRow()) + dx;
            for (int col = 0; col < w; ++col) dst[col] = src[col] | 0xFF000000u;
        }
        return true;
    }

    // `length` counts 32-bit units, so the default reads at most 4096 bytes and cuts off longer
    // values. If the property has another type than asked for, the server answers with its real
    // type and format but no value.
    Reply<xcb_get_property_reply_t> property(xcb_window_t w, xcb_atom_t atom, xcb_atom_t type, uint32_t length = 1024) {
        return Reply<xcb_get_property_reply_t>(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, type, 0, length), nullptr));
    }

    std::string textProperty(xcb_window_t w, xcb_atom_t atom, xcb_atom_t type) {
        auto r = property(w, atom, type);
        // A missing property has format 0 and ends here too. One stored with another 8-bit type
        // passes but has length 0, so the result is empty either way.
        if (!r || r->format != 8) return {};
        int n = xcb_get_property_value_length(r.p);
        return std::string(static_cast<const char*>(xcb_get_property_value(r.p)), size_t(n));
    }

    std::vector<xcb_atom_t> atomList(xcb_window_t w, xcb_atom_t atom) {
        auto r = property(w, atom, XCB_ATOM_ATOM);
        std::vector<xcb_atom_t> out;
        if (!r || r->format != 32) return out;
        auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.p));
        out.assign(v, v + xcb_get_property_value_length(r.p) / 4);
        return out;
    }

    // Only the presence of the property matters. A property that does not exist is still answered,
    // with type NONE, so a reply alone proves nothing.
    bool hasWmState(xcb_window_t w) {
        auto r = property(w, atoms.wmState, XCB_ATOM_ANY, 2);
        return r && r->type != XCB_ATOM_NONE;
    }

    // The client window of a top-level frame: itself, or a child with WM_STATE.
    xcb_window_t clientOf(xcb_window_t frame) {
        // Window managers wrap a client in a frame of their own, and title, pid and type sit on
        // the client. Only direct children are searched; without a match the frame stands for
        // itself, as with an unmanaged pop-up.
        if (hasWmState(frame)) return frame;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr));
        if (!tree) return frame;
        xcb_window_t* kids = xcb_query_tree_children(tree.p);
        for (int i = 0, n = xcb_query_tree_children_length(tree.p); i < n; ++i)
            if (hasWmState(kids[i])) return kids[i];
        return frame;
    }

    int32_t layerOf(xcb_window_t client) {
        // A window may list several types in order of preference: the first one known here decides
        // and unknown ones are passed over. The state is looked at only after that, so a dock that
        // is also kept above others gets kDock (20), not kFloating (3).
        for (xcb_atom_t type : atomList(client, atoms.netWmWindowType)) {
            if (type == atoms.typeDesktop) return layer::kDesktop;
            if (type == atoms.typeDock) return layer::kDock;
            if (type == atoms.typePopUpMenu || type == atoms.typeDropDownMenu || type == atoms.typeMenu)
                return layer::kPopUpMenu;
            if (type == atoms.typeTooltip) return layer::kTooltip;
            if (type == atoms.typeNotification) return layer::kStatus;
        }
        for (xcb_atom_t state : atomList(client, atoms.netWmState))
            if (state == atoms.stateAbove) return layer::kFloating;
        return layer::kNormal;
    }

    void describe(xcb_window_t client, WindowInfo& info) {
        auto pid = property(client, atoms.netWmPid, XCB_ATOM_CARDINAL, 1);
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.p) >= 4)
            info.ownerPid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.p));
        // Depends on the pid read just above: if the window gave none, ownerPid is still 0, the
        // name stays empty and the class is used.
        info.ownerName = programName(info.ownerPid);
        if (info.ownerName.empty()) {
            // WM_CLASS holds "instance\0Class\0": the class names the program.
            std::string cls = textProperty(client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
            // For "xterm\0XTerm\0" the first zero is at 5, so the rest is "XTerm\0", and cutting
            // at the next zero leaves "XTerm".
            auto split = cls.find('\0');
            if (split != std::string::npos) cls = cls.substr(split + 1);
            info.ownerName = cls.substr(0, cls.find('\0'));
        }
        info.title = textProperty(client, atoms.netWmName, atoms.utf8String);
        // The older WM_NAME is read only as plain STRING text; a title stored there in another
        // type comes back empty.
        if (info.title.empty()) info.title = textProperty(client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        info.layer = layerOf(client);
    }

    PixelRect screenRect() const { return PixelRect{0, 0, screen->width_in_pixels, screen->height_in_pixels}; }

    // Has the server keep each top-level window's pixels off screen, so covered parts can be read.
    // Automatic mode leaves it to the server to go on painting the windows to the screen. Asked
    // for once and kept until the connection closes.
    bool ensureCompositeRedirect() {
        if (!hasComposite) return false;
        if (!compositeRedirected) {
            Reply<xcb_generic_error_t> err(xcb_request_check(
                c, xcb_composite_redirect_subwindows_checked(c, screen->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
            if (err) {
                platformLog("Screen capture: the X server refused to keep window contents (composite error %d)",
                            err->error_code);
                hasComposite = false;
                return false;
            }
            compositeRedirected = true;
        }
        return true;
    }
};

namespace {

// The returned data belongs to xcb's own cache, so it must not be put into a Reply, which would
// free it.
bool queryExtension(xcb_connection_t* c, xcb_extension_t* ext) {
    const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
    return r && r->present;
}

}  // namespace

std::unique_ptr<ScreenConnection> ScreenConnection::open(std::string* error, const char* display) {
    auto impl = std::make_unique<Impl>();
    int screenNumber = 0;
    const char* name = display ? display : std::getenv("DISPLAY");
    // xcb_connect hands back a connection object even on failure, hence the separate error check.
    // Impl's destructor disconnects it on each early return below.
    impl->c = xcb_connect(name, &screenNumber);
    if (!impl->c || xcb_connection_has_error(impl->c)) {
        if (error)
            *error = std::string("Screen capture needs an X11 session (or XWayland), and no X display is reachable") +
                     (name && *name ? std::string(" at \"") + name + "\"" : std::string(": DISPLAY is not set")) + ".";
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->c));
    // $DISPLAY can name a screen, as in ":0.1"; this steps to that one.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    impl->screen = it.data;
    if (!impl->screen || (impl->screen->root_depth != 24 && impl->screen->root_depth != 32)) {
        if (error) *error = "Screen capture needs a 24- or 32-bit X display.";
        return nullptr;
    }
    xcb_connection_t* c = impl->c;
    Atoms& a = impl->atoms;
    a.wmState = intern(c, "WM_STATE");
    a.netWmPid = intern(c, "_NET_WM_PID");
    a.netWmName = intern(c, "_NET_WM_NAME");
    a.utf8String = intern(c, "UTF8_STRING");
    a.netWmWindowType = intern(c, "_NET_WM_WINDOW_TYPE");
    a.netWmState = intern(c, "_NET_WM_STATE");
    a.stateAbove = intern(c, "_NET_WM_STATE_ABOVE");
    a.typeDesktop = intern(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    a.typeDock = intern(c, "_NET_WM_WINDOW_TYPE_DOCK");
    a.typePopUpMenu = intern(c, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
    a.typeDropDownMenu = intern(c, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    a.typeMenu = intern(c, "_NET_WM_WINDOW_TYPE_MENU");
    a.typeTooltip = intern(c, "_NET_WM_WINDOW_TYPE_TOOLTIP");
    a.typeNotification = intern(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION");

    impl->hasShm = queryExtension(c, &xcb_shm_id);
    if (queryExtension(c, &xcb_composite_id)) {
        Reply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 2), nullptr));
        // Naming a window's pixmap, which captureWindows() needs, came with Composite 0.2.
        impl->hasComposite = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    if (queryExtension(c, &xcb_xfixes_id)) {
        Reply<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        impl->hasXfixes = bool(v);
    }
    if (queryExtension(c, &xcb_randr_id)) {
        Reply<xcb_randr_query_version_reply_t> v(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        // The monitor list came with RandR 1.5; with 1.4 the flag stays false and activeDisplays()
        // reports the whole screen as one display.
        impl->hasRandr = v && (v->major_version > 1 || v->minor_version >= 5);
    }
    // Plain new, because make_unique cannot reach the private constructor.
    return std::unique_ptr<ScreenConnection>(new ScreenConnection(std::move(impl)));
}

ScreenConnection::ScreenConnection(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
ScreenConnection::~ScreenConnection() = default;

std::vector<DisplayInfo> ScreenConnection::activeDisplays() {
    std::vector<DisplayInfo> displays;
    xcb_connection_t* c = mImpl->c;
    if (mImpl->hasRandr) {
        // The 1 asks for active monitors only. Their positions are already in root window pixels,
        // the coordinates windowList() and captureArea() use.
        Reply<xcb_randr_get_monitors_reply_t> r(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, mImpl->screen->root, 1), nullptr));
        if (r) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* m = it.data;
                DisplayInfo d;
                d.id = m->name;
                Reply<xcb_get_atom_name_reply_t> n(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, m->name), nullptr));
                if (n) d.name.assign(xcb_get_atom_name_name(n.p), size_t(xcb_get_atom_name_name_length(n.p)));
                d.bounds = Rect{double(m->x), double(m->y), double(m->width), double(m->height)};
                d.isMain = m->primary;
                displays.push_back(d);
            }
        }
    }
    // Reached without RandR 1.5, on a failed request, or when no monitor is active, so callers get
    // at least one display.
    if (displays.empty()) {
        DisplayInfo d;
        d.id = 1;
        d.name = "screen";
        d.bounds = Rect{0, 0, double(mImpl->screen->width_in_pixels), double(mImpl->screen->height_in_pixels)};
        displays.push_back(d);
    }
    // Exactly one main display, listed first.
    auto main = std::find_if(displays.begin(), displays.end(), [](auto& d) { return d.isMain; });
    if (main == displays.end()) main = displays.begin();
    main->isMain = true;
    // Moves the main display to the front and keeps the order of the rest: A, B, C with B as main
    // becomes B, A, C.
    std::rotate(displays.begin(), main, main + 1);
    return displays;
}

std::vector<WindowInfo> ScreenConnection::windowList(bool includeDesktopElements) {
    std::vector<WindowInfo> windows;
    xcb_connection_t* c = mImpl->c;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, mImpl->screen->root), nullptr));
    if (!tree) return windows;
    xcb_window_t* kids = xcb_query_tree_children(tree.p);
    int count = xcb_query_tree_children_length(tree.p);
    // The tree lists children bottom to top; we answer front to back.
    for (int i = count - 1; i >= 0; --i) {
        xcb_window_t frame = kids[i];
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, frame), nullptr));
        // Windows can vanish between the tree query and this one, so a missing reply just skips
        // the window. Input-only windows have no pixels to show.
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr));
        if (!geo) continue;
        WindowInfo info;
        info.number = frame;
        // X gives the outer corner but a size without the border, so the border is added on both
        // sides: 200 wide with a border of 2 makes 204. captureWindows() computes the same bounds.
        info.bounds = Rect{double(geo->x), double(geo->y), double(geo->width + 2 * geo->border_width),
                           double(geo->height + 2 * geo->border_width)};
        // Position and number come from the frame, the description from the client inside. The
        // number has to be the frame's, because captureWindows() can name pixmaps only for the
        // redirected children of the root.
        mImpl->describe(mImpl->clientOf(frame), info);
        // Menus and the like often bypass the window manager without declaring a type; a layer
        // found by layerOf() is kept.
        if (attrs->override_redirect && info.layer == layer::kNormal) info.layer = layer::kPopUpMenu;
        if (!includeDesktopElements && (info.layer == layer::kDesktop || info.layer == layer::kDesktopIcons)) continue;
        windows.push_back(std::move(info));
    }
    return windows;
}

media::PixelBufferRef ScreenConnection::captureArea(const Rect& area) {
    // The picture has the clipped size, not that of `area`: an area at x = -10 with width 100
    // comes back 90 wide, starting at the screen's edge.
    PixelRect r = intersect(toPixels(area), mImpl->screenRect());
    if (r.empty()) return nullptr;
    auto buffer = media::PixelBuffer::create(r.w, r.h, media::kPixelFormat_32BGRA);
    if (!buffer) return nullptr;
    buffer->lockBaseAddress();
    bool ok = mImpl->readInto(mImpl->screen->root, r.x, r.y, r.w, r.h, *buffer, 0, 0);
    buffer->unlockBaseAddress();
    return ok ? buffer : nullptr;
}

media::PixelBufferRef ScreenConnection::captureWindows(const std::vector<uint32_t>& windowsFrontToBack,
                                                       const Rect& area) {
    // Not clipped to the screen, unlike in captureArea(): the picture has the full size of `area`,
    // and what no window covers stays black.
    PixelRect target = toPixels(area);
    if (target.empty() || !mImpl->ensureCompositeRedirect()) return nullptr;
    auto buffer = media::PixelBuffer::create(target.w, target.h, media::kPixelFormat_32BGRA);
    if (!buffer) return nullptr;
    xcb_connection_t* c = mImpl->c;
    buffer->lockBaseAddress();
    for (int row = 0; row < target.h; ++row) {
        auto* p = reinterpret_cast<uint32_t*>(buffer->baseAddress() + size_t(row) * buffer->bytesPerRow());
        std::fill(p, p + target.w, 0xFF000000u);
    }
    int drawn = 0;
    // Painted from back to front, so that windows nearer the front overwrite those behind them.
    for (auto it = windowsFrontToBack.rbegin(); it != windowsFrontToBack.rend(); ++it) {
        xcb_window_t window = *it;
        Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (!geo) continue;
        PixelRect bounds{geo->x, geo->y, geo->width + 2 * geo->border_width, geo->height + 2 * geo->border_width};
        PixelRect visible = intersect(bounds, target);
        if (visible.empty()) continue;
        xcb_pixmap_t pixmap = xcb_generate_id(c);
        Reply<xcb_generic_error_t> err(
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
        // No pixmap was created in this case, so there is nothing to free.
        if (err) continue;  // unmapped meanwhile
        // The pixmap starts at the window's outer corner, border included. For a window at (100,
        // 100) and an area at (50, 50), reading starts at (0, 0) in the pixmap and lands at (50,
        // 50) in the picture.
        if (mImpl->readInto(pixmap, visible.x - bounds.x, visible.y - bounds.y, visible.w, visible.h, *buffer,
                            visible.x - target.x, visible.y - target.y))
            ++drawn;
        xcb_free_pixmap(c, pixmap);
    }
    buffer->unlockBaseAddress();
    // Windows that are gone, outside the area or unreadable do not count, so an all-black picture
    // is not passed off as a capture.
    return drawn ? buffer : nullptr;
}

std::optional<CursorImage> ScreenConnection::cursorImage() {
    if (!mImpl->hasXfixes) return std::nullopt;
    xcb_connection_t* c = mImpl->c;
    Reply<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!r || r->width == 0 || r->height == 0) return std::nullopt;
    auto picture = media::PixelBuffer::create(r->width, r->height, media::kPixelFormat_32BGRA);
    if (!picture) return std::nullopt;
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(r.p);
    picture->lockBaseAddress();
    // Copied row by row because the picture's rows may be longer than width * 4 bytes. Alpha is
    // kept, unlike in readInto(), since a cursor is partly transparent.
    for (int row = 0; row < r->height; ++row)
        std::memcpy(picture->baseAddress() + size_t(row) * picture->bytesPerRow(), argb + size_t(row) * r->width,
                    size_t(r->width) * 4);  // ARGB words are B, G, R, A in memory
    picture->unlockBaseAddress();
    return CursorImage{picture, double(r->xhot), double(r->yhot)};
}

PointerState ScreenConnection::pointer() {
    xcb_connection_t* c = mImpl->c;
    Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, mImpl->screen->root), nullptr));
    if (!r) return {};
    // Leaves out buttons 4 and 5, which X uses for the scroll wheel, so scrolling does not count
    // as a press.
    constexpr uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
    return PointerState{double(r->root_x), double(r->root_y), (r->mask & buttons) != 0};
}

}  // namespace hv::screen
