#pragma once
// Two rules of the text editor that the main window controller applies when it
// picks up an edited text: where the second line starts, and the shadow colour
// a text gets from its first character's shadow. Places count UTF-16 code
// units, as the text editors count them.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace hv::textbox {

// Place of "not found" (the largest signed 64-bit value).
inline constexpr std::int64_t kNotFound = std::numeric_limits<std::int64_t>::max();

struct TextRange {
    std::int64_t location = kNotFound;
    std::int64_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// The range after the first line break (line feed, carriage return, U+2028 or
// U+2029): location = the break's place + 1, length = the rest of the text.
// {kNotFound, 0} for an empty text or one without a break.
TextRange rangeOfSecondLine(std::u16string_view text);

// A shadow colour in calibrated white: 0 black, 1 white.
struct ShadowColour {
    double white = 0;
    double alpha = 0;
    bool operator==(const ShadowColour&) const = default;
};

// The colour the whole text's shadow gets from the blur radius of its first
// character's shadow: radius 5 → black at alpha 0.3, radius 10 → white at
// alpha 0.5; any other radius, or no shadow, leaves the text alone (none).
std::optional<ShadowColour> fixShadows(std::optional<double> firstCharacterShadowRadius);

}  // namespace hv::textbox
