/*
 * Splits an Annex B stream into NAL units and rebuilds them in the length-prefixed form or as a
 * decoder configuration record. splitAnnexB does the parsing for both; it returns views into the
 * caller's bytes, which must outlive them, while the other two copy what they need.
 */
#include "platform/codec/AvcFormat.h"
#include "platform/foundation/ByteOrder.h"

namespace hv::codec {
namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// Position just past the next start code (00 00 01 or 00 00 00 01) at or after
// `from`, and where that start code began; npos when there is none.
struct StartCode {
    // For a four-byte code at offset 10, begin is 10 and end is 14.
    std::size_t begin;
    std::size_t end;
};

std::optional<StartCode> findStartCode(std::span<const std::uint8_t> s, std::size_t from) {
    // Adding to i rather than subtracting from size() keeps streams under three bytes from
    // wrapping the unsigned value.
    for (std::size_t i = from; i + 2 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero just before makes it the four-byte form, but the look back stops at `from`.
            std::size_t begin = (i > from && s[i - 1] == 0) ? i - 1 : i;
            return StartCode{begin, i + 3};
        }
    }
    return std::nullopt;
}

}  // namespace

// Bytes before the first start code are skipped, and a stream without one gives an empty list.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> units;
    auto code = findStartCode(stream, 0);
    while (code) {
        auto next = findStartCode(stream, code->end);
        std::size_t end = next ? next->begin : stream.size();
        // Trailing zero bytes belong to no NAL unit.
        while (end > code->end && stream[end - 1] == 0) --end;
        // Two start codes in a row enclose nothing and add no unit.
        if (end > code->end) units.push_back(stream.subspan(code->end, end - code->end));
        code = next;
    }
    return units;
}

std::vector<std::uint8_t> annexBToLengthPrefixed(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out;
    // A three-byte start code grows to a four-byte length, so the result can be slightly longer
    // than the input.
    out.reserve(stream.size() + 16);
    for (auto nal : splitAnnexB(stream)) {
        appendBigEndian(out, std::uint32_t(nal.size()), 4);
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> makeAvcDecoderConfigurationRecord(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> sps, pps;
    for (auto nal : splitAnnexB(stream)) {
        // Bytes 1 to 3 of the first SPS are read below, so shorter ones are left out.
        if (nalUnitType(nal) == kNalSps && nal.size() >= 4)
            sps.push_back(nal);
        else if (nalUnitType(nal) == kNalPps)
            pps.push_back(nal);
    }
    // The record has five bits for the SPS count and one byte for the PPS count.
    if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255) return std::nullopt;

    std::vector<std::uint8_t> record;
    record.push_back(1);          // configurationVersion
    record.push_back(sps[0][1]);  // AVCProfileIndication
    record.push_back(sps[0][2]);  // profile_compatibility
    record.push_back(sps[0][3]);  // AVCLevelIndication
    // The 3 means four-byte lengths and must agree with what annexBToLengthPrefixed writes.
    record.push_back(0xFF);       // reserved bits + lengthSizeMinusOne = 3
    // The top three bits are reserved ones; a single SPS gives 0xE1.
    record.push_back(std::uint8_t(0xE0 | sps.size()));
    for (auto s : sps) {
        appendBigEndian(record, std::uint16_t(s.size()), 2);
        record.insert(record.end(), s.begin(), s.end());
    }
    record.push_back(std::uint8_t(pps.size()));
    for (auto p : pps) {
        appendBigEndian(record, std::uint16_t(p.size()), 2);
        record.insert(record.end(), p.begin(), p.end());
    }
    return record;
}

}  // namespace hv::codec
