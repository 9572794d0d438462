/*
 * Answers, from the image's node tree and without drawing, where an image is known to be fully
 * opaque and whether it is one flat colour. opaqueRect recurses through the nodes and gives a
 * single rectangle, falling back to the null rectangle when it cannot tell. Whether an RGBA source
 * is opaque comes from its format, its remembered flag or the caller's callback, and
 * sourceIsOpaque is the scan that finds out from the pixels. The remaining functions do the
 * rectangle arithmetic that goes with these answers.
 */
#include "platform/image/Opacity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/image/ImageNode.h"

namespace hv::image {

namespace {

bool hasNoAlpha(uint32_t f) {
    return f == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange ||
           f == media::kPixelFormat_420YpCbCr8BiPlanarFullRange || f == media::kPixelFormat_422YpCbCr8 ||
           f == media::kPixelFormat_422YpCbCr8_yuvs;
}

// Colour kernels whose result has exactly the alpha of their first (sample) argument.
bool keepsAlpha(const std::string& kernelName) {
    // A name belongs here only if the kernel passes alpha through unchanged. Listing one that
    // lowers alpha would make translucent pixels count as opaque.
    static const char* const kNames[] = {"hv_channelGains", "hv_colorControls", "hv_exposureAdjust", "hv_gammaAdjust"};
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return kernelName == n; });
}

bool cubeKeepsAlpha(const ImageNode& node) {
    if (node.arguments.size() < 2) return false;
    const auto* cube = std::get_if<std::shared_ptr<const CubeData>>(&node.arguments[1].value);
    if (!cube || !*cube || (*cube)->values.size() % 4 != 0) return false;
    const std::vector<float>& v = (*cube)->values;
    // Entries are RGBA, so alpha sits at 3, 7, 11 and so on. Writing the test as a negated `>=`
    // makes a NaN count as translucent.
    for (size_t i = 3; i < v.size(); i += 4) {
        if (!(v[i] >= 1.0f)) return false;
    }
    return true;
}

Rect kernelOpaqueRect(const ImageNode& node, const SourceOpacity& rgbaOpaque) {
    const Kernel& kernel = *node.kernel;
    if (kernel.params().empty() || kernel.params()[0].type != KernelParamType::Sample || node.arguments.empty())
        return Rect::null();
    const Image* input = std::get_if<Image>(&node.arguments[0].value);
    if (!input) return Rect::null();
    // The cube's table is scanned only for the cube kernel, as the name test comes first.
    const bool alphaKept = keepsAlpha(kernel.name()) || (kernel.name() == "hv_colorCube" && cubeKeepsAlpha(node));
    if (!alphaKept) return Rect::null();
    // The input may be opaque beyond the kernel's extent, but the kernel's result exists only
    // within it.
    return opaqueRect(*input, rgbaOpaque).intersection(node.extent);
}

// Infinite in every direction (not merely in one).
bool wholePlane(const Rect& r) { return r.isInfinite() && r == Rect::infinite(); }

}  // namespace

// False means "not known to be opaque": formats outside the lists and sources without a first
// plane end up there too.
bool sourceIsOpaque(const SourcePixels& pixels) {
    const uint32_t f = pixels.pixelFormat;
    if (hasNoAlpha(f)) return true;
    if (f != media::kPixelFormat_32BGRA && f != media::kPixelFormat_32RGBA && f != media::kPixelFormat_32ARGB)
        return false;
    if (!pixels.planes[0]) return false;
    // Alpha is the last byte of each pixel (the first for ARGB): read eight
    // bytes at a time and stop at the first translucent pixel.
    const int alphaByte = f == media::kPixelFormat_32ARGB ? 0 : 3;
    // The mask is built through its bytes, so it lines up with the pixels in memory on either byte
    // order. For BGRA, bytes 3 and 7 are 0xff, covering the alpha of two pixels.
    uint64_t mask = 0;
    std::memset(reinterpret_cast<uint8_t*>(&mask) + alphaByte, 0xff, 1);
    std::memset(reinterpret_cast<uint8_t*>(&mask) + alphaByte + 4, 0xff, 1);
    const size_t rowBytes = size_t(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y) {
        const uint8_t* row = pixels.planes[0] + size_t(y) * pixels.bytesPerRow[0];
        size_t x = 0;
        // AND can only clear bits, so one translucent pixel anywhere in the row leaves a hole that
        // the single test after the loop finds.
        uint64_t all = mask;
        for (; x + 8 <= rowBytes; x += 8) {
            uint64_t word;
            std::memcpy(&word, row + x, 8);
            all &= word;
        }
        if ((all & mask) != mask) return false;
        // An odd width leaves one pixel over. At width 5 a row has 20 bytes: two words cover 16
        // and this loop checks byte 19. Row padding is not read.
        for (; x < rowBytes; x += 4) {
            if (row[x + size_t(alphaByte)] != 0xff) return false;
        }
    }
    return true;
}

Rect opaqueRect(const Image& image, const SourceOpacity& rgbaOpaque) {
    if (image.isEmpty()) return Rect::null();
    const ImageNode& node = *image.node();
    switch (node.kind) {
    case ImageNode::Kind::Source: {
        // The callback is asked last, and only if given. With a null callback, an RGBA source not
        // yet known to be opaque counts as not opaque.
        const SourcePixels& px = *node.source;
        // Known answers cost nothing; only finding one out may.
        const bool opaque = hasNoAlpha(px.pixelFormat) || px.opaque.load(std::memory_order_relaxed) == 1 ||
                            (rgbaOpaque && rgbaOpaque(px));
        return opaque ? node.extent : Rect::null();
    }
    case ImageNode::Kind::Color:
        return node.color.alpha >= 1 ? Rect::infinite() : Rect::null();
    case ImageNode::Kind::Transform: {
        const Rect inner = opaqueRect(node.inputs[0], rgbaOpaque);
        if (inner.isEmpty()) return Rect::null();
        // The whole plane stays the whole plane, but an area unbounded in just some directions is
        // given up rather than transformed.
        if (inner.isInfinite()) return wholePlane(inner) ? inner : Rect::null();
        const AffineTransform& t = node.transform;
        // Only turns by quarters keep a rectangle a rectangle.
        const bool straight = (t.b == 0 && t.c == 0) || (t.a == 0 && t.d == 0);
        // After a 45 degree turn the opaque area no longer fills an upright rectangle, and
        // claiming its bounding box would include uncovered corners.
        return straight ? t.apply(inner) : Rect::null();
    }
    case ImageNode::Kind::Crop:
        return opaqueRect(node.inputs[0], rgbaOpaque).intersection(node.rect);
    case ImageNode::Kind::Clamp: {
        // Every point reads the input at the centres of the clamped extent's pixels.
        const Rect inner = opaqueRect(node.inputs[0], rgbaOpaque);
        const Rect& r = node.rect;
        if (inner.isEmpty() || r.isInfinite()) return Rect::null();
        // For a clamp to 0..10 the outermost reads are at 0.5 and 9.5. An opaque area from 0.5 to
        // 9.6 is enough, but one ending exactly at 9.5 is not, since a rectangle's far edge is
        // treated as outside it.
        const bool holds = inner.minX() <= r.minX() + 0.5 && inner.maxX() > r.maxX() - 0.5 &&
                           inner.minY() <= r.minY() + 0.5 && inner.maxY() > r.maxY() - 0.5;
        return holds ? Rect::infinite() : Rect::null();
    }
    // The result is opaque wherever either layer is, but two rectangles need not join into one, so
    // the larger is kept: 100 x 10 wins over 20 x 20. On a tie, input 0 is chosen.
    case ImageNode::Kind::SourceOver: {
        const Rect a = opaqueRect(node.inputs[0], rgbaOpaque), b = opaqueRect(node.inputs[1], rgbaOpaque);
        if (a.isEmpty()) return b;
        if (b.isEmpty()) return a;
        return a.width * a.height >= b.width * b.height ? a : b;
    }
    case ImageNode::Kind::Premultiply:
    case ImageNode::Kind::Unpremultiply:
        return opaqueRect(node.inputs[0], rgbaOpaque);
    case ImageNode::Kind::Kernel:
        return kernelOpaqueRect(node, rgbaOpaque);
    }
    return Rect::null();
}

// Passing no callback means this does not set off a pixel scan. The emptiness test comes first, so
// an image with no known opaque area gives false even for an empty `rect`.
bool isOpaqueOver(const Image& image, const Rect& rect) {
    const Rect opaque = opaqueRect(image, nullptr);
    return !opaque.isEmpty() && coveredBy(rect, {opaque});
}

// Rounds inward so that partly covered pixels are left out: 0.2 to 3.7 becomes 1 to 3. A span such
// as 0.2 to 0.9 holds no whole pixel and gives the null rectangle.
Rect wholePixelsInside(const Rect& r) {
    if (r.isEmpty() || r.isInfinite()) return r;
    const double x0 = std::ceil(r.minX()), y0 = std::ceil(r.minY());
    const double x1 = std::floor(r.maxX()), y1 = std::floor(r.maxY());
    if (x1 <= x0 || y1 <= y0) return Rect::null();
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool coveredBy(const Rect& area, const std::vector<Rect>& covers) {
    if (area.isEmpty()) return true;
    auto contains = [](const Rect& outer, double x0, double y0, double x1, double y1) {
        // Edges are compared inclusively, so covers 0..5 and 5..10 meet without a gap.
        return outer.minX() <= x0 && outer.minY() <= y0 && outer.maxX() >= x1 && outer.maxY() >= y1;
    };
    for (const Rect& c : covers) {
        if (contains(c, area.minX(), area.minY(), area.maxX(), area.maxY())) return true;
    }
    // Cut the area along every edge of the covers; each cell must lie in one cover.
    std::vector<double> xs{area.minX(), area.maxX()}, ys{area.minY(), area.maxY()};
    for (const Rect& c : covers) {
        // Only edges strictly inside the area are added; others would create cells outside it. For
        // an area 0..10 with covers 0..6 and 4..10, the cuts are 0, 4, 6 and 10.
        for (double x : {c.minX(), c.maxX()})
            if (x > area.minX() && x < area.maxX()) xs.push_back(x);
        for (double y : {c.minY(), c.maxY()})
            if (y > area.minY() && y < area.maxY()) ys.push_back(y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        // Covers that share an edge produce equal cuts, and the zero-width cell between them has
        // nothing to cover.
        if (xs[i] == xs[i + 1]) continue;
        for (size_t j = 0; j + 1 < ys.size(); ++j) {
            if (ys[j] == ys[j + 1]) continue;
            // No cover's edge runs through the inside of a cell, so a cell is either wholly inside
            // a cover or not touched by it. Testing for full containment therefore misses no
            // shared coverage.
            const bool inOne = std::any_of(covers.begin(), covers.end(), [&](const Rect& c) {
                return contains(c, xs[i], ys[j], xs[i + 1], ys[j + 1]);
            });
            if (!inOne) return false;
        }
    }
    return true;
}

std::optional<Color> constantColorOver(const Image& layer, const Rect& rect) {
    if (layer.isEmpty()) return std::nullopt;
    const ImageNode& node = *layer.node();
    switch (node.kind) {
    case ImageNode::Kind::Color:
        return node.color;
    case ImageNode::Kind::Crop: {
        const Rect kept = node.rect.intersection(rect);
        // If the crop removes any part of `rect`, that part is transparent and the area is no
        // longer one colour.
        if (kept != rect) return std::nullopt;
        return constantColorOver(node.inputs[0], rect);
    }
    case ImageNode::Kind::Transform: {
        // A transformed colour is the colour wherever it is defined.
        const ImageNode* child = node.inputs[0].node().get();
        // Looks just one level down: a transformed crop of a colour gives nothing, because the
        // crop's edges could fall inside `rect`.
        if (child && child->kind == ImageNode::Kind::Color) return child->color;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace hv::image
