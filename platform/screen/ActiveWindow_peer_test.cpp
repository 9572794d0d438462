// The window in front and its process under Xvfb, where the test plays the
// window manager: it names the active window on the root window.
#include "platform/screen/ActiveWindow.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/support/ScreenTestWindows.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::screen {
namespace {

class ActiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_DISPLAY");
        std::string error;
        watcher = ActiveWindowWatcher::connect(
            [this](const ActiveWindow& active) {
                std::lock_guard<std::mutex> guard(lock);
                seen.push_back(active);
            },
            &error);
        ASSERT_TRUE(watcher) << error;
    }
    // Waits for the watcher to report `want`.
    bool reported(const ActiveWindow& want) {
        return test::waitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(lock);
                return !seen.empty() && seen.back() == want;
            },
            test::kGenerousSeconds);
    }

    std::mutex lock;
    std::vector<ActiveWindow> seen;
    std::unique_ptr<ActiveWindowWatcher> watcher;
};

TEST_F(ActiveWindowTest, EachNewFrontWindowIsReportedWithItsProcess) {
    test::ScreenTestWindows windows;
    const xcb_window_t editor = windows.make(10, 10, 100, 80, 0xff0000, "Editor", 4242);
    const xcb_window_t browser = windows.make(60, 40, 100, 80, 0x0000ff, "Browser", 4343);
    windows.settle();

    windows.activate(editor);
    EXPECT_TRUE(reported({editor, 4242}));
    windows.activate(browser);
    EXPECT_TRUE(reported({browser, 4343}));
    EXPECT_EQ(watcher->activeWindow(), (ActiveWindow{browser, 4343}));
    // No window in front: no process.
    windows.activate(0);
    EXPECT_TRUE(reported({0, std::nullopt}));
}

}  // namespace
}  // namespace hv::screen
