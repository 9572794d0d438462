#pragma once
// An image is an immutable recipe for a picture: where its pixels come from
// (a pixel buffer, a surface, a bitmap, a constant colour) and what is done
// to them (transforms, crops, kernels, compositing). Building one costs no
// pixel work; a RenderContext produces the pixels. Images are cheap to copy
// and safe to share between threads.
//
// Colours are premultiplied by alpha throughout. Outside its extent an image
// is transparent; a constant colour or a clamped image has an infinite extent.
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/image/Geometry.h"
#include "platform/image/Kernel.h"
#include "platform/media/PixelBuffer.h"

namespace hv::image {

struct ImageNode;
struct FilterValue;

class Image {
public:
    // The empty image: no extent, draws nothing.
    Image() = default;

    // The pixels of a buffer (BGRA, RGBA, ARGB, 4:2:0 bi-planar video or full
    // range, 4:2:2 UYVY or YUYV), extent (0, 0, width, height). The buffer is
    // held until the image and every render of it are gone. Y'CbCr is read
    // with BT.709 unless the buffer's "YCbCrMatrix" attachment names BT.601.
    // A buffer attached "AlphaChannelIsOpaque" true is drawn as opaque (what
    // lies under it is not drawn). Empty for an unknown format.
    static Image imageWithPixelBuffer(const media::PixelBufferRef& buffer);
    // The same for a buffer whose pixels are final: its owner never writes it
    // again while anyone holds it. Its upload is kept while the image lives,
    // and recipes that share the image can be found to be the same picture.
    static Image imageWithFinalPixelBuffer(const media::PixelBufferRef& buffer);
    static Image imageWithSurface(const std::shared_ptr<media::Surface>& surface);
    // A copy of premultiplied BGRA bytes.
    static Image imageWithBitmap(int width, int height, const uint8_t* bgra, size_t bytesPerRow);
    // An infinite image of one colour (premultiplied when drawn).
    static Image imageWithColor(const Color& color);
    static Image emptyImage() { return Image(); }

    Rect extent() const;
    bool isEmpty() const;

    Image imageByApplyingTransform(const AffineTransform& transform) const;
    Image imageByCroppingToRect(const Rect& rect) const;
    // The edge pixels repeated outwards for ever.
    Image imageByClampingToExtent() const;
    // This image drawn over `background` (source-over).
    Image imageByCompositingOverImage(const Image& background) const;
    Image imageByPremultiplyingAlpha() const;
    Image imageByUnpremultiplyingAlpha() const;
    // Orientation codes of camera pictures: 1 up, 3 down (180°), 6 right
    // (turned 90° clockwise to show), 8 left (90° counter-clockwise); the result
    // starts at (0, 0). Other codes leave the image as it is.
    Image imageByApplyingOrientation(int orientation) const;
    // The named filter with this image as "inputImage" and `parameters` set.
    // Empty when there is no such filter.
    Image imageByApplyingFilter(const std::string& name, const std::map<std::string, FilterValue>& parameters) const;
    Image imageByApplyingFilter(const std::string& name) const;

    // Number of nodes in the recipe (each shared node counted once per use).
    int nodeCount() const;

    const std::shared_ptr<const ImageNode>& node() const { return mNode; }
    explicit Image(std::shared_ptr<const ImageNode> node) : mNode(std::move(node)) {}

private:
    std::shared_ptr<const ImageNode> mNode;
};

// Whether the two recipes surely make the same pixels: the same steps with the
// same values over the same final pixels (bitmaps, final buffers). False when
// that cannot be known: a recipe that reads a live buffer (one its owner may
// write anew, a camera's say) is never the same picture as another, nor as
// itself, and neither is one with a kernel whose region of interest is code.
bool samePicture(const Image& a, const Image& b);

// One argument of a kernel application.
struct KernelValue {
    std::variant<Image, double, int, Vector, std::shared_ptr<const CubeData>> value;

    KernelValue(Image i) : value(std::move(i)) {}
    KernelValue(double d) : value(d) {}
    KernelValue(float f) : value(double(f)) {}
    KernelValue(int i) : value(i) {}
    KernelValue(Vector v) : value(v) {}
    KernelValue(Point p) : value(Vector(p)) {}
    KernelValue(std::shared_ptr<const CubeData> c) : value(std::move(c)) {}
};

// A filter input: a number, a vector, a colour, an image, a transform or a
// colour cube's data.
struct FilterValue {
    std::variant<std::monostate, double, Vector, Color, Image, AffineTransform, std::shared_ptr<const CubeData>> value;

    FilterValue() = default;
    FilterValue(double d) : value(d) {}
    FilterValue(float f) : value(double(f)) {}
    FilterValue(int i) : value(double(i)) {}
    FilterValue(Vector v) : value(v) {}
    FilterValue(Point p) : value(Vector(p)) {}
    FilterValue(const Rect& r) : value(Vector(r)) {}
    FilterValue(Color c) : value(c) {}
    FilterValue(Image i) : value(std::move(i)) {}
    FilterValue(AffineTransform t) : value(t) {}
    FilterValue(std::shared_ptr<const CubeData> c) : value(std::move(c)) {}
    bool isSet() const { return !std::holds_alternative<std::monostate>(value); }
};

}  // namespace hv::image
