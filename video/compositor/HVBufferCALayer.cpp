/*
 * Keeps the state of the overlay layers and of the container that stacks them, and finds the layer
 * under a point. Accessors copy a slot in or out under the object's lock; the longer methods work
 * on such copies, so drawing and hit testing run without it. A hit test walks the container's list
 * from its end and asks each layer, which may look at the alpha of its picture. Separately, a
 * layer can draw its picture once into a pooled pixel buffer and keep that.
 */
#include "video/compositor/HVBufferCALayer.h"

#include <cmath>

#include <QPainter>

#include "foundation/HalvoLogger.h"
#include "platform/media/PixelFormat.h"

namespace hv {

namespace {
// One scale for all layers, atomic because it is read and written without a lock.
std::atomic<float> gBackingScale{1};
}  // namespace

// ---------------------------------------------------------------------------
// OverlayLayer

OverlayLayer::~OverlayLayer() {
    std::lock_guard<std::mutex> lock(mLock);
    mOverlay.reset();
    mImageBuffer.reset();
    mCiImageCache = image::Image();
    mContents = QImage();
}

void OverlayLayer::setBackingScale(float scale) { gBackingScale = scale; }
float OverlayLayer::backingScale() { return gBackingScale; }

// Overlays without a picture to test, and text without a visible background, are hit anywhere in
// their bounds. Others are hit in the corner square or where their picture isn't transparent.
bool OverlayLayer::containsPoint(image::Point p) {
    const image::Rect b = bounds();
    std::shared_ptr<HVOverlay> o = overlay();
    if (!o || o->isMovie() || o->isAudio() || o->isWeb() || o->isPDF() || o->isTicker()) return b.contains(p);
    if (o->isText()) {
        std::optional<image::Color> background = o->bkgndColor();
        if (!background || background->alpha == 0) return b.contains(p);
    }
    // The square sits at the right end of the lowest edge, as y grows upwards. At scale 2, h is
    // 40, so a 200 × 100 frame at the origin has it at x 160 to 200, y 0 to 40. It counts as a hit
    // even where the picture is transparent.
    const double h = std::trunc(20.0 * double(backingScale()));
    const image::Rect corner{b.x + b.width - h, b.y, h, h};
    if (corner.contains(p)) return true;
    // The bounds come first, which spares the drawing for points outside.
    return b.contains(p) && !pointIsTransparent(p);
}

bool OverlayLayer::pointIsTransparent(image::Point p) {
    const QImage picture = contents();
    const image::Rect b = bounds();
    // With no picture each point counts as transparent, leaving only the corner square to hit.
    if (picture.isNull() || b.isEmpty()) return true;
    // One alpha pixel; the picture, scaled to the frame, is drawn so that the
    // point falls on it. The frame's y grows upwards, the pixel's downwards.
    QImage pixel(1, 1, QImage::Format_Alpha8);
    // A new QImage is uninitialised; cleared, it reads as transparent where the picture doesn't
    // cover it.
    pixel.fill(0);
    {
        QPainter painter(&pixel);
        // Without smoothing the pixel takes one source pixel's alpha, with nothing blended in from
        // its neighbours.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const double top = (b.y + b.height) - p.y;  // distance of the frame's top above the point
        // For a 100 × 50 frame at the origin and the point (30, 40), `top` is 10 and the picture
        // is drawn at (-30, -9), so the pixel shows column 30, row 9. The + 1 picks the row just
        // above the point; at y = 0 that is row 49, the last one, where row 50 would miss the
        // picture.
        painter.drawImage(QRectF(b.x - p.x, -top + 1, b.width, b.height), picture);
    }
    return pixel.constBits()[0] == 0;
}

// Fills the slot only while it is empty. setContents() leaves a cached buffer in place, so a new
// picture gets in only after setImageBuffer(nullptr).
void OverlayLayer::cacheImageBuffer() {
    if (imageBuffer()) return;
    const QImage picture = contents();
    std::shared_ptr<HVOverlay> o = overlay();
    if (picture.isNull() || !o) return;
    std::shared_ptr<HVPixelBufferPoolManager> pool = o->poolManager();
    if (!pool) {
        pool = HVPixelBufferPoolManager::newManagerForPurpose("OverlayLayer");
        // Kept on the overlay, so later calls find the same pool there.
        o->setPoolManager(pool);
    }
    media::PixelBufferRef buffer =
        pool ? pool->pixelBufferFromPoolWithWidth(picture.width(), picture.height(), media::kPixelFormat_32BGRA, false)
             : nullptr;
    // The slot stays empty, so a later call tries again.
    if (!buffer) return;
    // `target` wraps the buffer's own memory, so the address must stay locked until painter and
    // image are gone at the end of the block.
    buffer->lockBaseAddress();
    {
        // Premultiplied 32-bit ARGB in little-endian order: the bytes B, G, R, A.
        QImage target(buffer->baseAddress(), buffer->width(), buffer->height(), int(buffer->bytesPerRow()),
                      QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        // Replaces pixels, alpha included; blending would let the buffer's earlier content show
        // through transparent areas.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRect(0, 0, buffer->width(), buffer->height()), picture);
    }
    buffer->unlockBaseAddress();
    // Buffer and flag change under one lock, so imageBuffer(final) reads a matching pair.
    std::lock_guard<std::mutex> lock(mLock);
    mImageBuffer = std::move(buffer);
    mImageBufferFinal = true;
}

media::PixelBufferRef OverlayLayer::imageBuffer() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mImageBuffer;
}
media::PixelBufferRef OverlayLayer::imageBuffer(bool& final) const {
    std::lock_guard<std::mutex> lock(mLock);
    final = mImageBufferFinal;
    return mImageBuffer;
}
void OverlayLayer::setImageBuffer(media::PixelBufferRef buffer) {
    std::lock_guard<std::mutex> lock(mLock);
    mImageBuffer = std::move(buffer);
    // Marks the buffer as handed in from outside; only cacheImageBuffer() sets the flag to true.
    mImageBufferFinal = false;
}
QImage OverlayLayer::contents() const {
    std::lock_guard<std::mutex> lock(mLock);
    // QImage shares its pixels until one side is modified, so this copy is cheap.
    return mContents;
}
void OverlayLayer::setContents(const QImage& contents) {
    std::lock_guard<std::mutex> lock(mLock);
    mContents = contents;
}
std::shared_ptr<HVOverlay> OverlayLayer::overlay() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mOverlay;
}
void OverlayLayer::setOverlay(std::shared_ptr<HVOverlay> overlay) {
    std::lock_guard<std::mutex> lock(mLock);
    mOverlay = std::move(overlay);
}
std::shared_ptr<OverlayController> OverlayLayer::controller() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mController;
}
void OverlayLayer::setController(std::shared_ptr<OverlayController> controller) {
    std::lock_guard<std::mutex> lock(mLock);
    mController = std::move(controller);
}
image::Image OverlayLayer::ciImageCache() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCiImageCache;
}
void OverlayLayer::setCiImageCache(const image::Image& image) {
    std::lock_guard<std::mutex> lock(mLock);
    mCiImageCache = image;
}
image::Rect OverlayLayer::bounds() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mBounds;
}
void OverlayLayer::setBounds(const image::Rect& bounds) {
    std::lock_guard<std::mutex> lock(mLock);
    mBounds = bounds;
}

// ---------------------------------------------------------------------------
// HVBufferCALayer

HVBufferCALayer::~HVBufferCALayer() {
    std::lock_guard<std::mutex> lock(mLock);
    mSublayers.clear();
    mStartTime.reset();
}

// Appends at the end, which hitTest() treats as the top.
void HVBufferCALayer::addSublayer(OverlayLayerRef layer) {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<OverlayLayerRef> layers = mSublayers;
    layers.push_back(std::move(layer));
    mSublayers = std::move(layers);
}

OverlayLayerRef HVBufferCALayer::hitTest(image::Point point) const {
    // A copy of the list, so another thread may change the sublayers during the walk.
    const std::vector<OverlayLayerRef> layers = sublayers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const OverlayLayerRef& layer = *it;
        if (!layer || !layer->containsPoint(point)) continue;
        std::shared_ptr<HVOverlay> o = layer->overlay();
        // A full-screen web overlay lets the point through to the layers beneath it.
        if (o && o->isWeb() && o->webFullScreen()) continue;
        return layer;
    }
    return nullptr;
}

// Only shifts by the layer's origin: with bounds starting at (100, 50), the point (130, 70)
// becomes (30, 20). Bounds are in the container's coordinates, which is why hitTest() passes its
// point on unconverted.
image::Point HVBufferCALayer::convertPoint(image::Point point, const OverlayLayerRef& layer) const {
    if (!layer) return point;
    const image::Rect b = layer->bounds();
    return {point.x - b.x, point.y - b.y};
}

std::vector<OverlayLayerRef> HVBufferCALayer::sublayers() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mSublayers;
}
void HVBufferCALayer::setSublayers(std::vector<OverlayLayerRef> layers) {
    std::lock_guard<std::mutex> lock(mLock);
    mSublayers = std::move(layers);
}
std::optional<std::chrono::system_clock::time_point> HVBufferCALayer::startTime() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mStartTime;
}
void HVBufferCALayer::setStartTime(std::optional<std::chrono::system_clock::time_point> time) {
    std::lock_guard<std::mutex> lock(mLock);
    mStartTime = time;
}
image::Rect HVBufferCALayer::bounds() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mBounds;
}
void HVBufferCALayer::setBounds(const image::Rect& bounds) {
    std::lock_guard<std::mutex> lock(mLock);
    mBounds = bounds;
}

}  // namespace hv
