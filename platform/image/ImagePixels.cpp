/*
 * Copies the pixels out of a bitmap recipe by looking at its top node alone, without rendering.
 * Unless that node is a source of unchanging BGRA pixels the result stays empty; otherwise the
 * rows are packed into memory the caller owns.
 */
#include "platform/image/ImagePixels.h"

#include <cstring>

#include "platform/image/ImageNode.h"

namespace hv::image {

BGRAPixels bitmapPixels(const Image& image) {
    BGRAPixels out;
    const std::shared_ptr<const ImageNode>& node = image.node();
    if (!node || node->kind != ImageNode::Kind::Source || !node->source) return out;
    const SourcePixels& source = *node->source;
    // Only an owned copy stays put while it is read; a buffer's memory may be reused.
    if (!source.immutable || source.pixelFormat != media::kPixelFormat_32BGRA || !source.planes[0]) return out;
    // With a stride shorter than a row, the copy of the last row could read past the source's
    // memory.
    if (source.width <= 0 || source.height <= 0 || source.bytesPerRow[0] < size_t(source.width) * 4) return out;
    const size_t row = size_t(source.width) * 4;
    out.bytes.resize(row * size_t(source.height));
    for (int y = 0; y < source.height; ++y)
        std::memcpy(out.bytes.data() + row * size_t(y), source.planes[0] + source.bytesPerRow[0] * size_t(y), row);
    out.width = source.width;
    out.height = source.height;
    return out;
}

}  // namespace hv::image
