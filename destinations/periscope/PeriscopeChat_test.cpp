// The chat socket's messages read without a network: colours, counts, notes,
// records and the post.
#include "destinations/periscope/PeriscopeChat.h"

#include <gtest/gtest.h>

#include <QColor>

namespace hv::periscope {
namespace {

// Gives a colour as "#aarrggbb", alpha first, so opaque red is "#ff0000ff" with its last two pairs
// swapped: "#ffff0000". Comparing 8-bit text keeps tiny floating-point differences from failing a
// test.
std::string hex(const image::Color& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha))
        .name(QColor::HexArgb)
        .toStdString();
}

TEST(PeriscopeChat, ColourTextsReadAsTheServiceWritesThem) {
    struct Case {
        std::optional<std::string> text;
        const char* colour;   // colorWithHexColorString
        const char* message;  // a message with that "color"
    };
    // The two expected columns part only where no digit can be read: the plain conversion falls
    // back to black, the message colour to white.
    const Case cases[] = {
        {"#FF0000", "#ffff0000", "#ffff0000"},
        {"ff0000", "#ffff0000", "#ffff0000"},
        {"#80FF0000", "#ffff0000", "#ffff0000"},  // the top byte is no alpha
        {"#00ff7f", "#ff00ff7f", "#ff00ff7f"},
        {"12zz", "#ff000012", "#ff000012"},       // read as far as digits go
        {"#FFFFFFFFFF", "#ffffffff", "#ffffffff"},  // past 32 bits
        {std::nullopt, "#ff000000", "#ffffffff"},
        {"", "#ff000000", "#ffffffff"},
        {"zz", "#ff000000", "#ffffffff"},
        {"#", "#ff000000", "#ffffffff"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output, since the expectations in this loop are shared by
        // all rows.
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(hex(colorWithHexColorString(c.text)), c.colour);
        Value message = {{"type", "heart"}};
        // A case without text leaves the member out altogether, which covers a missing "color"
        // separately from the empty string.
        if (c.text) message["color"] = *c.text;
        EXPECT_EQ(hex(messageColor(message)), c.message);
    }
    // 16711680 is 0xFF0000, so reading the number would give red. White shows that only a string
    // counts as a colour.
    EXPECT_EQ(hex(messageColor(Value::parse(R"({"color": 16711680})"))), "#ffffffff") << "not a text";
}

TEST(PeriscopeChat, ViewerCountsNamesAndNotes) {
    struct Count {
        const char* message;
        std::optional<long long> count;
    };
    // Covers zero as a real count, a negative as none, a number held in text, a fraction cut to 3,
    // and a message that lacks "live".
    const Count counts[] = {
        {R"({"live": 12})", 12}, {R"({"live": 0})", 0},   {R"({"live": -1})", std::nullopt},
        {R"({"live": "7"})", 7}, {R"({"live": 3.9})", 3}, {R"({"vida": 5})", std::nullopt},
    };
    for (const Count& c : counts) EXPECT_EQ(viewerCount(Value::parse(c.message)), c.count) << c.message;

    const Value ann = Value::parse(R"({"user": {"username": "ann"}, "amount": 25})");
    EXPECT_EQ(joinNote(ann), "@ann Joined");
    EXPECT_EQ(superHeartNote(ann), "@ann sent a Super Heart! (25 Coins)");
    // Four ways to have no name: no user, a user without the member, a user that is a string, and
    // an empty username. The join note disappears for each, while the Super Heart note still
    // appears with "@Unknown" and 0 coins.
    for (const char* nameless : {R"({})", R"({"user": {}})", R"({"user": "ann"})", R"({"user": {"username": ""}})"}) {
        const Value message = Value::parse(nameless);
        EXPECT_EQ(joinNote(message), std::nullopt) << nameless;
        EXPECT_EQ(senderName(message), "@Unknown") << nameless;
        EXPECT_EQ(superHeartNote(message), "@Unknown sent a Super Heart! (0 Coins)") << nameless;
    }
}

TEST(PeriscopeChat, AChatMessageBecomesARecordInItsColour) {
    const Value message = Value::parse(R"({"type": "chat", "id": "c1", "text": "hello", "color": "#0000FF",
        "user": {"id": 42, "username": "ann", "profile_image_urls": [{"url": "https://a/small"},
                                                                     {"url": "https://a/large"}]}})");
    // The numeric user id 42 must come out as the text "42", and the full blue byte as 1.0.
    EXPECT_EQ(chatRecord(message), Value::parse(R"({"id": "c1", "from": {"id": "42", "name": "@ann"},
        "message": "hello", "color": [0.0, 0.0, 1.0, 1.0], "superheart": true})"));
    EXPECT_EQ(avatarAddress(message), "https://a/large");

    // Without user or colour the record is still made: the sender's id is empty, the colour white,
    // and the message id 7 becomes text.
    const Value bare = Value::parse(R"({"type": "chat", "id": 7, "text": "hi"})");
    EXPECT_EQ(chatRecord(bare), Value::parse(R"({"id": "7", "from": {"id": "", "name": "@Unknown"},
        "message": "hi", "color": [1.0, 1.0, 1.0, 1.0], "superheart": true})"));
    EXPECT_EQ(avatarAddress(bare), "");
    EXPECT_EQ(chatRecord(Value::parse(R"({"type": "chat", "text": "no id"})")), std::nullopt);
}

TEST(PeriscopeChat, TheSummaryAndThePost) {
    EXPECT_EQ(reactionSummary(0), "");
    EXPECT_EQ(reactionSummary(2), "\U0001F495 2");
    // Parsing the post back compares its content, so key order and the escaping of quotes don't
    // matter.
    EXPECT_EQ(Value::parse(chatPost("say \"hi\" 💕")), Value::parse(R"({"type": "chat", "text": "say \"hi\" 💕"})"));
}

}  // namespace
}  // namespace hv::periscope
