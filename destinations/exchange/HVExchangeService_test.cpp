// The token-exchange client against the emulated service over TLS on
// loopback: what goes where (POST bodies for codes and tokens, encoded query
// values), the one switch to the secondary host and when it is made, and how
// a sign-in stops when no service answers or none is set.
#include "destinations/exchange/HVExchangeService.h"

#include <optional>

#include <QNetworkAccessManager>

#include "destinations/exchange/ExchangeConstants.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/RtmpTestTls.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakeExchange.h"

namespace hv::test {
namespace {

class ExchangeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(primary.ok()) << primary.error().toStdString();
        ASSERT_TRUE(secondary.ok()) << secondary.error().toStdString();
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        controller.primaryHost = primary.hostPort().toStdString();
        controller.secondaryHost = secondary.hostPort().toStdString();
    }

    // Runs one request and waits for its completion.
    HVExchangeService::Reply run(const std::function<void(HVExchangeService::Completion)>& request) {
        std::optional<HVExchangeService::Reply> got;
        request([&](const HVExchangeService::Reply& reply) { got = reply; });
        EXPECT_TRUE(pumpUntil([&] { return got.has_value(); }));
        return got.value_or(HVExchangeService::Reply{});
    }

    static std::string closedHost() { return "127.0.0.1:" + std::to_string(freeLoopbackPort()); }

    int count(const std::string& call) const { return int(controller.count(call)); }

    // No value the service handed out or took in appears in any URL.
    void expectNoSecretsInQueries(const std::vector<std::string>& secrets) {
        for (const FakePlatform* fake : {&primary, &secondary})
            for (const FakeRequest& r : fake->requests())
                for (const std::string& secret : secrets)
                    EXPECT_FALSE(!secret.empty() && r.query.contains(QByteArray::fromStdString(urlencode(secret))))
                        << r.path.toStdString() << "?" << r.query.toStdString();
    }

    QApplication& app = destinationQtApp();
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FakePlatform primary, secondary;
    FakeExchange primaryService{primary}, secondaryService{secondary};
    DestinationViewControllerRecorder controller;
    QNetworkAccessManager network;
    HVExchangeService service{network, controller, defaults};
};

TEST_F(ExchangeServiceTest, CodesAndTokensTravelInAFormBodyAndOtherValuesAreEncodedInTheQuery) {
    const std::string code = "AQ&x=1 +/%";
    auto reply = run([&](auto done) { service.exchangeCode(exchange::kTwitchCodeScript, code, done); });
    ASSERT_EQ(reply.status, HVExchangeService::Status::Answered);
    EXPECT_EQ(reply.json.value("token", ""), "tok-1-x9QpL");
    EXPECT_EQ(reply.json.value("refresh", ""), "ref-1-k2ZwR");
    ASSERT_EQ(primary.requests().size(), 1u);
    const FakeRequest& sent = primary.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/cgi-bin/chhojombux67");
    EXPECT_TRUE(sent.query.isEmpty());
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.formField("code"), QByteArray::fromStdString(code)) << "the whole code, one field";

    reply = run([&](auto done) { service.refreshToken(exchange::kRestreamRefreshScript, "ref-1-k2ZwR", done); });
    EXPECT_EQ(reply.json.value("token", ""), "tok-2-x9QpL");
    reply = run([&](auto done) { service.expCheck("tok-2-x9QpL", done); });
    EXPECT_EQ(reply.json.value("val", 0), 2000000000);

    // A value holding "&" and "=" stays one query value.
    reply = run([&](auto done) {
        service.groupCode({{"groupID", "g1&postID=evil"}, {"groupName", "Fado & Friends"}, {"userID", "u-77"},
                           {"userName", "Ana"}, {"postID", "p9"}},
                          done);
    });
    EXPECT_EQ(reply.json.value("code", ""), "GC-g1&postID=evil");
    const FakeRequest& group = primary.requests().back();
    EXPECT_EQ(group.method, "GET");
    EXPECT_EQ(group.queryField("postID"), "p9");
    EXPECT_EQ(group.queryField("groupName"), "Fado & Friends");

    reply = run([&](auto done) { service.optedIn({"in1", "out2", "in3"}, done); });
    EXPECT_EQ(reply.body, "in1,in3");
    EXPECT_EQ(primary.requests().back().body, "in1,out2,in3");

    // A refusal is an answer: no switch, no sheet.
    reply = run([&](auto done) { service.exchangeCode(exchange::kRestreamCodeScript, "refused", done); });
    EXPECT_EQ(reply.status, HVExchangeService::Status::Answered);
    EXPECT_EQ(reply.json.value("error", 0), 17);
    EXPECT_TRUE(secondary.requests().empty());
    EXPECT_EQ(count("hideWebViewWithError 892"), 0);
    expectNoSecretsInQueries(primaryService.secrets());
}

TEST_F(ExchangeServiceTest, FacebookSignsInInTwoStepsWithTheSigningTagOfTheSettings) {
    defaults.setString(exchange::EXCHANGE_SIGNING_TAG, "tag-7");
    FakeExchange tagged{primary, "tag-7"};
    const long j = 12345;
    auto reply = run([&](auto done) { service.facebookChallenge(exchange::kFacebookScript, j, done); });
    const std::string challenge = reply.json.value("error", "");
    ASSERT_FALSE(challenge.empty()) << reply.body.toStdString();
    EXPECT_EQ(primary.requests().back().queryField("j"), "12345");

    const std::string code = "AQBx&y", title = "studio";
    const auto second = [&](const std::string& tag) {
        return run([&](auto done) {
            service.facebookExchange(exchange::kFacebookScript,
                                     {{"a", code},
                                      {"t", title},
                                      {"s", HVExchangeService::facebookSignature(tag, title, code, challenge, j)},
                                      {"f", std::to_string(j)},
                                      {"w", "www"}},
                                     done);
        });
    };
    EXPECT_EQ(service.signingTag(), "tag-7");
    reply = second(service.signingTag());
    EXPECT_EQ(reply.json.value("userName", ""), "Ana Costa") << reply.body.toStdString();
    EXPECT_TRUE(primary.requests().back().query.isEmpty()) << "the code never in the URL";
    reply = second("another tag");
    EXPECT_EQ(reply.json.value("error", 0), 21);
    expectNoSecretsInQueries(tagged.secrets());
}

TEST_F(ExchangeServiceTest, ACodeExchangeSwitchesOnceToTheSecondaryHostWhichThenServesEveryRequest) {
    controller.primaryHost = closedHost();
    auto reply = run([&](auto done) { service.exchangeCode(exchange::kTwitchCodeScript, "c-1", done); });
    EXPECT_EQ(reply.status, HVExchangeService::Status::Answered);
    EXPECT_EQ(reply.json.value("token", ""), "tok-1-x9QpL");
    EXPECT_EQ(count("setFallbackDomain yes"), 1);
    EXPECT_TRUE(controller.fallback);
    EXPECT_EQ(count("hideWebViewWithError 892"), 0);

    // The next refresh goes straight to the secondary host.
    reply = run([&](auto done) { service.refreshToken(exchange::kTwitchRefreshScript, "ref-1-k2ZwR", done); });
    EXPECT_EQ(reply.json.value("token", ""), "tok-2-x9QpL");
    EXPECT_EQ(secondary.requestCount("POST", "/cgi-bin/"), 2);
    EXPECT_EQ(count("setFallbackDomain yes"), 1);
}

TEST_F(ExchangeServiceTest, OnlyCodeExchangesAndOptedInAreSentAgainOnTheSecondaryHost) {
    controller.primaryHost = closedHost();
    struct Case {
        const char* what;
        std::function<void(HVExchangeService&, HVExchangeService::Completion)> send;
        bool retried;
    };
    const std::vector<Case> cases = {
        {"refresh", [](auto& s, auto done) { s.refreshToken(exchange::kTwitchRefreshScript, "r", done); }, false},
        {"exp_check", [](auto& s, auto done) { s.expCheck("t", done); }, false},
        {"groupcode", [](auto& s, auto done) { s.groupCode({{"groupID", "g"}}, done); }, false},
        {"facebook step 2", [](auto& s, auto done) { s.facebookExchange("fpsn27", {{"a", "c"}}, done); }, false},
        {"optedin", [](auto& s, auto done) { s.optedIn({"in1"}, done); }, true},
        {"facebook step 1", [](auto& s, auto done) { s.facebookChallenge("fpsn27", 5, done); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.fallback = false;
        secondary.clearRequests();
        const auto reply = run([&](auto done) { c.send(service, done); });
        EXPECT_EQ(reply.status, c.retried ? HVExchangeService::Status::Answered : HVExchangeService::Status::Unreachable);
        EXPECT_EQ(secondary.requests().size(), c.retried ? 1u : 0u);
    }
    // None of these is a code exchange that stops a sign-in, but Facebook's first step is.
    EXPECT_EQ(count("hideWebViewWithError 892"), 0);
}

TEST_F(ExchangeServiceTest, ASignInStopsWith892WhenNoHostAnswersOrNoneIsSet) {
    // Neither host answers: one switch, then back to the primary, the sheet and 892.
    controller.primaryHost = closedHost();
    controller.secondaryHost = closedHost();
    auto reply = run([&](auto done) { service.exchangeCode(exchange::kSwitchboardCodeScript, "c-1", done); });
    EXPECT_EQ(reply.status, HVExchangeService::Status::Unreachable);
    EXPECT_FALSE(controller.fallback);
    EXPECT_EQ(count("setFallbackDomain yes"), 1);
    EXPECT_EQ(count("generalErrorHappened Unable to connect to Halvo Vida|Please try again and contact support if "
                    "the problem continues."),
              1);
    EXPECT_EQ(count("hideWebViewWithError 892"), 1);

    // Already on the secondary host: the sheet at once, no further switch.
    controller.fallback = true;
    controller.forgetCalls();
    reply = run([&](auto done) { service.exchangeCode(exchange::kSwitchboardCodeScript, "c-2", done); });
    EXPECT_EQ(count("hideWebViewWithError 892"), 1);
    EXPECT_EQ(count("setFallbackDomain yes"), 0);

    // No host set: nothing is sent and the sheet says why.
    controller.primaryHost.clear();
    controller.secondaryHost.clear();
    controller.fallback = false;
    controller.forgetCalls();
    reply = run([&](auto done) { service.exchangeCode(exchange::kSwitchboardCodeScript, "c-3", done); });
    EXPECT_EQ(reply.status, HVExchangeService::Status::NotConfigured);
    EXPECT_EQ(count("generalErrorHappened Unable to connect to Halvo Vida|No token-exchange service is set for "
                    "this studio. Set its address in the settings to sign in."),
              1);
    EXPECT_EQ(count("hideWebViewWithError 892"), 1);
    EXPECT_TRUE(primary.requests().empty());
    EXPECT_TRUE(secondary.requests().empty());
}

TEST_F(ExchangeServiceTest, InstagramRegistersOnItsOwnHostAndNeverOnTheSecondary) {
    auto reply = run([&](auto done) { service.instagramRegistration("encrypted", done); });
    EXPECT_EQ(reply.status, HVExchangeService::Status::NotConfigured);
    EXPECT_TRUE(primary.requests().empty());

    FakePlatform own;
    FakeExchange ownService{own};
    defaults.setString(exchange::HOST_INSTAGRAM_EXCHANGE.key, own.hostPort().toStdString());
    reply = run([&](auto done) { service.instagramRegistration("encrypted", done); });
    EXPECT_EQ(reply.body, "bid-1\nrtmps://" + own.hostPort() + "/live/stream-1");
    EXPECT_EQ(own.requests().back().body, "encrypted");

    defaults.setString(exchange::HOST_INSTAGRAM_EXCHANGE.key, closedHost());
    reply = run([&](auto done) { service.instagramRegistration("encrypted", done); });
    EXPECT_EQ(reply.status, HVExchangeService::Status::Unreachable);
    EXPECT_TRUE(primary.requests().empty());
    EXPECT_TRUE(secondary.requests().empty());
    EXPECT_FALSE(controller.fallback);
}

}  // namespace
}  // namespace hv::test
