// Twitch chat's lines without a socket: frames, line kinds, tags, emote
// places counted in code points, the lines sent, and reconnection spacing.
#include "destinations/twitch/TwitchChatLines.h"

#include <gtest/gtest.h>

namespace hv::twitch {
namespace {

// A line counts as a server line only when it names tmi.twitch.tv: the same PING or 001 from
// elsewhere.example is Other, so a stranger's line can neither draw a pong nor pass for a welcome.
TEST(TwitchChatLines, AFrameIsCutIntoItsLinesAndEachLineIsKnownByItsStart) {
    EXPECT_EQ(linesOfFrame("PING :tmi.twitch.tv\r\n:a PRIVMSG #c :x\r\n:b PRIVMSG #c :y\r\n"),
              (QStringList{"PING :tmi.twitch.tv", ":a PRIVMSG #c :x", ":b PRIVMSG #c :y"}));
    EXPECT_EQ(linesOfFrame("no line end"), QStringList{"no line end"});
    // Empty pieces between line ends are dropped, so a frame of bare line ends gives an empty
    // list, not a list of empty strings.
    EXPECT_TRUE(linesOfFrame("\r\n\r\n").isEmpty());

    struct Case {
        const char* line;
        ChatLine kind;
    };
    const Case cases[] = {
        {"PING :tmi.twitch.tv", ChatLine::Ping},
        {":tmi.twitch.tv RECONNECT", ChatLine::Reconnect},
        {":tmi.twitch.tv NOTICE * :Login authentication failed", ChatLine::LoginFailed},
        {":tmi.twitch.tv 001 ann :Welcome, GLHF!", ChatLine::Welcome},
        {":tmi.twitch.tv 002 ann :Your host is tmi.twitch.tv", ChatLine::Other},
        {"PING :elsewhere.example", ChatLine::Other},
        {":elsewhere.example 001 ann :Welcome", ChatLine::Other},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyLine(c.line), c.kind) << c.line;
}

// The left column uses raw strings, so its backslashes are the ones on the wire. An unknown escape
// loses only its backslash (\x becomes x), and a backslash at the very end is dropped.
TEST(TwitchChatLines, TagValuesAreUnescaped) {
    struct Case {
        const char* escaped;
        const char* plain;
    };
    const Case cases[] = {{R"(a\sb\:c)", "a b;c"}, {R"(back\\slash)", "back\\slash"}, {R"(cr\rlf\n)", "cr\rlf\n"},
                          {R"(\x\y)", "xy"},        {R"(lone\)", "lone"},            {"plain", "plain"}};
    for (const Case& c : cases) EXPECT_EQ(unescapeTagValue(c.escaped), QString::fromUtf8(c.plain)) << c.escaped;
}

TEST(TwitchChatLines, MessagesAreReadFromTheirTagsPrefixAndText) {
    struct Case {
        const char* what;
        QString line;
        std::optional<ChatMessage> message;
    };
    // The tail starts with the space that ends the tag section, so each row can put its own tags
    // straight in front of it.
    const QString tail = " :ann!ann@ann.tmi.twitch.tv PRIVMSG #chan :Kappa hello";
    // An empty display-name tag stays empty, while a missing one falls back to the login. Badges
    // lose their version and moderator is shortened: moderator/1,subscriber/12 reads as mod and
    // subscriber. A line without tags gives no message at all, even when the rest is a complete
    // PRIVMSG.
    const Case cases[] = {
        {"tagged", "@badges=moderator/1,subscriber/12;display-name=Ann;emotes=25:0-4" + tail,
         ChatMessage{"ann", "Ann", "Kappa hello", {"mod", "subscriber"}, {{"25", 0, 5}}, {}}},
        {"escaped display name", R"(@display-name=Ann\sB;emotes=)" + tail,
         ChatMessage{"ann", "Ann B", "Kappa hello", {}, {}, {}}},
        {"empty display name", "@display-name=;emotes=" + tail, ChatMessage{"ann", "", "Kappa hello", {}, {}, {}}},
        {"no display name", "@emotes=" + tail, ChatMessage{"ann", "ann", "Kappa hello", {}, {}, {}}},
        {"spaces kept inside", "@a=b :bo!bo@x PRIVMSG #chan :  two  spaces ",
         ChatMessage{"bo", "bo", "  two  spaces ", {}, {}, {}}},
        {"untagged", ":ann!ann@ann.tmi.twitch.tv PRIVMSG #chan :hi", std::nullopt},
        {"short", "@a=b :ann!ann@x PRIVMSG #chan", std::nullopt},
        {"another command", "@a=b :ann!ann@x NOTICE #chan :hi", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = readChatMessage(c.line);
        // This has to be an ASSERT: the lines below dereference both optionals, and the check
        // after it looks only at the one that was read.
        ASSERT_EQ(read.has_value(), c.message.has_value()) << c.what;
        if (!read) continue;
        EXPECT_EQ(read->login, c.message->login) << c.what;
        EXPECT_EQ(read->displayName, c.message->displayName) << c.what;
        EXPECT_EQ(read->text, c.message->text) << c.what;
        EXPECT_EQ(read->badges, c.message->badges) << c.what;
        EXPECT_EQ(read->emotes, c.message->emotes) << c.what;
    }
}

// Tag ranges are inclusive and count code points, while a place holds a start and a length in
// UTF-16 units. In the emoji text Kappa is 2-6 by code points, but the emoji takes two units, so
// it starts at 3 with length 5.
TEST(TwitchChatLines, EmotePositionsCountCodePointsAndBadRangesAreSkippedAlone) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80 Kappa");          // one code point, two UTF-16 units
    const QString combined = QString::fromUtf8("e\xCC\x81 Kappa");              // e + combining acute: two code points
    const QString two = QString::fromUtf8("Kappa \xF0\x9F\x98\x80 PogChamp");
    struct Case {
        const char* what;
        QString tag, text;
        std::vector<EmotePlace> places;
        int skipped;
    };
    // Places come back ordered by position, whatever the tag's order. In the second text PogChamp
    // is 8-15 by code points and starts at unit 9, one emoji earlier in the text adding one unit.
    // A bad range costs only itself: 6-11 fails because the last index of Kappa Kappa is 10, yet
    // 0-4 of the same id stays. Of two overlapping ranges the earlier one is kept.
    const Case cases[] = {
        {"after an emoji", "25:2-6", emoji, {{"25", 3, 5}}, 0},
        {"after a combining mark", "25:3-7", combined, {{"25", 3, 5}}, 0},
        {"two emotes, listed out of order", "88:8-15/25:0-4", two, {{"25", 0, 5}, {"88", 9, 8}}, 0},
        {"one id twice", "25:0-4,6-10", "Kappa Kappa", {{"25", 0, 5}, {"25", 6, 5}}, 0},
        {"reversed", "25:4-0,6-10", "Kappa Kappa", {{"25", 6, 5}}, 1},
        {"overlapping", "25:0-4/26:3-7", "Kappa Kappa", {{"25", 0, 5}}, 1},
        {"not a number", "25:a-4,6-10", "Kappa Kappa", {{"25", 6, 5}}, 1},
        {"negative", "25:-1-4", "Kappa", {}, 1},
        {"beyond the text", "25:0-4,6-11", "Kappa Kappa", {{"25", 0, 5}}, 1},
        {"no range list", "25", "Kappa", {}, 1},
        {"empty tag", "", "Kappa", {}, 0},
    };
    for (const Case& c : cases) {
        QStringList skipped;
        EXPECT_EQ(placeEmotes(c.tag, c.text, &skipped), c.places) << c.what;
        // The count is checked as well as the places, so a range that is dropped without being
        // reported fails the test.
        EXPECT_EQ(skipped.size(), c.skipped) << c.what << ": " << skipped.join(' ').toStdString();
    }
}

TEST(TwitchChatLines, SentLinesAndPostsWithALineEndRefused) {
    EXPECT_EQ(passLine("tok"), "PASS oauth:tok");
    EXPECT_EQ(nickLine("Ann_TV"), "NICK ann_tv");
    EXPECT_EQ(joinLine("ann_tv"), "JOIN #ann_tv");
    EXPECT_EQ(capabilityLines(), (QStringList{"CAP REQ :twitch.tv/commands", "CAP REQ :twitch.tv/tags"}));
    EXPECT_EQ(pongLine(), "PONG :tmi.twitch.tv");
    EXPECT_EQ(postLine("ann_tv", "hello there"), "PRIVMSG #ann_tv :hello there");
    // A line end would finish the PRIVMSG early and the server would take the rest, here JOIN
    // #other, as a command of its own. Either CR or LF alone is enough for refusal.
    for (const char* text : {"a\rJOIN #other", "a\nJOIN #other", "\r\n"}) EXPECT_FALSE(postLine("c", text)) << text;
}

TEST(TwitchChatLines, ReconnectionsWaitOnlyAfterConnectionsThatNeverOpened) {
    ChatReconnection spacing;
    // Failures in a row: 1, 2, 4, ... up to 30 s.
    std::vector<int> waits;
    // ended() both returns the wait in milliseconds and moves the spacing on, so the calls and
    // their order matter. The sixth wait would double to 32000 and is held at 30000.
    for (int i = 0; i < 7; ++i) waits.push_back(spacing.ended());
    EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    // An opened connection lost: at once; its next failure starts from 1 s again.
    spacing.opened();
    EXPECT_EQ(spacing.ended(), 0);
    EXPECT_EQ(spacing.ended(), 1000);
    EXPECT_EQ(spacing.ended(), 2000);
}

}  // namespace
}  // namespace hv::twitch
