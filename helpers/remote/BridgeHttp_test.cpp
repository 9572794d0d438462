// Reading the bridge's requests: one GET with bounded lines and no body, and
// the query as string pairs.
#include "helpers/remote/BridgeHttp.h"

#include <gtest/gtest.h>

namespace hv::remote {
namespace {

using State = ParsedRequest::State;

// Runs a table of raw requests through parseRequest, covering the three states and each refusal
// status, then checks how header names and values are stored.
TEST(BridgeHttp, RequestsAreReadWithinTheirBounds) {
    // 4096 letters after "GET /" take the line past its bound. The table uses it twice: whole,
    // where the line end is found too late, and cut to 4097 bytes, where none is found at all.
    const std::string longTarget = "GET /" + std::string(kMaxRequestLine, 'a') + " HTTP/1.1\r\n\r\n";
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    // The "<=" makes 51 headers, one too many. Their names differ and they total 449 bytes, far
    // below the byte bound, so the 431 can only come from the count.
    for (std::size_t i = 0; i <= kMaxHeaders; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    manyHeaders += "\r\n";
    // Has no line end after the header, so it reaches the bound through the branch for unended
    // headers: 7 bytes of name and blank plus 16384 letters.
    const std::string bigHeader = "GET / HTTP/1.1\r\nX-Big: " + std::string(kMaxHeaderBytes, 'b');
    const struct {
        const char* name;
        std::string bytes;
        State state;
        int status;
        std::string path, query;
    } cases[] = {
        {"whole", "GET /getInfo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\n", State::Complete, 0, "/getInfo", "a=1"},
        {"bare line ends", "GET /setMute HTTP/1.0\nHost: x\n\n", State::Complete, 0, "/setMute", ""},
        {"headers not ended", "GET /getInfo HTTP/1.1\r\nHost: 127.0.0.1:5\r\n", State::Incomplete, 0, "", ""},
        {"line not ended", "GET /getIn", State::Incomplete, 0, "", ""},
        {"another method", "POST /getInfo HTTP/1.1\r\n\r\n", State::Refused, 405, "", ""},
        {"no version", "GET /getInfo\r\n\r\n", State::Refused, 400, "", ""},
        {"another protocol", "GET /getInfo SPDY/3\r\n\r\n", State::Refused, 400, "", ""},
        {"target not a path", "GET http://127.0.0.1/getInfo HTTP/1.1\r\n\r\n", State::Refused, 400, "", ""},
        {"two blanks", "GET  /getInfo HTTP/1.1\r\n\r\n", State::Refused, 400, "", ""},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", State::Refused, 400, "", ""},
        {"folded header", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", State::Refused, 400, "", ""},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", State::Refused, 400, "", ""},
        {"two tokens", "GET / HTTP/1.1\r\nX-Halvo-Token: a\r\nX-Halvo-Token: b\r\n\r\n", State::Refused, 400, "", ""},
        {"a body", "GET / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", State::Refused, 400, "", ""},
        {"chunked", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::Refused, 400, "", ""},
        {"control character", std::string("GET / HTTP/1.1\r\nX: a\x01" "b\r\n\r\n"), State::Refused, 400, "", ""},
        {"line too long", longTarget, State::Refused, 414, "", ""},
        {"line too long, unended", longTarget.substr(0, kMaxRequestLine + 1), State::Refused, 414, "", ""},
        {"too many headers", manyHeaders, State::Refused, 431, "", ""},
        {"headers too long, unended", bigHeader, State::Refused, 431, "", ""},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.name);
        const ParsedRequest parsed = parseRequest(c.bytes);
        EXPECT_EQ(parsed.state, c.state);
        EXPECT_EQ(parsed.status, c.status);
        // Refused and incomplete rows expect an empty path and query. "Headers not ended" has a
        // good request line, so it would fail if a partly read request leaked out.
        EXPECT_EQ(parsed.request.path, c.path);
        EXPECT_EQ(parsed.request.query, c.query);
    }
    // Header names are read in any case; values without their blanks.
    const ParsedRequest parsed = parseRequest("GET / HTTP/1.1\r\nHOST:  127.0.0.1:9 \r\nx-halvo-TOKEN:t\r\n\r\n");
    // Ends the test on failure, because at() below would throw on the empty header map of a
    // refused request.
    ASSERT_EQ(parsed.state, State::Complete);
    EXPECT_EQ(parsed.request.headers.at("host"), "127.0.0.1:9");
    EXPECT_EQ(parsed.request.headers.at("x-halvo-token"), "t");
}

// Compares whole results, so a missing or extra pair fails as well. The rows cover escapes, empty
// values, repeated names and text that must be refused.
TEST(BridgeHttp, QueriesDecodeToStringPairs) {
    // An absent value stands for a refused query. It differs from the empty object, which is the
    // right result for an empty query.
    const struct {
        std::string query;
        std::optional<Value> pairs;
    } cases[] = {
        {"", Value::object()},
        {"id=abc", Value{{"id", "abc"}}},
        // The plug-in escapes its own values: "+" is a plus, "%20" a blank.
        {"id=a%3Db%26c%2Bd%20%C3%A9", Value{{"id", "a=b&c+d é"}}},
        {"id=a+b", Value{{"id", "a+b"}}},
        {"id=%2Fhome%2Fme%2FMy%20Movie.mov&volume=80&action=(null)",
         Value{{"id", "/home/me/My Movie.mov"}, {"volume", "80"}, {"action", "(null)"}}},
        {"flag&&x=", Value{{"flag", ""}, {"x", ""}}},
        {"a=1&a=2", Value{{"a", "2"}}},
        {"id=%zz", std::nullopt},
        {"id=%4", std::nullopt},
        {"id=%FF", std::nullopt},       // not UTF-8
        {"id=%C0%AF", std::nullopt},    // an overlong "/"
        {"id=%ED%A0%80", std::nullopt}, // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(decodeQuery(c.query), c.pairs);
    }
}

// Compares the complete text of a 404, so the order of the headers and the blank line before the
// body are fixed too. "{}" is two bytes, hence the length of 2.
TEST(BridgeHttp, AnswersCarryTheirLengthAndClose) {
    const std::string response = httpResponse(404, "{}");
    EXPECT_EQ(response,
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}");
    // The line ends on both sides prove that Allow is a header line of its own. The exact
    // comparison above shows that a 404 goes without it.
    EXPECT_NE(httpResponse(405, "{}").find("\r\nAllow: GET\r\n"), std::string::npos);
}

}  // namespace
}  // namespace hv::remote
