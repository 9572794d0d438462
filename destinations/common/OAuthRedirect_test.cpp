// The sign-in redirect's code: only from our page, over https, with our state.
#include "destinations/common/OAuthRedirect.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace hv {
namespace {

TEST(OAuthRedirect, TheCodeComesOnlyFromOurPageWithOurState) {
    const std::string finished = "https://api.sb.localhost:8443/finished.html";
    struct Case {
        const char* address;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"https://api.sb.localhost:8443/finished.html?code=xyz&state=S1&extra=1", "xyz"},
        {"https://api.sb.localhost:8443/finished.html?state=S1&code=a%2Fb%26c", "a/b&c"},
        {"https://api.sb.localhost:8443/finished.html?code=xyz&extra=1", std::nullopt},  // no state
        {"https://api.sb.localhost:8443/finished.html?code=xyz&state=S2", std::nullopt},
        {"https://api.sb.localhost:8443/finished.html?state=S1", std::nullopt},
        {"https://api.sb.localhost:8443/finished.html?code=&state=S1", std::nullopt},
        {"http://api.sb.localhost:8443/finished.html?code=xyz&state=S1", std::nullopt},
        {"https://other.localhost:8443/finished.html?code=xyz&state=S1", std::nullopt},
        {"https://api.sb.localhost:8443/finished.htmlx?code=xyz&state=S1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(redirectCode(c.address, finished, "S1"), c.code) << c.address;
    // The maker's redirect page of a sign-in, its path deeper.
    const std::string maker = "https://maker.localhost:8443/cgi-bin/oauth/periscope";
    EXPECT_EQ(redirectCode(maker + "?code=abc&state=S1", maker, "S1"), "abc");
    EXPECT_EQ(redirectCode(maker + "?code=abc", maker, "S1"), std::nullopt);
    EXPECT_EQ(redirectCode(maker + "?code=abc&state=x", maker, "S1"), std::nullopt);
    EXPECT_EQ(redirectCode(maker + "?state=S1", maker, "S1"), std::nullopt);
    EXPECT_EQ(redirectCode("https://api.sb.localhost:8443/finished.html?code=xyz&state=", finished, ""), std::nullopt);
}

// The sheet watches for the page itself, whatever the query.
TEST(OAuthRedirect, ThePageIsItsSchemeHostPortAndPath) {
    const std::string page = "https://maker.localhost/twitch";
    const std::pair<const char*, bool> cases[] = {
        {"https://maker.localhost/twitch?code=abc&state=s", true},
        {"https://MAKER.localhost/twitch", true},      // a host's case does not count
        {"https://maker.localhost:443/twitch", true},  // the port https has by itself
        {"https://maker.localhost:8443/twitch", false},
        {"http://maker.localhost/twitch", false},
        {"https://maker.localhost/twitch/", false},
        {"https://maker.localhost/Twitch", false},
        {"https://maker.localhost.evil/twitch", false},
    };
    for (const auto& [url, matches] : cases) EXPECT_EQ(isRedirectPage(QUrl(url), page), matches) << url;
    EXPECT_TRUE(isRedirectPage(QUrl("https://maker.localhost:8443/twitch"), "https://maker.localhost:8443/twitch"));
}

}  // namespace
}  // namespace hv
