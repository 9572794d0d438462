/*
 * Builds and compares the node graphs behind Image. An operation wraps its inputs in a new node
 * with its extent worked out on the spot, or hands back an existing or empty image where a node
 * would add nothing. Buffers, surfaces and bitmaps pass through one check of format and size, and
 * the owner of their memory travels with the node. Nodes stay unchanged once an Image reaches the
 * caller, so graphs can share them. Comparing and counting walk the graph recursively from the
 * last step down to the sources.
 */
#include "platform/image/Image.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/PlatformLog.h"
#include "platform/image/Filter.h"
#include "platform/image/ImageNode.h"
#include "platform/media/Surface.h"

namespace hv::image {

namespace {

// The node comes back still writable: the caller fills in the fields its kind needs, then wraps it
// in an Image, which only sees it as const.
std::shared_ptr<ImageNode> makeNode(ImageNode::Kind kind, const Rect& extent) {
    auto node = std::make_shared<ImageNode>();
    node->kind = kind;
    node->extent = extent;
    return node;
}

bool isUploadableFormat(uint32_t format) {
    switch (format) {
    case media::kPixelFormat_32BGRA:
    case media::kPixelFormat_32RGBA:
    case media::kPixelFormat_32ARGB:
    case media::kPixelFormat_420YpCbCr8BiPlanarVideoRange:
    case media::kPixelFormat_420YpCbCr8BiPlanarFullRange:
    case media::kPixelFormat_422YpCbCr8:
    case media::kPixelFormat_422YpCbCr8_yuvs:
        return true;
    default:
        return false;
    }
}

// Last step of the pixel sources: the caller has filled in planes, strides and owner. An unlisted
// format or a side of zero or less ends in a log line and an empty image, so a Source node always
// has a drawable format and a real size.
Image sourceImage(std::shared_ptr<SourcePixels> pixels) {
    if (!isUploadableFormat(pixels->pixelFormat) || pixels->width <= 0 || pixels->height <= 0) {
        platformLog("image: pixel format %s cannot be drawn", media::fourCCString(pixels->pixelFormat).c_str());
        return Image();
    }
    auto node = makeNode(ImageNode::Kind::Source, Rect{0, 0, double(pixels->width), double(pixels->height)});
    node->source = std::move(pixels);
    return Image(std::move(node));
}

}  // namespace

Image Image::imageWithPixelBuffer(const media::PixelBufferRef& buffer) {
    if (!buffer) return Image();
    auto pixels = std::make_shared<SourcePixels>();
    pixels->pixelFormat = buffer->pixelFormat();
    pixels->width = buffer->width();
    pixels->height = buffer->height();
    // Two planes are the most an accepted format has: luma and interleaved chroma of bi-planar
    // 4:2:0.
    for (size_t i = 0; i < buffer->planeCount() && i < 2; ++i) {
        pixels->planes[i] = buffer->baseAddressOfPlane(i);
        pixels->bytesPerRow[i] = buffer->bytesPerRowOfPlane(i);
    }
    // Attachments are loosely typed, so the type is tested before the value is read; a value that
    // is not a string counts as not BT.601.
    if (auto matrix = buffer->attachment(media::kAttachmentYCbCrMatrixKey)) {
        pixels->bt601 = matrix->is_string() && matrix->get<std::string>() == media::kAttachmentValueITU_R_601_4;
    }
    // Only a true value is recorded. A missing, false or non-boolean attachment leaves the field
    // at its default.
    if (auto opaque = buffer->attachment(media::kAttachmentAlphaChannelIsOpaqueKey)) {
        if (opaque->is_boolean() && opaque->get<bool>()) pixels->opaque = 1;
    }
    // The planes are raw pointers into the buffer, so the node has to hold the buffer for as long
    // as it lives.
    pixels->owner = buffer;
    return sourceImage(std::move(pixels));
}

Image Image::imageWithFinalPixelBuffer(const media::PixelBufferRef& buffer) {
    Image image = imageWithPixelBuffer(buffer);
    // Writing through the const is sound because the source was made by the call above and no
    // other image shares it yet. A refused buffer has no node to reach into, hence the check.
    if (!image.isEmpty()) std::const_pointer_cast<SourcePixels>(image.node()->source)->immutable = true;
    return image;
}

// No attachments are read here and the pixels are not marked immutable, so samePicture() never
// matches an image made from a surface.
Image Image::imageWithSurface(const std::shared_ptr<media::Surface>& surface) {
    if (!surface) return Image();
    auto pixels = std::make_shared<SourcePixels>();
    pixels->pixelFormat = surface->pixelFormat();
    pixels->width = surface->width();
    pixels->height = surface->height();
    for (size_t i = 0; i < surface->planeCount() && i < 2; ++i) {
        pixels->planes[i] = surface->baseAddressOfPlane(i);
        pixels->bytesPerRow[i] = surface->bytesPerRowOfPlane(i);
    }
    pixels->owner = surface;
    return sourceImage(std::move(pixels));
}

Image Image::imageWithBitmap(int width, int height, const uint8_t* bgra, size_t bytesPerRow) {
    // The stride may be larger than a row but not smaller, or the copy below would read into the
    // next row and past the last one.
    if (width <= 0 || height <= 0 || !bgra || bytesPerRow < size_t(width) * 4) return Image();
    auto copy = std::make_shared<std::vector<uint8_t>>(size_t(width) * 4 * size_t(height));
    for (int y = 0; y < height; ++y) {
        // Drops the row padding: at width 13 and a stride of 64, source rows start at 0, 64, 128
        // and copied rows at 0, 52, 104. The row number is widened first so that the offsets are
        // not computed in int.
        std::memcpy(copy->data() + size_t(y) * width * 4, bgra + size_t(y) * bytesPerRow, size_t(width) * 4);
    }
    auto pixels = std::make_shared<SourcePixels>();
    pixels->pixelFormat = media::kPixelFormat_32BGRA;
    pixels->width = width;
    pixels->height = height;
    pixels->planes[0] = copy->data();
    pixels->bytesPerRow[0] = size_t(width) * 4;
    // The vector is never resized after planes[0] was taken from it, so holding it keeps that
    // pointer valid.
    pixels->owner = copy;
    pixels->immutable = true;
    return sourceImage(std::move(pixels));
}

Image Image::imageWithColor(const Color& color) {
    auto node = makeNode(ImageNode::Kind::Color, Rect::infinite());
    node->color = color;
    return Image(std::move(node));
}

Rect Image::extent() const { return mNode ? mNode->extent : Rect::null(); }

bool Image::isEmpty() const { return !mNode || mNode->extent.isEmpty(); }

Image Image::imageByApplyingTransform(const AffineTransform& transform) const {
    if (isEmpty()) return Image();
    if (transform.isIdentity()) return *this;
    // A zero determinant squashes the picture to a line or a point, which covers no area.
    if (transform.determinant() == 0) return Image();
    // Two transforms in a row become one.
    if (mNode->kind == ImageNode::Kind::Transform) {
        // Going back through the input repeats the checks above, so a move by (10, 0) and then by
        // (-10, 0) returns the original image. It also takes the new extent from the untransformed
        // one: two turns by 45° give the box of a 90° turn, not a box around a box.
        return mNode->inputs[0].imageByApplyingTransform(mNode->transform.concat(transform));
    }
    auto node = makeNode(ImageNode::Kind::Transform, transform.apply(extent()));
    node->inputs = {*this};
    node->transform = transform;
    return Image(std::move(node));
}

Image Image::imageByCroppingToRect(const Rect& rect) const {
    if (isEmpty()) return Image();
    const Rect cropped = extent().intersection(rect);
    if (cropped.isEmpty()) return Image();
    if (cropped == extent()) return *this;
    auto node = makeNode(ImageNode::Kind::Crop, cropped);
    node->inputs = {*this};
    // Keeps the intersection, not the rectangle asked for: a 4 x 2 image cropped to (1, 0, 10, 10)
    // or to (1, 0, 3, 2) gives equal nodes, which samePicture() can match.
    node->rect = cropped;
    return Image(std::move(node));
}

Image Image::imageByClampingToExtent() const {
    if (isEmpty()) return Image();
    if (extent().isInfinite()) return *this;
    auto node = makeNode(ImageNode::Kind::Clamp, Rect::infinite());
    node->inputs = {*this};
    // The node's own extent is infinite, so the edges to repeat are remembered here.
    node->rect = extent();
    return Image(std::move(node));
}

Image Image::imageByCompositingOverImage(const Image& background) const {
    if (isEmpty()) return background;
    if (background.isEmpty()) return *this;
    auto node = makeNode(ImageNode::Kind::SourceOver, extent().unionWith(background.extent()));
    // The order carries meaning: the picture on top first, the background second.
    node->inputs = {*this, background};
    return Image(std::move(node));
}

Image Image::imageByPremultiplyingAlpha() const {
    if (isEmpty()) return Image();
    auto node = makeNode(ImageNode::Kind::Premultiply, extent());
    node->inputs = {*this};
    return Image(std::move(node));
}

Image Image::imageByUnpremultiplyingAlpha() const {
    if (isEmpty()) return Image();
    auto node = makeNode(ImageNode::Kind::Unpremultiply, extent());
    node->inputs = {*this};
    return Image(std::move(node));
}

Image Image::imageByApplyingOrientation(int orientation) const {
    if (isEmpty() || extent().isInfinite()) return *this;
    const Rect e = extent();
    AffineTransform t;
    switch (orientation) {
    case 3:  // turned half round
        t = {-1, 0, 0, -1, e.maxX(), e.maxY()};
        break;
    case 6:  // top goes to the right: (x, y) -> (y, w - x)
        t = {0, -1, 1, 0, 0, 0};
        break;
    case 8:  // top goes to the left: (x, y) -> (h - y, x)
        t = {0, 1, -1, 0, 0, 0};
        break;
    default:
        return *this;
    }
    // Move the turned picture so that its extent starts at the origin.
    const Rect turned = t.apply(e);
    t.tx -= turned.x;
    t.ty -= turned.y;
    return imageByApplyingTransform(t);
}

Image Image::imageByApplyingFilter(const std::string& name,
                                   const std::map<std::string, FilterValue>& parameters) const {
    auto filter = Filter::filterWithName(name);
    if (!filter) return Image();
    filter->setValue(kCIInputImageKey, *this);
    // Set after the input image, so an entry under the same key in `parameters` replaces this
    // image.
    for (const auto& [key, value] : parameters) filter->setValue(key, value);
    return filter->outputImage();
}

Image Image::imageByApplyingFilter(const std::string& name) const { return imageByApplyingFilter(name, {}); }

namespace {

bool sameValue(const KernelValue& a, const KernelValue& b) {
    // Equal indices are what keeps each std::get below from throwing. It also makes the int 2 and
    // the double 2.0 different values.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* image = std::get_if<Image>(&a.value)) return samePicture(*image, std::get<Image>(b.value));
    if (const auto* number = std::get_if<double>(&a.value)) return *number == std::get<double>(b.value);
    if (const auto* integer = std::get_if<int>(&a.value)) return *integer == std::get<int>(b.value);
    if (const auto* vector = std::get_if<Vector>(&a.value)) {
        const Vector& other = std::get<Vector>(b.value);
        // All four components are compared whatever the count, so a difference in an unused one
        // also counts.
        return vector->count == other.count && std::equal(vector->v, vector->v + 4, other.v);
    }
    // Cubes are compared by identity: two cubes with equal entries in separate objects are
    // reported as different, which is the cautious answer.
    return std::get<std::shared_ptr<const CubeData>>(a.value) == std::get<std::shared_ptr<const CubeData>>(b.value);
}

}  // namespace

bool samePicture(const Image& a, const Image& b) {
    const ImageNode* x = a.node().get();
    const ImageNode* y = b.node().get();
    // Two images without a node are the same picture; one with and one without are not. Equal
    // non-null nodes get no early true, because the walk must still reach the sources to find a
    // live one.
    if (!x || !y) return x == y;
    if (x->kind != y->kind || !(x->extent == y->extent) || x->inputs.size() != y->inputs.size()) return false;
    switch (x->kind) {
    case ImageNode::Kind::Source:
        return x->source == y->source && x->source && x->source->immutable;
    case ImageNode::Kind::Color:
        return x->color.red == y->color.red && x->color.green == y->color.green && x->color.blue == y->color.blue &&
               x->color.alpha == y->color.alpha;
    case ImageNode::Kind::Transform:
        if (!(x->transform == y->transform)) return false;
        break;
    case ImageNode::Kind::Crop:
    case ImageNode::Kind::Clamp:
        if (!(x->rect == y->rect)) return false;
        break;
    case ImageNode::Kind::Kernel:
        if (x->kernel != y->kernel || x->roi || y->roi || x->arguments.size() != y->arguments.size()) return false;
        for (size_t i = 0; i < x->arguments.size(); ++i) {
            if (!sameValue(x->arguments[i], y->arguments[i])) return false;
        }
        break;
    // These steps have no values of their own; their inputs below decide.
    case ImageNode::Kind::SourceOver:
    case ImageNode::Kind::Premultiply:
    case ImageNode::Kind::Unpremultiply:
        break;
    }
    for (size_t i = 0; i < x->inputs.size(); ++i) {
        if (!samePicture(x->inputs[i], y->inputs[i])) return false;
    }
    return true;
}

// Follows `inputs` without remembering visited nodes: an image of n nodes composited over itself
// counts 2n + 1.
int Image::nodeCount() const {
    if (!mNode) return 0;
    int count = 1;
    for (const Image& input : mNode->inputs) count += input.nodeCount();
    return count;
}

}  // namespace hv::image
