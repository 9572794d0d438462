#pragma once
// Small text and data helpers the destinations use to build requests and the
// main window uses to fit texts into fields. Strings are UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv {

// ---- strings ----

// Percent-encoding of the UTF-8 bytes for form and query values: A-Z a-z 0-9
// "-" "." "_" "~" kept, a blank becomes "+", every other byte "%XX" (upper case).
std::string urlencode(const std::string& text);

// SHA-1 of the UTF-8 bytes as 40 lower-case hexadecimal digits.
std::string SHA1String(const std::string& text);

// Lengths count UTF-16 units, as text fields do. The text itself when it is at
// most `length` units long; otherwise the prefix that ends with the whole
// user-perceived character (base, combining marks, variation selectors, emoji
// joined by ZWJ, flag pairs, Hangul syllables) holding unit length - 1. The
// result may therefore be one such character longer than `length`, but never
// splits one. A length of 0 or less gives an empty text.
std::string truncateTo(const std::string& text, std::int32_t length);

// The number of UTF-16 units of the text (an invalid byte counts as one).
std::size_t utf16Length(const std::string& text);

// Each pair of hexadecimal digits gives one byte, first digit high. None for an
// odd length or any character that is not a hexadecimal digit.
std::optional<std::vector<std::uint8_t>> hexDecode(const std::string& text);

// ---- data ----

std::string base64Encode(const std::vector<std::uint8_t>& data);
// Two lower-case hexadecimal digits per byte.
std::string hexEncode(const std::vector<std::uint8_t>& data);

}  // namespace hv
