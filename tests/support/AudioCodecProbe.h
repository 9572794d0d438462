#pragma once
// Helpers for tests of the audio encoders and writers: look at what they produced
// with the real ffprobe and ffmpeg, and measure decoded audio.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "tests/support/MediaProbe.h"

namespace hv::test {

// Decodes the first audio stream of `file` with ffmpeg to interleaved float at its own
// rate and channel count; nothing when decoding failed. `extraInput` args go before -i.
std::optional<std::vector<float>> decodeToFloat(const std::filesystem::path& file, int channels,
                                                const std::vector<std::string>& extraInput = {});
// The same, heard as a player that follows the movie's timeline hears it: what
// lies before time 0 is left out (an edit list's trimmed priming, which ffmpeg
// reads in a fragmented movie as audio at negative times).
std::optional<std::vector<float>> decodeTimelineToFloat(const std::filesystem::path& file, int channels);

// Writes raw AAC-LC packets (44.1 kHz when `sampleRateIndex` is 4) as an ADTS stream.
void writeAdts(const std::filesystem::path& file, const std::vector<std::vector<std::uint8_t>>& packets, int channels,
               int sampleRateIndex = 4);

// Frequency in Hz of one channel of interleaved audio between two frames, from its
// rising zero crossings.
double measureFrequency(const std::vector<float>& interleaved, int channels, int channel, std::size_t fromFrame,
                        std::size_t toFrame, double sampleRate);

// The frequency most windows of `windowFrames` show (the median of
// measureFrequency over them): a gap or a click in a few windows, as a busy
// machine's sound server makes, does not move it.
double medianFrequency(const std::vector<float>& interleaved, int channels, int channel, double sampleRate,
                       std::size_t windowFrames = 4410);

// The frequency in Hz (0.1 Hz steps) where the power spectrum of one channel
// peaks between `lowHz` and `highHz`: the power (Hann-windowed, by Goertzel)
// averaged over up to 16 windows of 16384 frames spread over the sound, so
// silence or a gap in some of them does not move the peak.
double spectrumPeak(const std::vector<float>& interleaved, int channels, int channel, double sampleRate,
                    double lowHz = 50, double highHz = 4000);

// The first frame whose sample (of `channel`) reaches |value| >= threshold, or -1.
long firstFrameAbove(const std::vector<float>& interleaved, int channels, int channel, float threshold,
                     std::size_t fromFrame = 0);

}  // namespace hv::test
