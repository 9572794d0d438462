#pragma once
// The declutter mask of an input's chroma key: clutter that is not green at
// the left, right and top edges of the camera's view (light stands, booms, set
// edges) is found once on a still frame and kept as convex hulls; the
// compositor draws them as opaque red polygons into a mask texture that the
// chroma kernel reads, and keys those areas out as well.
//
// Detection (the effects window's thread) and drawing (the render queue) meet
// only under the object's own lock.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/image/Image.h"
#include "platform/media/PixelBuffer.h"

namespace hv {

class HVDeclutterer {
public:
    struct HullPoint {
        int32_t x = 0;
        int32_t y = 0;
        bool operator==(const HullPoint& o) const { return x == o.x && y == o.y; }
    };
    using Hull = std::vector<HullPoint>;  // pixels of the still, top-left origin

    HVDeclutterer() = default;
    ~HVDeclutterer();
    HVDeclutterer(const HVDeclutterer&) = delete;
    HVDeclutterer& operator=(const HVDeclutterer&) = delete;

    // Finds the clutter hulls of a still (BGRA) and marks the texture for
    // redrawing. `edge` (0 … 1) is how far from the backdrop green a colour
    // must be to count as clutter.
    void declutterImage(const media::PixelBufferRef& still, float edge);
    // The same for BGRA pixels in memory, top row first.
    void declutterImage(const uint8_t* bgra, int width, int height, size_t bytesPerRow, float edge);

    bool haveHulls() const;
    void clearHulls();
    std::vector<Hull> hulls() const;
    bool needToRedrawDeclutterTexture() const;

    // Fills every hull with opaque red into a premultiplied BGRA bitmap (top
    // row first, so hull points land on the pixels they were found on) and
    // clears the redraw mark. The bitmap's other pixels are left as they are.
    void drawPolygonsForDeclutter_(uint8_t* bgra, int width, int height, size_t bytesPerRow);

    // The mask texture: red polygons on transparent; empty until drawn.
    image::Image declutterImage() const;
    void setDeclutterImage(const image::Image& image);

private:
    mutable std::mutex mLock;
    std::vector<Hull> mHulls;
    bool mNeedsRedraw = false;
    image::Image mDeclutterImage;
};

}  // namespace hv
