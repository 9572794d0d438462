#pragma once
// Pixel transfer: scaling and conversion of pictures between the formats the
// studio and its outputs use, on libswscale.
//
// Formats (four-character codes): BGRA and RGBA (full range), '2vuy' (UYVY),
// 'yuvs' (YUY2, Y0 Cb Y1 Cr), '420v' (NV12, video range), '420f' (NV12, full
// range), and three-plane 4:2:0: 'y420' (I420: Y, Cb, Cr) and 'YV12' (Y, Cr,
// Cb). Y'CbCr is BT.709, video range (16-235) except '420f'.
//
// The three-plane formats exist only as plain memory (PlanarImage), such as a
// buffer another library hands us; the others also as pixel buffers.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

struct SwsContext;

namespace hv::codec {

constexpr std::uint32_t kPixelFormat_420YpCbCr8Planar = media::fourCC("y420");  // I420
constexpr std::uint32_t kPixelFormat_YV12 = media::fourCC("YV12");

// A picture in memory the caller owns: up to three planes with their row strides.
struct PlanarImage {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    std::array<std::uint8_t*, 3> planes{};
    std::array<int, 3> bytesPerRow{};
};

class PixelTransfer {
public:
    PixelTransfer() = default;
    ~PixelTransfer();
    PixelTransfer(const PixelTransfer&) = delete;
    PixelTransfer& operator=(const PixelTransfer&) = delete;

    static bool supports(std::uint32_t pixelFormat);
    // The planes of a pixel buffer (its base address must be locked while used).
    static PlanarImage imageOf(const media::PixelBuffer& buffer);

    // Scales and converts `from` into `to`, filling all of it. False for a
    // format it does not know or an empty picture.
    bool transfer(const PlanarImage& from, const PlanarImage& to);
    // The same between pixel buffers, locking them for the time of the transfer.
    bool transfer(media::PixelBuffer& from, media::PixelBuffer& to);
    // `from` as a new buffer of `pool` (its size and format); nothing on failure.
    media::PixelBufferRef transferToPool(media::PixelBuffer& from, media::PixelBufferPool& pool);

private:
    SwsContext* mContext = nullptr;  // kept while the sizes and formats stay the same
};

}  // namespace hv::codec
