#include "helpers/ndi/NDIFrameLayout.h"

#include "platform/media/PixelFormat.h"

namespace hv::ndi {

std::uint32_t convertPixelFormat(std::uint32_t fourCC) {
    if (fourCC == kFourCC_I420) return codec::kPixelFormat_420YpCbCr8Planar;
    if (fourCC == kFourCC_YV12) return codec::kPixelFormat_YV12;
    if (fourCC == kFourCC_NV12) return media::fourCC("420v");
    if (fourCC == kFourCC_RGBA || fourCC == kFourCC_RGBX) return media::fourCC("RGBA");
    if (fourCC == kFourCC_BGRA || fourCC == kFourCC_BGRX) return media::fourCC("BGRA");
    if (fourCC == kFourCC_UYVY) return media::fourCC("2vuy");
    // Any other FourCC names itself (its letters in the opposite byte order).
    return (fourCC & 0xff) << 24 | (fourCC & 0xff00) << 8 | (fourCC >> 8 & 0xff00) | fourCC >> 24;
}

std::optional<codec::PlanarImage> wrapVideoFrame(const NDIlib_video_frame_v2_t& frame) {
    const int w = frame.xres, h = frame.yres;
    const std::int64_t stride = frame.line_stride_in_bytes;
    if (!frame.p_data || w <= 0 || h <= 0 || w > media::kMaxDimension || h > media::kMaxDimension) return std::nullopt;
    // The runtime gives no data size for uncompressed video: the planes span
    // what the stride and height say, so a row may be no longer than the
    // widest picture's (four bytes a pixel), which bounds that span.
    if (stride > std::int64_t(media::kMaxDimension) * 4) return std::nullopt;
    codec::PlanarImage image;
    image.pixelFormat = convertPixelFormat(frame.FourCC);
    image.width = w;
    image.height = h;
    std::uint8_t* base = frame.p_data;
    const bool threePlanes = frame.FourCC == kFourCC_I420 || frame.FourCC == kFourCC_YV12;
    if (threePlanes || frame.FourCC == kFourCC_NV12) {
        if (w % 2 != 0 || h % 2 != 0 || stride < w || (threePlanes && stride % 2 != 0)) return std::nullopt;
        const std::int64_t luma = stride * h;
        image.planes[0] = base;
        image.bytesPerRow[0] = int(stride);
        if (frame.FourCC == kFourCC_NV12) {
            image.planes[1] = base + luma;
            image.bytesPerRow[1] = int(stride);
            return image;
        }
        // Y, then the second plane and the third, each a quarter of Y: Cb then
        // Cr for I420, Cr then Cb for YV12 (the pixel transfer reads each in its order).
        image.planes[1] = base + luma;
        image.planes[2] = base + luma + luma / 4;
        image.bytesPerRow[1] = image.bytesPerRow[2] = int(stride / 2);
        return image;
    }
    const std::int64_t rowBytes = frame.FourCC == kFourCC_UYVY ? std::int64_t(w) * 2 : std::int64_t(w) * 4;
    const bool known = frame.FourCC == kFourCC_UYVY || frame.FourCC == kFourCC_BGRA || frame.FourCC == kFourCC_BGRX ||
                       frame.FourCC == kFourCC_RGBA || frame.FourCC == kFourCC_RGBX;
    if (!known || stride < rowBytes || (frame.FourCC == kFourCC_UYVY && w % 2 != 0)) return std::nullopt;
    image.planes[0] = base;
    image.bytesPerRow[0] = int(stride);
    return image;
}

bool audioFrameAcceptable(const NDIlib_audio_frame_v2_t& frame) {
    return frame.p_data && frame.no_channels > 0 && frame.no_channels <= kMaxAudioChannels && frame.no_samples > 0 &&
           frame.no_samples <= kMaxAudioSamples && frame.sample_rate > 0 &&
           frame.channel_stride_in_bytes >= frame.no_samples * 4;
}

}  // namespace hv::ndi
