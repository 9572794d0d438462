// The exchange service's requests as callers send them: the studio's POST
// with a form body, the GET form of older callers, and what is refused.
#include "helpers/exchange/ExchangeHttp.h"

#include <gtest/gtest.h>

namespace hv::exchange {
namespace {

using State = ParsedExchangeRequest::State;

TEST(ExchangeHttp, TheStudiosPostAndTheOlderGetGiveTheSameFields) {
    struct Case {
        const char* what;
        std::string bytes;
        std::map<std::string, std::string> fields;
    };
    const Case cases[] = {
        {"POST form", "POST /cgi-bin/chhojombux67 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 19\r\n\r\ncode=a%26b+c%3Dd%2B",
         {{"code", "a&b c=d+"}}},
        {"GET query", "GET /cgi-bin/chhojombux67?code=a%26b+c%3Dd%2B HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n",
         {{"code", "a&b c=d+"}}},
        {"POST form over its query", "POST /cgi-bin/x?code=old&j=2 HTTP/1.1\r\n"
                                     "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
                                     "Content-Length: 8\r\n\r\ncode=new",
         {{"code", "new"}, {"j", "2"}}},
        {"POST of text keeps the body out of the fields", "POST /cgi-bin/optedin?u-1 HTTP/1.1\r\n"
                                                          "Content-Type: text/plain\r\nContent-Length: 9\r\n\r\ncode=1,22",
         {{"u-1", ""}}},
        {"bare line feeds", "GET /cgi-bin/x?code=z HTTP/1.0\nHost: h\n\n", {{"code", "z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParsedExchangeRequest parsed = parseExchangeRequest(c.bytes);
        ASSERT_EQ(parsed.state, State::Complete);
        EXPECT_EQ(requestFields(parsed.request), c.fields);
    }
}

TEST(ExchangeHttp, AHeadOrBodyStillComingWaitsAndAnythingElseIsRefusedWithItsStatus) {
    const std::string post = "POST /cgi-bin/x HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    EXPECT_EQ(parseExchangeRequest("GET /cgi-bin/x HTTP/1.1\r\nHost: h\r\n").state, State::Incomplete);
    EXPECT_EQ(parseExchangeRequest(post + "code=").state, State::Incomplete);
    EXPECT_EQ(parseExchangeRequest(post + "code=12345").state, State::Complete);

    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"PUT", "PUT /cgi-bin/x HTTP/1.1\r\n\r\n", 405},
        {"POST without a length", "POST /cgi-bin/x HTTP/1.1\r\n\r\n", 411},
        {"a chunked body", "POST /cgi-bin/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"a body too big", "POST /cgi-bin/x HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413},
        {"a head too big", "GET /" + std::string(kMaxHeadBytes, 'a'), 431},
        {"two tokens", "GET /x HTTP/1.1\r\nX-Halvo-Token: a\r\nX-Halvo-Token: b\r\n\r\n", 400},
        {"two hosts", "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"a control character", "GET /x HTTP/1.1\r\nHost: a\x01\r\n\r\n", 400},
        {"not HTTP", "GET /x SPDY/3\r\n\r\n", 400},
        {"a relative target", "GET x HTTP/1.1\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParsedExchangeRequest parsed = parseExchangeRequest(c.bytes);
        EXPECT_EQ(parsed.state, State::Refused);
        EXPECT_EQ(parsed.status, c.status);
    }
}

TEST(ExchangeHttp, FormsDecodePlusAsSpaceAndRefuseBadEscapes) {
    EXPECT_EQ(decodeForm("a=1&&b=x+y&c&a=2"), (std::map<std::string, std::string>{{"a", "2"}, {"b", "x y"}, {"c", ""}}));
    EXPECT_EQ(decodeForm("a=%zz"), std::nullopt);
    EXPECT_EQ(decodeForm("a=%4"), std::nullopt);
    EXPECT_EQ(decodeForm("a=%41"), (std::map<std::string, std::string>{{"a", "A"}}));
}

TEST(ExchangeHttp, AnAnswerClosesTheConnectionAndIsNeverCached) {
    const std::string answer = exchangeAnswer(200, "application/json", R"({"token":"t"})");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(answer.find("Content-Length: 13\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Connection: close\r\n\r\n{\"token\":\"t\"}"), std::string::npos);
}

}  // namespace
}  // namespace hv::exchange
