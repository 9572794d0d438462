/*
 * Runs pictures through one cached libswscale context, after mapping their four-character codes to
 * libav pixel formats. The work is done in the transfer between PlanarImages: the one between
 * pixel buffers locks both, describes them with imageOf and calls it, and transferToPool first
 * takes its target from the pool. The context is the object's only state and a transfer may
 * replace it, so one PixelTransfer must not run two transfers at the same time.
 */
#include "platform/codec/PixelTransfer.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace hv::codec {

namespace {

struct SwsFormat {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool yuv = false;
    bool fullRange = false;
    bool swapChroma = false;  // YV12: Cr before Cb
};

// An unknown code gives a default SwsFormat, whose AV_PIX_FMT_NONE is what supports and transfer
// test for.
SwsFormat swsFormat(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
    case media::kPixelFormat_32BGRA:
        return {AV_PIX_FMT_BGRA, false, true};
    case media::kPixelFormat_32RGBA:
        return {AV_PIX_FMT_RGBA, false, true};
    case media::kPixelFormat_422YpCbCr8:
        return {AV_PIX_FMT_UYVY422, true, false};
    case media::kPixelFormat_422YpCbCr8_yuvs:
        return {AV_PIX_FMT_YUYV422, true, false};
    case media::kPixelFormat_420YpCbCr8BiPlanarVideoRange:
        return {AV_PIX_FMT_NV12, true, false};
    case media::kPixelFormat_420YpCbCr8BiPlanarFullRange:
        return {AV_PIX_FMT_NV12, true, true};
    case kPixelFormat_420YpCbCr8Planar:
        return {AV_PIX_FMT_YUV420P, true, false};
    case kPixelFormat_YV12:
        return {AV_PIX_FMT_YUV420P, true, false, true};
    default:
        return {};
    }
}

// swscale's plane order: YV12's second and third planes trade places.
void planesFor(const PlanarImage& image, const SwsFormat& format, std::uint8_t* planes[4], int strides[4]) {
    for (int i = 0; i < 4; ++i) {
        // swscale is handed arrays of four, one more than PlanarImage holds, so the last entry is
        // null with stride 0.
        planes[i] = i < 3 ? image.planes[std::size_t(i)] : nullptr;
        strides[i] = i < 3 ? image.bytesPerRow[std::size_t(i)] : 0;
    }
    if (format.swapChroma) {
        std::swap(planes[1], planes[2]);
        std::swap(strides[1], strides[2]);
    }
}

}  // namespace

PixelTransfer::~PixelTransfer() { sws_freeContext(mContext); }

bool PixelTransfer::supports(std::uint32_t pixelFormat) { return swsFormat(pixelFormat).format != AV_PIX_FMT_NONE; }

PlanarImage PixelTransfer::imageOf(const media::PixelBuffer& buffer) {
    PlanarImage image;
    image.pixelFormat = buffer.pixelFormat();
    image.width = buffer.width();
    image.height = buffer.height();
    // A packed buffer counts as one plane.
    const std::size_t planes = buffer.isPlanar() ? buffer.planeCount() : 1;
    for (std::size_t i = 0; i < planes && i < image.planes.size(); ++i) {
        image.planes[i] = buffer.baseAddressOfPlane(i);
        image.bytesPerRow[i] = int(buffer.bytesPerRowOfPlane(i));
    }
    return image;
}

bool PixelTransfer::transfer(const PlanarImage& from, const PlanarImage& to) {
    const SwsFormat source = swsFormat(from.pixelFormat), target = swsFormat(to.pixelFormat);
    if (source.format == AV_PIX_FMT_NONE || target.format == AV_PIX_FMT_NONE) return false;
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0 || !from.planes[0] || !to.planes[0])
        return false;
    // Gives back the same context while sizes, formats and flags match; otherwise it frees the old
    // one and makes another, so the result must replace mContext.
    mContext = sws_getCachedContext(mContext, from.width, from.height, source.format, to.width, to.height,
                                    target.format, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                    nullptr, nullptr);
    if (!mContext) return false;
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Set on every transfer, because '420v' and '420f' are both NV12 to swscale: a reused context
    // would keep the range of the picture before. Brightness 0 with contrast and saturation 1 <<
    // 16 (1.0 in 16.16 fixed point) leaves the colours unadjusted.
    sws_setColorspaceDetails(mContext, bt709, source.fullRange ? 1 : 0, bt709, target.fullRange ? 1 : 0, 0,
                             1 << 16, 1 << 16);
    std::uint8_t* sourcePlanes[4];
    std::uint8_t* targetPlanes[4];
    int sourceStrides[4], targetStrides[4];
    planesFor(from, source, sourcePlanes, sourceStrides);
    planesFor(to, target, targetPlanes, targetStrides);
    // sws_scale returns the number of rows written, so anything but the full target height counts
    // as failure.
    return sws_scale(mContext, sourcePlanes, sourceStrides, 0, from.height, targetPlanes, targetStrides) == to.height;
}

bool PixelTransfer::transfer(media::PixelBuffer& from, media::PixelBuffer& to) {
    if (from.lockBaseAddress(true) != media::kStatusSuccess) return false;
    // The source is already locked here and must be unlocked before leaving.
    if (to.lockBaseAddress(false) != media::kStatusSuccess) {
        from.unlockBaseAddress(true);
        return false;
    }
    const bool done = transfer(imageOf(from), imageOf(to));
    to.unlockBaseAddress(false);
    from.unlockBaseAddress(true);
    return done;
}

media::PixelBufferRef PixelTransfer::transferToPool(media::PixelBuffer& from, media::PixelBufferPool& pool) {
    media::PixelBufferRef to = pool.createPixelBuffer();
    if (!to || !transfer(from, *to)) return nullptr;
    return to;
}

}  // namespace hv::codec
