/*
 * Tests the button from its pure rules up to painted pixels. The first tests feed tables or single
 * inputs to the colour, layout and press functions, which need no window. The fixture tests then
 * put one real button in a window, send it mouse events or call its setters, and check its state,
 * its clicked() count and the pixels read back from the window. The fixture sets the button up as
 * a plain one, so the cloudy tests switch the variant on and run the set-up again.
 */
#include "ui/controls/HalvoVidaButton.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"

namespace hv {
namespace {

// The two fills are opaque and far apart, so a pixel read from the button tells which state was
// painted.
const QColor kOffFill(20, 40, 200);
const QColor kOnFill(220, 30, 30);
const QColor kOffBorder(0, 255, 0);
const QColor kOnBorder(255, 255, 0);

// Gives the seven palette fields seven different colours, so a result taken from the wrong field
// fails the comparison.
HalvoVidaButtonPalette testPalette() {
    HalvoVidaButtonPalette palette;
    palette.borderNormalColor = kOffBorder;
    palette.borderHighlightColor = kOnBorder;
    palette.backgroundNormalColor = kOffFill;
    palette.backgroundHighlightColor = kOnFill;
    palette.imageNormalColor = QColor(10, 10, 10);
    palette.titleNormalColor = QColor(250, 250, 250);
    palette.titleHighlightColor = QColor(100, 150, 200);
    return palette;
}

TEST(HalvoVidaButtonColours, StateEnabledAndShowTitleChooseTheColours) {
    const HalvoVidaButtonPalette p = testPalette();
    struct Row {
        int state;
        bool enabled;
        bool showTitle;
        QColor stroke, fill, title, tint;
        int alpha;
    };
    // Disabling changes only the title of an off button, which then takes the highlight colour
    // while the image tint stays as it was. In the on state the title and the tint share the
    // highlight colour, enabled or not.
    const Row rows[] = {
        {1, true, true, kOnBorder, kOnFill, p.titleHighlightColor, p.titleHighlightColor, 255},
        {1, false, true, kOnBorder, kOnFill, p.titleHighlightColor, p.titleHighlightColor, 255},
        {0, true, true, kOffBorder, kOffFill, p.titleNormalColor, p.imageNormalColor, 255},
        {0, false, true, kOffBorder, kOffFill, p.titleHighlightColor, p.imageNormalColor, 255},
        {-1, true, true, kOffBorder, kOffFill, p.titleNormalColor, p.imageNormalColor, 255},  // mixed counts as off
        {0, true, false, kOffBorder, kOffFill, p.titleNormalColor, p.imageNormalColor, 0},
        {1, true, false, kOnBorder, kOnFill, p.titleHighlightColor, p.titleHighlightColor, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "state " << row.state << " enabled " << row.enabled << " showTitle "
                                        << row.showTitle);
        const HalvoVidaButtonColors c = halvoVidaButtonColors(p, row.state, row.enabled, row.showTitle);
        EXPECT_EQ(c.stroke, row.stroke);
        EXPECT_EQ(c.fill, row.fill);
        // rgb() leaves the alpha out, so the hue and the visibility are checked separately. A
        // hidden title keeps the RGB of its state and differs only in alpha, 0 instead of 255.
        EXPECT_EQ(c.title.rgb(), row.title.rgb());
        EXPECT_EQ(c.tint.rgb(), row.tint.rgb());
        EXPECT_EQ(c.title.alpha(), row.alpha);
        EXPECT_EQ(c.tint.alpha(), row.alpha);
    }
}

TEST(HalvoVidaButtonLayout, ImageAndTitlePlacesFollowThePosition) {
    // Button 200 x 50, image 20 x 10, title 80 x 18, spacing 11: R = 139.
    struct Row {
        HVImagePosition position;
        QRectF image;
        std::optional<QRectF> title;
    };
    // Worked from the sizes above: the overlapping image is centred on R, 139 / 2 - 20 / 2 = 59.5,
    // but the title on the full width, (200 - 80) / 2 = 60. With the image at the left the title
    // moves right by half of image plus spacing, 60 + (20 + 11) / 2 = 75.5. The lower of two
    // stacked items ends one spacing above the bottom: image 50 - 11 - 10 = 29, title 50 - 11 - 18
    // = 21. The leading position gets no placement and stays at the origin.
    const Row rows[] = {
        {HVImagePosition::ImageOnly, {59.5, 20, 20, 10}, std::nullopt},
        {HVImagePosition::ImageOverlaps, {59.5, 20, 20, 10}, QRectF(60, 16, 80, 18)},
        {HVImagePosition::ImageLeft, {14, 20, 20, 10}, QRectF(75.5, 16, 80, 18)},
        {HVImagePosition::ImageRight, {108, 20, 20, 10}, QRectF(11, 16, 80, 18)},
        {HVImagePosition::ImageBelow, {59.5, 29, 20, 10}, QRectF(60, 11, 80, 18)},
        {HVImagePosition::ImageAbove, {59.5, 11, 20, 10}, QRectF(60, 21, 80, 18)},
        {HVImagePosition::ImageLeading, {0, 0, 20, 10}, QRectF(0, 0, 80, 18)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.position));
        HalvoVidaButtonLayoutInput in{QSizeF(200, 50), QSizeF(20, 10), QSizeF(80, 18), row.position, false, 11};
        EXPECT_EQ(halvoVidaButtonImageRect(in), row.image);
        EXPECT_EQ(halvoVidaButtonTitleRect(in), row.title);
    }
}

TEST(HalvoVidaButtonLayout, WithoutAnImageTheTitleCentresOrSitsAtTheSpacing) {
    // The position asks for an image at the left but none is given, so the title is laid out as if
    // alone: (200 - 80) / 2 = 60 when centred, x = 11, the spacing, when left aligned.
    HalvoVidaButtonLayoutInput in{QSizeF(200, 50), std::nullopt, QSizeF(80, 18), HVImagePosition::ImageLeft, false, 11};
    EXPECT_EQ(halvoVidaButtonImageRect(in), std::nullopt);
    EXPECT_EQ(halvoVidaButtonTitleRect(in), QRectF(60, 16, 80, 18));
    in.leftAligned = true;
    EXPECT_EQ(halvoVidaButtonTitleRect(in), QRectF(11, 16, 80, 18));
    // leftAligned is still true from the step before, yet the title is expected back at 60: with
    // an image present and the no-image position, the alignment has no effect.
    in.image = QSizeF(20, 10);
    in.imagePosition = HVImagePosition::NoImage;
    EXPECT_EQ(halvoVidaButtonImageRect(in), std::nullopt);
    EXPECT_EQ(halvoVidaButtonTitleRect(in), QRectF(60, 16, 80, 18));
}

TEST(HalvoVidaButtonLayout, ImageLeftPlaceDoesNotDependOnTheTitle) {
    for (double titleWidth : {0.0, 40.0, 300.0}) {
        HalvoVidaButtonLayoutInput in{
            QSizeF(200, 50), QSizeF(24, 24), QSizeF(titleWidth, 18), HVImagePosition::ImageLeft, false, 11};
        // For the 24-wide image this is x = 12: half the image and half the spacing are taken off
        // 29.5. The last title, 300, is wider than the 200-wide button and still must not move the
        // image.
        EXPECT_DOUBLE_EQ(halvoVidaButtonImageRect(in)->x(), 29.5 - 12 - 5.5) << titleWidth;
    }
}

TEST(HalvoVidaButtonPressMachine, PressesToggleOnceOrNotAtAll) {
    enum Ev { Down, Out, In, Up };
    struct Row {
        const char* name;
        bool momentary;
        int start;
        std::vector<Ev> events;
        int endState;
        int actions;
    };
    // Leaving ends the press as well as flipping the state back, so coming in again does not
    // resume it and the later release sends nothing. A momentary click goes 0, 1, 0 and still
    // counts as one action. The mixed state -1 flips to 1 because only 1 counts as on.
    const Row rows[] = {
        {"click toggles on", false, 0, {Down, Up}, 1, 1},
        {"click toggles off", false, 1, {Down, Up}, 0, 1},
        {"mixed becomes on", false, -1, {Down, Up}, 1, 1},
        {"drag out, release", false, 0, {Down, Out, Up}, 0, 0},
        {"drag out and back, release", false, 0, {Down, Out, In, Up}, 0, 0},
        {"momentary click", true, 0, {Down, Up}, 0, 1},
        {"momentary drag out", true, 0, {Down, Out, Up}, 0, 0},
        {"release without press", false, 0, {Up}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HalvoVidaButtonPresses presses;
        presses.state = row.start;
        presses.momentary = row.momentary;
        int actions = 0;
        for (Ev ev : row.events) {
            if (ev == Down) presses.pressed(true);
            if (ev == Out) presses.exited();
            if (ev == In) presses.entered();
            // released() is called for every Up, also after a drag out or with no press before it;
            // its return value alone decides whether an action is counted.
            if (ev == Up && presses.released()) ++actions;
        }
        EXPECT_EQ(presses.state, row.endState);
        EXPECT_EQ(actions, row.actions);
        EXPECT_FALSE(presses.mouseDown);
    }
    // A press on a disabled button must leave the machine untouched, otherwise a following release
    // would count as a click.
    HalvoVidaButtonPresses disabled;
    disabled.pressed(false);
    EXPECT_FALSE(disabled.mouseDown);
    EXPECT_EQ(disabled.state, 0);
}

// A real button in a window, clicked with real mouse events; what it shows is read
// back from the window's pixels.
class HalvoVidaButtonWidget : public ::testing::Test {
protected:
    void SetUp() override {
        // The window's widget is the parent and so owns the button; the fixture keeps a plain
        // pointer and must not delete it.
        button = new HalvoVidaButton(window.widget());
        HalvoVidaButtonPalette p = testPalette();
        button->setBorderNormalColor(Qt::transparent);
        button->setBorderHighlightColor(Qt::transparent);
        button->setBackgroundNormalColor(p.backgroundNormalColor);
        button->setBackgroundHighlightColor(p.backgroundHighlightColor);
        button->setFrame(QRect(20, 20, 160, 50));
        button->awakeFromNib();
        window.show();
    }
    // Samples 6 pixels in from the button's top-left corner, in window coordinates, to read the
    // background away from the centre where the image and title go.
    QColor fill() { return window.pixel(button->geometry().topLeft() + QPoint(6, 6)); }
    // The middle of the 160 x 50 frame in the button's own coordinates, as QTest expects for
    // events sent to a widget.
    QPoint inside() const { return QPoint(80, 25); }

    test::ControlsTestWindow window;
    HalvoVidaButton* button = nullptr;
};

TEST_F(HalvoVidaButtonWidget, ClicksToggleTheStateAndShowTheStateColours) {
    QSignalSpy actions(button, &QAbstractButton::clicked);
    EXPECT_EQ(fill(), kOffFill);
    QTest::mouseClick(button, Qt::LeftButton, {}, inside());
    EXPECT_EQ(button->state(), 1);
    EXPECT_EQ(actions.count(), 1);
    EXPECT_EQ(fill(), kOnFill);
    window.save("halvovidabutton-on");
    QTest::mouseClick(button, Qt::LeftButton, {}, inside());
    EXPECT_EQ(button->state(), 0);
    EXPECT_EQ(actions.count(), 2);
    EXPECT_EQ(fill(), kOffFill);
}

TEST_F(HalvoVidaButtonWidget, MomentaryButtonShowsOnOnlyWhilePressed) {
    button->setMomentary(true);
    QSignalSpy actions(button, &QAbstractButton::clicked);
    QTest::mousePress(button, Qt::LeftButton, {}, inside());
    // The on colour must already show between press and release, which is why the click is split
    // into its two halves here.
    EXPECT_EQ(fill(), kOnFill);
    EXPECT_EQ(actions.count(), 0);
    QTest::mouseRelease(button, Qt::LeftButton, {}, inside());
    EXPECT_EQ(fill(), kOffFill);
    EXPECT_EQ(button->state(), 0);
    EXPECT_EQ(actions.count(), 1);
}

TEST_F(HalvoVidaButtonWidget, DraggingOutBeforeReleasingSendsNothing) {
    QSignalSpy actions(button, &QAbstractButton::clicked);
    QTest::mousePress(button, Qt::LeftButton, {}, inside());
    EXPECT_EQ(fill(), kOnFill);
    // x = 300 lies beyond the button's width of 160. The off colour has to return on this move,
    // before the release, because leaving is what flips the state back.
    QTest::mouseMove(button, QPoint(300, 25));
    EXPECT_EQ(fill(), kOffFill);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(300, 25));
    EXPECT_EQ(button->state(), 0);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(fill(), kOffFill);
}

TEST_F(HalvoVidaButtonWidget, DisabledButtonLetsClicksThroughAndKeepsItsSetupAlpha) {
    int clicksBehind = 0;
    window.onClickBehind([&] { ++clicksBehind; });
    QSignalSpy actions(button, &QAbstractButton::clicked);
    button->setShowTitle(true);
    button->setEnabled(false);
    // The click goes to the window and not to the button, so that Qt itself picks the widget under
    // the point. Sent straight to the button, it could not show that the mouse passes through. The
    // button is a direct child, so its geometry is already in the window widget's coordinates.
    QTest::mouseClick(window.widget()->windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    EXPECT_EQ(clicksBehind, 1);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(button->state(), 0);
    EXPECT_EQ(button->alphaValue(), 1.0);
    // An off but disabled button shows its title in the highlight colour, while its fill stays the
    // off one.
    EXPECT_EQ(button->currentColors().title.rgb(), button->colours().titleHighlightColor.rgb());
    EXPECT_EQ(fill(), kOffFill);
}

TEST_F(HalvoVidaButtonWidget, EdgeMarginNarrowsEveryFrame) {
    // The setter only stores the margin and setFrame() applies it, so it has to come first. The
    // margin is added to the width alone: 100 + (-10) = 90.
    button->setEdgeMargin(-10);
    button->setFrame(QRect(5, 5, 100, 40));
    EXPECT_EQ(button->geometry(), QRect(5, 5, 90, 40));
}

TEST_F(HalvoVidaButtonWidget, TintedImageShowsOnlyWithTheTitle) {
    QImage mask(24, 24, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::black);  // opaque everywhere: the whole image rectangle takes the tint
    button->setImageNormalColor(QColor(0, 250, 0));
    button->setImage(mask);
    button->setImagePosition(HVImagePosition::ImageOverlaps);
    // Has to follow setImagePosition(): the default position shows no image, and imageRect() would
    // then be empty. The second image has the same size, so the point stays valid for it.
    const QPoint centre = button->geometry().topLeft() + button->imageRect()->center().toPoint();
    // Without showTitle the tint has alpha 0, so the mask paints nothing and the fill shows
    // through.
    EXPECT_EQ(window.pixel(centre), kOffFill);
    button->setShowTitle(true);
    EXPECT_EQ(window.pixel(centre), QColor(0, 250, 0));

    QImage own(24, 24, QImage::Format_ARGB32_Premultiplied);
    own.fill(QColor(255, 0, 255));
    button->setImage(own, "yt");
    EXPECT_EQ(window.pixel(centre), QColor(255, 0, 255));
    // The image in its own colours takes no tint, but it must disappear with the title all the
    // same.
    button->setShowTitle(false);
    EXPECT_EQ(window.pixel(centre), kOffFill);
}

// A destination's 64-point icon on the 40-high main button: drawn within the
// button's inner height, and the title still wholly inside the button.
TEST_F(HalvoVidaButtonWidget, ALargeIconIsDrawnWithinTheButtonAndLeavesTheTitleItsRoom) {
    button->setTitle("Go Vida");
    // The width hint is read before the icon is set, so the icon and the title have to share that
    // width.
    button->setFrame(QRect(0, 0, button->sizeHint().width(), 40));
    QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(24, 119, 242));
    button->setImage(icon, HalvoVidaButton::kOwnColoursImage);
    button->setImagePosition(HVImagePosition::ImageLeft);
    const QRectF bounds(QPointF(0, 0), QSizeF(button->size()));
    ASSERT_TRUE(button->imageRect());
    // With the default spacing of 11 the limit is 40 - 2 x 11 = 18, so the 64-point icon has to be
    // scaled down.
    EXPECT_LE(button->imageRect()->height(), 40 - 2 * button->spacing());
    EXPECT_TRUE(bounds.contains(*button->imageRect())) << "image off the button";
    ASSERT_TRUE(button->titleRect());
    EXPECT_TRUE(bounds.contains(*button->titleRect())) << "title cut off";
    EXPECT_FALSE(button->imageRect()->intersects(*button->titleRect())) << "image over the title";
}

TEST_F(HalvoVidaButtonWidget, CalibratedTitleHighlightWithoutRedIsIgnored) {
    button->setTitleHighlightColor(QColor(10, 20, 30));
    button->setTitleHighlightColor(QColor(0, 200, 100), /*calibrated=*/true);
    EXPECT_EQ(button->colours().titleHighlightColor, QColor(10, 20, 30));
    // The same kind of colour, red 0, is accepted once it is not marked as calibrated.
    button->setTitleHighlightColor(QColor(0, 200, 100));
    EXPECT_EQ(button->colours().titleHighlightColor, QColor(0, 200, 100));
}

TEST_F(HalvoVidaButtonWidget, CloudyButtonAnimatesItsFiltersOnlyWhenTheAlphaChanges) {
    button->setCloudy(true);
    // setCloudy() only stores the flag, so the set-up from SetUp() has to run again to give the
    // button its cloudy corner radius.
    button->awakeFromNib();
    EXPECT_EQ(button->cornerRadius(), 2);
    button->setAlphaValue(1.0);  // the current alpha: nothing
    EXPECT_FALSE(button->filtersAnimating());
    button->setAlphaValue(0.0);
    EXPECT_TRUE(button->filtersAnimating());
    EXPECT_TRUE(test::pumpUntil([&] { return !button->filtersAnimating(); }, 10));
    EXPECT_EQ(button->blurRadius(), 0);
    // Raising the alpha runs the filters the other way, and they must end exactly on the full
    // radius and exposure.
    button->setAlphaValue(1.0);
    EXPECT_TRUE(test::pumpUntil([&] { return !button->filtersAnimating(); }, 10));
    EXPECT_EQ(button->blurRadius(), HalvoVidaButton::kCloudyBlurRadius);
    EXPECT_EQ(button->exposure(), HalvoVidaButton::kCloudyExposure);
}

TEST_F(HalvoVidaButtonWidget, CloudyButtonShowsTheBackdropBlurredAndDarker) {
    // Half the window white, half black: the button straddles the edge.
    window.setBackdrop([](QPainter& p, const QRect& r) {
        p.fillRect(r, Qt::black);
        p.fillRect(QRect(r.x(), r.y(), 100, r.height()), Qt::white);
    });
    button->setCloudy(true);
    button->awakeFromNib();
    // The button is already visible from SetUp(), so it is hidden first to make the next call a
    // real change from hidden to shown.
    button->hide();
    button->show();  // showing turns the filters on
    EXPECT_TRUE(test::pumpUntil([&] { return window.pixel(QPoint(100, 45)) != QColor(Qt::white); }, 10));
    const QColor edge = window.pixel(QPoint(100, 45));  // on the edge: grey from the blur
    // This point is 70 pixels from the black half, far beyond the blur radius of 7, so only the
    // darkening can change it.
    const QColor white = window.pixel(QPoint(30, 45));  // far from the edge: white, darkened
    EXPECT_GT(edge.red(), 20);
    EXPECT_LT(edge.red(), 200);
    EXPECT_NEAR(white.red(), 152, 6);  // 255 x 2^-0.75
    window.save("halvovidabutton-cloudy");
}

}  // namespace
}  // namespace hv
