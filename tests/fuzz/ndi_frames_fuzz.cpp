// The frames an NDI sender describes: sizes, line stride and FourCC come from
// the network, the pixels lie where the runtime laid them out for what the
// sender said. A frame the layout check accepts is converted as the helper
// converts it; an audio frame it accepts is read channel by channel.
//
// Input: a byte choosing the FourCC (one of the runtime's, else the next four
// bytes), the width, height and line stride (16 bits each, the stride signed),
// then the pixels (repeated to fill the frame); or, after a kind byte of 0xFF,
// the channels, samples and channel stride of an audio frame.
//
// Promises checked: the conversion reads nothing outside the frame's buffer
// (AddressSanitizer watches it), and an accepted audio frame's samples lie in
// its buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "helpers/ndi/NDIFrameLayout.h"
#include "platform/media/PixelFormat.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::uint32_t kFourCCs[] = {hv::ndi::kFourCC_UYVY, hv::ndi::kFourCC_UYVA, hv::ndi::kFourCC_YV12,
                                      hv::ndi::kFourCC_I420, hv::ndi::kFourCC_NV12, hv::ndi::kFourCC_BGRA,
                                      hv::ndi::kFourCC_BGRX, hv::ndi::kFourCC_RGBA, hv::ndi::kFourCC_RGBX};
constexpr std::size_t kMostBytes = 1u << 20;  // what the harness lays out at most: small frames find the same faults

bool fourTwoZero(std::uint32_t fourCC) {
    return fourCC == hv::ndi::kFourCC_YV12 || fourCC == hv::ndi::kFourCC_I420 || fourCC == hv::ndi::kFourCC_NV12;
}

std::vector<std::uint8_t> filled(std::size_t size, std::span<const uint8_t> pixels) {
    std::vector<std::uint8_t> bytes(size, 0x80);
    for (std::size_t at = 0; !pixels.empty() && at < size; at += pixels.size())
        std::copy_n(pixels.begin(), std::min(pixels.size(), size - at), bytes.begin() + std::ptrdiff_t(at));
    return bytes;
}

void readAudio(hv::fuzz::FuzzInput& input) {
    NDIlib_audio_frame_v2_t frame{};
    frame.sample_rate = 48000;
    frame.no_channels = std::int16_t(input.u16());
    frame.no_samples = std::int32_t(input.u32());
    frame.channel_stride_in_bytes = std::int32_t(input.u32());
    const std::int64_t size = std::int64_t(frame.channel_stride_in_bytes) * std::max(frame.no_channels, 0);
    if (size <= 0 || std::size_t(size) > kMostBytes) return;
    std::vector<float> samples(std::size_t(size) / 4 + 1);
    frame.p_data = samples.data();
    if (!hv::ndi::audioFrameAcceptable(frame)) return;
    // Read as the runtime's converter reads a planar frame: channel after
    // channel, each `channel_stride_in_bytes` after the one before (a stride the
    // sender chose need not keep a float aligned, so the bytes are copied).
    float sum = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.p_data);
    for (int c = 0; c < frame.no_channels; ++c)
        for (int s = 0; s < frame.no_samples; ++s) {
            float sample = 0;
            std::memcpy(&sample, bytes + std::int64_t(c) * frame.channel_stride_in_bytes + std::int64_t(s) * 4, 4);
            sum += sample;
        }
    volatile float read = sum;  // the reads are kept
    (void)read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t kind = input.byte();
    if (kind == 0xFF) {
        readAudio(input);
        return 0;
    }
    NDIlib_video_frame_v2_t frame{};
    frame.FourCC = kind < std::size(kFourCCs) ? kFourCCs[kind] : input.u32();
    frame.xres = input.u16();
    frame.yres = input.u16();
    frame.line_stride_in_bytes = std::int16_t(input.u16());
    const std::int64_t rows = std::int64_t(frame.yres) * (fourTwoZero(frame.FourCC) ? 3 : 2) / 2;
    const std::int64_t laidOut = std::int64_t(frame.line_stride_in_bytes) * rows;
    if (laidOut <= 0 || std::size_t(laidOut) > kMostBytes) return 0;
    std::vector<std::uint8_t> pixels = filled(std::size_t(laidOut), input.rest());
    frame.p_data = pixels.data();
    const auto image = hv::ndi::wrapVideoFrame(frame);
    if (!image) return 0;
    std::vector<std::uint8_t> picture(16 * 16 * 4);
    hv::codec::PlanarImage to;
    to.pixelFormat = hv::media::kPixelFormat_32BGRA;
    to.width = to.height = 16;
    to.planes[0] = picture.data();
    to.bytesPerRow[0] = 16 * 4;
    static hv::codec::PixelTransfer transfer;  // its scaler is kept between frames, as the helper keeps it
    (void)transfer.transfer(*image, to);
    return 0;
}
