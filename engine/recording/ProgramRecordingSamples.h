#pragma once
// How the engine's encoded samples reach the program movie writer: the track
// formats read from a sample's format description (the H.264 "avcC" record;
// the AAC AudioSpecificConfig and priming frames), the key-frame rule, and the
// append calls.
#include <optional>

#include "platform/avio/ProgramMovieWriter.h"
#include "platform/media/SampleBuffer.h"

namespace hv {

// Nothing when the sample is not H.264 with its decoder configuration.
std::optional<avio::ProgramVideoFormat> programVideoFormatOf(const media::SampleBuffer& sample);
// Nothing when the sample is not AAC with its AudioSpecificConfig.
std::optional<avio::ProgramAudioFormat> programAudioFormatOf(const media::SampleBuffer& sample);
// A key frame is one whose first attachments dictionary says it depends on no
// other frame (no attachments: a key frame).
bool isKeyFrameSample(media::SampleBuffer& sample);

// Appends the sample, first giving the writer the track's format when it has
// none yet. False when the format is unusable or the writer refused the sample.
bool appendProgramVideoSample(avio::ProgramMovieWriter& writer, media::SampleBuffer& sample);
bool appendProgramAudioSample(avio::ProgramMovieWriter& writer, media::SampleBuffer& sample);

}  // namespace hv
