// The spectrum meter's bars on Qt's offscreen platform.
#include "app/shell/LevelsMeterView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <vector>

#include "app/controller/SpectrumMeter.h"
#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

class LevelsMeterViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
};

// The height of the white column at x, counted from the bottom.
int barHeight(const QImage& image, int x) {
    int h = 0;
    for (int y = image.height() - 1; y >= 0 && qGray(image.pixel(x, y)) > 200 && qAlpha(image.pixel(x, y)) > 200; --y)
        ++h;
    return h;
}

TEST_F(LevelsMeterViewTest, BarsStandFromTheBottomAtTheBandsHeights) {
    SpectrumMeter meter;
    std::vector<float> dc(2048, 1.0f);  // full-scale DC: bands 15, 8, 4, 1, 1, 1, 1
    ASSERT_TRUE(meter.analyse(dc.data(), 1024, audio::floatFormat(44100, 2, true)));
    LevelsMeterView view(meter);
    view.resize(28, 16);
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(barHeight(image, 0), 15);
    EXPECT_EQ(barHeight(image, 4), 10);
    EXPECT_EQ(barHeight(image, 8), 6);
    EXPECT_EQ(barHeight(image, 12), 3);
    EXPECT_EQ(barHeight(image, 2), 0);  // the gap between bars
}

}  // namespace
}  // namespace hv::test
