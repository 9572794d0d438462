/*
 * Writes and reads the text lines exchanged between the studio and the sharing window. The writers
 * clamp coordinates through truncated, so each number they print fits the int that readInt
 * accepts. parseLine picks a parser by the two-character tag, and a refusal at any depth comes
 * back as an empty optional.
 */
#include "helpers/sharing/SharingWindowLines.h"

#include <cmath>
#include <limits>

namespace hv::sharing {

namespace {

// Truncated toward zero and kept inside int's range (not-a-number → 0).
int truncated(double v) {
    if (std::isnan(v)) return 0;
    // Casting a double outside int's range is undefined behaviour, so the limits are tested before
    // the cast: 1e10 gives 2147483647, and infinities end at the limits too.
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Reads an integer at `pos` as %d does (leading blanks, optional sign, digits);
// none when there are no digits or the value does not fit an int.
std::optional<int> readInt(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    long long value = 0;
    std::size_t digits = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
        value = value * 10 + (text[pos] - '0');
        // Stops a long run of digits before it can overflow long long. The + 1 lets 2147483648
        // through, because with a minus sign it is int's lowest value; without one, the range
        // check after the loop refuses it.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<Line> parseFrame(std::string_view body) {
    FrameLine frame;
    int* fields[] = {&frame.x, &frame.y, &frame.width, &frame.height};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // readInt leaves pos on the first character after the digits, which has to be the
            // separator. In "10x-20x1280x720" the first call stops at index 2, and the next number
            // starts at 3.
            if (pos >= body.size() || body[pos] != 'x') return std::nullopt;
            ++pos;
        }
        std::optional<int> value = readInt(body, pos);
        if (!value) return std::nullopt;
        *fields[i] = *value;
    }
    // Text after the fourth number is not looked at: "1x2x3x4abc" still gives 1, 2, 3, 4.
    return frame;
}

std::optional<Line> parseSurface(std::string_view body) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : body) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and cannot overflow 64 bits.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return SurfaceLine{static_cast<std::uint32_t>(value)};
}

}  // namespace

std::string frameLine(double x, double y, double width, double height) {
    return "P:" + std::to_string(truncated(x)) + "x" + std::to_string(truncated(y)) + "x" +
           std::to_string(truncated(width)) + "x" + std::to_string(truncated(height)) + "\n";
}

std::string surfaceLine(std::uint32_t surfaceID) { return "S:" + std::to_string(surfaceID) + "\n"; }

std::string quitLine() { return "Q:\n"; }

std::optional<Line> parseLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // substr(2) throws on a shorter line, so this test has to come first.
    if (line.size() < 2) return std::nullopt;
    const std::string_view tag = line.substr(0, 2), body = line.substr(2);
    if (tag == "Q:") return QuitLine{};
    // Nine is the length of the shortest complete line, "P:1x2x3x4", counted after the line ending
    // is removed.
    if (tag == "P:" && line.size() >= 9) return parseFrame(body);
    if (tag == "S:" && line.size() >= 3) return parseSurface(body);
    return std::nullopt;
}

}  // namespace hv::sharing
