/*
 * Tests the bubble's geometry, colour, visibility, clicks and delayed hiding in a test window.
 * Where the body matters, a test sizes the bubble and sets its pointer flag before awakeFromNib,
 * which reads both. The click and hiding tests put recording callbacks in the shared services, and
 * the hiding test also supplies the pointer position itself, so it needs neither a real pointer
 * nor a wait of 30 s.
 */
#include "ui/controls/GrayThingView.h"

#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"
#include "ui/controls/ControlsServices.h"

namespace hv {
namespace {

class GrayThingViewTest : public ::testing::Test {
protected:
    // The callbacks capture a test's locals by reference, so they must go before the next test.
    void TearDown() override { controlsServices() = ControlsServices(); }
    test::ControlsTestWindow window{QSize(320, 160)};
};

TEST_F(GrayThingViewTest, BodyIsTheGreyBubbleWithDefaultCornersAndPointerStrip) {
    auto* bubble = new GrayThingView(window.widget());
    bubble->setGeometry(20, 20, 200, 80);
    bubble->setArrowThingy(true);
    bubble->awakeFromNib();
    window.show();
    EXPECT_EQ(bubble->cornerRad(), 2.0f);
    EXPECT_EQ(bubble->bodyRect(), QRectF(0, 20, 200, 60));
    const QColor body = window.pixel(QPoint(120, 70));
    // 0.46875 * 255 * 0.7 is 83.67, cut to 83; the tolerance of 2 takes in rounding while
    // blending.
    EXPECT_NEAR(body.red(), static_cast<int>(0.46875 * 255 * 0.7), 2);  // grey at 0.7 over black
    EXPECT_EQ(window.pixel(QPoint(120, 30)), QColor(Qt::black)) << "the pointer strip is left free";
    window.save("graythingview");
}

TEST_F(GrayThingViewTest, ShowingAfterAHeightChangeRepathsOnce) {
    auto* bubble = new GrayThingView(window.widget());
    bubble->setGeometry(20, 20, 200, 60);
    bubble->setArrowThingy(true);
    bubble->awakeFromNib();
    window.show();
    bubble->hide();
    EXPECT_EQ(bubble->alphaValue(), 0.0);
    bubble->resize(200, 100);
    // The body still has its 60 - 20 = 40 points, for resize alone does not recompute it.
    EXPECT_EQ(bubble->bodyRect().height(), 40) << "hidden: not re-pathed yet";
    bubble->show();
    EXPECT_EQ(bubble->alphaValue(), 1.0);
    EXPECT_EQ(bubble->bodyRect(), QRectF(0, 20, 200, 80));
    EXPECT_EQ(bubble->oldBounds(), QSize(200, 100));
    bubble->hide();
    bubble->setArrowThingy(false);  // a re-path now would show at once
    bubble->show();
    EXPECT_EQ(bubble->bodyRect(), QRectF(0, 20, 200, 80)) << "same height: no re-path";
}

TEST_F(GrayThingViewTest, AWindowResizeLaysTheBodyOverTheFullBounds) {
    auto* bubble = new GrayThingView(window.widget());
    bubble->setGeometry(20, 20, 200, 80);
    bubble->setArrowThingy(true);
    bubble->awakeFromNib();
    window.show();
    window.widget()->resize(340, 170);
    QCoreApplication::processEvents();
    // The window's resize reaches updateFrame, which leaves no strip: the body starts at 0, though
    // the pointer flag is set.
    EXPECT_EQ(bubble->bodyRect(), QRectF(0, 0, 200, 80));
}

TEST_F(GrayThingViewTest, CommentBoxAndNoteActOnAClick) {
    QObject* shownBy = nullptr;
    int scrolled = 0;
    controlsServices().showComments = [&](QObject* sender) { shownBy = sender; };
    controlsServices().scrollCommentsToEnd = [&] { ++scrolled; };
    auto* box = new GrayThingView(window.widget());
    box->setGeometry(10, 10, 100, 40);
    box->setTheCommentBoxThing(true);
    auto* note = new GrayThingView(window.widget());
    note->setGeometry(10, 60, 100, 40);
    note->setTheOtherCommentNote(true);
    window.show();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(shownBy, box);
    QTest::mouseClick(note, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(scrolled, 1);
    // The second click went to the note alone: it did not call showComments in its own name.
    EXPECT_EQ(shownBy, box);
}

TEST_F(GrayThingViewTest, CommentBubbleHidesOnlyWithThePointerElsewhere) {
    QPoint pointer(0, 0);
    int hidden = 0;
    controlsServices().hideComment = [&](QObject*) { ++hidden; };
    auto* bubble = new HVTrackingGrayThing(window.widget(), [&] { return pointer; });
    bubble->setGeometry(20, 20, 200, 60);
    window.show();
    bubble->setTimer();
    ASSERT_TRUE(bubble->notificationHidingTimer());
    EXPECT_EQ(bubble->notificationHidingTimer()->interval(), 30000);
    EXPECT_TRUE(bubble->notificationHidingTimer()->isActive());
    pointer = bubble->mapToGlobal(QPoint(50, 30));
    bubble->maybeHideNotification();
    EXPECT_EQ(hidden, 0);
    // 250 lies past the bubble's width of 200.
    pointer = bubble->mapToGlobal(QPoint(250, 30));
    bubble->maybeHideNotification();
    EXPECT_EQ(hidden, 1);
    // Leaving the bubble re-arms the 30 s.
    QTimer* before = bubble->notificationHidingTimer();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bubble, &leave);
    // The old timer is only marked by deleteLater and still holds its address, so a different
    // pointer proves a new timer.
    EXPECT_NE(bubble->notificationHidingTimer(), before);
    EXPECT_TRUE(bubble->notificationHidingTimer()->isActive());
}

}  // namespace
}  // namespace hv
