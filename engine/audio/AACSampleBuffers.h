#pragma once
// How audio travels in sample buffers between the audio engine, the AAC encoder,
// the output engine and the movie writers.
//
// A linear-PCM sample buffer holds `sampleCount` frames; its format description
// (codec type 'lpcm') carries the full stream description in its extensions, and
// its timing entry the presentation time of the first frame with a duration of one
// frame. An AAC sample buffer holds one AAC packet; its format description (codec
// type 'aac ') carries the magic cookie (an MPEG-4 elementary-stream descriptor),
// the bare AudioSpecificConfig, and the priming frames a movie writer still has to
// trim at the start (0 when the encoder already dropped all of its priming).
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/AudioTypes.h"
#include "platform/media/SampleBuffer.h"

namespace hv {

inline constexpr const char* kAudioFormatExtensionStreamDescription = "AudioStreamBasicDescription";
inline constexpr const char* kAudioFormatExtensionMagicCookie = "MagicCookie";
inline constexpr const char* kAudioFormatExtensionAudioSpecificConfig = "AudioSpecificConfig";
inline constexpr const char* kAudioFormatExtensionPrimingFrames = "PrimingFrames";
// Attachment of a PCM sample buffer: seconds to add to its presentation time.
inline constexpr const char* kAudioAttachmentHostClockOffset = "hostClockOffset";

// A PCM sample buffer of `numFrames` frames of `format` copied from `data`
// (interleaved, or the channel buffers one after the other when non-interleaved).
media::SampleBufferRef makePCMSampleBuffer(const void* data, std::uint32_t numFrames,
                                           const audio::AudioStreamBasicDescription& format,
                                           media::MediaTime presentationTime);

// The stream description of a PCM format description; nothing for other formats.
std::optional<audio::AudioStreamBasicDescription> streamDescriptionOf(const media::FormatDescription& format);

// Byte fields of an AAC format description (empty / 0 when absent).
std::vector<std::uint8_t> magicCookieOf(const media::FormatDescription& format);
std::vector<std::uint8_t> audioSpecificConfigOf(const media::FormatDescription& format);
int primingFramesOf(const media::FormatDescription& format);

}  // namespace hv
