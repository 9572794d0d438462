#pragma once
// H.264 bit-stream forms: Annex B (start codes, as x264 writes) and the
// length-prefixed form with an AVC decoder configuration record ("avcC"), which
// RTMP and movie files carry.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hv::codec {

// The NAL units of an Annex B stream, without their start codes.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

// Annex B → NAL units each preceded by its 4-byte big-endian length.
std::vector<std::uint8_t> annexBToLengthPrefixed(std::span<const std::uint8_t> stream);

// The AVC decoder configuration record (4-byte NAL lengths) built from the
// sequence and picture parameter sets found in `stream`; nothing when the stream
// holds no SPS or no PPS.
std::optional<std::vector<std::uint8_t>> makeAvcDecoderConfigurationRecord(std::span<const std::uint8_t> stream);

// NAL unit type (low five bits of the first byte).
inline int nalUnitType(std::span<const std::uint8_t> nal) { return nal.empty() ? -1 : (nal[0] & 0x1F); }

}  // namespace hv::codec
