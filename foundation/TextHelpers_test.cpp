/*
 * Pins the exact output of the text helpers: URL, hex and Base64 encoding, SHA-1, truncation and
 * JSON writing. Most tests run a table of inputs and expected results through one function, with
 * the text or a short label printed on failure. The JSON tests need a fixture as well, because a
 * record that cannot be written shows up both in the return value and as a line in the default
 * logger's file.
 */
#include <cmath>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/DTBase64.h"
#include "foundation/Extended.h"
#include "foundation/HalvoLogger.h"
#include "foundation/JSONText.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(TextHelpers, UrlencodeKeepsUnreservedBytesAndEscapesTheRest) {
    // A space becomes '+', so a literal '+' has to be escaped as %2B to stay distinct. Escaping
    // works byte by byte: "é" is C3 A9 in UTF-8 and gives %C3%A9.
    const std::pair<std::string, std::string> cases[] = {
        {"a b&c~", "a+b%26c~"},       {"", ""},
        {"AZaz09-._~", "AZaz09-._~"}, {"/?=+%#", "%2F%3F%3D%2B%25%23"},
        {"é\n", "%C3%A9%0A"},         {"😀", "%F0%9F%98%80"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(urlencode(text), encoded) << text;
}

TEST(TextHelpers, SHA1StringIsLowerCaseHexOfTheUTF8Bytes) {
    EXPECT_EQ(SHA1String(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(SHA1String("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(SHA1String("The quick brown fox jumps over the lazy dog"), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
}

TEST(TextHelpers, TruncateToNeverSplitsAUserPerceivedCharacter) {
    struct Case {
        const char* what;
        std::string text;
        int length;
        std::string expected;
    };
    // The length counts UTF-16 units, and a cut falling inside a character moves to that
    // character's end, so results may exceed the limit. For "abcd😀ef" and 5, the cut lands in the
    // middle of the emoji and all six units are kept. Flags take four units each: a limit of 3
    // ends after the first flag, a limit of 5 reaches into the second and keeps both.
    const Case cases[] = {
        {"short enough", "hello", 5, "hello"},
        {"shorter than the limit", "hello", 10, "hello"},
        {"plain cut", "hello", 3, "hel"},
        {"surrogate pair over the limit", "abcd😀ef", 5, "abcd😀"},
        {"cut before a surrogate pair", "abcd😀ef", 4, "abcd"},
        {"combining accent", "cafe\u0301s", 4, "cafe\u0301"},
        {"stacked marks", "a\u0301\u0323b", 1, "a\u0301\u0323"},
        {"ZWJ family", "x👨\u200D👩\u200D👧y", 2, "x👨\u200D👩\u200D👧"},
        {"variation selector", "a❤\uFE0Fb", 2, "a❤\uFE0F"},
        {"keycap", "1\uFE0F\u20E3#", 1, "1\uFE0F\u20E3"},
        {"skin tone", "👍🏽!", 1, "👍🏽"},
        {"flag pair", "🇫🇷🇩🇪", 1, "🇫🇷"},
        {"second flag", "🇫🇷🇩🇪x", 3, "🇫🇷"},
        {"second flag whole", "🇫🇷🇩🇪x", 5, "🇫🇷🇩🇪"},
        {"odd regional indicator", "🇫🇷🇩x", 5, "🇫🇷🇩"},
        {"CR LF", "a\r\nb", 2, "a\r\n"},
        {"Hangul jamo", "\u1100\u1161\u11A8z", 1, "\u1100\u1161\u11A8"},
        {"ZWJ before a letter", "a\u200Dbc", 1, "a\u200D"},
        {"ZWJ after a letter does not join emoji", "a\u200D😀", 2, "a\u200D"},
        {"zero length", "abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(truncateTo(c.text, c.length), c.expected) << c.what;
}

TEST(TextHelpers, TruncateToCountsUTF16Units) {
    // Four letters, two units for the emoji and two more letters make 8.
    EXPECT_EQ(utf16Length("abcd😀ef"), 8u);
    EXPECT_EQ(truncateTo("abcd😀ef", 8), "abcd😀ef");
    // Six units from a limit of five: callers must not size a fixed buffer by the limit.
    EXPECT_EQ(utf16Length(truncateTo("abcd😀ef", 5)), 6u);
    // Invalid bytes count as one unit each and are kept as they are.
    EXPECT_EQ(truncateTo("a\xFF\xFEz", 2), "a\xFF");
}

TEST(TextHelpers, HexDecodeAcceptsOnlyPairsOfHexDigits) {
    EXPECT_EQ(hexDecode("0aFf"), Bytes({0x0A, 0xFF}));
    EXPECT_EQ(hexDecode(""), Bytes());
    // "abc" has an odd length and "0g" a bad second digit. "é" is two bytes long, so it gets past
    // a length check and must fail on its digits. Failure is none, unlike the empty result for
    // empty input.
    for (const char* bad : {"abc", "zz", "0g", "é", " 0a"}) EXPECT_EQ(hexDecode(bad), std::nullopt) << bad;
}

TEST(TextHelpers, Base64FollowsRFC4648) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    // Both encoders must agree on the same table, which covers input lengths with no, one and two
    // padding signs.
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytesOf(text)), encoded) << text;
        EXPECT_EQ(DTBase64::encode(text.data(), text.size()), encoded) << text;
    }
    // FF FE FD splits into the six-bit values 63, 63, 59, 61, which gives "//79". Together with
    // the next line this fixes the standard alphabet with '+' and '/', not the URL variant.
    EXPECT_EQ(base64Encode({0xFF, 0xFE, 0xFD}), "//79");
    EXPECT_EQ(base64Encode({0xFB, 0xFF}), "+/8=");
}

TEST(TextHelpers, HexEncodeIsLowerCase) {
    // Bytes below 16 keep their leading zero; without it the text could not be split back into
    // pairs.
    EXPECT_EQ(hexEncode({0x00, 0x0A, 0xFF, 0x7B}), "000aff7b");
    EXPECT_EQ(hexEncode({}), "");
    EXPECT_EQ(hexDecode(hexEncode({1, 2, 254})), Bytes({1, 2, 254}));
}

// Gives each test its own state directory and a logger installed as the default, so that logged
// errors can be counted from the file.
class JSONTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        logger = std::make_shared<HalvoLogger>(true, false);
        HalvoLogger::setDefaultLogger(logger);
    }
    void TearDown() override {
        // Uninstalls the logger so that later tests do not write through this one.
        HalvoLogger::setDefaultLogger(nullptr);
        unsetenv("XDG_STATE_HOME");
    }
    // Reads the file from the start each time, so the count is the total for the test so far. A
    // file that cannot be opened counts as 0.
    int errorLines() {
        std::ifstream in(logger->logFilePath());
        std::string line;
        int count = 0;
        while (std::getline(in, line)) count += line.find(" json: error: ") != std::string::npos;
        return count;
    }
    test::TempDir state;
    std::shared_ptr<HalvoLogger> logger;
};

TEST_F(JSONTextTest, WritesDictionariesAndArraysCompactOrIndented) {
    Value record = {{"title", "Live"}, {"count", 2}, {"tags", {"a", "b"}}};
    // The keys come out in alphabetical order, not in the order they were given above.
    EXPECT_EQ(jsonString(record, false), R"({"count":2,"tags":["a","b"],"title":"Live"})");
    EXPECT_EQ(jsonString(Value::array({1, "x"}), true), "[\n  1,\n  \"x\"\n]");
    // Parsing the indented text back checks its content without fixing its layout.
    EXPECT_EQ(Value::parse(jsonString(record, true)), record);
    EXPECT_EQ(jsonString(Value::object(), false), "{}");
    EXPECT_EQ(errorLines(), 0);
}

TEST_F(JSONTextTest, UnwritableRecordsGiveEmptyObjectAndOneLogLine) {
    // One bad value spoils the whole record, even two levels down beside a good entry. Plain text
    // is valid as a JSON value but is refused here, because the top level must be a dictionary or
    // an array.
    const std::pair<const char*, Value> cases[] = {
        {"not a number", {{"ok", 1}, {"bad", {{"deep", std::nan("")}}}}},
        {"infinity in an array", Value::array({1.0, INFINITY})},
        {"binary data", {{"data", Value::binary({1, 2, 3})}}},
        {"invalid UTF-8", Value::array({"\xC3\x28"})},
        {"not a container", Value("plain text")},
    };
    int expectedLines = 0;
    for (const auto& [what, record] : cases) {
        EXPECT_EQ(jsonString(record, false), "{}") << what;
        // The count runs on across the cases, so the third case expects 3; a missing line or a
        // second one for the same record would both fail.
        EXPECT_EQ(errorLines(), ++expectedLines) << what;
    }
}

}  // namespace
}  // namespace hv
