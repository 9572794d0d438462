/*
 * Checks the image routines on images of a few pixels whose expected bytes can be worked out by
 * hand. The resize tests cover refused input and the handling of transparent areas. The matrix
 * tests cover byte order, premultiplied colours, the device pixel ratio and padded rows.
 */
#include "foundation/HVExtraRoutines.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

// Takes the row first, whereas QImage takes x first: at(m, 1, 2) is the pixel set with
// setPixelColor(2, 1).
cv::Vec4b at(const cv::Mat& m, int row, int column) { return m.at<cv::Vec4b>(row, column); }

TEST(HVExtraRoutinesResize, GivesNoneForInvalidImagesAndEmptySizes) {
    EXPECT_FALSE(HVExtraRoutines::imageResize(QImage(), QSize(10, 10)));
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    EXPECT_FALSE(HVExtraRoutines::imageResize(image, QSize(0, 10)));
    EXPECT_FALSE(HVExtraRoutines::imageResize(image, QSize(10, 0)));
    EXPECT_FALSE(HVExtraRoutines::imageResize(image, QSize(-5, 10)));
}

TEST(HVExtraRoutinesResize, DrawsTheWholeImageAtTheNewSizeKeepingAlpha) {
    // Left half opaque red, right half fully transparent.
    QImage image(8, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) image.setPixelColor(x, y, Qt::red);

    const std::optional<QImage> resized = HVExtraRoutines::imageResize(image, QSize(16, 2));
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->size(), QSize(16, 2));
    // The border between red and transparent moves from x = 4 to x = 8. Columns 1 and 15 lie well
    // away from it, where smooth interpolation does not mix the halves.
    EXPECT_EQ(resized->pixelColor(1, 0), QColor(Qt::red));
    EXPECT_EQ(resized->pixelColor(15, 1).alpha(), 0) << "transparent parts stay transparent";
    EXPECT_EQ(image.size(), QSize(8, 4)) << "the source is left as it was";
}

TEST(HVExtraRoutinesMat, HoldsRedGreenBlueInOrderWithTheImageSize) {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::black);
    image.setPixelColor(0, 0, QColor(200, 100, 50));
    image.setPixelColor(2, 1, QColor(10, 20, 30));
    image.setPixelColor(1, 0, QColor(200, 100, 50, 0));  // transparent: drawn over black

    const cv::Mat m = HVExtraRoutines::Mat(image);
    ASSERT_EQ(m.type(), CV_8UC4);
    ASSERT_EQ(m.rows, 2);
    ASSERT_EQ(m.cols, 3);
    EXPECT_EQ(at(m, 0, 0), cv::Vec4b(200, 100, 50, 255));
    EXPECT_EQ(at(m, 1, 2), cv::Vec4b(10, 20, 30, 255));
    EXPECT_EQ(at(m, 0, 1), cv::Vec4b(0, 0, 0, 255));

    EXPECT_TRUE(HVExtraRoutines::Mat(QImage()).empty());
}

// 8 x 6 pixels at a ratio of 2 measure 4 x 3 points, so the matrix has 3 rows and 4 columns and
// its last pixel is (2, 3).
TEST(HVExtraRoutinesMat, UsesTheImagesSizeInDeviceIndependentPixels) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    image.setDevicePixelRatio(2.0);
    const cv::Mat m = HVExtraRoutines::Mat(image);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 4);
    EXPECT_EQ(at(m, 2, 3), cv::Vec4b(0, 0, 255, 255));
}

TEST(HVExtraRoutinesMat, ReadsBGRAMemoryWithRowPadding) {
    // 2 x 2 pixels, rows of 12 bytes (4 bytes of padding).
    const std::uint8_t bgra[] = {
        1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    const cv::Mat m = HVExtraRoutines::Mat(bgra, 2, 2, 12);
    ASSERT_EQ(m.rows, 2);
    ASSERT_EQ(m.cols, 2);
    EXPECT_EQ(at(m, 0, 0), cv::Vec4b(3, 2, 1, 255));
    // Row 1 starts at byte 12 and its second pixel at byte 16, holding 13, 14, 15, 16. Red and
    // blue swap places and the 16 gives way to 255.
    EXPECT_EQ(at(m, 1, 1), cv::Vec4b(15, 14, 13, 255));
    // Two pixels need 8 bytes, so a step of 4 is refused.
    EXPECT_TRUE(HVExtraRoutines::Mat(bgra, 2, 2, 4).empty()) << "a row step shorter than a row";
}

}  // namespace
}  // namespace hv
