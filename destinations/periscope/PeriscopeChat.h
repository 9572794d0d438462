#pragma once
// What Periscope's chat socket carries, read without a network: the colour of
// a message, the viewer count, the notes of a viewer joining or sending a
// Super Heart, the comment record of a chat message, the heart summary and
// the text of a post.
//
// Every message is one JSON object with a "type": "heart", "viewer_count",
// "join", "chat", "super_heart" or "error". The viewer count's field is "live".
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"

namespace hv::periscope {

// The number a colour text holds: one leading "#" dropped, then hexadecimal
// digits read as far as they go (after optional spaces and "0x"); a value
// past 32 bits reads as 0xFFFFFFFF. None when no digit can be read.
std::optional<std::uint32_t> hexColorValue(const std::optional<std::string>& text);
// The opaque colour of the value's low 24 bits (0xRRGGBB); black when no
// value can be read (none, "", "zz").
image::Color colorWithHexColorString(const std::optional<std::string>& text);
// A message's colour for rows, notes and floating hearts: its "color", or
// white when it has none or none can be read.
image::Color messageColor(const Value& message);

// A "viewer_count" message's count; none when it is missing or negative.
std::optional<long long> viewerCount(const Value& message);
// "@" + the user's "username", "@Unknown" without one.
std::string senderName(const Value& message);
// "@<username> Joined"; none without a user or a username.
std::optional<std::string> joinNote(const Value& message);
// "@<username> sent a Super Heart! (<amount> Coins)".
std::string superHeartNote(const Value& message);

// A "chat" message's comment record: "id", "from" {"id", "name"}, "message",
// "color" (the message colour) and "superheart" true, which has the comments
// window paint the row in that colour. None without an "id".
std::optional<Value> chatRecord(const Value& message);
// The "url" of the last of the user's "profile_image_urls", empty without one.
std::string avatarAddress(const Value& message);

// "💕 <hearts>", empty for none.
std::string reactionSummary(long long hearts);
// The socket text of the user's own chat message.
std::string chatPost(const std::string& text);

}  // namespace hv::periscope
