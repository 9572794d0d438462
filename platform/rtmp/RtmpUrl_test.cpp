/*
 * Checks address parsing with a table of accepted addresses and a list of refused ones, then the
 * masked log forms. The last two tests cover the authentication helpers with fixed inputs and
 * expected results. No test shares state with another, so they can run in any order.
 */
#include "platform/rtmp/RtmpUrl.h"

#include <gtest/gtest.h>

#include "platform/rtmp/RtmpAuth.h"

namespace hv::rtmp {
namespace {

// One address and the fields it must give, in the order the table's rows list them. The parsed
// fields are std::string, so comparing them with these pointers compares the text.
struct UrlCase {
    const char* url;
    bool tls;
    const char* host;
    int port;
    const char* app;
    const char* playPath;
    const char* tcUrl;
};

TEST(RtmpUrl, ParsesAddresses) {
    const std::vector<UrlCase> cases = {
        {"rtmp://127.0.0.1:19350/live", false, "127.0.0.1", 19350, "live", "", "rtmp://127.0.0.1:19350/live"},
        {"rtmp://a.example.com/live2", false, "a.example.com", 1935, "live2", "", "rtmp://a.example.com/live2"},
        {"rtmps://ingest.example.com:443/rtmp/", true, "ingest.example.com", 443, "rtmp", "",
         "rtmps://ingest.example.com:443/rtmp"},
        {"rtmps://ingest.example.com/app", true, "ingest.example.com", 443, "app", "",
         "rtmps://ingest.example.com/app"},
        {"RTMP://Host/app", false, "Host", 1935, "app", "", "rtmp://Host/app"},
        {"rtmp://[::1]:1936/live", false, "::1", 1936, "live", "", "rtmp://[::1]:1936/live"},
        {"rtmps://[2001:db8::5]/live", true, "2001:db8::5", 443, "live", "", "rtmps://[2001:db8::5]/live"},
        {"rtmp://h/live/key123", false, "h", 1935, "live", "key123", "rtmp://h/live"},
        {"rtmp://h/live/key?pwd=x&y=1", false, "h", 1935, "live", "key?pwd=x&y=1", "rtmp://h/live"},
        {"rtmp://h/live?token=abc", false, "h", 1935, "live?token=abc", "", "rtmp://h/live?token=abc"},
        {"rtmp://h/app/inst/name", false, "h", 1935, "app/inst", "name", "rtmp://h/app/inst"},
        {"rtmp://h/app/inst/a/b", false, "h", 1935, "app/inst", "a/b", "rtmp://h/app/inst"},
    };
    for (const auto& c : cases) {
        // Names the address in a failure message, since all rows fail on the same source lines.
        SCOPED_TRACE(c.url);
        auto url = parseRtmpUrl(c.url);
        // Ends the test on a refused address, because reading an empty optional below would be
        // undefined.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->tls, c.tls);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->app, c.app);
        EXPECT_EQ(url->playPath, c.playPath);
        EXPECT_EQ(url->tcUrl, c.tcUrl);
    }
}

// Each entry breaks one rule: wrong or missing scheme, empty host, no application, a port that is
// zero, too large, empty or not a number, an unclosed bracket, text after the bracket, or user
// information before the host.
TEST(RtmpUrl, RefusesUnusableAddresses) {
    for (const char* bad : {"http://h/live", "rtmp://", "rtmp:///live", "rtmp://h", "rtmp://h/", "rtmp://h:0/live",
                            "rtmp://h:70000/live", "rtmp://h:/live", "rtmp://h:12a/live", "rtmp://[::1/live",
                            "rtmp://[::1]x/live", "rtmp://user@h/live", "rtmp://h/?q=1", "nowhere"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseRtmpUrl(bad).has_value());
    }
}

TEST(RtmpUrl, MaskedFormsHideKeysAndQueries) {
    // The slash lies inside the query, so "/key" stays part of the application and must vanish
    // with the token.
    auto url = parseRtmpUrl("rtmps://[::1]/live?token=s3cret/key");
    ASSERT_TRUE(url);
    const std::string masked = maskedUrl(*url);
    EXPECT_EQ(masked.find("s3cret"), std::string::npos);
    EXPECT_EQ(masked, "rtmps://[::1]:443/live?***");
    EXPECT_EQ(maskSecret("live_123456_abcdef"), "***(18 chars)");
    EXPECT_EQ(maskSecret(""), "(none)");
}

// The arguments put the password before the salt, while the hashed text has the salt between user
// and password; swapping them would change both results.
TEST(RtmpAuth, ResponseMatchesTheReferenceComputation) {
    // Worked out independently: base64(md5(base64(md5("alice" "s4lt" "secret")) + X + "1a2b3c4d")).
    EXPECT_EQ(adobeAuthResponse("alice", "secret", "s4lt", "0paque", "chall", "1a2b3c4d"), "WY4W+FXoyITGu8jYLGhWke==");
    // Without an opaque value the server's challenge takes its place.
    EXPECT_EQ(adobeAuthResponse("alice", "secret", "s4lt", "", "chall", "1a2b3c4d"), "dQRLsvn+k34jdmKfHB73vX==");
}

// Only the first '=' separates name from value, so the salt keeps its trailing '=', and its '+'
// must not turn into a blank.
TEST(RtmpAuth, ParsesTheChallengeQuery) {
    auto p = parseQueryParameters("reason=needauth&user=alice&salt=ab+/=&challenge=c1&opaque=&flag");
    EXPECT_EQ(p["reason"], "needauth");
    EXPECT_EQ(p["user"], "alice");
    EXPECT_EQ(p["salt"], "ab+/=");
    EXPECT_EQ(p["challenge"], "c1");
    EXPECT_EQ(p["opaque"], "");
    // Uses count because reading p["flag"] would create the entry it is meant to find.
    EXPECT_TRUE(p.count("flag"));
}

}  // namespace
}  // namespace hv::rtmp
