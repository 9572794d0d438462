// What the exchange service does with each request before anything leaves
// it: the caller's access, the script table, and the user's configuration.
#include "helpers/exchange/ExchangeRoutes.h"

#include <gtest/gtest.h>

#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"

namespace hv::exchange {
namespace {

class ExchangeRoutesTest : public ::testing::Test {
protected:
    ExchangeRoutesTest() {
        access.port = 4431;
        access.token = std::string(64, 'f');
        EXPECT_EQ(config.store("twitch",
                               {{"client_id", "tw-client"}, {"redirect_uri", "https://example.test/twitch"}},
                               "tw-secret-77"),
                  "");
        EXPECT_EQ(
            config.store("restream", {{"client_id", "rs-client"}, {"redirect_uri", "https://example.test/restream"}},
                         "rs-secret-88"),
            "");
    }

    ExchangeRequest post(const std::string& script, const std::string& body = "code=c-1") const {
        ExchangeRequest r;
        r.method = "POST";
        r.path = "/cgi-bin/" + script;
        r.headers = {{"host", "127.0.0.1:4431"},
                     {"x-halvo-token", access.token},
                     {"content-type", "application/x-www-form-urlencoded"}};
        r.body = body;
        return r;
    }
    Routed route(const ExchangeRequest& r) const { return routeRequest(r, access, "127.0.0.1:4431", config); }
    static std::string error(const Routed& routed) {
        return Value::parse(routed.body, nullptr, false).value("error", "");
    }

    test::TempDir folder;
    test::MemoryPasswordStore keyring;
    ExchangeConfig config{folder / "exchange.json", keyring};
    ipc::LoopbackAccess access;
};

TEST_F(ExchangeRoutesTest, EachScriptIsExchangedAtItsPlatformOrAnsweredAsNotSupported) {
    struct Case {
        const char* script;
        std::optional<Grant> grant;  // a token-endpoint job; else an answer at once
        const char* platform;
        const char* answer;  // the error text, or the text reply
    };
    const Case cases[] = {
        {"chhojombux67", Grant::AuthorizationCode, "twitch", nullptr},
        {"cyndwxacasvf", Grant::RefreshToken, "twitch", nullptr},
        {"qaouoi92", Grant::AuthorizationCode, "restream", nullptr},
        {"rauhmagd", Grant::RefreshToken, "restream", nullptr},
        {"ixwaoi40", std::nullopt, "", "no client id is set for Switchboard"},
        {"vreyeqvs", std::nullopt, "", "no client id is set for Switchboard"},
        {"modts52", std::nullopt, "", "Periscope is not supported by this exchange service"},
        {"fpsn27", std::nullopt, "", "no client id is set for Facebook"},
        {"exp_check", std::nullopt, "", "Facebook's token check is not supported by this exchange service"},
        {"optedin", std::nullopt, "", "Facebook groups is not supported by this exchange service"},
        {"groupcode", std::nullopt, "", "Facebook groups is not supported by this exchange service"},
        {"instdownloadreg", std::nullopt, "", "M:Instagram is not supported by this exchange service"},
        {"nosuchscript", std::nullopt, "", "no such script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Routed routed = route(post(c.script));
        ASSERT_EQ(routed.job.has_value(), c.grant.has_value());
        if (c.grant) {
            EXPECT_EQ(routed.job->grant, *c.grant);
            EXPECT_EQ(routed.job->platform, c.platform);
            EXPECT_EQ(routed.job->value, "c-1");
        } else if (std::string(c.script) == "instdownloadreg") {
            EXPECT_EQ(routed.contentType, "text/plain; charset=utf-8");
            EXPECT_EQ(routed.body, c.answer);
        } else {
            EXPECT_EQ(error(routed), c.answer);
        }
    }
    // The user's application as stored: id, secret from the keyring, redirect, the public endpoint.
    const Routed twitch = route(post("chhojombux67"));
    ASSERT_TRUE(twitch.job);
    EXPECT_EQ(twitch.job->app.clientId, "tw-client");
    EXPECT_EQ(twitch.job->app.clientSecret, "tw-secret-77");
    EXPECT_EQ(twitch.job->app.redirectUri, "https://example.test/twitch");
    EXPECT_EQ(twitch.job->app.tokenEndpoint, "https://id.twitch.tv/oauth2/token");
    // The older GET form, the code in the query, is taken as well.
    ExchangeRequest get = post("cyndwxacasvf", "");
    get.method = "GET";
    get.headers.erase("content-type");
    get.query = "code=rt%2B1";
    const Routed refresh = route(get);
    ASSERT_TRUE(refresh.job);
    EXPECT_EQ(refresh.job->grant, Grant::RefreshToken);
    EXPECT_EQ(refresh.job->value, "rt+1");
    ASSERT_TRUE(route(post("qaouoi92")).job);
    EXPECT_EQ(route(post("qaouoi92")).job->app.tokenEndpoint, "https://api.restream.io/oauth/token");
}

TEST_F(ExchangeRoutesTest, ACallerWithoutTheRunsTokenOrNamingAnotherHostIsRefused) {
    struct Case {
        const char* what;
        const char* header;
        std::string value;
    };
    const Case cases[] = {
        {"no token", "x-halvo-token", ""},
        {"a wrong token", "x-halvo-token", std::string(64, 'e')},
        {"a token cut short", "x-halvo-token", std::string(63, 'f')},
        {"another host (a page of a rebound name)", "host", "attacker.example:4431"},
        {"another port", "host", "127.0.0.1:4432"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExchangeRequest r = post("chhojombux67");
        r.headers[c.header] = c.value;
        const Routed routed = route(r);
        EXPECT_EQ(routed.status, 403);
        EXPECT_FALSE(routed.job);
    }
}

TEST_F(ExchangeRoutesTest, AMissingPartOfTheConfigurationOrOfTheRequestAnswersAnErrorAndSendsNothing) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"no code", [] {}, "state=x", "the request carries no code"},
        {"an empty code", [] {}, "code=", "the request carries no code"},
        {"a bad escape", [] {}, "code=%zz", "the request carries no code"},
        {"no secret in the keyring", [this] { keyring.remove({kSecretService, "twitch"}); }, "code=c-1",
         "no client secret is stored for Twitch"},
        {"no client id", [this] { config.store("twitch", Value::object(), ""); }, "code=c-1",
         "no client id is set for Twitch"},
        {"an endpoint with a scheme", [this] {
             config.store("twitch", {{"client_id", "x"}, {"token_endpoint", "http://id.twitch.tv/oauth2/token"}}, "");
         }, "code=c-1", "no valid token endpoint is set for Twitch"},
        {"no redirect URI for the code exchange",
         [this] { config.store("twitch", {{"client_id", "x"}}, "tw-secret-78"); }, "code=c-1",
         "no redirect URI is set for Twitch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const Routed routed = route(post("chhojombux67", c.body));
        EXPECT_EQ(routed.status, 400);
        EXPECT_FALSE(routed.job);
        EXPECT_EQ(error(routed), c.error);
    }
    // A refresh repeats no redirect URI: it goes on without one.
    EXPECT_TRUE(route(post("cyndwxacasvf")).job);
    // Restream and Facebook refuse the code exchange without it too; Switchboard documents no such rule.
    for (const char* platform : {"restream", "facebook", "switchboard"})
        EXPECT_EQ(config.store(platform, {{"client_id", "x"}, {"token_endpoint", "auth.example.test/token"}}, "s-1"),
                  "");
    EXPECT_EQ(error(route(post("qaouoi92"))), "no redirect URI is set for Restream");
    EXPECT_EQ(error(route(post("fpsn27"))), "no redirect URI is set for Facebook");
    EXPECT_TRUE(route(post("ixwaoi40")).job);
    // The secret never reached the file.
    EXPECT_EQ(test::readFileText(folder / "exchange.json").find("secret-"), std::string::npos);
}

}  // namespace
}  // namespace hv::exchange

namespace hv::exchange {
namespace {

// Facebook may move its dialog from www. to another of its hosts, which binds
// the code to that host's redirect URI: the sign-in names it, and the service
// exchanges with it, but only with the registered address on a sibling host.
TEST_F(ExchangeRoutesTest, TheDialogsRedirectOnASiblingHostIsUsedAndNoOther) {
    const std::string www = "https://www.facebook.com/connect/login_success.html";
    ASSERT_EQ(config.store("facebook", {{"client_id", "fb-1"}, {"redirect_uri", www}}, "fb-secret-1"), "");
    struct Case {
        std::string used;
        bool taken;
    };
    const std::vector<Case> cases = {
        {www, true},
        {"https://web.facebook.com/connect/login_success.html", true},
        {"https://m.facebook.com/connect/login_success.html", true},
        {"https://web.facebook.com/connect/other.html", false},
        {"https://evil.example/connect/login_success.html", false},
        {"https://www.facebook.com.evil.example/connect/login_success.html", false},
        {"http://web.facebook.com/connect/login_success.html", false},
        {"https://web.facebook.com:8443/connect/login_success.html", false},
        {"https://a@web.facebook.com/connect/login_success.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        const Routed routed =
            route(post("fpsn27", "code=c-1&redirect_uri=" + c.used));
        ASSERT_EQ(routed.job.has_value(), c.taken) << routed.body;
        if (c.taken) EXPECT_EQ(routed.job->app.redirectUri, c.used);
    }
    // Without one, the registered URI.
    ASSERT_TRUE(route(post("fpsn27")).job);
    EXPECT_EQ(route(post("fpsn27")).job->app.redirectUri, www);
}

}  // namespace
}  // namespace hv::exchange
