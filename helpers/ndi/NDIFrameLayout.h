#pragma once
// What a received NDI frame is, checked before anything reads it: the pixel
// format it is wrapped as and its planes in place (no copy), and the bounds
// of an audio frame. The sizes come from the network, so a frame whose line
// stride is shorter than a row, whose 4:2:0 size is odd, or that is larger
// than a pixel buffer may be, is refused; the plane offsets are computed in
// 64 bits from the stride, as the runtime lays the planes out.
#include <cstdint>
#include <optional>

#include "platform/codec/PixelTransfer.h"
#include "platform/ndi/NdiTypes.h"

namespace hv::ndi {

// The pixel format a frame of this FourCC is wrapped as: I420 and YV12 as
// 'y420' / 'YV12' (three planes), NV12 as '420v', RGBA/RGBX as 'RGBA',
// BGRA/BGRX as 'BGRA', UYVY as '2vuy'; any other FourCC as itself.
std::uint32_t convertPixelFormat(std::uint32_t fourCC);

// The frame's planes, or nothing for a frame that is refused (forged sizes,
// no data, a format the pixel transfer cannot read).
std::optional<codec::PlanarImage> wrapVideoFrame(const NDIlib_video_frame_v2_t& frame);

inline constexpr int kMaxAudioChannels = 64;
inline constexpr int kMaxAudioSamples = 192000;  // four seconds at 48 kHz
// The frame's channel and sample counts are within bounds (and not zero).
bool audioFrameAcceptable(const NDIlib_audio_frame_v2_t& frame);

}  // namespace hv::ndi
