// The Periscope destination in-process against the fake platform over TLS:
// the sign-in with our state, the start chain (region, create, publish with
// the Bearer token, the create reply's address handed on and kept), the stop
// at End, and resuming a saved broadcast without a request.
#include "destinations/periscope/HLPeriscopeDestination.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/periscope/PeriscopeConstants.h"
#include "foundation/Keystash.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakeExchange.h"

namespace hv::test {
namespace {

class PeriscopeDestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.ok());
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        Keystash::setBackend(keychain);
        controller.primaryHost = fake.hostPort().toStdString();
        for (const auto& host : periscope::kHosts) defaults.setString(host.key, fake.hostPort().toStdString());
        defaults.setString(exchange::HOST_MAKER_WEB.key, fake.localhostPort().toStdString());
        fake.route("GET", "/v1/me", FakeResponse::json(R"({"user": {}})"));
        fake.route("GET", "/v1/region", FakeResponse::json(R"({"region": "eu-west"})"));
        fake.route("POST", "/v1/broadcast/create", FakeResponse::json(R"({"share_url": "x",
            "encoder": {"rtmp_url": "rtmp://127.0.0.1/live", "rtmps_url": "rtmps://127.0.0.1/live", "stream_key": "pk-1"},
            "broadcast": {"id": "b/1"}})"));
        fake.route("POST", "/v1/broadcast/publish", FakeResponse::json("{}"));
        fake.route("POST", "/v1/broadcast/stop", FakeResponse::json("{}"));
        hooks.showLoginSheet = [this](const QUrl& url) { sheetURL = url; };
        hooks.displayInlineWelcomeMessage = [this](const std::string& text, const std::string&) {
            controller.calls.push_back("welcome " + text);
        };
        hooks.startStreamWithDict = [this](const Value& dict, bool resuming, bool) {
            started = dict;
            resumed = resuming;
        };
        periscope = std::make_unique<HLPeriscopeDestination>(&controller, hooks, defaults);
        periscope->setup();
        controller.currentDestination = periscope.get();
    }
    void TearDown() override {
        periscope.reset();
        net::OAuthSignIn::shared().cancel("Periscope");
        Keystash::setBackend(nullptr);
    }
    std::string state() const { return QUrlQuery(sheetURL).queryItemValue("state", QUrl::FullyDecoded).toStdString(); }
    std::string redirect(const std::string& query) const {
        return "https://" + fake.localhostPort().toStdString() + "/cgi-bin/oauth/periscope?" + query;
    }
    void signIn() {
        periscope->doLogin();
        ASSERT_FALSE(sheetURL.isEmpty());
        periscope->handleAuthToken(redirect("code=abc&state=" + state()));
        ASSERT_TRUE(pumpUntil([&] { return periscope->loggedIn(); }));
    }
    std::vector<const FakeRequest*> requestsTo(const QByteArray& path) const {
        std::vector<const FakeRequest*> found;
        for (const FakeRequest& r : fake.requests())
            if (r.path == path) found.push_back(&r);
        return found;
    }
    std::optional<std::string> keychainItem(const char* account) {
        return Keystash::passwordForService(Keystash::kAccountService, account);
    }

    QApplication& app = destinationQtApp();
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FakePlatform fake;
    FakeExchange service{fake};
    std::shared_ptr<MemoryPasswordStore> keychain = std::make_shared<MemoryPasswordStore>();
    DestinationViewControllerRecorder controller;
    PeriscopeHooks hooks;
    std::unique_ptr<HLPeriscopeDestination> periscope;
    QUrl sheetURL;
    Value started;
    bool resumed = false;
};

TEST_F(PeriscopeDestinationTest, TheCodeIsTakenOnlyWithOurStateAndSignsIn) {
    periscope->doLogin();
    EXPECT_EQ(sheetURL.path(), periscope::kAuthorizePath);
    EXPECT_EQ(QUrlQuery(sheetURL).queryItemValue("client_id"), periscope::kDefaultClientID);
    const std::string ours = state();
    for (const std::string& address :
         {redirect("code=abc"), redirect("code=abc&state=other"), redirect("state=" + ours)}) {
        controller.calls.clear();
        periscope->handleAuthToken(address);
        EXPECT_TRUE(controller.called("hideWebViewWithError 1892")) << address;
    }
    EXPECT_TRUE(requestsTo("/cgi-bin/modts52").empty());
    periscope->handleAuthToken(redirect("code=abc&state=" + ours));
    ASSERT_TRUE(pumpUntil([&] { return periscope->loggedIn(); }));
    EXPECT_EQ(requestsTo("/cgi-bin/modts52").at(0)->formField("code"), "abc");
    EXPECT_EQ(periscope->loginName(), "Ana Costa");
    EXPECT_TRUE(controller.called("welcome You're now ready to go live on Periscope!"));
    EXPECT_EQ(keychainItem(periscope::kTokenAccount), "tok-1-x9QpL");
}

TEST_F(PeriscopeDestinationTest, GoVidaCreatesAndPublishesWithBearerStreamsAndEndStopsIt) {
    signIn();
    EXPECT_TRUE(periscope->startWithTitle("", "Garden tour", false));
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("/v1/broadcast/publish").size() == 1; }));
    EXPECT_EQ(started, Value::parse(R"({"stream_url": "rtmp://127.0.0.1/live/pk-1"})"));
    EXPECT_EQ(Value::parse(requestsTo("/v1/broadcast/create")[0]->body.toStdString()),
              Value::parse(R"({"region": "eu-west"})"));
    EXPECT_EQ(Value::parse(requestsTo("/v1/broadcast/publish")[0]->body.toStdString()),
              Value::parse(R"({"broadcast_id": "b/1", "title": "Garden tour", "enable_super_hearts": true})"));
    for (const char* path : {"/v1/region", "/v1/broadcast/create", "/v1/broadcast/publish"}) {
        EXPECT_EQ(requestsTo(path).at(0)->header("Authorization"), "Bearer tok-1-x9QpL") << path;
        EXPECT_EQ(requestsTo(path).at(0)->header("Content-Type"), "application/json") << path;
    }
    EXPECT_EQ(keychainItem(periscope::kLastStreamIDAccount), "b/1");
    EXPECT_EQ(keychainItem(periscope::kLastStreamURLAccount), "rtmp://127.0.0.1/live/pk-1");
    EXPECT_EQ(periscope->streamPageURL(), "https://" + fake.hostPort().toStdString() + "/w/b%2F1");

    periscope->updateVideo(true);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("/v1/broadcast/stop").size() == 1; }));
    EXPECT_EQ(Value::parse(requestsTo("/v1/broadcast/stop")[0]->body.toStdString()),
              Value::parse(R"({"broadcast_id": "b/1"})"));
    EXPECT_FALSE(keychainItem(periscope::kLastStreamIDAccount));
}

TEST_F(PeriscopeDestinationTest, ASavedBroadcastResumesWithoutARequestOnlyWhenItsIDMatches) {
    signIn();
    Keystash::setPassword("b-7", Keystash::kAccountService, periscope::kLastStreamIDAccount);
    Keystash::setPassword("rtmp://127.0.0.1/live/saved", Keystash::kAccountService, periscope::kLastStreamURLAccount);
    periscope->saveBroadcastID("b-other");
    periscope->startWithTitle("", "", false);
    EXPECT_TRUE(
        controller.called("generalErrorHappened Unable to Continue|Streaming could not continue because of an error."));
    EXPECT_TRUE(started.is_null()) << "another saved id never starts the engine";

    periscope->saveBroadcastID("b-7");
    periscope->startWithTitle("", "", false);
    EXPECT_EQ(started, Value::parse(R"({"stream_url": "rtmp://127.0.0.1/live/saved"})"));
    EXPECT_TRUE(resumed);
    pumpFor(0.3);
    for (const char* path : {"/v1/region", "/v1/broadcast/create", "/v1/broadcast/publish"})
        EXPECT_TRUE(requestsTo(path).empty()) << path;
}

TEST_F(PeriscopeDestinationTest, RegionAndCreateFailuresStopWithTheirMessage) {
    signIn();
    struct Case {
        QByteArray region, create;
        std::string call;
    };
    const std::vector<Case> cases = {
        {R"({"error": "access_denied"})", "{}",
         "generalErrorHappened Unable To Start Streaming|Halvo Vida does not have permission to post to Periscope. "
         "Try logging in again and contact support if the problem continues."},
        {R"({"error": "busy"})", "{}",
         "generalErrorHappened Unable To Start Streaming|Unable to start streaming because an error occurred creating "
         "a Periscope broadcast."},
        {R"({"region": "eu"})", R"({"error": "no"})",
         "generalErrorHappened Unable To Start Streaming|Try logging in again and contact support if the problem "
         "continues."},
    };
    bool loggedOut = false;
    hooks.logout = [&] { loggedOut = true; };
    periscope->setHooks(hooks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        fake.route("GET", "/v1/region", FakeResponse::json(c.region));
        fake.route("POST", "/v1/broadcast/create", FakeResponse::json(c.create));
        controller.calls.clear();
        periscope->startWithTitle("", "", false);
        ASSERT_TRUE(pumpUntil([&] { return controller.called(c.call); }));
        EXPECT_TRUE(started.is_null());
    }
    EXPECT_TRUE(loggedOut);
}

}  // namespace
}  // namespace hv::test
