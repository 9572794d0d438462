/*
 * Resizes Qt images and converts Qt images or raw BGRA memory into OpenCV matrices. Both
 * conversions produce red, green, blue order in memory of their own and finish by overwriting the
 * fourth byte with 255. Input they cannot use gives an empty matrix.
 */
#include "foundation/HVExtraRoutines.h"

#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "foundation/HalvoLogger.h"

namespace hv {
namespace {

constexpr int kNoValue = 255;

void fillFourthByte(cv::Mat& matrix) {
    for (int y = 0; y < matrix.rows; ++y) {
        auto* row = matrix.ptr<cv::Vec4b>(y);
        for (int x = 0; x < matrix.cols; ++x) row[x][3] = kNoValue;
    }
}

}  // namespace

std::optional<QImage> HVExtraRoutines::imageResize(const QImage& image, QSize newSize) {
    if (image.isNull()) {
        HalvoLog("Invalid Image");
        return std::nullopt;
    }
    if (newSize.width() <= 0 || newSize.height() <= 0) return std::nullopt;
    QImage resized = image.scaled(newSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // With a ratio of 1 the size in device-independent pixels equals newSize; at a ratio of 2 a
    // 100 x 100 result would count as 50 x 50.
    resized.setDevicePixelRatio(1.0);
    return resized;
}

cv::Mat HVExtraRoutines::Mat(const QImage& image) {
    if (image.isNull()) return {};
    const QSizeF pointSize = image.deviceIndependentSize();
    const int width = static_cast<int>(pointSize.width());
    const int height = static_cast<int>(pointSize.height());
    if (width <= 0 || height <= 0) return {};

    QImage drawn = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (drawn.width() != width || drawn.height() != height)
        drawn = drawn.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    cv::Mat matrix(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y) std::memcpy(matrix.ptr(y), drawn.constScanLine(y), static_cast<size_t>(width) * 4);
    fillFourthByte(matrix);
    return matrix;
}

cv::Mat HVExtraRoutines::Mat(const std::uint8_t* bgra, int width, int height, std::size_t bytesPerRow) {
    if (!bgra || width <= 0 || height <= 0 || bytesPerRow < static_cast<std::size_t>(width) * 4) return {};
    // Only wraps the caller's memory, without copying. cvtColor reads it and writes to a newly
    // allocated matrix, so the result does not depend on bgra afterwards.
    const cv::Mat source(height, width, CV_8UC4, const_cast<std::uint8_t*>(bgra), bytesPerRow);
    cv::Mat matrix;
    cv::cvtColor(source, matrix, cv::COLOR_BGRA2RGBA);
    fillFourthByte(matrix);
    return matrix;
}

}  // namespace hv
