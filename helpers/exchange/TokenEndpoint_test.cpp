// The exchange service's calls to a platform's token endpoint, against the
// fake platform over TLS: the grant as the platform gets it (form body, the
// user's client id and secret), and every kind of answer the platform may
// give, turned into what the studio reads.
#include "helpers/exchange/TokenEndpoint.h"

#include <optional>

#include <QNetworkAccessManager>

#include "tests/support/DestinationQtApp.h"
#include "tests/support/qt/FakePlatform.h"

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
