// Twitch's sign-in address, request headers and the meaning of each Helix
// reply, without the network.
#include "destinations/twitch/TwitchHelix.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/twitch/TwitchConstants.h"
#include "tests/support/OwnApplications.h"
#include "tests/support/TestEnv.h"

namespace hv::twitch {
namespace {

// The order of the members matters: they are built in the order declared, and the defaults file's
// path is made from dir. GoogleTest builds a new fixture for each test, so settings written in one
// don't reach the next.
class TwitchRules : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
};

TEST_F(TwitchRules, TheAuthorizePageAsksForACodeWithStateScopesAndTheMakersRedirect) {
    // This must run before the maker's host is set in the next line, as it checks that no address
    // can be built without it.
    EXPECT_FALSE(authorizeURL(defaults, "s")) << "no sign-in while the maker's pages are not set";
    defaults.setString(exchange::HOST_MAKER_WEB.key, "maker.example:8443");
    // The state holds characters that have a meaning inside a query. Sent unencoded, it would be
    // cut at the & and read back as st/+= instead of st/+=&x.
    const auto url = authorizeURL(defaults, "st/+=&x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(QUrl::RemoveQuery), "https://id.twitch.tv/oauth2/authorize");
    const QUrlQuery q(*url);
    EXPECT_EQ(q.queryItemValue("client_id"), kDefaultClientID);
    EXPECT_EQ(q.queryItemValue("response_type"), "code");
    EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), "https://maker.example:8443/twitch");
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded), kScopes);
    EXPECT_EQ(q.queryItemValue("state", QUrl::FullyDecoded), "st/+=&x");

    // Setting the client id replaces the built-in one at the next call; the address built above
    // keeps the old one.
    defaults.setString(TWITCH_CLIENT_ID, "mine");
    EXPECT_EQ(QUrlQuery(*authorizeURL(defaults, "s")).queryItemValue("client_id"), "mine");

    struct Case {
        const char* url;
        bool redirect;
    };
    // Each refused address differs from the redirect in one way, apart from the last, which is
    // another page altogether: a slash after the path, http for https, no port (so 443, not 8443),
    // and a host that merely begins with the right name. The query plays no part, so code and
    // state don't prevent a match.
    const Case cases[] = {{"https://maker.example:8443/twitch?code=abc&state=s", true},
                          {"https://maker.example:8443/twitch/?code=abc", false},
                          {"http://maker.example:8443/twitch?code=abc", false},
                          {"https://maker.example/twitch?code=abc", false},
                          {"https://maker.example.evil:8443/twitch?code=abc", false},
                          {"https://id.twitch.tv/oauth2/authorize", false}};
    for (const Case& c : cases) EXPECT_EQ(isRedirect(QUrl(c.url), defaults), c.redirect) << c.url;
}

// Signing in through the user's own exchange service: the code is exchanged
// with the user's application, so the authorize page, the redirect and every
// Helix request name that application; with the maker's service the file of
// the user's applications is not read.
TEST_F(TwitchRules, TheUsersOwnServiceSignsInWithTheUsersOwnApplication) {
    test::OwnApplications applications;
    defaults.setString(exchange::HOST_MAKER_WEB.key, "maker.example:8443");
    defaults.setString(HOST_TWITCH_API.key, "127.0.0.1:9");
    struct Case {
        const char* exchangeHost;
        const char* pinned;
        const char* applications;
        const char* clientId;
        const char* redirect;
    };
    // The client id decides whose application is used. With only a client id, the redirect falls
    // back to the maker's page while the id stays own-5; with only a redirect, both fall back,
    // because a redirect belongs to the application it is registered for.
    const Case cases[] = {
        {"local", "", R"({"twitch":{"client_id":"own-5","redirect_uri":"http://localhost:7777/signed-in"}})", "own-5",
         "http://localhost:7777/signed-in"},
        // A service the user runs elsewhere, its certificate pinned.
        {"127.0.0.1:9999", "ab12", R"({"twitch":{"client_id":"own-5","redirect_uri":"https://localhost/t"}})", "own-5",
         "https://localhost/t"},
        // No redirect registered: the maker's pages still catch it.
        {"local", "", R"({"twitch":{"client_id":"own-5"}})", "own-5", "https://maker.example:8443/twitch"},
        // No client id, another platform only, or an unreadable file: the maker's application.
        {"local", "", R"({"twitch":{"redirect_uri":"https://localhost/t"}})", kDefaultClientID,
         "https://maker.example:8443/twitch"},
        {"local", "", R"({"restream":{"client_id":"own-5"}})", kDefaultClientID, "https://maker.example:8443/twitch"},
        {"local", "", "not json", kDefaultClientID, "https://maker.example:8443/twitch"},
        // The maker's service: the user's applications are not theirs to use.
        {"exchange.example", "", R"({"twitch":{"client_id":"own-5","redirect_uri":"https://localhost/t"}})",
         kDefaultClientID, "https://maker.example:8443/twitch"},
    };
    // The host, the pin and the applications are all written anew in each turn, so that no row
    // inherits from the one before; the second row's pin, for example, must not last into the
    // third.
    for (const Case& c : cases) {
        // Names the failing row by its applications text, as the expectations below carry no
        // message of their own.
        SCOPED_TRACE(c.applications);
        defaults.setString(exchange::HOST_EXCHANGE.key, c.exchangeHost);
        defaults.setString(exchange::HOST_EXCHANGE_SHA256, c.pinned);
        applications.store(c.applications);
        const QUrlQuery q(*authorizeURL(defaults, "s"));
        EXPECT_EQ(q.queryItemValue("client_id").toStdString(), c.clientId);
        EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString(), c.redirect);
        // The browser returns with a code and a state added, and that address must be recognised
        // for the user's own redirect too, including one on plain http at localhost.
        EXPECT_TRUE(isRedirect(QUrl(QString(c.redirect) + "?code=a&state=s"), defaults));
        // Helix expects the Client-Id header to name the application the token was issued to, so
        // it has to follow the same choice as the authorize page.
        EXPECT_EQ(helixRequest("/helix/users", "t", defaults).rawHeader("Client-Id").toStdString(), c.clientId);
    }
}

TEST_F(TwitchRules, HelixRequestsCarryBearerAndClientIdAndTheIngestListNeither) {
    defaults.setString(HOST_TWITCH_API.key, "127.0.0.1:9");
    const QNetworkRequest helix = helixRequest("/helix/users", "tok-1", defaults);
    // A port given in the host setting is carried into the address.
    EXPECT_EQ(helix.url().toString(), "https://127.0.0.1:9/helix/users");
    EXPECT_EQ(helix.rawHeader("Authorization"), "Bearer tok-1");
    EXPECT_EQ(helix.rawHeader("Client-Id"), kDefaultClientID);
    // Zero would mean no timeout in Qt, so any positive value passes and the exact length is left
    // free.
    EXPECT_GT(helix.transferTimeout(), 0);
    const QNetworkRequest ingests = ingestsRequest(defaults);
    EXPECT_EQ(ingests.url().toString(), "https://ingest.twitch.tv/ingests");
    // No header at all means that neither the token nor the client id reaches the ingest host. The
    // timeout is a property of the request and doesn't show up in this list.
    EXPECT_TRUE(ingests.rawHeaderList().isEmpty());
    EXPECT_GT(ingests.transferTimeout(), 0);
}

// An empty base in a row means that no ingest may be chosen; an empty secure beside a base means
// that only the plain address is offered.
TEST(TwitchIngests, TheFirstOrTheFirstLaterDefaultEndingInTheKeyPlace) {
    struct Case {
        const char* what;
        const char* reply;
        std::optional<std::string> base, secure;
    };
    // In the row whose first entry has no template, that entry is passed over although it is
    // marked default. The b entry then becomes the first usable one and the c entry replaces it as
    // a later default. A template made only of the key place is refused, since nothing would be
    // left as the base.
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
        // An ASSERT, because the base is dereferenced below and may only be so when both sides
        // have a value.
        ASSERT_EQ(ingest.has_value(), c.base.has_value()) << c.what;
        if (!ingest) continue;
        EXPECT_EQ(ingest->streamBase, *c.base) << c.what;
        // Compared as optionals, so a secure base that should be absent fails the row when it is
        // present.
        EXPECT_EQ(ingest->secureBase, c.secure) << c.what;
    }
    const Value dict = streamDictionary({"rtmp://a/app/", "rtmps://a/app/"}, "live_1");
    EXPECT_EQ(dict, Value::parse(R"({"stream_url":"rtmp://a/app/live_1","secure_stream_url":"rtmps://a/app/live_1"})"));
    // Without a secure base the key is left out entirely, neither null nor empty; the comparison
    // of whole objects would show an extra key.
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
    // The second reply has an id and a login but no display name, and that alone makes it
    // unreadable. The third is an error reply without data.
    for (const char* partial : {R"({"data":[]})", R"({"data":[{"id":"77","login":"ann"}]})", R"({"error":"x"})"})
        EXPECT_FALSE(readUser(Value::parse(partial))) << partial;

    const StreamKeyReply key = readStreamKey(Value::parse(R"({"data":[{"stream_key":"live_abc"}]})"));
    EXPECT_EQ(key.key, "live_abc");
    const StreamKeyReply refused =
        readStreamKey(Value::parse(R"({"error":"Forbidden","status":403,"message":"Not Allowed To Broadcast"})"));
    // An error reply has no data, so the key stays empty while the message is still read. Its
    // capitals differ from the text compared with, which shows that case is ignored.
    EXPECT_FALSE(refused.key);
    EXPECT_TRUE(notAllowedToBroadcast(refused.message));
    EXPECT_FALSE(notAllowedToBroadcast("Invalid OAuth token"));
    // An empty key must not pass as a key, or the stream address would end right after the base.
    EXPECT_FALSE(readStreamKey(Value::parse(R"({"data":[{"stream_key":""}]})")).key);

    EXPECT_EQ(titleBody("Morning show"), QByteArray(R"({"title":"Morning show"})"));
    EXPECT_EQ(titleBody("a \"b\" ü"), QByteArray("{\"title\":\"a \\\"b\\\" \xC3\xBC\"}"));
    EXPECT_FALSE(titleBody(""));

    EXPECT_EQ(readViewerCount(Value::parse(R"({"data":[{"viewer_count":42}]})")), 42);
    EXPECT_FALSE(readViewerCount(Value::parse(R"({"data":[]})"))) << "not live: the count is kept";
    // The digits are right but the type is not: a count in quotes gives none.
    EXPECT_FALSE(readViewerCount(Value::parse(R"({"data":[{"viewer_count":"42"}]})")));
}

}  // namespace
}  // namespace hv::twitch
