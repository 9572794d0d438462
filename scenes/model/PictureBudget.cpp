#include "scenes/model/PictureBudget.h"

#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "foundation/HalvoLogger.h"

namespace hv {

namespace {

constexpr std::size_t kNoFit = std::numeric_limits<std::size_t>::max();

// The image reader refuses by itself any one picture above a copy's share
// (for formats whose size cannot be counted before decoding).
void limitTheImageReader() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(int((kMaxPictureBytes / kPictureCopies) >> 20)); });
}

}  // namespace

std::size_t pictureBytes(std::int64_t width, std::int64_t height) {
    if (width < 0 || height < 0) return kNoFit;
    return timesBytes(timesBytes(std::size_t(width), std::size_t(height)), 4);
}

std::size_t addBytes(std::size_t a, std::size_t b) {
    std::size_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kNoFit : sum;
}

std::size_t timesBytes(std::size_t count, std::size_t each) {
    std::size_t product = 0;
    return __builtin_mul_overflow(count, each, &product) ? kNoFit : product;
}

QSize sizeWithinPictureBudget(QSize size, int copies) {
    if (size.isEmpty() || copies < 1) return size;
    const std::size_t share = kMaxPictureBytes / std::size_t(copies);
    const std::size_t bytes = pictureBytes(size.width(), size.height());
    if (bytes <= share) return size;
    // Rounded down, so the smaller picture fits for sure.
    const double scale = std::sqrt(double(share) / double(bytes));
    return {std::max(1, int(std::floor(size.width() * scale))), std::max(1, int(std::floor(size.height() * scale)))};
}

QImage readPictureWithinBudget(QImageReader& reader, const char* what) {
    limitTheImageReader();
    const QSize full = reader.size();
    if (full.isValid() && !fitsPictureBudget(timesBytes(pictureBytes(full.width(), full.height()), kPictureCopies))) {
        if (!reader.supportsOption(QImageIOHandler::ScaledSize)) {
            HalvoLog("%s is not read: a picture of %dx%d would take more than %zu MiB", what, full.width(),
                     full.height(), kMaxPictureBytes >> 20);
            return QImage();
        }
        // Halved until it fits: the decoder then reads it at that size
        // straight away (a JPEG's blocks scale by 1/2, 1/4, 1/8) instead of
        // decoding it whole and scaling that down.
        QSize smaller = full;
        while (!fitsPictureBudget(timesBytes(pictureBytes(smaller.width(), smaller.height()), kPictureCopies)))
            smaller = QSize(std::max(1, (smaller.width() + 1) / 2), std::max(1, (smaller.height() + 1) / 2));
        HalvoLog("%s is read at %dx%d instead of %dx%d", what, smaller.width(), smaller.height(), full.width(),
                 full.height());
        reader.setScaledSize(smaller);
    }
    return reader.read();
}

double pageResolutionWithinBudget(QSizeF points) {
    constexpr int kPageCopies = 3;
    const double width = points.width(), height = points.height();
    if (!(width > 0 && height > 0) || !std::isfinite(width * height)) return 0;
    // The renderer makes whole pixels, rounded up.
    const double maxPixels = std::min(kMaxPagePixels, double(kMaxPictureBytes) / (4 * kPageCopies));
    const auto fits = [&](double scale) { return std::ceil(width * scale) * std::ceil(height * scale) <= maxPixels; };
    double scale = std::min(1.0, std::sqrt(maxPixels / (width * height)));
    while (scale > 0 && !fits(scale)) scale *= 0.999;
    return 72 * scale;
}

}  // namespace hv
