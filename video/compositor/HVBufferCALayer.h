#pragma once
// The overlay layer tree of a renderer: plain objects that only look like
// layers. One root `HVBufferCALayer` holds `OverlayLayer` nodes in drawing
// order (first drawn first). The overlay controller builds and fills the tree,
// the compositor walks it on every render, and the stage view asks the root
// which overlay lies under the pointer. Nothing here draws on screen.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QImage>

#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/media/PixelBuffer.h"
#include "scenes/model/HVOverlay.h"

namespace hv {

class OverlayController;  // the scenes subsystem's builder of the tree

class OverlayLayer {
public:
    OverlayLayer() = default;
    ~OverlayLayer();
    OverlayLayer(const OverlayLayer&) = delete;
    OverlayLayer& operator=(const OverlayLayer&) = delete;

    // Whether the point (root coordinates, origin lower left) hits the node.
    bool containsPoint(image::Point point);
    // Whether the node's picture, scaled to its frame, is fully transparent at the point.
    bool pointIsTransparent(image::Point point);
    // Makes `imageBuffer` (BGRA, from the overlay's pool) from `contents`
    // when there is none. Nothing writes that buffer again: it is final.
    void cacheImageBuffer();

    media::PixelBufferRef imageBuffer() const;
    // The buffer, and whether it is the final one made by cacheImageBuffer
    // (a buffer handed in, a movie's frame, may be written anew by its owner).
    media::PixelBufferRef imageBuffer(bool& final) const;
    void setImageBuffer(media::PixelBufferRef buffer);

    bool bkgnd() const { return mBkgnd; }
    void setBkgnd(bool v) { mBkgnd = v; }
    QImage contents() const;
    void setContents(const QImage& contents);
    std::shared_ptr<HVOverlay> overlay() const;
    void setOverlay(std::shared_ptr<HVOverlay> overlay);
    std::shared_ptr<OverlayController> controller() const;
    void setController(std::shared_ptr<OverlayController> controller);
    image::Image ciImageCache() const;
    void setCiImageCache(const image::Image& image);
    // The overlay's cache generation when the node's contents were taken.
    std::uint64_t overlayGeneration() const { return mOverlayGeneration; }
    void setOverlayGeneration(std::uint64_t generation) { mOverlayGeneration = generation; }
    image::Rect bounds() const;
    void setBounds(const image::Rect& bounds);

    // The backing scale of the program overlay controller's drawing; the
    // corner handle that always hits is 20 × this value.
    static void setBackingScale(float scale);
    static float backingScale();

private:
    mutable std::mutex mLock;
    media::PixelBufferRef mImageBuffer;
    bool mImageBufferFinal = false;
    std::atomic<bool> mBkgnd{false};
    QImage mContents;
    std::shared_ptr<HVOverlay> mOverlay;
    std::shared_ptr<OverlayController> mController;
    image::Image mCiImageCache;
    std::atomic<std::uint64_t> mOverlayGeneration{0};
    image::Rect mBounds;
};

using OverlayLayerRef = std::shared_ptr<OverlayLayer>;

class HVBufferCALayer {
public:
    HVBufferCALayer() = default;
    ~HVBufferCALayer();
    HVBufferCALayer(const HVBufferCALayer&) = delete;
    HVBufferCALayer& operator=(const HVBufferCALayer&) = delete;

    // Replaces the children with a new list that has the node appended.
    void addSublayer(OverlayLayerRef layer);
    // The topmost node that contains the point, passing over full-screen web
    // overlays; nothing when none does.
    OverlayLayerRef hitTest(image::Point point) const;
    // The point relative to the node's frame; unchanged without a node.
    image::Point convertPoint(image::Point point, const OverlayLayerRef& layer) const;

    std::vector<OverlayLayerRef> sublayers() const;
    void setSublayers(std::vector<OverlayLayerRef> layers);
    std::optional<std::chrono::system_clock::time_point> startTime() const;
    void setStartTime(std::optional<std::chrono::system_clock::time_point> time);
    image::Rect bounds() const;
    void setBounds(const image::Rect& bounds);
    bool hasAnimations() const { return mHasAnimations; }
    void setHasAnimations(bool v) { mHasAnimations = v; }
    float minTime() const { return mMinTime; }
    void setMinTime(float v) { mMinTime = v; }
    float webTime() const { return mWebTime; }
    void setWebTime(float v) { mWebTime = v; }

private:
    std::atomic<bool> mHasAnimations{false};
    std::atomic<float> mMinTime{0};
    std::atomic<float> mWebTime{0};
    mutable std::mutex mLock;
    std::vector<OverlayLayerRef> mSublayers;
    std::optional<std::chrono::system_clock::time_point> mStartTime;
    image::Rect mBounds;
};

using HVBufferCALayerRef = std::shared_ptr<HVBufferCALayer>;

}  // namespace hv
