#pragma once
// Live chat messages as comment records, and the tier colours of paid ones.
//
// A message ("snippet,authorDetails" parts) becomes {"id", "from": {"id",
// "name"}, "message", "color", "superheart"}: a Super Chat's text reads
// "SUPERCHAT <text>", a Super Sticker's "SUPERSTICKER: <text>", both
// highlighted in their tier's colour. A message without an author channel id
// gets an author id of its own, kept per message id so its avatar is fetched
// once.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"

namespace hv::youtube {

enum class Paid { None, SuperChat, SuperSticker };

// The highlight of a paid message of `tier`; clear (alpha 0) for 0 and above 15.
image::Color superChatColor(int tier);
Paid paidKind(const Value& message);

struct ChatMessage {
    Value record;  // null for a message without an id
    Paid paid = Paid::None;
    int tier = 0;             // a paid message's tier (0 for plain ones)
    std::string displayText;  // the text without the paid prefix
    std::string avatarURL;    // authorDetails.profileImageUrl, empty when none
    double published = 0;     // snippet.publishedAt in seconds since 1970; 0 when absent or unreadable
};

class ChatAuthors {
public:
    // The author id of `message`: its channel id, else one kept for its message id.
    std::string authorID(const Value& message);
    void clear();

private:
    std::mutex mLock;
    std::map<std::string, std::string> mStandIns;  // message id -> author id
};

ChatMessage chatMessage(const Value& message, ChatAuthors& authors);

// How long apart `count` messages that arrived together are shown so that
// they spread over one polling interval: whole seconds, 0 (all at once) when
// they would come less than a second apart.
double trickleStep(double intervalSeconds, std::size_t count);

// A count as the API gives it (text, or a number); 0 when absent, unreadable,
// negative or beyond 64 bits.
std::int64_t countOf(const Value& value);
// The reaction summary of the video's likes: "👍 <count>", empty for none.
std::string reactionSummary(std::int64_t likes);
// How many thumbs float when the like count went from `before` to `now`: the
// rise, ten at most.
int likeAnimations(std::int64_t before, std::int64_t now);

// The text of a chat insert: a text message to `chatID`.
Value chatInsertBody(const std::string& chatID, const std::string& text);

}  // namespace hv::youtube
