#pragma once
// Points, rectangles and affine transforms of the picture engine's working
// space. The working space has its origin at the lower left and y upwards; a
// picture of a pixel buffer covers (0, 0, width, height) with the buffer's
// first row at the top.
#include <cmath>
#include <limits>

namespace hv::image {

struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect infinite();
    static Rect null() { return Rect{}; }

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }
    bool isInfinite() const;
    // No area (a null rectangle, or zero width or height).
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Rect& o) const { return !(*this == o); }

    Rect intersection(const Rect& o) const;
    Rect unionWith(const Rect& o) const;
    Rect insetBy(double dx, double dy) const;
    // The smallest rectangle with whole-number edges that holds this one.
    Rect integral() const;
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double radians);

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    double determinant() const { return a * d - b * c; }
    // First this, then `next`.
    AffineTransform concat(const AffineTransform& next) const;
    // First a translation, then this (and likewise for the other two).
    AffineTransform translatedBy(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaledBy(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotatedBy(double radians) const { return rotation(radians).concat(*this); }
    AffineTransform inverted() const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // Bounding box of the transformed rectangle (infinite stays infinite).
    Rect apply(const Rect& r) const;
    bool operator==(const AffineTransform& o) const {
        return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
    }
};

// A vector of one to four numbers (a point, a rectangle as x, y, w, h, a
// colour-matrix row).
struct Vector {
    double v[4] = {0, 0, 0, 0};
    int count = 0;

    Vector() = default;
    Vector(double x) : v{x, 0, 0, 0}, count(1) {}
    Vector(double x, double y) : v{x, y, 0, 0}, count(2) {}
    Vector(double x, double y, double z) : v{x, y, z, 0}, count(3) {}
    Vector(double x, double y, double z, double w) : v{x, y, z, w}, count(4) {}
    Vector(Point p) : Vector(p.x, p.y) {}
    Vector(const Rect& r) : Vector(r.x, r.y, r.width, r.height) {}
    double x() const { return v[0]; }
    double y() const { return v[1]; }
    double z() const { return v[2]; }
    double w() const { return v[3]; }
    Point point() const { return {v[0], v[1]}; }
    Rect rect() const { return {v[0], v[1], v[2], v[3]}; }
};

// An unpremultiplied colour, components 0...1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

}  // namespace hv::image
