/*
 * Checks the masks by reading pixels from a test window, and the hover button by sending enter and
 * leave events straight to the widget.
 */
#include "ui/controls/CircleMaskingImageView.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"

namespace hv {
namespace {

TEST(CircleMaskingImageView, RoundOrRoundedSquareMaskWithoutRebuildingPaths) {
    test::ControlsTestWindow window;
    auto* avatar = new CircleMaskingImageView(window.widget());
    avatar->setGeometry(10, 10, 40, 40);
    QImage white(40, 40, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    avatar->setImage(white);
    // Has to follow setGeometry, as the masks take the widget's current width.
    avatar->awakeFromNib();
    window.show();
    // The corner point is (3, 3) in the avatar, about 24 from the centre (20, 20) and so outside
    // the circle of radius 20, yet inside the rounded square.
    const QPoint corner(10 + 3, 10 + 3), middle(30, 30);
    EXPECT_EQ(window.pixel(middle), QColor(Qt::white));
    EXPECT_EQ(window.pixel(corner), QColor(Qt::black)) << "outside the circle";
    const int builds = avatar->maskBuilds();
    avatar->setMakeRound(false);
    EXPECT_EQ(avatar->maskBuilds(), builds);
    EXPECT_EQ(window.pixel(corner), QColor(Qt::white)) << "inside the rounded square";
    EXPECT_LT(window.pixel(QPoint(10, 10)).lightness(), 255) << "its corner is rounded";
}

TEST(ClickableCircleView, CentreButtonShowsWhileHovered) {
    test::ControlsTestWindow window;
    auto* avatar = new ClickableCircleView(window.widget());
    avatar->setGeometry(10, 10, 40, 40);
    auto* centre = new QPushButton("+", avatar);
    centre->setGeometry(12, 12, 16, 16);
    avatar->setCenterButton(centre);
    // The explicit hide keeps the button from appearing along with its parent when the window is
    // shown.
    avatar->setup();
    window.show();
    EXPECT_FALSE(centre->isVisible());
    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), avatar->mapToGlobal(QPointF(20, 20)));
    QCoreApplication::sendEvent(avatar, &enter);
    EXPECT_TRUE(centre->isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(avatar, &leave);
    EXPECT_FALSE(centre->isVisible());
}

}  // namespace
}  // namespace hv
