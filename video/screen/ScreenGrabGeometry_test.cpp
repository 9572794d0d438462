#include "video/screen/ScreenGrabGeometry.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using screen::layer::kDesktop;
using screen::layer::kMainMenu;
using screen::layer::kNormal;
using screen::layer::kPopUpMenu;

TEST(ScreenGrabGeometry, ShotPlacementTable) {
    struct Case {
        const char* what;
        int w, h;
        float aspect;
        bool appMode, zoomToApp, crop;
        ShotGeometry expect;
    };
    const Case cases[] = {
        {"same aspect: as it is", 1920, 1080, 16.f / 9, false, false, false, {1920, 1080, 0, 0, 0, 0}},
        {"16:10 display into 16:9, bars", 1440, 900, 16.f / 9, false, false, false, {1600, 900, 80, 0, 80, 0}},
        {"16:10 display into 16:9, cropped", 1440, 900, 16.f / 9, false, false, true, {1440, 810, 0, -45, 0, 0}},
        {"portrait shot is fitted by its height", 600, 800, 0.5f, false, false, false, {400, 800, -100, 0, -100, 0}},
        {"wide shot into a tall program: bars top and bottom",
         1280,
         720,
         1.0f,
         false,
         false,
         false,
         {1280, 1280, 0, 280, 0, 280}},
        {"application zoomed: as it is", 1000, 500, 16.f / 9, true, true, false, {1000, 500, 0, 0, 0, 0}},
        {"odd crop rounds down", 1441, 901, 16.f / 9, false, false, true, {1441, 810, 0, -46, 0, 0}},
    };
    for (const auto& c : cases) {
        ShotGeometry g = shotGeometry(c.w, c.h, c.aspect, c.appMode, c.zoomToApp, c.crop);
        EXPECT_EQ(g.bufferWidth, c.expect.bufferWidth) << c.what;
        EXPECT_EQ(g.bufferHeight, c.expect.bufferHeight) << c.what;
        EXPECT_EQ(g.pictureX, c.expect.pictureX) << c.what;
        EXPECT_EQ(g.pictureY, c.expect.pictureY) << c.what;
        EXPECT_EQ(g.leftEdge, c.expect.leftEdge) << c.what;
        EXPECT_EQ(g.topEdge, c.expect.topEdge) << c.what;
    }
}

TEST(ScreenGrabGeometry, ApplicationSelectionIsWidenedClippedAndFitted) {
    Rect u{0, 0, 1920, 1080}, mainDisplay = u;
    // One 800x600 window at (400, 200): margin 20 → 840x640, then fitted to 16:9 around its centre.
    std::vector<GrabWindowRecord> records = {{1, Rect{400, 200, 800, 600}, 7, kNormal, 0, false, false}};
    Rect s = applicationSelection(records, u, mainDisplay, true, true, 16.f / 9);
    EXPECT_EQ(s.height, 640);
    EXPECT_EQ(s.width, 1137);  // trunc(640 × 16/9)
    EXPECT_EQ(s.x, 231);       // trunc(380 − (1137 − 840) / 2)
    EXPECT_EQ(s.y, 180);
    // Small windows (height ≤ 35) do not count; nothing left → the main display.
    std::vector<GrabWindowRecord> tiny = {{1, Rect{10, 10, 300, 30}, 8, kNormal, 0, false, false}};
    EXPECT_EQ(applicationSelection(tiny, u, mainDisplay, true, true, 16.f / 9), mainDisplay);
    // The desktop picture does not widen the selection after the first window.
    std::vector<GrabWindowRecord> withDesktop = {{1, Rect{100, 100, 1600, 900}, 1, kNormal, 0, false, false},
                                                 {2, Rect{0, 0, 1920, 1080}, 2, kDesktop, 1, true, false}};
    Rect d = applicationSelection(withDesktop, u, mainDisplay, false, true, 16.f / 9);
    EXPECT_EQ(d, (Rect{100, 100, 1600, 900}));
}

TEST(ScreenGrabGeometry, WideSelectionIsFittedInsideTheDesktop) {
    Rect u{0, 0, 1920, 1080};
    // 1600 wide and 200 high at the very top: needs 900 lines; it starts at the desktop's top.
    Rect s = fitSelectionToAspect(Rect{100, 0, 1600, 200}, u, true, 16.f / 9);
    EXPECT_EQ(s, (Rect{100, 0, 1600, 900}));
    // Near the bottom without the desktop: pushed up so it ends at the desktop's bottom.
    Rect b = fitSelectionToAspect(Rect{100, 1000, 1600, 80}, u, false, 16.f / 9);
    EXPECT_EQ(b, (Rect{100, 180, 1600, 900}));
}

TEST(ScreenGrabGeometry, LargestOverlapPicksTheDisplay) {
    std::vector<Rect> displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    EXPECT_EQ(displayWithLargestOverlap(displays, Rect{1800, 100, 600, 400}), 1u);
    EXPECT_EQ(displayWithLargestOverlap(displays, Rect{1700, 100, 400, 400}), 0u);
    EXPECT_FALSE(displayWithLargestOverlap(displays, Rect{5000, 5000, 10, 10}));
}

TEST(ScreenGrabGeometry, WindowFilterRules) {
    GrabFilterState whole;
    whole.halvoPid = 100;
    bool menus = false;
    // Whole display: everything kept, apps counted only from 40x40 up.
    auto big = filterWindow({7, "editor", "Doc", 1, kNormal, {0, 0, 500, 400}}, whole, menus);
    EXPECT_TRUE(big.keep);
    EXPECT_TRUE(big.countsAsApp);
    auto small = filterWindow({8, "clock", "", 2, kNormal, {0, 0, 30, 30}}, whole, menus);
    EXPECT_TRUE(small.keep);
    EXPECT_FALSE(small.countsAsApp) << "windows under 40x40 make no application";
    auto ours = filterWindow({100, "halvovida", "", 3, 26, {0, 0, 500, 400}}, whole, menus);
    EXPECT_FALSE(ours.keep) << "our own floating controls are never captured";
    whole.showDesktop = false;
    EXPECT_FALSE(filterWindow({1, "desktop", "", 4, kDesktop, {0, 0, 1920, 1080}}, whole, menus).keep);

    // One window of one application: other windows go, its pop-up menus stay and
    // bring the menu bar along while they are open.
    GrabFilterState window;
    window.singleApp = true;
    window.appPid = 7;
    window.windowID = 11;
    window.halvoPid = 100;
    EXPECT_TRUE(filterWindow({7, "editor", "Doc", 11, kNormal, {0, 0, 500, 400}}, window, menus).keep);
    EXPECT_FALSE(filterWindow({7, "editor", "Other", 12, kNormal, {0, 0, 500, 400}}, window, menus).keep);
    EXPECT_FALSE(filterWindow({9, "other", "X", 13, kNormal, {0, 0, 500, 400}}, window, menus).keep);
    EXPECT_FALSE(filterWindow({0, "", "", 14, kMainMenu, {0, 0, 1920, 24}}, window, menus).keep);
    EXPECT_TRUE(filterWindow({7, "editor", "", 15, kPopUpMenu, {10, 20, 200, 300}}, window, menus).keep);
    EXPECT_TRUE(menus);
    EXPECT_TRUE(filterWindow({0, "", "", 14, kMainMenu, {0, 0, 1920, 24}}, window, menus).keep);
    // The call program's pop-up menus are never captured.
    window.callAppOwner = "callapp";
    EXPECT_FALSE(filterWindow({7, "callapp", "", 16, kPopUpMenu, {10, 20, 200, 300}}, window, menus).keep);
}

TEST(ScreenGrabGeometry, HistoryHandsOutFramesThreeShotsLateAndHoldsBackFlicker) {
    ShotHistory<int> h;
    // After emptying, the first three shots give nothing, the fourth gives the first.
    EXPECT_EQ(h.push(1, 10), 0);
    EXPECT_EQ(h.push(2, 10), 0);
    EXPECT_EQ(h.push(3, 10), 0);
    EXPECT_EQ(h.push(4, 10), 1);
    EXPECT_EQ(h.push(5, 10), 2);
    // A single differing frame between identical ones is never handed out.
    EXPECT_EQ(h.push(6, 99), 3);
    EXPECT_EQ(h.push(7, 10), 4);
    EXPECT_EQ(h.push(8, 10), 5);
    EXPECT_EQ(h.push(9, 10), 0) << "frame 6 flickered";
    EXPECT_EQ(h.push(10, 10), 7);
}

}  // namespace
}  // namespace hv
