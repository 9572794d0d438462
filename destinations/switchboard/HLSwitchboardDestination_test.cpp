// The Switchboard destination in-process against the fake platform over TLS:
// the sign-in (our state, the code alone to the exchange), the account, the
// stream list in the post-as pop-up, the stream key with its one token
// refresh per list request and per start, and the failures that end a step.
#include "destinations/switchboard/HLSwitchboardDestination.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/switchboard/SwitchboardConstants.h"
#include "tests/support/qt/SignInDestinationTest.h"

namespace hv::test {
namespace {

const QByteArray kStreams = R"([{"Id": 1, "Label": "beta", "SourceStreamId": 0},
                                {"Id": 2, "Label": "Alpha"},
                                {"Id": 3, "Label": "gamma"},
                                {"Id": 4, "Label": "relay", "SourceStreamId": 17}])";
const QByteArray kStreamKey = R"({"StreamKey": "sk-77", "PreferredLocationId": 11,
    "Locations": [{"Id": 10, "RtmpAddress": "rtmp://first/app"}, {"Id": 11, "RtmpAddress": "rtmp://second/app"}]})";

class SwitchboardDestinationTest : public SignInDestinationTest<SwitchboardHooks> {
protected:
    SwitchboardDestinationTest() : SignInDestinationTest("Switchboard", switchboard::kHosts, "/finished.html?") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SignInDestinationTest::SetUp());
        // The redirect page on a name of its own, so a redirect to another page is told apart.
        defaults.setString(switchboard::HOST_SWITCHBOARD_API.key, fake.localhostPort().toStdString());
        fake.route("GET", "/1.0/customers", FakeResponse::json(R"([{"Id": 42, "Name": "Ana Costa"}])"));
        fake.route("GET", "/1.0/customers/42/streams", FakeResponse::json(kStreams));
        fake.route("GET", "/1.0/customers/42/streams/1/stream-key", FakeResponse::json(kStreamKey));
        switchboard = std::make_unique<HLSwitchboardDestination>(&controller, &postAs, hooks, defaults);
        switchboard->setup();
        controller.currentDestination = switchboard.get();
    }
    void TearDown() override {
        switchboard.reset();
        SignInDestinationTest::TearDown();
    }
    void signIn() {
        switchboard->doLogin();
        ASSERT_FALSE(sheetURL.isEmpty());
        switchboard->handleAuthToken(redirect("code=xyz&state=" + state() + "&extra=1"));
        ASSERT_TRUE(pumpUntil([&] { return switchboard->loginProcessCompleted() && !switchboard->buildingMenus(); }));
    }
    std::string selectedID() const {
        const HVMenuItem* item = postAs.selectedItem();
        return item && item->representedObject.is_string() ? item->representedObject.get<std::string>() : "";
    }

    HVPopupButton postAs;
    std::unique_ptr<HLSwitchboardDestination> switchboard;
};

TEST_F(SwitchboardDestinationTest, SignInSendsTheCodeAloneNamesTheAccountAndListsTheSourceStreamsSorted) {
    signIn();
    EXPECT_EQ(sheetURL.host(), fake.hostPort().split(':').front());
    EXPECT_EQ(sheetURL.path(), switchboard::kAuthorizePath);
    const QUrlQuery asked(sheetURL);
    EXPECT_EQ(asked.queryItemValue("client_id"), switchboard::kDefaultClientID);
    EXPECT_EQ(asked.queryItemValue("scope", QUrl::FullyDecoded), switchboard::kScopes);
    EXPECT_EQ(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString(),
              redirect("").substr(0, redirect("").size() - 1));
    EXPECT_EQ(asked.queryItemValue("resource", QUrl::FullyDecoded), fake.hostPort());
    EXPECT_EQ(asked.queryItems().back().first, "nonce");

    const auto exchanges = requestsTo("POST", "/cgi-bin/ixwaoi40");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0]->formField("code"), "xyz");
    EXPECT_TRUE(controller.called("welcome Get Started|You're now ready to go live on Switchboard Cloud!"));
    EXPECT_EQ(switchboard->loginName(), "Ana Costa");
    EXPECT_EQ(controller.accountPrefs[switchboard::kUserIDPref], "42") << "a numeric id kept as its decimal text";
    EXPECT_EQ(keychainItem(switchboard::kTokenAccount), "tok-1-x9QpL");
    EXPECT_EQ(keychainItem(switchboard::kRefreshAccount), "ref-1-k2ZwR");
    for (const char* path : {"/1.0/customers", "/1.0/customers/42/streams"}) {
        const auto sent = requestsTo("GET", path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0]->header("Authorization"), "Bearer tok-1-x9QpL") << path;
        EXPECT_EQ(sent[0]->header("Content-Type"), "application/json") << path;
    }

    EXPECT_EQ(postAs.themenu().titles(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(selectedID(), "2") << "no stream picked before: the first";
    postAs.themenu().itemAtIndex(1)->perform();
    EXPECT_EQ(selectedID(), "1");
    EXPECT_EQ(controller.accountPrefs[switchboard::kLastStreamPref], "1");

    // A new destination restores the account and selects the picked stream.
    HVPopupButton again;
    HLSwitchboardDestination restored(&controller, &again, hooks, defaults);
    controller.currentDestination = &restored;
    restored.destinationSelected();
    ASSERT_TRUE(pumpUntil([&] { return restored.loginProcessCompleted() && !restored.buildingMenus(); }));
    EXPECT_EQ(again.selectedItem()->title, "beta");
    restored.deauthorize(true);
    EXPECT_FALSE(keychainItem(switchboard::kTokenAccount));
    EXPECT_FALSE(keychainItem(switchboard::kRefreshAccount));
    EXPECT_TRUE(controller.accountPrefForKey(switchboard::kUserIDPref).is_null());
    EXPECT_EQ(controller.accountPrefs[switchboard::kLastStreamPref], "1") << "the pick stays";
}

TEST_F(SwitchboardDestinationTest, ARedirectWithoutOurStateOrCodeOrToAnotherPageExchangesNothing) {
    switchboard->doLogin();
    const std::string ours = state();
    const std::vector<std::string> redirects = {
        redirect("code=abc"),
        redirect("code=abc&state=someone-else"),
        redirect("state=" + ours),
        "https://" + fake.hostPort().toStdString() + "/finished.html?code=abc&state=" + ours,
        "http://" + fake.localhostPort().toStdString() + "/finished.html?code=abc&state=" + ours,
    };
    for (const std::string& address : redirects) {
        controller.forgetCalls();
        switchboard->handleAuthToken(address);
        EXPECT_TRUE(controller.called("hideWebViewWithError 1892")) << address;
        EXPECT_TRUE(
            controller.called("generalErrorHappened Login Unsuccessful|Please try again and contact support "
                              "if the problem continues."))
            << address;
    }
    // Our state still works once; a second use of it does not.
    switchboard->handleAuthToken(redirect("code=abc&state=" + ours));
    ASSERT_TRUE(pumpUntil([&] { return switchboard->loggedIn(); }));
    EXPECT_EQ(requestsTo("POST", "/cgi-bin/ixwaoi40").size(), 1u);
}

TEST_F(SwitchboardDestinationTest, GoVidaStreamsToThePreferredLocationOfThePickedStreamAndLinksItsPage) {
    signIn();
    postAs.themenu().itemAtIndex(1)->perform();  // beta
    EXPECT_TRUE(switchboard->startWithTitle("", "", false));
    ASSERT_TRUE(pumpUntil([&] { return started.is_object(); }));
    EXPECT_EQ(started, Value::parse(R"({"stream_url": "rtmp://second/app/sk-77"})"));
    const auto keys = requestsTo("GET", "/1.0/customers/42/streams/1/stream-key");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->header("Authorization"), "Bearer tok-1-x9QpL");
    ASSERT_TRUE(pumpUntil([&] { return switchboard->hasStreamPage(); }, 10));
    EXPECT_EQ(switchboard->streamPageURL(), "https://" + fake.hostPort().toStdString() + "/connect/streams/1");
}

TEST_F(SwitchboardDestinationTest, AnEmptyListOffersNoWorkflowAndTheStartAsksForTheStreamNone) {
    fake.route("GET", "/1.0/customers/42/streams", FakeResponse::json("[]"));
    fake.route("GET", "/1.0/customers/42/streams/none/stream-key", FakeResponse::json(kStreamKey));
    signIn();
    EXPECT_EQ(postAs.themenu().titles(), std::vector<std::string>{switchboard::kNoStreamsTitle});
    EXPECT_FALSE(postAs.popupEnabled());
    switchboard->startWithTitle("", "", false);
    ASSERT_TRUE(pumpUntil([&] { return started.is_object(); }));
    EXPECT_EQ(requestsTo("GET", "/1.0/customers/42/streams/none/stream-key").size(), 1u);
}

TEST_F(SwitchboardDestinationTest, OneRefreshPerListRequestAndPerStart) {
    // The list: refused, refreshed (a reply with no new refresh token keeps the old
    // one and resumes the list), refused again: no more requests, still building.
    int refreshes = 0;
    fake.route("POST", "/cgi-bin/vreyeqvs", [&](const FakeRequest&) {
        ++refreshes;
        return FakeResponse::json(R"({"token": "tok-refreshed"})");
    });
    fake.route("GET", "/1.0/customers/42/streams", FakeResponse::json(R"({"error": "expired"})", 401));
    switchboard->doLogin();
    switchboard->handleAuthToken(redirect("code=xyz&state=" + state()));
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("GET", "/1.0/customers/42/streams").size() == 2; }));
    pumpFor(0.5);
    EXPECT_EQ(requestsTo("GET", "/1.0/customers/42/streams").size(), 2u);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(requestsTo("POST", "/cgi-bin/vreyeqvs").at(0)->formField("code"), "ref-1-k2ZwR");
    EXPECT_EQ(requestsTo("GET", "/1.0/customers/42/streams")[1]->header("Authorization"), "Bearer tok-refreshed");
    EXPECT_EQ(keychainItem(switchboard::kRefreshAccount), "ref-1-k2ZwR");
    EXPECT_TRUE(switchboard->buildingMenus());
    EXPECT_FALSE(switchboard->readyToShowGoVidaButton());

    // The start: a refused key, one refresh, a second refusal ends it.
    fake.route("GET", "/1.0/customers/42/streams/none/stream-key", FakeResponse::json(R"({"error": "no"})", 403));
    controller.forgetCalls();
    switchboard->startWithTitle("", "", false);
    ASSERT_TRUE(pumpUntil([&] { return controller.called("hideWebViewWithError 123"); }));
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(requestsTo("GET", "/1.0/customers/42/streams/none/stream-key").size(), 2u);
    EXPECT_TRUE(controller.called("stop"));
    EXPECT_TRUE(
        controller.called("generalErrorHappened Unable To Start Streaming|Check the Switchboard website for errors."));
    EXPECT_TRUE(started.is_null());
}

TEST_F(SwitchboardDestinationTest, FailuresThatEndTheSignInOrTheStart) {
    // No reply to the account request: the user is told, the sign-in ends, nothing stops.
    FakeResponse hangUp;
    hangUp.hangUp = true;
    fake.route("GET", "/1.0/customers", hangUp);
    switchboard->doLogin();
    switchboard->handleAuthToken(redirect("code=xyz&state=" + state()));
    ASSERT_TRUE(pumpUntil([&] { return controller.called("loginDoneOrAborted"); }));
    EXPECT_TRUE(controller.called(
        "generalErrorHappened Unable to Login|Please try again and contact support if the problem continues."));
    EXPECT_FALSE(controller.called("stop"));
    EXPECT_FALSE(switchboard->loggedIn());

    // A refused refresh signs the user out.
    fake.route("GET", "/1.0/customers", FakeResponse::json(R"([{"Id": 42, "Name": "Ana Costa"}])"));
    fake.route("GET", "/1.0/customers/42/streams/1/stream-key", FakeResponse::json(R"({"error": "no"})", 403));
    fake.route("POST", "/cgi-bin/vreyeqvs", FakeResponse::json(R"({"error": 17})"));
    sheetURL.clear();
    signIn();
    postAs.themenu().itemAtIndex(1)->perform();
    controller.forgetCalls();
    switchboard->startWithTitle("", "", false);
    ASSERT_TRUE(pumpUntil([&] { return controller.called("stop"); }));
    EXPECT_TRUE(
        controller.called("generalErrorHappened Unable to connect to Switchboard Cloud.|Please try logging in again."));
    EXPECT_FALSE(switchboard->loggedIn());
    EXPECT_FALSE(keychainItem(switchboard::kTokenAccount));
    EXPECT_TRUE(started.is_null());
}

}  // namespace
}  // namespace hv::test
