/*
 * Checks when the popover is closed, with a pointer position set by the test and a counter in
 * place of the closing. The fixture puts both the popover and the counter into the global
 * services, leave events are sent by hand, and pumpUntil() runs the event loop so that the timers
 * can fire.
 */
#include "ui/controls/HVReactionsView.h"

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"
#include "ui/controls/ControlsServices.h"

namespace hv {
namespace {

class ReactionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        popover = new QWidget(window.widget());
        popover->setGeometry(200, 10, 100, 60);
        controlsServices().reactionsView = [this] { return popover; };
        controlsServices().closeReactions = [this] { ++closed; };
        window.show();
    }
    // The services outlive the test and their functions capture the fixture, so they are reset
    // before it goes.
    void TearDown() override { controlsServices() = ControlsServices(); }
    void leave(QWidget* view) {
        // sendEvent() delivers at once, so the timer is already running when leave() returns.
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(view, &event);
    }
    test::ControlsTestWindow window;
    QWidget* popover = nullptr;
    QPoint pointer;
    int closed = 0;
};

TEST_F(ReactionsTest, LeavingTheBarClosesThePopoverAtTheNextTurnUnlessThePointerIsOnIt) {
    auto* bar = new HVReactionsView(window.widget(), [this] { return pointer; });
    bar->setGeometry(10, 10, 150, 30);
    bar->show();
    pointer = popover->mapToGlobal(QPoint(20, 20));
    leave(bar);
    // The condition stays false, so the loop runs for the full time and the check has its chance
    // to fire.
    test::pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(closed, 0) << "the pointer went onto the popover";
    // (100, 100) lies below both the bar, which ends at y 39, and the popover, which ends at y 69.
    pointer = window.widget()->mapToGlobal(QPoint(100, 100));
    leave(bar);
    EXPECT_EQ(closed, 0) << "not before the next turn";
    EXPECT_TRUE(test::pumpUntil([&] { return closed == 1; }, 5));
}

TEST_F(ReactionsTest, LeavingTheTextBoxWaitsHalfASecond) {
    auto* box = new HVTrackingReactionsBox(window.widget(), [this] { return pointer; });
    box->setGeometry(10, 50, 150, 30);
    box->show();
    pointer = window.widget()->mapToGlobal(QPoint(100, 100));
    leave(box);
    ASSERT_TRUE(controlsServices().reactionsHidingTimer);
    EXPECT_EQ(controlsServices().reactionsHidingTimer->interval(), 500);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(test::pumpUntil([&] { return closed == 1; }, 5));
}

}  // namespace
}  // namespace hv
