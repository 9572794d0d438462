/*
 * Runs ScreenConnection against a live X display, with coloured test windows whose positions and
 * overlap are known, and checks lists, pixels and pointer. The fixture opens a new connection for
 * each of its tests; the last test stands outside it because it needs a connection that fails.
 */
#include "platform/screen/ScreenConnection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/ScreenTestWindows.h"
#include "tests/support/XTopLevel.h"
#include "tests/support/TestEnv.h"

namespace hv::screen {
namespace {

// Written as 0xRRGGBB, the form rgbAt() returns.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

// Bytes lie in memory as B, G, R, A, so a blue pixel FF 00 00 FF gives 0x0000FF. Alpha is checked
// here and left out of the result, which is why black compares equal to 0.
uint32_t rgbAt(const media::PixelBufferRef& b, int x, int y) {
    const uint8_t* p = b->baseAddress() + size_t(y) * b->bytesPerRow() + size_t(x) * 4;
    EXPECT_EQ(p[3], 255) << "captures are opaque";
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

class ScreenConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_DISPLAY");
        std::string error;
        connection = ScreenConnection::open(&error);
        // A fatal failure in SetUp keeps the test body from running, so the tests use `connection`
        // without checking it.
        ASSERT_TRUE(connection) << error;
    }
    std::unique_ptr<ScreenConnection> connection;
};

TEST_F(ScreenConnectionTest, ListsDisplaysAndWindowsFrontToBack) {
    test::ScreenTestWindows windows;
    xcb_window_t red = windows.make(100, 100, 200, 150, kRed, "Red window");
    // Made second, so it lies on top. Red spans x 100 to 300 and y 100 to 250, blue x 200 to 400
    // and y 150 to 300; they overlap from (200, 150) to (300, 250).
    xcb_window_t blue = windows.make(200, 150, 200, 150, kBlue, "Blue window");
    windows.settle();

    auto displays = connection->activeDisplays();
    ASSERT_FALSE(displays.empty());
    EXPECT_TRUE(displays.front().isMain);
    EXPECT_EQ(displays.front().bounds, (Rect{0, 0, 1280, 720}));

    auto list = connection->windowList();
    auto find = [&](xcb_window_t w) {
        return std::find_if(list.begin(), list.end(), [&](auto& i) { return i.number == w; });
    };
    // Numbered by the frames a window manager puts round them.
    auto r = find(test::topLevelOf(red)), b = find(test::topLevelOf(blue));
    // Must be ASSERT, as the iterators are dereferenced below.
    ASSERT_NE(r, list.end());
    ASSERT_NE(b, list.end());
    EXPECT_LT(b - list.begin(), r - list.begin()) << "the window on top comes first";
    EXPECT_EQ(r->title, "Red window");
    EXPECT_EQ(r->ownerPid, getpid());
    EXPECT_FALSE(r->ownerName.empty());
    EXPECT_EQ(r->bounds, (Rect{100, 100, 200, 150}));
    EXPECT_EQ(r->layer, layer::kNormal);
}

TEST_F(ScreenConnectionTest, CapturesTheScreenAndSingleWindowsWithTheirHiddenParts) {
    test::ScreenTestWindows windows;
    xcb_window_t red = windows.make(100, 100, 200, 150, kRed, "Red window");
    windows.make(200, 150, 200, 150, kBlue, "Blue window");
    windows.settle();

    auto screen = connection->captureArea(Rect{0, 0, 1280, 720});
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->width(), 1280);
    EXPECT_EQ(rgbAt(screen, 120, 120), kRed);
    EXPECT_EQ(rgbAt(screen, 250, 200), kBlue) << "the overlap shows the window on top";

    // The red window alone, inside a larger area: its covered part is red too,
    // and everything outside it is black.
    auto alone = connection->captureWindows({test::topLevelOf(red)}, Rect{50, 50, 400, 300});
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->width(), 400);
    // Picture coordinates are screen coordinates minus the area's origin: (120, 120) on the screen
    // is (70, 70) here.
    EXPECT_EQ(rgbAt(alone, 120 - 50, 120 - 50), kRed);
    EXPECT_EQ(rgbAt(alone, 250 - 50, 200 - 50), kRed);
    // On the screen this point belongs to the blue window, which was not asked for, so it has to
    // stay black.
    EXPECT_EQ(rgbAt(alone, 350 - 50, 280 - 50), 0u);
    EXPECT_EQ(rgbAt(alone, 10, 10), 0u);

    // An area off the screen gives nothing.
    EXPECT_FALSE(connection->captureArea(Rect{5000, 5000, 10, 10}));
}

TEST_F(ScreenConnectionTest, ReadsThePointerAndItsPicture) {
    auto pointer = connection->pointer();
    EXPECT_GE(pointer.x, 0);
    EXPECT_LE(pointer.x, 1280);
    auto cursor = connection->cursorImage();
    ASSERT_TRUE(cursor);
    EXPECT_GT(cursor->picture->width(), 0);
    EXPECT_LE(cursor->hotX, cursor->picture->width());
}

TEST(ScreenConnection, SaysClearlyWhenNoXDisplayIsReachable) {
    std::string error;
    auto none = ScreenConnection::open(&error, ":4711");
    EXPECT_FALSE(none);
    // Tied to the wording of the message in open(); rewording it there means changing this too.
    EXPECT_NE(error.find("X11 session"), std::string::npos) << error;
}

}  // namespace
}  // namespace hv::screen
