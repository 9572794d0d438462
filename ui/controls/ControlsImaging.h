#pragma once
// Small picture helpers of the controls: an image used as a mask and filled
// with one colour, and a backdrop blurred and darkened (the frosted buttons).
#include <QColor>
#include <QImage>
#include <QSize>

namespace hv::controls {

// `mask` drawn at `size` (points) and filled with `tint` where it is opaque,
// as a picture of `dpr` pixels per point.
QImage tintedMask(const QImage& mask, const QSize& size, const QColor& tint, double dpr = 1.0);

// `image` blurred with about a Gaussian of `radius` pixels (three box passes)
// and its exposure changed by `ev` stops (each stop halves or doubles the light).
QImage blurredAndExposed(const QImage& image, double radius, double ev);

}  // namespace hv::controls
