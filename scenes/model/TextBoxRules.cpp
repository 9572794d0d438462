/*
 * Finds the text after the first line break with one forward scan, and maps two exact shadow radii
 * to fixed colours; other input gives an empty result.
 */
#include "scenes/model/TextBoxRules.h"

namespace hv::textbox {

TextRange rangeOfSecondLine(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029') {
            // Only one unit is skipped, so after a CR LF pair the range starts at the LF.
            const auto location = static_cast<std::int64_t>(i + 1);
            return {location, static_cast<std::int64_t>(text.size()) - location};
        }
    }
    return {};
}

std::optional<ShadowColour> fixShadows(std::optional<double> firstCharacterShadowRadius) {
    if (!firstCharacterShadowRadius) return std::nullopt;
    if (*firstCharacterShadowRadius == 5) return ShadowColour{0, 0.3};
    if (*firstCharacterShadowRadius == 10) return ShadowColour{1, 0.5};
    return std::nullopt;
}

}  // namespace hv::textbox
