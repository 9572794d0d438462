/*
 * Makes tinted and blurred pictures on premultiplied pixels. tintedMask lets QPainter composite
 * the colour, while blurredAndExposed copies the pixels to floats, runs boxPass over rows and
 * columns in turn, and rounds back to 8 bits once, at the end.
 */
#include "ui/controls/ControlsImaging.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainter>

namespace hv::controls {

QImage tintedMask(const QImage& mask, const QSize& size, const QColor& tint, double dpr) {
    QImage out(size * dpr, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is created, so that drawing is in points: a 20 × 20 size at dpr 2
    // fills 40 × 40 pixels.
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), mask);
    // SourceIn keeps the tint in proportion to the alpha already drawn, so the mask's own colours
    // drop out and its soft edges stay.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
    return out;
}

namespace {

// One box pass of half-width `r` along rows (horizontal) or columns.
void boxPass(std::vector<float>& data, int w, int h, int r, bool horizontal) {
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // Results are collected here because the sliding window still reads the line's original
    // values.
    std::vector<float> line(static_cast<size_t>(length) * 4);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float* {
            const int x = horizontal ? i : l, y = horizontal ? l : i;
            return &data[(static_cast<size_t>(y) * w + x) * 4];
        };
        float sum[4] = {0, 0, 0, 0};
        // Fills the window around pixel 0. Clamping repeats the edge pixels, so the divisor is the
        // same everywhere and the borders do not darken.
        for (int i = -r; i <= r; ++i) {
            const float* p = at(std::clamp(i, 0, length - 1));
            for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
        const float n = static_cast<float>(2 * r + 1);
        // Moving one pixel on drops the value at i - r and adds the one at i + r + 1, so the cost
        // per pixel does not grow with r. With r = 1, the values 0, 0, 9, 0 become 0, 3, 3, 3.
        for (int i = 0; i < length; ++i) {
            for (int c = 0; c < 4; ++c) line[static_cast<size_t>(i) * 4 + c] = sum[c] / n;
            const float* out = at(std::clamp(i - r, 0, length - 1));
            const float* in = at(std::clamp(i + r + 1, 0, length - 1));
            for (int c = 0; c < 4; ++c) sum[c] += in[c] - out[c];
        }
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 4; ++c) at(i)[c] = line[static_cast<size_t>(i) * 4 + c];
    }
}

}  // namespace

QImage blurredAndExposed(const QImage& image, double radius, double ev) {
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = src.width(), h = src.height();
    if (w == 0 || h == 0) return src;
    std::vector<float> data(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            float* p = &data[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<float>(qRed(row[x]));
            p[1] = static_cast<float>(qGreen(row[x]));
            p[2] = static_cast<float>(qBlue(row[x]));
            p[3] = static_cast<float>(qAlpha(row[x]));
        }
    }
    // Three box passes of half-width r have the variance of a Gaussian of sigma
    // `radius` when (2r + 1)^2 = 4 radius^2 + 1.
    const int r = static_cast<int>(std::lround((std::sqrt(4 * radius * radius + 1) - 1) / 2));
    // A radius of 2 gives r = 2 (1.56 rounded), while 0.5 gives 0 and leaves the picture
    // unblurred. The sign is tested too, as squaring hides it.
    if (radius > 0 && r > 0) {
        for (int pass = 0; pass < 3; ++pass) {
            boxPass(data, w, h, r, true);
            boxPass(data, w, h, r, false);
        }
    }
    const float gain = static_cast<float>(std::pow(2.0, ev));
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float* p = &data[(static_cast<size_t>(y) * w + x) * 4];
            const int a = std::clamp(static_cast<int>(std::lround(p[3])), 0, 255);
            // Colour is capped at alpha, as premultiplied pixels require: with ev = 1, a value of
            // 100 under alpha 150 becomes 150, not 200. Alpha itself takes no gain.
            auto channel = [&](float v) { return std::clamp(static_cast<int>(std::lround(v * gain)), 0, a); };
            row[x] = qRgba(channel(p[0]), channel(p[1]), channel(p[2]), a);
        }
    }
    return out;
}

}  // namespace hv::controls
