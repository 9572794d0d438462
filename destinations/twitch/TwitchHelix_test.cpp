// Twitch's sign-in address, request headers and the meaning of each Helix
// reply, without the network.
#include "destinations/twitch/TwitchHelix.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/twitch/TwitchConstants.h"
#include "tests/support/TestEnv.h"

namespace hv::twitch {
namespace {

class TwitchRules : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
};

TEST_F(TwitchRules, TheAuthorizePageAsksForACodeWithStateScopesAndTheMakersRedirect) {
    EXPECT_FALSE(authorizeURL(defaults, "s")) << "no sign-in while the maker's pages are not set";
    defaults.setString(exchange::HOST_MAKER_WEB.key, "maker.example:8443");
    const auto url = authorizeURL(defaults, "st/+=&x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(QUrl::RemoveQuery), "https://id.twitch.tv/oauth2/authorize");
    const QUrlQuery q(*url);
    EXPECT_EQ(q.queryItemValue("client_id"), kDefaultClientID);
    EXPECT_EQ(q.queryItemValue("response_type"), "code");
    EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), "https://maker.example:8443/twitch");
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded), kScopes);
    EXPECT_EQ(q.queryItemValue("state", QUrl::FullyDecoded), "st/+=&x");

    defaults.setString(TWITCH_CLIENT_ID, "mine");
    EXPECT_EQ(QUrlQuery(*authorizeURL(defaults, "s")).queryItemValue("client_id"), "mine");

    struct Case {
        const char* url;
        bool redirect;
    };
    const Case cases[] = {{"https://maker.example:8443/twitch?code=abc&state=s", true},
                          {"https://maker.example:8443/twitch/?code=abc", false},
                          {"http://maker.example:8443/twitch?code=abc", false},
                          {"https://maker.example/twitch?code=abc", false},
                          {"https://maker.example.evil:8443/twitch?code=abc", false},
                          {"https://id.twitch.tv/oauth2/authorize", false}};
    for (const Case& c : cases) EXPECT_EQ(isRedirect(QUrl(c.url), defaults), c.redirect) << c.url;
}

TEST_F(TwitchRules, HelixRequestsCarryBearerAndClientIdAndTheIngestListNeither) {
    defaults.setString(HOST_TWITCH_API.key, "127.0.0.1:9");
    const QNetworkRequest helix = helixRequest("/helix/users", "tok-1", defaults);
    EXPECT_EQ(helix.url().toString(), "https://127.0.0.1:9/helix/users");
    EXPECT_EQ(helix.rawHeader("Authorization"), "Bearer tok-1");
    EXPECT_EQ(helix.rawHeader("Client-Id"), kDefaultClientID);
    EXPECT_GT(helix.transferTimeout(), 0);
    const QNetworkRequest ingests = ingestsRequest(defaults);
    EXPECT_EQ(ingests.url().toString(), "https://ingest.twitch.tv/ingests");
    EXPECT_TRUE(ingests.rawHeaderList().isEmpty());
    EXPECT_GT(ingests.transferTimeout(), 0);
}

TEST(TwitchIngests, TheFirstOrTheFirstLaterDefaultEndingInTheKeyPlace) {
    struct Case {
        const char* what;
        const char* reply;
        std::optional<std::string> base, secure;
    };
    const Case cases[] = {
        {"default second", R"({"ingests":[{"url_template":"rtmp://a/app/{stream_key}","default":false},
                                         {"url_template":"rtmp://b/app/{stream_key}","default":true}]})",
         "rtmp://b/app/", std::nullopt},
        {"default first", R"({"ingests":[{"url_template":"rtmp://a/app/{stream_key}","default":true},
                                        {"url_template":"rtmp://b/app/{stream_key}","default":false}]})",
         "rtmp://a/app/", std::nullopt},
        {"no default", R"({"ingests":[{"url_template":"rtmp://a/app/{stream_key}","default":false},
                                     {"url_template":"rtmp://b/app/{stream_key}","default":false}]})",
         "rtmp://a/app/", std::nullopt},
        {"first without a template", R"({"ingests":[{"default":true},{"url_template":"rtmp://b/{stream_key}"},
                                                   {"url_template":"rtmp://c/{stream_key}","default":true}]})",
         "rtmp://c/", std::nullopt},
        {"secure template", R"({"ingests":[{"url_template":"rtmp://a/app/{stream_key}",
                                           "url_template_secure":"rtmps://a:443/app/{stream_key}"}]})",
         "rtmp://a/app/", "rtmps://a:443/app/"},
        {"secure template without the key place", R"({"ingests":[{"url_template":"rtmp://a/{stream_key}",
                                                               "url_template_secure":"rtmps://a/app"}]})",
         "rtmp://a/", std::nullopt},
        {"empty list", R"({"ingests":[]})", std::nullopt, std::nullopt},
        {"no key place", R"({"ingests":[{"url_template":"rtmp://a/app/","default":true}]})", std::nullopt,
         std::nullopt},
        {"only the key place", R"({"ingests":[{"url_template":"{stream_key}"}]})", std::nullopt, std::nullopt},
        {"not a list", R"({"ingests":{}})", std::nullopt, std::nullopt},
        {"not an object", R"([1])", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto ingest = chooseIngest(Value::parse(c.reply));
        ASSERT_EQ(ingest.has_value(), c.base.has_value()) << c.what;
        if (!ingest) continue;
        EXPECT_EQ(ingest->streamBase, *c.base) << c.what;
        EXPECT_EQ(ingest->secureBase, c.secure) << c.what;
    }
    const Value dict = streamDictionary({"rtmp://a/app/", "rtmps://a/app/"}, "live_1");
    EXPECT_EQ(dict, Value::parse(R"({"stream_url":"rtmp://a/app/live_1","secure_stream_url":"rtmps://a/app/live_1"})"));
    EXPECT_EQ(streamDictionary({"rtmp://a/app/", std::nullopt}, "k"), Value::parse(R"({"stream_url":"rtmp://a/app/k"})"));
}

TEST(TwitchReplies, UsersKeysTitlesAndViewers) {
    const auto user = readUser(Value::parse(
        R"({"data":[{"id":"77","login":"ann_tv","display_name":"Ann TV","profile_image_url":"https://p/a.png"}]})"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->login, "ann_tv");
    EXPECT_EQ(user->displayName, "Ann TV");
    EXPECT_EQ(user->id, "77");
    EXPECT_EQ(user->profileImageURL, "https://p/a.png");
    for (const char* partial : {R"({"data":[]})", R"({"data":[{"id":"77","login":"ann"}]})", R"({"error":"x"})"})
        EXPECT_FALSE(readUser(Value::parse(partial))) << partial;

    const StreamKeyReply key = readStreamKey(Value::parse(R"({"data":[{"stream_key":"live_abc"}]})"));
    EXPECT_EQ(key.key, "live_abc");
    const StreamKeyReply refused =
        readStreamKey(Value::parse(R"({"error":"Forbidden","status":403,"message":"Not Allowed To Broadcast"})"));
    EXPECT_FALSE(refused.key);
    EXPECT_TRUE(notAllowedToBroadcast(refused.message));
    EXPECT_FALSE(notAllowedToBroadcast("Invalid OAuth token"));
    EXPECT_FALSE(readStreamKey(Value::parse(R"({"data":[{"stream_key":""}]})")).key);

    EXPECT_EQ(titleBody("Morning show"), QByteArray(R"({"title":"Morning show"})"));
    EXPECT_EQ(titleBody("a \"b\" ü"), QByteArray("{\"title\":\"a \\\"b\\\" \xC3\xBC\"}"));
    EXPECT_FALSE(titleBody(""));

    EXPECT_EQ(readViewerCount(Value::parse(R"({"data":[{"viewer_count":42}]})")), 42);
    EXPECT_FALSE(readViewerCount(Value::parse(R"({"data":[]})"))) << "not live: the count is kept";
    EXPECT_FALSE(readViewerCount(Value::parse(R"({"data":[{"viewer_count":"42"}]})")));
}

}  // namespace
}  // namespace hv::twitch
