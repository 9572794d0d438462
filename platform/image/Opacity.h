#pragma once
// What the renderer can tell of a recipe before drawing it: where a layer is
// certainly opaque, and whether a layer is one colour. Layers hidden under
// opaque ones need not be drawn; a one-colour bottom layer is a clear.
// Every answer errs on the side of drawing.
#include <functional>
#include <optional>
#include <vector>

#include "platform/image/Geometry.h"
#include "platform/image/Image.h"

namespace hv::image {

struct SourcePixels;

// Every pixel of the source has full alpha. Y'CbCr pictures always have; the
// alpha bytes of RGBA-type pixels are read.
bool sourceIsOpaque(const SourcePixels& pixels);

// Decides whether an RGBA-type source not known to be opaque is (it may
// remember answers); returning false is always safe.
using SourceOpacity = std::function<bool(const SourcePixels&)>;

// A rectangle (working space) over which `image` has alpha 1 at every point;
// empty when none is known.
Rect opaqueRect(const Image& image, const SourceOpacity& rgbaOpaque);

// `image` has alpha 1 over all of `rect`, as far as is known without reading
// any pixels (Y'CbCr sources, frames their producer marks opaque, bitmaps
// already found opaque, opaque colours).
bool isOpaqueOver(const Image& image, const Rect& rect);

// The largest whole-pixel rectangle inside `r` (no pixel centre of it lies
// within half a pixel of an edge of `r`).
Rect wholePixelsInside(const Rect& r);

// Every point of `area` lies in one of `covers`.
bool coveredBy(const Rect& area, const std::vector<Rect>& covers);

// The premultiplied colour of `layer` when it is one colour at every point of
// `rect` (a colour, or a crop or transform of one that keeps all of `rect`).
std::optional<Color> constantColorOver(const Image& layer, const Rect& rect);

}  // namespace hv::image
