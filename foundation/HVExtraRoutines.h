#pragma once
// Image routines: a resized copy of an image, and an image as an OpenCV matrix.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <QImage>
#include <QSize>
#include <opencv2/core.hpp>

namespace hv {

class HVExtraRoutines {
public:
    HVExtraRoutines() = delete;

    // A new image of `newSize`, the source drawn into it with smooth
    // interpolation and its alpha copied as it is. None for an invalid image
    // (logged "Invalid Image") or when a new dimension is 0 or less.
    static std::optional<QImage> imageResize(const QImage& image, QSize newSize);

    // The image as a height x width matrix of 8-bit, 4-channel pixels with the
    // bytes red, green, blue and a fourth byte that carries no value (255).
    // Colours are those of the image drawn over black (alpha premultiplied). The
    // size is the image's in device-independent pixels. An invalid image gives
    // an empty matrix.
    static cv::Mat Mat(const QImage& image);

    // The same for BGRA pixels in memory (`bytesPerRow` per row); their colour
    // bytes are taken as they are.
    static cv::Mat Mat(const std::uint8_t* bgra, int width, int height, std::size_t bytesPerRow);
};

}  // namespace hv
