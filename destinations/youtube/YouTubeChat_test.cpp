// Chat messages as comment records: paid kinds and tier colours, authors
// without a channel, names, and messages that cannot be kept; the likes.
#include "destinations/youtube/YouTubeChat.h"

#include <gtest/gtest.h>

#include "destinations/comments/CommentRecords.h"

namespace hv::youtube {
namespace {

Value message(const std::string& json) { return Value::parse(json); }

TEST(YouTubeChatColours, EveryTierHasItsColourAndOthersAreClear) {
    struct Case {
        std::vector<int> tiers;
        image::Color colour;
    };
    const std::vector<Case> cases = {
        {{1}, {24 / 255.0, 76 / 255.0, 156 / 255.0, 1}},
        {{2, 3, 4}, {57 / 255.0, 229 / 255.0, 251 / 255.0, 1}},
        {{5}, {64 / 255.0, 231 / 255.0, 183 / 255.0, 1}},
        {{6, 7}, {251 / 255.0, 214 / 255.0, 86 / 255.0, 1}},
        {{8, 9}, {1, 0.5, 0, 1}},
        {{10}, {1, 0, 1, 1}},
        {{11, 12, 13, 14, 15}, {1, 0, 0, 1}},
        {{0, 16, -1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        for (int tier : c.tiers) {
            const image::Color got = superChatColor(tier);
            EXPECT_DOUBLE_EQ(got.red, c.colour.red) << tier;
            EXPECT_DOUBLE_EQ(got.green, c.colour.green) << tier;
            EXPECT_DOUBLE_EQ(got.blue, c.colour.blue) << tier;
            EXPECT_DOUBLE_EQ(got.alpha, c.colour.alpha) << tier;
        }
}

// The video's likes between two polls: how many thumbs float, and the summary.
TEST(YouTubeLikes, TheRiseFloatsTenAtMostAndTheSummaryNamesTheCount) {
    struct Case {
        Value before, now;  // the like counts as the API gives them
        int floated;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"0", "0", 0, ""},
        {"0", "7", 7, "👍 7"},
        {"3", "30", 10, "👍 30"},
        {"30", "30", 0, "👍 30"},
        {"30", "12", 0, "👍 12"},
        {12, 13, 1, "👍 13"},
        {"7", Value(), 0, ""},
        {"7", "many", 0, ""},
        // Counts no video has are unreadable, not undefined.
        {"7", 6.67e20, 0, ""},
        {"-9223372036854775808", "9223372036854775807", 10, "👍 9223372036854775807"},
        {"7", "99999999999999999999", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.dump() + " -> " + c.now.dump());
        EXPECT_EQ(likeAnimations(countOf(c.before), countOf(c.now)), c.floated);
        EXPECT_EQ(reactionSummary(countOf(c.now)), c.summary);
    }
}

TEST(YouTubeChatRecords, PaidMessagesAreMarkedAndPlainOnesAreNot) {
    ChatAuthors authors;
    struct Case {
        const char* name;
        std::string json;
        Paid paid;
        std::string text;
        double alpha;
        int tier;
    };
    const std::vector<Case> cases = {
        {"plain", R"({"id":"m1","snippet":{"type":"textMessageEvent","displayMessage":"hi","authorChannelId":"UCa"},
            "authorDetails":{"displayName":"Bo"}})",
         Paid::None, "hi", 0, 0},
        {"super chat tier 3", R"({"id":"m2","snippet":{"type":"superChatEvent","displayMessage":"$5.00 go!",
            "authorChannelId":"UCann","superChatDetails":{"tier":3}},"authorDetails":{"displayName":"Ann"}})",
         Paid::SuperChat, "SUPERCHAT $5.00 go!", 1, 3},
        {"super chat tier 0", R"({"id":"m3","snippet":{"type":"superChatEvent","displayMessage":"x",
            "authorChannelId":"UCann","superChatDetails":{"tier":0}},"authorDetails":{"displayName":"Ann"}})",
         Paid::SuperChat, "SUPERCHAT x", 0, 0},
        {"super sticker", R"({"id":"m4","snippet":{"type":"superStickerEvent","displayMessage":"sticker",
            "authorChannelId":"UCann","superStickerDetails":{"tier":"11"}},"authorDetails":{"displayName":"Ann"}})",
         Paid::SuperSticker, "SUPERSTICKER: sticker", 1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatMessage got = chatMessage(message(c.json), authors);
        ASSERT_FALSE(got.record.is_null());
        EXPECT_EQ(got.paid, c.paid);
        EXPECT_EQ(got.tier, c.tier);
        EXPECT_EQ(got.record[comments::kMessage], c.text);
        EXPECT_EQ(got.record[comments::kSuperheart], c.paid != Paid::None);
        EXPECT_DOUBLE_EQ(comments::colorFromJSON(got.record[comments::kColor])->alpha, c.alpha);
    }
    const ChatMessage sticker = chatMessage(message(cases[3].json), authors);
    EXPECT_EQ(sticker.displayText, "sticker");
    EXPECT_EQ(comments::highlightColor(sticker.record)->red, 1.0);
}

TEST(YouTubeChatRecords, AuthorsWithoutAChannelKeepOneIdPerMessageAndNamelessOnesAreUnknown) {
    ChatAuthors authors;
    const Value anonymous = message(R"({"id":"m9","snippet":{"displayMessage":"hey"}})");
    const ChatMessage first = chatMessage(anonymous, authors);
    const ChatMessage again = chatMessage(anonymous, authors);
    const ChatMessage other = chatMessage(message(R"({"id":"m10","snippet":{}})"), authors);
    EXPECT_EQ(comments::authorID(first.record), comments::authorID(again.record));
    EXPECT_NE(comments::authorID(first.record), comments::authorID(other.record));
    EXPECT_FALSE(comments::authorID(first.record).empty());
    EXPECT_EQ(comments::authorName(first.record), "Unknown");
    EXPECT_EQ(other.record[comments::kMessage], "");
    authors.clear();
    EXPECT_NE(comments::authorID(chatMessage(anonymous, authors).record), comments::authorID(first.record));

    EXPECT_TRUE(chatMessage(message(R"({"snippet":{"displayMessage":"no id"}})"), authors).record.is_null());
    EXPECT_TRUE(chatMessage(message(R"({"id":7})"), authors).record.is_null());
}

TEST(YouTubeChatRecords, TheInsertCarriesTheTextAsItIs) {
    EXPECT_EQ(chatInsertBody("chat-1", "a&b=c \xF0\x9F\x98\x80"),
              Value::parse(R"({"snippet":{"liveChatId":"chat-1","type":"textMessageEvent",
                 "textMessageDetails":{"messageText":"a&b=c \ud83d\ude00"}}})"));
}

}  // namespace
}  // namespace hv::youtube
