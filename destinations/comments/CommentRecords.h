#pragma once
// Comment and reaction records: the one shape in which every destination hands
// its audience's comments and reactions to the comments window, the main
// window's latest-comment bubble and the caption file written beside a
// recording. Records are Values (string-keyed dictionaries); this file names
// their keys and holds the rules by which readers take them apart.
//
// Comment record: "id" (text, required: the key of the record in its store),
// "from" {"id", "name", "attrname"}, "name" (top-level author name, Facebook),
// "message", "attrmessage", "type" (a reaction type), "created_time" (text,
// see createdTimeString), "can_like", "user_likes", "not_round" (present:
// square avatar), "superheart" (highlighted), "color" ([r, g, b, a], 0..1,
// the highlight).
// "attrname" and "attrmessage" hold styled text in the JSON form of
// attributedTextJSON, so records stay plain values.
//
// Reaction record: "id" (the person's id), "name", "type" (one of kReactionTypes,
// or "NONE", which carries no reaction).
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"
#include "scenes/model/AttributedText.h"

namespace hv::comments {

inline constexpr const char* kID = "id";
inline constexpr const char* kFrom = "from";
inline constexpr const char* kName = "name";
inline constexpr const char* kAttrName = "attrname";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kAttrMessage = "attrmessage";
inline constexpr const char* kType = "type";
inline constexpr const char* kCreatedTime = "created_time";
inline constexpr const char* kCanLike = "can_like";
inline constexpr const char* kUserLikes = "user_likes";
inline constexpr const char* kNotRound = "not_round";
inline constexpr const char* kSuperheart = "superheart";
inline constexpr const char* kColor = "color";

inline constexpr std::array<const char*, 11> kReactionTypes{"LIKE", "LOVE", "HAHA",  "WOW",   "SAD",     "ANGRY",
                                                            "THANKFUL", "YAY", "STAR", "CARE", "CONFUSED"};
inline constexpr const char* kNoReaction = "NONE";

// Placeholders while an avatar is missing: the comments window's rows, the
// Facebook bubble. The first counts as no avatar when a comment is promoted.
inline constexpr const char* kRowPlaceholderImage = "transparent-no-profile-pic";
inline constexpr const char* kBubblePlaceholderImage = "facebook-default-no-profile-pic";

// ---- readers' rules ----

// The record's id; empty when it has none (such a record is not stored).
std::string commentID(const Value& record);
// "from"/"name", empty without one.
std::string authorName(const Value& record);
// "from"/"id", empty without one (the avatar cache's key).
std::string authorID(const Value& record);
// The author a caption cue names: "from"/"name", or "Unknown" without "from".
std::string captionAuthor(const Value& record);
// "message", empty without one.
std::string messageText(const Value& record);
// The comments window's text: "attrmessage" before "message" (and the author:
// "attrname" before "name").
AttributedText windowText(const Value& record, const std::function<QImage(const std::string&)>& images = {});
AttributedText windowAuthor(const Value& record, const std::function<QImage(const std::string&)>& images = {});
// The highlight of a row: only with "superheart" true and a readable "color".
std::optional<image::Color> highlightColor(const Value& record);
// A round avatar unless "not_round" is present.
bool roundAvatar(const Value& record);
// A reaction type this system knows (not "NONE").
bool knownReaction(const std::string& type);

// ---- values ----

// [r, g, b, a]; nullopt for anything else.
Value colorJSON(const image::Color& color);
std::optional<image::Color> colorFromJSON(const Value& value);

// {"string": text, "runs": [{"location", "length", "font", "size", "bold",
// "italic", "color": [r,g,b,a], "attachment": key}]}; an attachment is named
// by `keyFor` (its image-cache key).
Value attributedTextJSON(const AttributedText& text,
                         const std::function<std::string(const TextAttachmentRef&)>& keyFor = {});
// Back again; an attachment's picture from `images` (a null picture when unknown).
AttributedText attributedTextFromJSON(const Value& value,
                                      const std::function<QImage(const std::string&)>& images = {});

// Platform dates: "yyyy-MM-dd'T'HH:mm:ssZZZZZ" in the POSIX locale. Written
// in UTC as "+00:00"; read with "Z", "+hh:mm" or "+hhmm" (and "-").
using TimePoint = std::chrono::system_clock::time_point;
std::string createdTimeString(TimePoint time);
std::optional<TimePoint> parseCreatedTime(const std::string& text);

}  // namespace hv::comments
