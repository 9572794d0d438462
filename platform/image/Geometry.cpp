/*
 * Rectangle and affine-transform arithmetic for placing pictures. Empty and infinite rectangles
 * are dealt with before the ordinary edge arithmetic, so an empty operand does not stretch a union
 * and an infinite one survives insets and transforms. Intersections and insets with no area left
 * become the null rectangle.
 */
#include "platform/image/Geometry.h"

#include <algorithm>

namespace hv::image {

namespace {
// Large enough to hold any picture, small enough that sums stay finite.
constexpr double kInfiniteEdge = 1e15;
}  // namespace

// Centred on the origin with edges at -5e14 and 5e14, so intersecting it with an ordinary
// rectangle gives that rectangle back.
Rect Rect::infinite() { return {-kInfiniteEdge / 2, -kInfiniteEdge / 2, kInfiniteEdge, kInfiniteEdge}; }

bool Rect::isInfinite() const { return width >= kInfiniteEdge || height >= kInfiniteEdge; }

Rect Rect::intersection(const Rect& o) const {
    if (isEmpty() || o.isEmpty()) return null();
    const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& o) const {
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    if (isInfinite() || o.isInfinite()) return infinite();
    const double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    const double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::insetBy(double dx, double dy) const {
    // Subtracting from the width would drop it below the threshold that isInfinite() tests.
    if (isInfinite()) return *this;
    Rect r{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    return r.isEmpty() ? null() : r;
}

Rect Rect::integral() const {
    if (isEmpty() || isInfinite()) return *this;
    // Tolerate rounding noise so 9.9999999 does not grow a whole pixel.
    const double eps = 1e-6;
    const double x0 = std::floor(x + eps), y0 = std::floor(y + eps);
    const double x1 = std::ceil(maxX() - eps), y1 = std::ceil(maxY() - eps);
    return {x0, y0, x1 - x0, y1 - y0};
}

AffineTransform AffineTransform::rotation(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& n) const {
    // Moving by 10 and then scaling by 2 gives tx = 10 * 2 = 20; the other order would keep 10.
    return {a * n.a + b * n.c, a * n.b + b * n.d,          c * n.a + d * n.c,
            c * n.b + d * n.d, tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
}

AffineTransform AffineTransform::inverted() const {
    const double det = determinant();
    // A transform that flattens the plane has no inverse and comes back unchanged; a caller that
    // needs a true inverse must check determinant().
    if (det == 0) return *this;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The offset is undone through the inverse matrix: scale 2 with tx 10 gives 0.5 and -5, which
    // takes 14 back to 2.
    return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

Rect AffineTransform::apply(const Rect& r) const {
    if (r.isEmpty()) return Rect::null();
    if (r.isInfinite()) return Rect::infinite();
    // A turn or skew can make any corner the extreme one, so all four are mapped.
    const Point pts[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                          apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (const Point& p : pts) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    // Snap values within rounding noise of a whole number so a 90° turn of a
    // whole-pixel rectangle stays whole.
    auto snap = [](double v) {
        const double r = std::round(v);
        return std::abs(v - r) < 1e-9 ? r : v;
    };
    x0 = snap(x0), x1 = snap(x1), y0 = snap(y0), y1 = snap(y1);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace hv::image
