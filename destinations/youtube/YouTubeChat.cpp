#include "destinations/youtube/YouTubeChat.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "destinations/comments/CommentRecords.h"

namespace hv::youtube {

namespace {

std::string text(const Value& object, const char* group, const char* key) {
    if (!object.is_object() || !object.contains(group) || !object[group].is_object()) return "";
    const Value& value = object[group].value(key, Value());
    return value.is_string() ? value.get<std::string>() : "";
}

int tierOf(const Value& snippet, const char* details) {
    if (!snippet.is_object() || !snippet.contains(details) || !snippet[details].is_object()) return 0;
    const Value& tier = snippet[details].value("tier", Value());
    if (tier.is_number()) return tier.get<int>();
    if (tier.is_string()) return std::atoi(tier.get<std::string>().c_str());
    return 0;
}

}  // namespace

image::Color superChatColor(int tier) {
    // The desktop's orange, magenta and red.
    constexpr image::Color orange{1.0, 0.5, 0.0, 1.0}, magenta{1.0, 0.0, 1.0, 1.0}, red{1.0, 0.0, 0.0, 1.0};
    if (tier == 1) return {24 / 255.0, 76 / 255.0, 156 / 255.0, 1.0};
    if (tier >= 2 && tier <= 4) return {57 / 255.0, 229 / 255.0, 251 / 255.0, 1.0};
    if (tier == 5) return {64 / 255.0, 231 / 255.0, 183 / 255.0, 1.0};
    if (tier == 6 || tier == 7) return {251 / 255.0, 214 / 255.0, 86 / 255.0, 1.0};
    if (tier == 8 || tier == 9) return orange;
    if (tier == 10) return magenta;
    if (tier >= 11 && tier <= 15) return red;
    return {0, 0, 0, 0};
}

Paid paidKind(const Value& message) {
    const std::string type = text(message, "snippet", "type");
    if (type.rfind("superChat", 0) == 0) return Paid::SuperChat;
    if (type.rfind("superSticker", 0) == 0) return Paid::SuperSticker;
    return Paid::None;
}

std::string ChatAuthors::authorID(const Value& message) {
    const std::string channel = text(message, "snippet", "authorChannelId");
    if (!channel.empty()) return channel;
    const Value& id = message.value("id", Value());
    const std::string messageID = id.is_string() ? id.get<std::string>() : "";
    std::lock_guard lock(mLock);
    auto [at, inserted] = mStandIns.try_emplace(messageID);
    if (inserted) at->second = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return at->second;
}

void ChatAuthors::clear() {
    std::lock_guard lock(mLock);
    mStandIns.clear();
}

ChatMessage chatMessage(const Value& message, ChatAuthors& authors) {
    ChatMessage out;
    const Value& id = message.is_object() ? message.value("id", Value()) : Value();
    if (!id.is_string() || id.get<std::string>().empty()) return out;
    out.paid = paidKind(message);
    out.displayText = text(message, "snippet", "displayMessage");
    out.avatarURL = text(message, "authorDetails", "profileImageUrl");
    const QDateTime published =
        QDateTime::fromString(QString::fromStdString(text(message, "snippet", "publishedAt")), Qt::ISODateWithMs);
    if (published.isValid()) out.published = double(published.toMSecsSinceEpoch()) / 1000.0;
    std::string shown = out.displayText;
    image::Color colour{0, 0, 0, 0};
    if (out.paid == Paid::SuperChat) {
        shown = "SUPERCHAT " + out.displayText;
        out.tier = tierOf(message["snippet"], "superChatDetails");
        colour = superChatColor(out.tier);
    } else if (out.paid == Paid::SuperSticker) {
        shown = "SUPERSTICKER: " + out.displayText;
        out.tier = tierOf(message["snippet"], "superStickerDetails");
        colour = superChatColor(out.tier);
    }
    const std::string name = text(message, "authorDetails", "displayName");
    out.record = {{comments::kID, id},
                  {comments::kFrom,
                   {{comments::kID, authors.authorID(message)}, {comments::kName, name.empty() ? "Unknown" : name}}},
                  {comments::kMessage, shown},
                  {comments::kColor, comments::colorJSON(colour)},
                  {comments::kSuperheart, out.paid != Paid::None}};
    return out;
}

double trickleStep(double intervalSeconds, std::size_t count) {
    return count == 0 ? 0.0 : std::floor(intervalSeconds / double(count));
}

// A negative count, or one beyond 64 bits, is unreadable: converted as it
// stood, a number past the range was undefined and a rise between two such
// counts overflowed.
std::int64_t countOf(const Value& value) {
    constexpr std::uint64_t kMost = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMost ? value.get<std::int64_t>() : 0;
    if (value.is_number_integer()) return std::max<std::int64_t>(value.get<std::int64_t>(), 0);
    if (value.is_number()) {
        const double count = value.get<double>();
        return count >= 0 && count < 9.2e18 ? std::int64_t(count) : 0;
    }
    if (!value.is_string()) return 0;
    errno = 0;
    const long long count = std::strtoll(value.get<std::string>().c_str(), nullptr, 10);
    return errno == ERANGE || count < 0 ? 0 : count;
}

std::string reactionSummary(std::int64_t likes) {
    return likes == 0 ? std::string() : "👍 " + std::to_string(likes);
}

int likeAnimations(std::int64_t before, std::int64_t now) {
    return int(std::clamp<std::int64_t>(now - before, 0, 10));
}

Value chatInsertBody(const std::string& chatID, const std::string& text) {
    return {{"snippet",
             {{"liveChatId", chatID}, {"type", "textMessageEvent"}, {"textMessageDetails", {{"messageText", text}}}}}};
}

}  // namespace hv::youtube
