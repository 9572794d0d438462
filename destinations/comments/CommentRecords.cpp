/*
 * Reads fields out of JSON comment records and converts styled text, colours and creation times to
 * and from the forms stored there. The record readers go through two lookup helpers that accept a
 * value of any JSON type, so an absent field gives an empty text, no value or a default. Styled
 * text travels as one string plus a list of attribute runs, with pictures replaced by keys that
 * the caller's callbacks make and resolve. Nothing here keeps state between calls.
 */
#include "destinations/comments/CommentRecords.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace hv::comments {
namespace {

std::string stringAt(const Value& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The pointer leads into `object`, so it is good only while that object lives unchanged. A key
// stored with JSON null still gives a non-null pointer; only an absent key, or a value that is no
// object, gives nullptr.
const Value* member(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Only a boolean true or a non-zero number counts: the string "true", an array or null is false.
bool truthy(const Value* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    return false;
}

// The length test comes first, so a true result also proves that `text` holds at least `from +
// count` characters. parseCreatedTime relies on that before it indexes further.
bool digits(const std::string& text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

std::string commentID(const Value& record) { return stringAt(record, kID); }

std::string authorName(const Value& record) {
    const Value* from = member(record, kFrom);
    return from ? stringAt(*from, kName) : std::string();
}

std::string authorID(const Value& record) {
    const Value* from = member(record, kFrom);
    return from ? stringAt(*from, kID) : std::string();
}

// "Unknown" stands in only when the sender is absent or not an object; a sender object without a
// name still gives an empty string.
std::string captionAuthor(const Value& record) {
    return member(record, kFrom) && member(record, kFrom)->is_object() ? authorName(record) : "Unknown";
}

std::string messageText(const Value& record) { return stringAt(record, kMessage); }

// The styled form wins when it is an object; otherwise the plain message is shown without
// attributes.
AttributedText windowText(const Value& record, const std::function<QImage(const std::string&)>& images) {
    if (const Value* styled = member(record, kAttrMessage); styled && styled->is_object())
        return attributedTextFromJSON(*styled, images);
    return AttributedText::fromUtf8(messageText(record));
}

AttributedText windowAuthor(const Value& record, const std::function<QImage(const std::string&)>& images) {
    const Value* from = member(record, kFrom);
    if (const Value* styled = from ? member(*from, kAttrName) : nullptr; styled && styled->is_object())
        return attributedTextFromJSON(*styled, images);
    return AttributedText::fromUtf8(authorName(record));
}

// A colour alone is not enough: the flag must be truthy too, and a malformed colour gives no
// highlight.
std::optional<image::Color> highlightColor(const Value& record) {
    if (!truthy(member(record, kSuperheart))) return std::nullopt;
    const Value* color = member(record, kColor);
    return color ? colorFromJSON(*color) : std::nullopt;
}

// The key's presence decides, not its value: even false or null stored under it makes the avatar
// not round.
bool roundAvatar(const Value& record) { return member(record, kNotRound) == nullptr; }

bool knownReaction(const std::string& type) {
    for (const char* known : kReactionTypes)
        if (type == known) return true;
    return false;
}

Value colorJSON(const image::Color& color) {
    return Value::array({color.red, color.green, color.blue, color.alpha});
}

// Takes exactly the four-number array colorJSON writes, each part from 0 to 1. [1, 0.5, 0, 1]
// passes, while [255, 128, 0, 1] is refused rather than scaled.
std::optional<image::Color> colorFromJSON(const Value& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    double parts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number()) return std::nullopt;
        parts[i] = value[i].get<double>();
        if (parts[i] < 0 || parts[i] > 1) return std::nullopt;
    }
    return image::Color{parts[0], parts[1], parts[2], parts[3]};
}

Value attributedTextJSON(const AttributedText& text,
                         const std::function<std::string(const TextAttachmentRef&)>& keyFor) {
    Value runs = Value::array();
    for (const AttributedText::Run& run : text.runs()) {
        const TextAttributes& a = run.attributes;
        Value entry = {{"location", run.location}, {"length", run.length}, {"font", a.fontName},
                       {"size", a.fontSize},       {"bold", a.bold},       {"italic", a.italic},
                       {"color", colorJSON(a.color)}};
        // Without `keyFor` the picture itself is left out, though its run and attributes are still
        // written.
        if (a.attachment && keyFor) entry["attachment"] = keyFor(a.attachment);
        runs.push_back(std::move(entry));
    }
    return {{"string", text.utf8()}, {"runs", runs}};
}

AttributedText attributedTextFromJSON(const Value& value, const std::function<QImage(const std::string&)>& images) {
    AttributedText text = AttributedText::fromUtf8(stringAt(value, "string"));
    const Value* runs = member(value, "runs");
    if (!runs || !runs->is_array()) return text;
    for (const Value& run : *runs) {
        const std::size_t location = run.value("location", std::size_t(0));
        const std::size_t length = run.value("length", std::size_t(0));
        // A run that starts at or past the end is dropped, which also keeps the subtraction below
        // from wrapping under zero.
        if (location >= text.length() || length == 0) continue;
        // Clipping by the remaining length avoids adding location and length, which could
        // overflow. With 10 units of text, a run at 8 of length 5 covers 2.
        const std::size_t clipped = std::min(length, text.length() - location);
        TextAttributes a;
        // Attributes the run lacks keep the defaults of a fresh TextAttributes.
        a.fontName = run.value("font", a.fontName);
        a.fontSize = run.value("size", a.fontSize);
        a.bold = run.value("bold", false);
        a.italic = run.value("italic", false);
        if (const Value* color = member(run, "color"))
            if (auto parsed = colorFromJSON(*color)) a.color = *parsed;
        const std::string key = stringAt(run, "attachment");
        // A key makes an attachment even when there is no `images` callback; its picture is then a
        // null QImage.
        if (!key.empty())
            a.attachment = std::make_shared<TextAttachment>(TextAttachment{images ? images(key) : QImage(), {}});
        text.setAttributes(location, clipped, a);
    }
    return text;
}

// Always written in UTC with whole seconds, so fractions are lost when the text is parsed back by
// parseCreatedTime.
std::string createdTimeString(TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

std::optional<TimePoint> parseCreatedTime(const std::string& text) {
    // yyyy-MM-ddTHH:mm:ss, 19 characters, then the zone.
    if (!digits(text, 0, 4) || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' || !digits(text, 8, 2) ||
        text[10] != 'T' || !digits(text, 11, 2) || text[13] != ':' || !digits(text, 14, 2) || text[16] != ':' ||
        !digits(text, 17, 2))
        return std::nullopt;
    std::tm utc{};
    // `tm` counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
    utc.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    utc.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    utc.tm_mday = std::stoi(text.substr(8, 2));
    utc.tm_hour = std::stoi(text.substr(11, 2));
    utc.tm_min = std::stoi(text.substr(14, 2));
    utc.tm_sec = std::stoi(text.substr(17, 2));
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 || utc.tm_min > 59 ||
        utc.tm_sec > 60)
        return std::nullopt;
    // The seconds check above proved 19 characters, so substr cannot throw; a missing zone leaves
    // an empty string, which is refused below.
    const std::string zone = text.substr(19);
    long offset = 0;
    if (zone != "Z") {
        // Accepts Z, +HHMM and +HH:MM. The colon moves the minutes from index 3 to 4, and
        // fractional seconds before the zone are refused.
        const bool colon = zone.size() == 6 && zone[3] == ':';
        if (!(zone.size() == 5 || colon) || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2) ||
            !digits(zone, colon ? 4 : 3, 2))
            return std::nullopt;
        const long hours = std::stol(zone.substr(1, 2)), minutes = std::stol(zone.substr(colon ? 4 : 3, 2));
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    // timegm reads the fields as UTC whatever the machine's zone, and the offset is subtracted
    // because local time runs ahead of UTC by it: 12:00:00+05:30 has offset 19800 and becomes
    // 06:30:00 UTC.
    const std::time_t seconds = timegm(&utc) - offset;
    return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace hv::comments
