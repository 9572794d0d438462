// The overlay layer tree composed over the picture: each node's picture
// (cached where its overlay does not change), with the overlay's opacity,
// fade and movie rotation, mapped onto the node's frame.
#include <algorithm>
#include <cmath>

#include "foundation/HalvoLogger.h"
#include "video/compositor/HVRenderer.h"

namespace hv {

using image::AffineTransform;
using image::Image;
using image::Rect;

namespace {

// The opacity filter, made once and shared by every renderer.
std::shared_ptr<image::Filter> opacityFilter() {
    static std::shared_ptr<image::Filter> filter = image::Filter::filterWithName("CIColorMatrix");
    return filter;
}

Image imageOfContents(const QImage& contents) {
    QImage bgra = contents.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (bgra.isNull()) return Image();
    return Image::imageWithBitmap(bgra.width(), bgra.height(), bgra.constBits(), size_t(bgra.bytesPerLine()));
}

}  // namespace

void HVRenderer::overlayLayerTree(HVBufferCALayerRef root) {
    std::lock_guard<std::recursive_mutex> lock(mOverlayBufferLock);
    mCurrentOverlays = std::move(root);
}

HVBufferCALayerRef HVRenderer::overlayLayerTree() {
    std::lock_guard<std::recursive_mutex> lock(mOverlayBufferLock);
    return mCurrentOverlays;
}

Image HVRenderer::overlayPicture(OverlayLayer& layer, HVOverlay& overlay) {
    Image picture;
    if (overlay.isGIF()) {
        picture = imageOfContents(layer.contents());
    } else {
        layer.cacheImageBuffer();
        bool final = false;
        media::PixelBufferRef buffer = layer.imageBuffer(final);
        if (!buffer) return Image();
        // A final picture stays in its texture from frame to frame.
        picture = final ? Image::imageWithFinalPixelBuffer(buffer) : Image::imageWithPixelBuffer(buffer);
    }
    if (picture.isEmpty()) return picture;
    // Movie frames carry straight colour.
    if (overlay.isMovie()) picture = picture.imageByPremultiplyingAlpha();

    const float k = 1 - std::max(overlay.fadeLevel(), overlay.propogatedFadeLevel());
    const float a = overlay.alpha() * k;
    if (a < 1) {
        if (std::shared_ptr<image::Filter> filter = opacityFilter()) {
            // The filter is shared: its inputs are set and read in one go per use.
            static std::mutex filterLock;
            std::lock_guard<std::mutex> lock(filterLock);
            filter->setValue(image::kCIInputImageKey, picture);
            filter->setValue("inputAVector", image::Vector(0, 0, 0, double(a)));
            Image faded = filter->outputImage();
            filter->setValue(image::kCIInputImageKey, Image());
            if (!faded.isEmpty()) picture = faded;
        }
    }
    if (overlay.isMovie() && overlay.movieRotation() != 0) {
        const Rect e = picture.extent();
        const double cx = e.midX(), cy = e.midY();
        picture = picture.imageByApplyingTransform(AffineTransform::translation(-cx, -cy)
                                                       .concat(AffineTransform::rotation(-overlay.movieRotation()))
                                                       .concat(AffineTransform::translation(cx, cy)));
    }
    if (k >= 1) {
        // No fade under way: the picture stays valid until the overlay changes.
        // The overlay keeps it only when it has not changed since the node was
        // built: a page turned meanwhile would otherwise bring the old page back.
        layer.setCiImageCache(picture);
        overlay.keepCiImage(picture, overlay.isTicker() && layer.bkgnd(), layer.overlayGeneration());
    }
    return picture;
}

Image HVRenderer::renderOverlays_(const Image& image, bool /*rotationFlag*/) {
    std::lock_guard<std::recursive_mutex> lock(mOverlayBufferLock);
    Image result = image;
    if (!mCurrentOverlays) return result;
    for (const OverlayLayerRef& layer : mCurrentOverlays->sublayers()) {
        if (!layer) continue;
        std::shared_ptr<HVOverlay> overlay = layer->overlay();
        if (!overlay || overlay->isAudio()) continue;
        if (layer->contents().isNull() && !layer->imageBuffer()) continue;
        if (overlay->propogatedFadeLevel() > 0) overlay->clearCache();
        if (layer->ciImageCache().isEmpty() && !overlay->isTicker()) {
            // Count-up clocks change every frame and are never handed a cached picture.
            if (!(overlay->isCountdown() && overlay->countdownType() == "up"))
                layer->setCiImageCache(overlay->ciImageCache());
        }
        Image picture = layer->ciImageCache();
        if (picture.isEmpty()) picture = overlayPicture(*layer, *overlay);
        if (picture.isEmpty()) continue;
        picture =
            picture.imageByApplyingTransform(transform(AffineTransform::identity(), picture.extent(), layer->bounds()));
        result = picture.imageByCompositingOverImage(result);
    }
    return result;
}

}  // namespace hv
