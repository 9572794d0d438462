/*
 * Tests the ring's radius, its clamping and animation through the public getters, and its
 * direction of fill through pixels of a shown window. The order of calls matters in each: settings
 * first, then setProgress, which applies them.
 */
#include "ui/controls/PCProgressView.h"

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"

namespace hv {
namespace {

TEST(PCProgressView, RadiusLeavesRoomForTheWiderLine) {
    EXPECT_DOUBLE_EQ(pcProgressRadius(QSizeF(40, 30), 4, 2), 11);
    EXPECT_DOUBLE_EQ(pcProgressRadius(QSizeF(40, 30), 2, 4), 11);
    EXPECT_DOUBLE_EQ(pcProgressRadius(QSizeF(100, 100), 6, 3), 44);
}

TEST(PCProgressView, ValuesAreClampedAndAnUnanimatedUpdateJumps) {
    test::ControlsTestWindow window;
    auto* ring = new PCProgressView(window.widget());
    ring->resize(40, 30);
    ring->setProgress(1.7);
    EXPECT_EQ(ring->progress(), 1.0);
    EXPECT_EQ(ring->strokeEnd(), 1.0);
    ring->setProgress(-0.2);
    EXPECT_EQ(ring->progress(), 0.0);
    EXPECT_EQ(ring->strokeEnd(), 0.0);
    ring->setProgressLineWidth(2);
    ring->setBackgroundLineWidth(4);
    // The radius still comes from the default widths 6 and 3: 30 / 2 - 6 = 9. The next update uses
    // 4 and 2, which gives 15 - 4 = 11.
    EXPECT_DOUBLE_EQ(ring->radius(), 9) << "widths apply at the next update";
    ring->setProgress(0.5);
    EXPECT_DOUBLE_EQ(ring->radius(), 11);
}

TEST(PCProgressView, AnAnimatedUpdateStartsWhereThePreviousEnded) {
    test::ControlsTestWindow window;
    auto* ring = new PCProgressView(window.widget());
    ring->resize(40, 40);
    ring->setDuration(0.2);
    // This plain update leaves 0.25 as the starting point of the animated one.
    ring->setProgress(0.25);
    ring->setProgress(1.0, true);
    EXPECT_TRUE(ring->animating());
    EXPECT_NEAR(ring->strokeEnd(), 0.25, 1e-9);
    ASSERT_TRUE(test::pumpUntil([&] { return !ring->animating(); }, 10));
    EXPECT_EQ(ring->strokeEnd(), 1.0);
    ring->setProgress(0.0, true);
    // Looks only at the start of the way back; the animation is not waited for.
    EXPECT_NEAR(ring->strokeEnd(), 1.0, 1e-9);
}

TEST(PCProgressView, QuarterFillsClockwiseFromTheTop) {
    test::ControlsTestWindow window;
    auto* ring = new PCProgressView(window.widget());
    ring->setGeometry(0, 0, 100, 100);
    ring->setProgressLineColor(Qt::white);
    ring->setProgressLineWidth(2);
    ring->setBackgroundLineColor(QColor(60, 60, 60));
    ring->setBackgroundLineWidth(4);
    ring->setProgress(0.25);
    window.show();
    // Radius 46 around (50.5, 50.5): top-right arc lit, top-left not.
    const QPoint upperRight(50 + 32, 50 - 32), upperLeft(50 - 32, 50 - 32);
    // Both points lie 32 across and 32 up from the centre, about 45.3 away, so they fall within
    // the 2-point line at radius 46 (45 to 47). A quarter arc covers only the right one.
    EXPECT_GT(window.pixel(upperRight).lightness(), 200);
    EXPECT_LT(window.pixel(upperLeft).lightness(), 100);
    window.save("pcprogressview");
}

}  // namespace
}  // namespace hv
