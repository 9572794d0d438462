#include "ui/controls/HVSlider.h"

#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"
#include "ui/controls/ControlsServices.h"

namespace hv {
namespace {

TEST(HVSliderMeter, DecibelsBecomeSegments) {
    const struct {
        int dB;
        int segments;
    } rows[] = {{0, 45}, {-6, 40}, {-30, 22}, {-59, 0}, {-60, 0}, {-120, -45}, {6, 50}};
    for (const auto& row : rows) EXPECT_EQ(hvMeterSegments(row.dB), row.segments) << row.dB << " dB";
}

TEST(HVSliderMeter, KnobTextIsTheIntegerPercentNeverMinusZero) {
    const struct {
        double value, minimum, maximum;
        const char* text;
    } rows[] = {
        {0, -1, 1, "0"},   {-0.005, -1, 1, "0"}, {-1, -1, 1, "-50"}, {1, -1, 1, "50"},
        {0.5, 0, 1, "50"}, {0.999, 0, 1, "99"},  {1, 0, 1, "100"},   {0, 0, 1, "0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hvKnobText(row.value, row.minimum, row.maximum).toStdString(), row.text)
            << row.value << " in " << row.minimum << ".." << row.maximum;
}

TEST(HVSliderMeter, SegmentColoursByIndex) {
    EXPECT_EQ(hvMeterSegmentColour(1), hvMeterSegmentColour(32));
    EXPECT_NE(hvMeterSegmentColour(32), hvMeterSegmentColour(33));
    EXPECT_EQ(hvMeterSegmentColour(33), hvMeterSegmentColour(40));
    EXPECT_EQ(hvMeterSegmentColour(41), QColor(255, 0, 0));
    EXPECT_EQ(hvMeterSegmentColour(43), QColor(255, 0, 0));
}

// A slider in a window on an injected clock; what it shows is read from the pixels.
class HVSliderWidget : public ::testing::Test {
protected:
    void SetUp() override {
        slider = new HVSlider(window.widget(), [this] { return now; });
        slider->setGeometry(10, 10, 200, 20);
        slider->setDoubleValue(0);  // the knob sits at the left, over segments 1 to 3
        window.show();
    }
    QColor segment(int n, int channel = 1) {
        const QPointF centre = slider->segmentRect(n, channel).center();
        return window.pixel(QPoint(10 + static_cast<int>(centre.x()), 10 + static_cast<int>(centre.y())));
    }
    bool lit(int n) { return segment(n) == hvMeterSegmentColour(n); }

    test::ControlsTestWindow window;
    HVSlider* slider = nullptr;
    std::int64_t now = 1000;
};

TEST_F(HVSliderWidget, ZeroAndMinusThirtyDecibelsLightTheRightSegments) {
    slider->doDisplay(0, HVSlider::kOneChannel, true);
    for (int n : {5, 20, 32, 33, 38, 40, 41, 43}) {
        EXPECT_EQ(segment(n), hvMeterSegmentColour(n)) << "segment " << n << " at 0 dB";
    }
    window.save("hvslider-0db");
    now += 5;  // long after the peak's hold
    slider->doDisplay(-30, HVSlider::kOneChannel, true);
    window.picture();  // the peak falls to the level when drawn after its hold ran out
    for (int n = 5; n <= 22; ++n) EXPECT_TRUE(lit(n)) << "segment " << n << " at -30 dB";
    for (int n : {23, 30, 33, 41, 43}) EXPECT_FALSE(lit(n)) << "segment " << n << " at -30 dB";
    window.save("hvslider-30db");
}

TEST_F(HVSliderWidget, PeakStaysLitOneToTwoSecondsAfterTheLevelFalls) {
    slider->doDisplay(0, HVSlider::kOneChannel, true);
    window.picture();
    slider->doDisplay(-60, HVSlider::kOneChannel, true);
    EXPECT_TRUE(lit(43)) << "held right after the fall";
    EXPECT_FALSE(lit(42));
    now += 1;
    slider->doDisplay(-60, HVSlider::kOneChannel, true);
    EXPECT_TRUE(lit(43)) << "still held a second later";
    now += 1;
    slider->doDisplay(-60, HVSlider::kOneChannel, true);
    EXPECT_FALSE(lit(43)) << "gone two seconds later";
}

TEST_F(HVSliderWidget, UnchangedLevelsDoNotRedraw) {
    slider->doDisplay(-20, HVSlider::kOneChannel, true);
    window.picture();
    const int before = slider->displayRequests();
    slider->doDisplay(-20, HVSlider::kOneChannel, true);
    slider->doDisplay(-100, HVSlider::kOneChannel, true);  // changed: drawn
    EXPECT_EQ(slider->displayRequests(), before + 1);
    slider->doDisplay(-110, HVSlider::kOneChannel, true);  // both at or below 0 segments
    EXPECT_EQ(slider->displayRequests(), before + 1);
}

TEST_F(HVSliderWidget, TwoChannelsDrawTwoRows) {
    slider->doDisplay(0, -120, true);
    EXPECT_TRUE(slider->vuMeterHasChannel2());
    EXPECT_EQ(segment(20, 1), hvMeterSegmentColour(20));
    EXPECT_NE(segment(20, 2), hvMeterSegmentColour(20));
}

TEST_F(HVSliderWidget, CaptionsReplaceTheMeter) {
    slider->cell().setMic(false);
    slider->setEnabled(false);
    slider->doDisplay(0, HVSlider::kOneChannel, true);
    EXPECT_EQ(slider->cell().caption(false), "MUTED");
    EXPECT_FALSE(lit(20));
    const QImage picture = window.picture();
    int white = 0;
    for (int x = 10; x < 210; ++x)
        for (int y = 10; y < 30; ++y) white += picture.pixelColor(x, y).lightness() > 180;
    EXPECT_GT(white, 10) << "the caption is drawn";
    window.save("hvslider-muted");

    slider->cell().setHasMute(false);
    EXPECT_EQ(slider->cell().caption(false), "");

    controlsServices().hasAudioPermission = [] { return false; };
    slider->setEnabled(true);
    slider->cell().setHasMute(true);
    slider->cell().setMic(true);
    EXPECT_EQ(slider->cell().caption(true), "MIC ACCESS DENIED");
    EXPECT_FALSE(lit(20));
    controlsServices().hasAudioPermission = {};
    EXPECT_EQ(slider->cell().caption(true), "");
    slider->update();
    EXPECT_TRUE(lit(20));
}

TEST_F(HVSliderWidget, DoubleClickResetsASliderWithoutMuteCaptionToTheMiddle) {
    slider->setRange(-1, 1);
    slider->setDoubleValue(0.8);
    slider->cell().setHasMute(false);
    int actions = 0;
    slider->setAction([&](HVSlider*) { ++actions; });
    QTest::mouseDClick(slider, Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_NEAR(slider->doubleValue(), 0, 1e-9);
    EXPECT_GE(actions, 1);
    EXPECT_FALSE(slider->pressed());
    EXPECT_EQ(slider->knobText(), "") << "not hovered, not pressed";
}

TEST_F(HVSliderWidget, KnobShowsItsValueWhileDragged) {
    slider->setRange(-1, 1);
    slider->setDoubleValue(0);
    const QPoint knob = slider->knobRect().center().toPoint();
    QTest::mousePress(slider, Qt::LeftButton, {}, knob);
    QTest::mouseMove(slider, knob + QPoint(30, 0));
    EXPECT_TRUE(slider->pressed());
    EXPECT_GT(slider->knobText().toInt(), 0) << slider->knobText().toStdString();
    window.save("hvslider-dragged");
    QTest::mouseRelease(slider, Qt::LeftButton, {}, knob + QPoint(30, 0));
    EXPECT_FALSE(slider->pressed());
}

}  // namespace
}  // namespace hv
