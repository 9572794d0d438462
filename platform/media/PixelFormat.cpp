/*
 * Works out how the planes of an image lie in one block of memory, and renders format codes as
 * text. layoutForFormat() validates its input, then places the planes one after another, each
 * starting where the padded rows of the one before end. Because strides are multiples of
 * kRowAlignment, that end is aligned too and needs no padding of its own.
 */
#include "platform/media/PixelFormat.h"

#include <cctype>
#include <cstdio>

namespace hv::media {
namespace {

// Integer division drops the remainder: 100 gives 163 / 64 * 64 = 128, while 128 stays 128.
size_t alignUp(size_t n) { return (n + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

PlaneLayout plane(int width, int height, int bytesPerElement, size_t offset) {
    PlaneLayout p;
    p.width = width;
    p.height = height;
    p.bytesPerElement = bytesPerElement;
    p.bytesPerRow = alignUp(size_t(width) * size_t(bytesPerElement));
    p.offset = offset;
    return p;
}

size_t planeEnd(const PlaneLayout& p) { return p.offset + p.bytesPerRow * size_t(p.height); }

}  // namespace

// A format listed here without a case in layoutForFormat() is laid out there as four bytes per
// pixel.
bool isKnownPixelFormat(uint32_t pixelFormat) {
    switch (pixelFormat) {
    case kPixelFormat_32BGRA:
    case kPixelFormat_32RGBA:
    case kPixelFormat_32ARGB:
    case kPixelFormat_420YpCbCr8BiPlanarVideoRange:
    case kPixelFormat_420YpCbCr8BiPlanarFullRange:
    case kPixelFormat_422YpCbCr8:
    case kPixelFormat_422YpCbCr8_yuvs:
        return true;
    default:
        return false;
    }
}

bool layoutForFormat(uint32_t pixelFormat, int width, int height, FormatLayout& out) {
    // On failure `out` keeps its old contents. The size limit bounds the arithmetic: 16384 x 16384
    // at four bytes is 1 GiB.
    if (!isKnownPixelFormat(pixelFormat) || width < 1 || height < 1 || width > kMaxDimension ||
        height > kMaxDimension) {
        return false;
    }
    FormatLayout layout;
    layout.pixelFormat = pixelFormat;
    layout.width = width;
    layout.height = height;
    switch (pixelFormat) {
    case kPixelFormat_420YpCbCr8BiPlanarVideoRange:
    case kPixelFormat_420YpCbCr8BiPlanarFullRange: {
        layout.planar = true;
        layout.planeCount = 2;
        // For 101 x 51, luma rows pad to 128 bytes and end at 6528, where 26 rows of 51 chroma
        // pairs begin.
        layout.planes[0] = plane(width, height, 1, 0);
        // One Cb,Cr pair for every 2x2 block of luma samples.
        layout.planes[1] = plane((width + 1) / 2, (height + 1) / 2, 2, planeEnd(layout.planes[0]));
        break;
    }
    case kPixelFormat_422YpCbCr8:
    case kPixelFormat_422YpCbCr8_yuvs: {
        // Two bytes per pixel; rows hold whole pixel pairs.
        layout.planeCount = 1;
        layout.planes[0] = plane(width, height, 2, 0);
        // An odd width still gets a whole last pair: 5 pixels make 3 pairs, 12 bytes, padded to
        // 64.
        layout.planes[0].bytesPerRow = alignUp(size_t((width + 1) / 2) * 4);
        break;
    }
    default:
        layout.planeCount = 1;
        layout.planes[0] = plane(width, height, 4, 0);
        break;
    }
    layout.dataSize = planeEnd(layout.planes[layout.planeCount - 1]);
    out = layout;
    return true;
}

std::string fourCCString(uint32_t code) {
    char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    for (int i = 0; i < 4; ++i) {
        // One unprintable byte turns the whole code into hex.
        if (!std::isprint(static_cast<unsigned char>(text[i]))) {
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08x", code);
            return hex;
        }
    }
    return text;
}

}  // namespace hv::media
