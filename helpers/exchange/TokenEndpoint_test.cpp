// The exchange service's calls to a platform's token endpoint, against the
// fake platform over TLS: the grant as the platform gets it (form body, the
// user's client id and secret), and every kind of answer the platform may
// give, turned into what the studio reads.
#include "helpers/exchange/TokenEndpoint.h"

#include <optional>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include "tests/support/DestinationQtApp.h"
#include "tests/support/qt/FakeFacebookGraph.h"
#include "tests/support/qt/FakePlatform.h"
#include "tests/support/qt/FakeRestream.h"

namespace hv::exchange {
namespace {

using test::FakePlatform;
using test::FakeRequest;
using test::FakeResponse;

class TokenEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.ok()) << fake.error().toStdString();
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        app.clientId = "client-1";
        app.clientSecret = "secret &=+1";
        app.redirectUri = "https://example.test/twitch";
        app.tokenEndpoint = fake.url("/oauth2/token").toStdString();
    }
    TokenAnswer run(Grant grant, const std::string& value) {
        std::optional<TokenAnswer> got;
        endpoint.request("twitch", app, grant, value, [&](TokenAnswer answer) { got = std::move(answer); });
        EXPECT_TRUE(test::pumpUntil([&] { return got.has_value(); }));
        return got.value_or(TokenAnswer{});
    }

    TokenAnswer endpointFor(const std::string& platform, Grant grant, const std::string& value) {
        std::optional<TokenAnswer> got;
        endpoint.request(platform, app, grant, value, [&](TokenAnswer answer) { got = std::move(answer); });
        EXPECT_TRUE(test::pumpUntil([&] { return got.has_value(); }));
        return got.value_or(TokenAnswer{});
    }

    QApplication& qt = test::destinationQtApp();
    FakePlatform fake;
    QNetworkAccessManager network;
    TokenEndpoint endpoint{network, 2000};
    PlatformApp app;
};

TEST_F(TokenEndpointTest, TheGrantGoesAsAFormWithTheUsersClientIdAndSecret) {
    fake.route("POST", "/oauth2/token", FakeResponse::json(R"({"access_token":"at-1","refresh_token":"rt-1"})"));
    EXPECT_EQ(run(Grant::AuthorizationCode, "code &1").body, (Value{{"token", "at-1"}, {"refresh", "rt-1"}}));
    EXPECT_EQ(run(Grant::RefreshToken, "rt-0").body, (Value{{"token", "at-1"}, {"refresh", "rt-1"}}));
    ASSERT_EQ(fake.requests().size(), 2u);
    const FakeRequest& code = fake.requests()[0];
    EXPECT_EQ(code.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(code.query.isEmpty());
    EXPECT_EQ(code.formField("grant_type"), "authorization_code");
    EXPECT_EQ(code.formField("code"), "code &1");
    EXPECT_EQ(code.formField("redirect_uri"), "https://example.test/twitch");
    EXPECT_EQ(code.formField("client_id"), "client-1");
    EXPECT_EQ(code.formField("client_secret"), "secret &=+1");
    const FakeRequest& refresh = fake.requests()[1];
    EXPECT_EQ(refresh.formField("grant_type"), "refresh_token");
    EXPECT_EQ(refresh.formField("refresh_token"), "rt-0");
    EXPECT_EQ(refresh.formField("code"), std::nullopt);
    EXPECT_EQ(refresh.formField("client_secret"), "secret &=+1");
}

// Against the Restream stand-in: a code from its login page becomes a pair,
// the refresh a new pair; the code once only, and only with the secret.
TEST_F(TokenEndpointTest, RestreamsStandInTakesTheCodeOnceAndTheRefreshWithTheSecret) {
    test::FakeRestream restream(fake);
    app.clientId = test::FakeRestream::kClientID;
    app.clientSecret = test::FakeRestream::kClientSecret;
    app.redirectUri = restream.registeredRedirect;
    app.tokenEndpoint = fake.url("/oauth/token").toStdString();
    const auto code = [&] {
        QNetworkRequest login(QUrl(QString::fromUtf8(fake.url(
            "/login?response_type=code&state=s&client_id=" + QByteArray(test::FakeRestream::kClientID) +
            "&redirect_uri=" + QUrl::toPercentEncoding(QString::fromStdString(app.redirectUri))))));
        login.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(login);
        EXPECT_TRUE(test::pumpUntil([&] { return reply->isFinished(); }));
        reply->deleteLater();
        return QUrlQuery(reply->header(QNetworkRequest::LocationHeader).toUrl())
            .queryItemValue("code")
            .toStdString();
    };
    const std::string once = code();
    const TokenAnswer first = endpointFor("restream", Grant::AuthorizationCode, once);
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(endpointFor("restream", Grant::AuthorizationCode, once).status, 400) << "a code is used once";
    const TokenAnswer refreshed =
        endpointFor("restream", Grant::RefreshToken, first.body.value("refresh", std::string()));
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.dump();
    EXPECT_NE(refreshed.body.value("token", ""), first.body.value("token", ""));
    app.clientSecret = "not-the-secret";
    EXPECT_NE(endpointFor("restream", Grant::AuthorizationCode, code()).status, 200) << "the secret is checked";
}

TEST_F(TokenEndpointTest, EveryAnswerOfThePlatformBecomesTokensOrAnErrorForTheStudio) {
    struct Case {
        const char* what;
        Grant grant;
        FakeResponse response;
        int status;
        Value body;
    };
    FakeResponse slow = FakeResponse::json(R"({"access_token":"late"})");
    slow.delayMs = 6000;
    FakeResponse hangUp;
    hangUp.hangUp = true;
    const Case cases[] = {
        {"200 with a refresh token", Grant::AuthorizationCode,
         FakeResponse::json(R"({"access_token":"at-2","refresh_token":"rt-2","expires_in":3600})"), 200,
         Value{{"token", "at-2"}, {"refresh", "rt-2"}}},
        {"200 without one, code", Grant::AuthorizationCode, FakeResponse::json(R"({"access_token":"at-3"})"), 200,
         Value{{"token", "at-3"}}},
        {"200 without one, refresh: the old one stays", Grant::RefreshToken,
         FakeResponse::json(R"({"access_token":"at-4"})"), 200, Value{{"token", "at-4"}, {"refresh", "rt-old"}}},
        {"200 without an access token", Grant::AuthorizationCode, FakeResponse::json(R"({"refresh_token":"x"})"),
         502, Value{{"error", "Twitch's token endpoint gave no access token"}}},
        {"400 invalid_grant", Grant::AuthorizationCode,
         FakeResponse::json(R"({"error":"invalid_grant","error_description":"bad code rt-old"})", 400), 400,
         Value{{"error", "Twitch refused the code (invalid_grant)"}}},
        {"401 on a refresh, an error that is not a word", Grant::RefreshToken,
         FakeResponse::json(R"({"error":"token rt-old is wrong"})", 401), 400,
         Value{{"error", "Twitch refused the refresh token"}}},
        {"503", Grant::AuthorizationCode, FakeResponse::text("down", 503), 502,
         Value{{"error", "Twitch's token endpoint failed (status 503)"}}},
        {"not JSON", Grant::AuthorizationCode, FakeResponse::text("<html>ok</html>"), 502,
         Value{{"error", "Twitch's token endpoint did not answer JSON"}}},
        {"slow past the time-out", Grant::AuthorizationCode, slow, 504,
         Value{{"error", "Twitch's token endpoint did not answer in time"}}},
        {"no answer at all", Grant::AuthorizationCode, hangUp, 502,
         Value{{"error", "Twitch's token endpoint could not be reached"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.route("POST", "/oauth2/token", c.response);
        const TokenAnswer answer = run(c.grant, "rt-old");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
}

}  // namespace
}  // namespace hv::exchange

namespace hv::exchange {
namespace {

// Facebook's code, exchanged with the user's own application at a Graph that
// checks every field as Facebook does: the code, then the long-lived token,
// then the account; every value in a form body or a header, none in a URL.
class FacebookTokensTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.ok()) << fake.error().toStdString();
        ASSERT_TRUE(test::FakePlatform::trustInThisProcess());
        graph.addUser("u-77", "Ana Costa");
        graph.setApp({"fb-app-1", "fb-secret &=+9", "https://www.facebook.com/connect/login_success.html"});
        app = {"fb-app-1", "fb-secret &=+9", "https://www.facebook.com/connect/login_success.html",
               fake.url("/v26.0/oauth/access_token").toStdString()};
    }
    TokenAnswer run(const PlatformApp& with, const std::string& code) {
        std::optional<TokenAnswer> got;
        endpoint.request("facebook", with, Grant::AuthorizationCode, code, [&](TokenAnswer a) { got = std::move(a); });
        EXPECT_TRUE(test::pumpUntil([&] { return got.has_value(); }));
        return got.value_or(TokenAnswer{});
    }

    QApplication& qt = test::destinationQtApp();
    test::FakePlatform fake;
    test::FakeFacebookGraph graph{fake};
    QNetworkAccessManager network;
    TokenEndpoint endpoint{network, 2000};
    PlatformApp app;
};

TEST_F(FacebookTokensTest, TheCodeBecomesALongLivedTokenAndItsAccount) {
    const std::string code = graph.issueCode("u-77", {"publish_video"});
    const TokenAnswer answer = run(app, code);
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const std::string token = answer.body.value("token", "");
    EXPECT_EQ(token.rfind("EAAlong", 0), 0u) << "the long-lived token, not the short one: " << token;
    EXPECT_EQ(answer.body.value("userID", ""), "u-77");
    EXPECT_EQ(answer.body.value("userName", ""), "Ana Costa");
    ASSERT_EQ(fake.requests().size(), 3u);
    EXPECT_EQ(fake.requests()[0].formField("grant_type"), std::nullopt);
    EXPECT_EQ(fake.requests()[1].formField("grant_type"), "fb_exchange_token");
    EXPECT_EQ(fake.requests()[2].header("Authorization"), "Bearer " + QByteArray::fromStdString(token));
    for (const test::FakeRequest& r : fake.requests())
        for (const std::string& secret : graph.secrets())
            EXPECT_FALSE(r.query.contains(QByteArray::fromStdString(secret))) << r.path.toStdString();
    EXPECT_EQ(graph.refusals(), std::vector<std::string>{});
}

TEST_F(FacebookTokensTest, ARefusedStepSaysWhichOneFailed) {
    struct Case {
        const char* what;
        PlatformApp app;
        bool usedCode;
        std::string error;
    };
    PlatformApp wrongSecret = app, wrongRedirect = app, notGraph = app, noRedirect = app;
    wrongSecret.clientSecret = "guessed";
    wrongRedirect.redirectUri = "https://example.test/other";
    notGraph.tokenEndpoint = fake.url("/v26.0/oauth/token").toStdString();
    noRedirect.redirectUri.clear();
    const std::vector<Case> cases = {
        {"a wrong secret", wrongSecret, false, "Facebook refused the code (OAuthException, code 1)"},
        {"another redirect URI", wrongRedirect, false, "Facebook refused the code (OAuthException, code 100)"},
        {"a code used before", app, true, "Facebook refused the code (OAuthException, code 100)"},
        {"no Graph token endpoint", notGraph, false, "Facebook's token endpoint must end in /oauth/access_token"},
        {"no redirect URI", noRedirect, false, "no redirect URI is set for Facebook"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string code = graph.issueCode("u-77", {"publish_video"});
        if (c.usedCode) ASSERT_EQ(run(app, code).status, 200);
        const TokenAnswer answer = run(c.app, code);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, (Value{{"error", c.error}}));
    }
}

}  // namespace
}  // namespace hv::exchange
