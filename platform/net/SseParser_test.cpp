/*
 * Feeds the parser byte strings from memory and compares the events, the retry value and the error
 * state. The framing cases run once whole and then again for every cut into two reads, so each
 * also tests what the parser keeps between calls. The other tests cover which retry values are
 * taken and where the size limit falls.
 */
#include "platform/net/SseParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::net {
namespace {

// Drops the result of feed(); the parser belongs to the caller, who can still ask it for the error
// or the retry value.
std::vector<SseEvent> parseWhole(const std::string& bytes, SseParser& parser) {
    std::vector<SseEvent> events;
    parser.feed(bytes, events);
    return events;
}

TEST(SseParser, ReadsTheFraming) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<SseEvent> events;
    };
    // Events are listed as type, data, last event id. Some literals are split after a hex escape
    // because a following "d" or "b" would be read as part of it, and the NUL is appended to a
    // std::string because a plain literal would end there. In "second BOM is text" the second mark
    // becomes part of the name "data", which makes the field unknown, so only "y" comes out.
    const std::vector<Case> cases = {
        {"LF", "data: one\n\n", {{"message", "one", ""}}},
        {"CRLF", "data: one\r\n\r\n", {{"message", "one", ""}}},
        {"CR", "data: one\r\r", {{"message", "one", ""}}},
        {"mixed ends", "data: a\r\ndata: b\rdata: c\n\r\n", {{"message", "a\nb\nc", ""}}},
        {"BOM dropped once", "\xEF\xBB\xBF" "data: x\n\n", {{"message", "x", ""}}},
        {"second BOM is text", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\ndata: y\n\n", {{"message", "y", ""}}},
        {"comments", ": keep-alive\n:\ndata: x\n: more\n\n", {{"message", "x", ""}}},
        {"one space less", "data:  two spaces\ndata:none\n\n", {{"message", " two spaces\nnone", ""}}},
        {"value after first colon", "data: a: b\n\n", {{"message", "a: b", ""}}},
        {"event and id", "event: comment\nid: 7\ndata: {}\n\ndata: next\n\n",
         {{"comment", "{}", "7"}, {"message", "next", "7"}}},
        {"id with NUL ignored", std::string("id: 1\ndata: a\n\nid: 2") + '\0' + "x\ndata: b\n\n",
         {{"message", "a", "1"}, {"message", "b", "1"}}},
        {"empty id resets", "id: 4\ndata: a\n\nid\ndata: b\n\n", {{"message", "a", "4"}, {"message", "b", ""}}},
        {"no data, no event", "event: ping\n\nid: 3\n\n", {}},
        {"empty data line is an event", "data\n\n", {{"message", "", ""}}},
        {"unended event dropped", "data: a\n\ndata: b\n", {{"message", "a", ""}}},
        {"unknown fields", "foo: bar\ndata: x\n\n", {{"message", "x", ""}}},
        {"bad bytes", "data: a\xFF" "b\xE2\x82\n\n", {{"message", "a" + replacement + "b" + replacement, ""}}},
        {"good UTF-8", "data: \xE2\x82\xAC \xF0\x9F\x98\x80\n\n", {{"message", "\xE2\x82\xAC \xF0\x9F\x98\x80", ""}}},
    };
    for (const Case& c : cases) {
        SseParser whole;
        EXPECT_EQ(parseWhole(c.bytes, whole), c.events) << c.what;
        EXPECT_FALSE(whole.failed()) << c.what;
        // Every split of the bytes into two reads gives the same events.
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            // A fresh parser for each cut, so nothing carries over. The cuts fall, among other
            // places, inside the byte-order mark, between CR and LF and inside a multi-byte
            // character.
            SseParser parser;
            std::vector<SseEvent> events;
            parser.feed(c.bytes.substr(0, cut), events);
            parser.feed(c.bytes.substr(cut), events);
            EXPECT_EQ(events, c.events) << c.what << ", cut at " << cut;
        }
    }
}

TEST(SseParser, TakesRetryOnlyAsDigits) {
    struct Case {
        const char* line;
        std::optional<uint64_t> retry;
    };
    // "-1" and "1 2" fail the digit check; the last value has twenty digits and fails on its
    // length, before any conversion.
    const Case cases[] = {
        {"retry: 3000\n", 3000}, {"retry: 3s\n", std::nullopt}, {"retry: -1\n", std::nullopt},
        {"retry:\n", std::nullopt}, {"retry: 1 2\n", std::nullopt}, {"retry: 99999999999999999999\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SseParser parser;
        parseWhole(c.line, parser);
        EXPECT_EQ(parser.retryMilliseconds(), c.retry) << c.line;
    }
    SseParser kept;
    parseWhole("retry: 10\nretry: x\n", kept);
    EXPECT_EQ(kept.retryMilliseconds(), 10u) << "a bad value keeps the last good one";
}

TEST(SseParser, RefusesALineOrAnEventOverOneMebibyte) {
    // That is 1048569 letters: the line has 1048575 bytes before its end, one under the limit, and
    // the data takes 1048570 with its "\n".
    const std::string almost(SseParser::kLongest - 7, 'a');  // "data: " + it + "\n" fits
    {
        SseParser parser;
        const auto events = parseWhole("data: " + almost + "\n\n", parser);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_FALSE(parser.failed());
    }
    {
        SseParser parser;
        std::vector<SseEvent> events;
        // The input has no line end: the limit acts while the line is still being gathered, so an
        // endless line cannot grow the buffer.
        EXPECT_FALSE(parser.feed("data: " + std::string(SseParser::kLongest, 'a'), events));
        EXPECT_TRUE(parser.failed());
        // These bytes hold a whole event, so an empty list shows that the error lasts.
        EXPECT_FALSE(parser.feed("\n\ndata: later\n\n", events)) << "nothing is read after the error";
        EXPECT_TRUE(events.empty());
    }
    {
        SseParser parser;
        std::vector<SseEvent> events;
        // Each line alone is well under the limit. The first leaves 524289 bytes of data; the
        // second would make 524289 + 524288 + 1 = 1048578, over 1048576, so the event is refused
        // there.
        const std::string half = "data: " + std::string(SseParser::kLongest / 2, 'b') + "\n";
        EXPECT_FALSE(parser.feed(half + half + half + "\n", events)) << "three half-MiB lines make too long an event";
        EXPECT_TRUE(events.empty());
        EXPECT_NE(parser.error().find("event"), std::string::npos);
    }
}

}  // namespace
}  // namespace hv::net
