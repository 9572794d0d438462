/*
 * Turns parsed chat messages into display values and builds the JSON text of an outgoing post. The
 * exported readers reach JSON members through small helpers that check the type first, so a
 * missing or mistyped member becomes an empty result or a fallback instead of an exception. Colour
 * text goes through one hexadecimal parser, and the comment record combines that colour with the
 * sender's name and ids. No state is kept between calls, so they can run in any order.
 */
#include "destinations/periscope/PeriscopeChat.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "destinations/comments/CommentRecords.h"

namespace hv::periscope {

namespace {

// The pointer refers into `object`, so it is valid only while that value lives unchanged. A
// non-object gives null, which lets nested lookups run without checking the parent's type.
const Value* memberOf(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string textAt(const Value& object, const char* key) {
    const Value* value = memberOf(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// An id as text: a string as it is, a whole number in decimal.
std::string idText(const Value* value) {
    if (!value) return "";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_integer()) return std::to_string(value->get<long long>());
    return "";
}

// The integer value of a number, or of a text that starts with one.
std::optional<long long> integerValue(const Value* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<long long>();
    // A fraction is cut toward zero, so 3.9 reads as 3 and -0.5 as 0.
    if (value->is_number()) return static_cast<long long>(value->get<double>());
    if (value->is_string()) {
        try {
            // Trailing text is ignored, so "12abc" gives 12. Text without a leading number, or one
            // too large for long long, throws and ends as none.
            return std::stoll(value->get<std::string>());
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string username(const Value& message) {
    const Value* user = memberOf(message, "user");
    return user ? textAt(*user, "username") : std::string();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::uint32_t> hexColorValue(const std::optional<std::string>& colour) {
    if (!colour) return std::nullopt;
    std::string_view rest(*colour);
    if (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    // The prefix goes only when a hex digit follows it. "0x1F" reads as 0x1F, while "0xg" keeps
    // its leading 0 and reads as the value 0, not as none.
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') && hexDigit(rest[2]) >= 0)
        rest.remove_prefix(2);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : rest) {
        const int digit = hexDigit(c);
        if (digit < 0) break;
        // Clamping at 2^32 keeps the product far from 64-bit overflow and still marks the value as
        // too large, however many digits follow.
        value = std::min<std::uint64_t>(value * 16 + std::uint64_t(digit), 0xFFFFFFFFull + 1);
        ++digits;
    }
    // Counting digits tells "0", a real black, from "zz", which holds no value.
    if (digits == 0) return std::nullopt;
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(value);
}

image::Color colorWithHexColorString(const std::optional<std::string>& colour) {
    const std::uint32_t value = hexColorValue(colour).value_or(0);
    return {double((value >> 16) & 0xFF) / 255.0, double((value >> 8) & 0xFF) / 255.0, double(value & 0xFF) / 255.0,
            1.0};
}

image::Color messageColor(const Value& message) {
    const Value* colour = memberOf(message, "color");
    const auto given = colour && colour->is_string() ? std::optional(colour->get<std::string>()) : std::nullopt;
    // Readability is tested first because the conversion below turns unreadable text into black;
    // "#000000" passes and stays black.
    if (!hexColorValue(given)) return {1, 1, 1, 1};
    return colorWithHexColorString(given);
}

std::optional<long long> viewerCount(const Value& message) {
    const auto count = integerValue(memberOf(message, "live"));
    if (!count || *count < 0) return std::nullopt;
    return count;
}

std::string senderName(const Value& message) {
    const std::string name = username(message);
    return "@" + (name.empty() ? std::string("Unknown") : name);
}

std::optional<std::string> joinNote(const Value& message) {
    const std::string name = username(message);
    if (name.empty()) return std::nullopt;
    return "@" + name + " Joined";
}

std::string superHeartNote(const Value& message) {
    const long long amount = integerValue(memberOf(message, "amount")).value_or(0);
    return senderName(message) + " sent a Super Heart! (" + std::to_string(amount) + " Coins)";
}

std::optional<Value> chatRecord(const Value& message) {
    const std::string id = idText(memberOf(message, "id"));
    // A missing, empty, fractional or otherwise typed id ends here, so each record returned has a
    // non-empty id.
    if (id.empty()) return std::nullopt;
    const Value* user = memberOf(message, "user");
    return Value{{comments::kID, id},
                 {comments::kFrom, {{"id", user ? idText(memberOf(*user, "id")) : ""}, {"name", senderName(message)}}},
                 {comments::kMessage, textAt(message, "text")},
                 {comments::kColor, comments::colorJSON(messageColor(message))},
                 {comments::kSuperheart, true}};
}

std::string avatarAddress(const Value& message) {
    const Value* user = memberOf(message, "user");
    const Value* urls = user ? memberOf(*user, "profile_image_urls") : nullptr;
    // The emptiness test must come before `back()`, which needs at least one element.
    if (!urls || !urls->is_array() || urls->empty()) return "";
    return textAt(urls->back(), "url");
}

std::string reactionSummary(long long hearts) {
    if (hearts <= 0) return "";
    return "\U0001F495 " + std::to_string(hearts);
}

std::string chatPost(const std::string& post) {
    // Invalid UTF-8 in the post becomes U+FFFD; the default handler would throw instead. Other
    // non-ASCII characters stay unescaped, and -1 keeps the JSON on one line.
    return Value{{"type", "chat"}, {"text", post}}.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace hv::periscope
