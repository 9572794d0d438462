// The Facebook destination in-process: restoring a stored account, the sign-in
// through the emulated exchange service over TLS (state checked, code and
// token never in a URL), sign-out, the sheet's close codes, sponsor IDs, the
// profile's menus and the names and time rules the main window reads.
#include "destinations/facebook/HLFacebookDestination.h"

#include <atomic>
#include <cmath>
#include <set>
#include <ctime>
#include <future>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/FacebookLogin.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakeExchange.h"
#include "tests/support/qt/FakeCalls.h"
#include "tests/support/qt/FakeFacebookGraph.h"

namespace hv::test {
namespace {

// Fixture for the in-process destination: hooks, controller, menus, defaults and the password
// store belong to the fixture, and the destination is handed pointers or references to them. Tests
// drive the destination, pump the main queue until a condition holds, then read what the hooks and
// the recorder kept. A change to hooks reaches the destination through make() or setHooks().
class FacebookDestinationTest : public ::testing::Test {
protected:
    // Order matters here: hosts, password store and defaults are in place before the hooks are
    // filled, and make() comes last because it passes all of them to the destination. A failed
    // ASSERT leaves SetUp at once, and gtest then skips the test body but still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(exchangeHost.ok());
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        // Keystash holds its backend in static state, so the destination's own reads and writes of
        // the token land in this memory store, where the test can look at them.
        Keystash::setBackend(keychain);
        controller.primaryHost = exchangeHost.hostPort().toStdString();
        // Graph requests of these tests go to the same host: no Pages, the permissions granted.
        defaults.setString(facebook::HOST_FACEBOOK_GRAPH.key, exchangeHost.hostPort().toStdString());
        routeAccount(exchangeHost, "u-77");
        // No sheet is shown; the address is kept because signIn() has to read the state parameter
        // out of it before it can answer with a matching redirect.
        hooks.showLoginSheet = [this](const QUrl& url) { sheetURL = url; };
        hooks.closeLoginSheet = [this] { calls.push_back("closeLoginSheet"); };
        hooks.displayInlineWelcomeMessage = [this](const std::string& text, const std::string& button) {
            calls.push_back("welcome " + button + "|" + text);
        };
        hooks.openURL = [this](const std::string& url) { browserURL = url; };
        // The hook reads alt when it is called, so a test can switch between the sheet and the
        // browser road without making a new destination.
        hooks.altKeyHeld = [this] { return alt; };
        make();
    }
    void TearDown() override {
        // The sign-in object is shared by the whole process, so a sign-in that a test started and
        // did not finish is dropped here and cannot reach into the next test.
        net::OAuthSignIn::shared().cancel("Facebook");
        Keystash::setBackend(nullptr);
    }
    // Stands for a new run of the studio: stored preferences, defaults and keychain stay, the
    // destination's own memory is new. The new object is constructed before the assignment
    // destroys the old one, so both refer to the same menus for a moment; a test that needs the
    // old one gone first calls facebook.reset() itself.
    void make() {
        facebook = std::make_unique<HLFacebookDestination>(&controller, &postWhere, &postAs, &privacy, &schedule, hooks,
                                                           defaults);
        facebook->setup();
        // Renewed at each make(), since the address kept from the previous destination is no
        // longer valid once that one is destroyed.
        controller.currentDestination = facebook.get();
    }
    // Looks into the password store itself instead of asking the destination, so a test can tell a
    // stored token from one that is merely held in memory.
    std::optional<std::string> keychainToken() {
        return Keystash::passwordForService(Keystash::kAccountService, HLFacebookDestination::kKeychainAccount);
    }
    // The Pages read (none) and the permissions (all granted) of a user on a Graph host.
    static void routeAccount(FakePlatform& graph, const std::string& user) {
        // The user's ID is part of both paths, so a test that signs in as another user needs a
        // call of its own: u-77 comes from the exchange, u-1 from the stored account.
        const QByteArray path = "/v26.0/" + QByteArray::fromStdString(user);
        graph.route("GET", path + "/accounts", FakeResponse::json(R"({"data":[]})"));
        graph.route("GET", path + "/permissions", FakeResponse::json(kAllGranted));
    }
    // Four permissions, each granted. The menu tests use a shorter list without pages_manage_posts
    // to get the entry that requests the Pages permission.
    static constexpr const char* kAllGranted = R"({"data":[{"permission":"publish_video","status":"granted"},
        {"permission":"user_videos","status":"granted"},{"permission":"pages_show_list","status":"granted"},
        {"permission":"pages_manage_posts","status":"granted"}]})";
    // A callback the destination calls on its network thread, handed to the
    // main thread, where the test reads what it records.
    template <typename... Args>
    static std::function<void(Args...)> onMainThread(std::type_identity_t<std::function<void(Args...)>> call) {
        // The type_identity_t parameter takes no part in deduction, so callers name the argument
        // types, as in onMainThread<int>, and a lambda converts to std::function. The inner lambda
        // captures the arguments by copy: a const std::string& from the network thread may be gone
        // by the time the main queue runs the call.
        return [call = std::move(call)](Args... args) { DispatchQueue::main().async([call, args...] { call(args...); }); };
    }
    // A missing title fails the test but still returns an item, the shared empty one, so that a
    // perform() chained to the call does not go through a null pointer and the test can run on to
    // its other checks.
    static HVMenuItem& item(HVPopupButton& button, const std::string& title) {
        HVMenuItem* found = button.themenu().itemWithTitle(title);
        EXPECT_TRUE(found) << title;
        static HVMenuItem none;
        return found ? *found : none;
    }
    // Taken from the address the sheet was opened with, percent-decoding included. Before a sheet
    // was opened the address is empty, and so is the result.
    std::string state() const { return QUrlQuery(sheetURL).queryItemValue("state", QUrl::FullyDecoded).toStdString(); }
    // Plays the user's part: doLogin() opens the sheet with a fresh state, and the redirect
    // carries that state back with a code. The trailing #_=_ is the fragment Facebook appends; it
    // must not be counted as part of the state. It waits for loggedIn() alone, so the menus and
    // the controller's call may still be on their way when it returns.
    void signIn() {
        facebook->doLogin();
        ASSERT_FALSE(sheetURL.isEmpty());
        facebook->handleAuthToken("https://www.facebook.com/connect/login_success.html?code=AQcode-9z&state=" + state() +
                                  "#_=_");
        ASSERT_TRUE(pumpUntil([&] { return facebook->loggedIn(); }));
    }

    // Declared first so that the Qt application exists before any member that needs it is
    // constructed.
    QApplication& app = destinationQtApp();
    TempDir dir;
    // Members are built in the order of declaration, so dir must stay above defaults, whose file
    // lies in it, and exchangeHost above service, which is constructed on that host.
    UserDefaults defaults{dir / "defaults.json"};
    FakePlatform exchangeHost;
    FakeExchange service{exchangeHost};
    std::shared_ptr<MemoryPasswordStore> keychain = std::make_shared<MemoryPasswordStore>();
    DestinationViewControllerRecorder controller;
    // Declared before the destination, as the controller is: members are destroyed in reverse
    // order, so the destination goes while the menus it points to still exist.
    HVPopupButton postWhere, postAs, privacy, schedule;
    facebook::FacebookHooks hooks;
    std::unique_ptr<HLFacebookDestination> facebook;
    QUrl sheetURL;
    std::string browserURL;
    bool alt = false;
    std::vector<std::string> calls;
};

// A stored account counts as signed in when name, ID and token are there together. Each row leaves
// out something different, and the token is expected back only from the complete row, even where
// one is stored without an ID.
TEST_F(FacebookDestinationTest, SetupLoginRestoresOnlyAWholeAccount) {
    struct Case {
        const char* name;
        Value userName, userID;
        std::optional<std::string> token;
        bool signedIn;
    };
    const std::vector<Case> cases = {
        {"name, id and token", "Ana", "u-1", "EAAtok", true},
        {"name and id, no keychain item", "Ana", "u-1", std::nullopt, false},
        {"name without id", "Ana", nullptr, "EAAtok", false},
        {"nothing stored", nullptr, nullptr, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass writes both preferences and either sets or deletes the token, so nothing of
        // the previous row is left over. The null values stand for preferences that are not
        // stored.
        controller.setAccountPref(c.userName, "user_name");
        controller.setAccountPref(c.userID, "user_id");
        if (c.token)
            Keystash::setPassword(*c.token, Keystash::kAccountService, "main");
        else
            Keystash::deletePasswordForService(Keystash::kAccountService, "main");
        make();
        // The login button has to wait until setupLogin() has looked for a stored account; before
        // that a signed-in user would be offered a login.
        EXPECT_FALSE(facebook->readyToShowLoginButton());
        facebook->setupLogin();
        EXPECT_TRUE(facebook->readyToShowLoginButton());
        EXPECT_EQ(facebook->loggedIn(), c.signedIn);
        EXPECT_EQ(facebook->userName().has_value(), c.signedIn);
        EXPECT_EQ(facebook->userAccessToken(), c.signedIn ? c.token : std::nullopt);
    }
    EXPECT_EQ(facebook->script(), "fpsn27");
    // The default vida.file replaces the built-in script name. That name is the last part of the
    // exchange path, as in /cgi-bin/fpsn27 further down, so a change moves the requests to another
    // script.
    defaults.setString("vida.file", "fpsn28");
    make();
    EXPECT_EQ(facebook->script(), "fpsn28");
}

// Follows one account through its whole life: sign-in, the stored preferences and token, the two
// requests of the exchange, the profile menus, the pick of an audience and the full sign-out.
TEST_F(FacebookDestinationTest, SignInThroughTheExchangeStoresTheAccountAndBuildsTheProfileMenus) {
    signIn();
    // Awaited on its own, because signIn() returns as soon as loggedIn() is true and the
    // controller's call is a separate event.
    ASSERT_TRUE(pumpUntil([&] { return controller.called("loginDoneOrAborted"); }));
    EXPECT_EQ(*facebook->userName(), "Ana Costa");
    EXPECT_EQ(controller.accountPrefForKey("user_name"), "Ana Costa");
    EXPECT_EQ(controller.accountPrefForKey("user_id"), "u-77");
    const auto token = keychainToken();
    ASSERT_TRUE(token);
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // token begins with EAAfb.
    EXPECT_EQ(token->rfind("EAAfb", 0), 0u);
    EXPECT_EQ(calls.front(), std::string("welcome Get Started|") + facebook::kWelcomeText);

    // The exchange: the challenge for j, then a, t, s, f, w with the code as it came.
    // (The Graph requests after the sign-in go to the same fake host.)
    std::vector<FakeRequest> exchange;
    // The path prefix keeps just the exchange. Without it the Graph reads, which this fixture
    // sends to the same host, would be counted too and the size of two would not hold.
    for (const FakeRequest& r : exchangeHost.requests())
        if (r.path.startsWith("/cgi-bin/fpsn")) exchange.push_back(r);
    ASSERT_EQ(exchange.size(), 2u);
    const FakeRequest& second = exchange[1];
    EXPECT_EQ(second.formField("a"), "AQcode-9z");
    EXPECT_EQ(second.formField("w"), "www");
    // Ties the two requests together: the value sent as j in the query of the first comes back as
    // the form field f of the second. The code itself travels in the form as a.
    EXPECT_EQ(second.formField("f"), exchange[0].queryField("j"));
    // Looks at the query of each request the host received, the Graph reads included, since a
    // query string tends to end up in logs where a header or a form body does not.
    for (const FakeRequest& r : exchangeHost.requests()) {
        EXPECT_FALSE(r.query.contains("AQcode")) << "the code never rides in a URL";
        EXPECT_FALSE(r.query.contains(QByteArray::fromStdString(*token)));
    }

    // The profile menus: the user, and the three timelines under the profile's
    // header, where the groups were listed the note that they are gone.
    ASSERT_TRUE(pumpUntil([&] { return facebook->loginProcessCompleted() && postAs.themenu().numberOfItems() > 0; }));
    EXPECT_EQ(postWhere.themenu().titles(), std::vector<std::string>{"Ana Costa"});
    EXPECT_EQ(postAs.themenu().titles(),
              (std::vector<std::string>{"Ana's Profile", "Timeline (Public)", "Timeline (Just Friends)",
                                        "Timeline (Only Me)", "---", "Groups are not available:",
                                        "Facebook ended posting to Groups in April 2024."}));
    // The profile's menu is built without a pick because last_privacy is not stored yet. The
    // choice is made by destinationSelected() below, which picks the friends timeline.
    EXPECT_FALSE(postAs.selectedItem()) << "no audience stored: none picked";
    // Picking Facebook stores friends and picks it.
    facebook->destinationSelected();
    ASSERT_TRUE(postAs.selectedItem());
    EXPECT_EQ(postAs.selectedItem()->title, "Timeline (Just Friends)");
    EXPECT_EQ(facebook->whichID(), "u-77");
    // For a post on the profile the token is the user's own; the Pages tests show the other case,
    // where the Page's token is returned.
    EXPECT_EQ(facebook->whichAccessToken(), token);
    // The Go Vida button becomes ready later than the menus, so the test pumps until it is, and
    // then changes the audience.
    ASSERT_TRUE(pumpUntil([&] { return facebook->readyToShowGoVidaButton(); }));
    item(postAs, "Timeline (Only Me)").perform();
    // The stored numbers map to the menu like this in these tests: 1 is Public, 2 and 3 are Just
    // Friends, 4 is Only Me.
    EXPECT_EQ(controller.accountPrefForKey("last_privacy"), 4);
    EXPECT_EQ(facebook->streamName(), "Ana Costa");
    EXPECT_EQ(facebook->streamNameForEndMessage(), "your Profile");
    EXPECT_FALSE(facebook->deleteable()) << "a profile post is not deleted";

    // Log Out: the item and the preferences go.
    facebook->deauthorize(true);
    EXPECT_FALSE(facebook->loggedIn());
    EXPECT_FALSE(keychainToken());
    EXPECT_TRUE(controller.accountPrefForKey("user_name").is_null());
    EXPECT_TRUE(controller.accountPrefForKey("user_id").is_null());
    EXPECT_EQ(controller.accountPrefForKey("last_privacy"), 3);
    EXPECT_FALSE(facebook->whichAccessToken());
}

// Four redirects that must not lead to an exchange: a different state, no state, an access token
// in the fragment in place of a code, and a host that merely begins with the right name. Each ends
// in the same two controller calls.
TEST_F(FacebookDestinationTest, ARedirectWithAnotherStateIsRefused) {
    facebook->doLogin();
    // The state that was really sent is used in the last two addresses, so those are refused for
    // their form or their host and not for a wrong state.
    const std::string sent = state();
    ASSERT_FALSE(sent.empty());
    for (const std::string& address : std::vector<std::string>{
         "https://www.facebook.com/connect/login_success.html?code=AQx&state=forged",
          "https://www.facebook.com/connect/login_success.html?code=AQx",
          "https://www.facebook.com/connect/login_success.html#access_token=x&state=" + sent,
          "https://www.facebook.com.example/connect/login_success.html?code=AQx&state=" + sent}) {
        SCOPED_TRACE(address);
        // Cleared in each pass, because the comparison below is with the complete list of calls
        // and would otherwise include those of the address before.
        controller.forgetCalls();
        facebook->handleAuthToken(address);
        EXPECT_EQ(controller.recordedCalls(), (std::vector<std::string>{
                                        "generalErrorHappened Login Unsuccessful|Please try again and contact support "
                                        "if the problem continues.",
                                        "hideWebViewWithError 1892"}));
    }
    // The refusal itself is synchronous, but a request would go out from the network side. Pumping
    // for a while gives one the time to arrive, so that the empty list means something.
    pumpFor(0.2);
    EXPECT_TRUE(exchangeHost.requests().empty());
    EXPECT_FALSE(facebook->loggedIn());
}

// Both roads, the sheet and the browser with the alt key held, end in the same message when no
// exchange host is known. loginDoneOrAborted must follow, so that the controller does not go on
// waiting for a sign-in.
TEST_F(FacebookDestinationTest, WithoutAnExchangeServiceLogInSaysSoAndOpensNothing) {
    for (bool browser : {false, true}) {
        alt = browser;
        controller.primaryHost.clear();
        controller.forgetCalls();
        facebook->doLogin();
        EXPECT_EQ(controller.recordedCalls(),
                  (std::vector<std::string>{std::string("generalErrorHappened ") + HVExchangeService::kUnableTitle +
                                                "|" + HVExchangeService::kNoServiceDetails,
                                            "loginDoneOrAborted"}));
        EXPECT_TRUE(sheetURL.isEmpty());
        EXPECT_TRUE(browserURL.empty());
    }
    // The browser road also needs the maker's page.
    controller.primaryHost = exchangeHost.hostPort().toStdString();
    controller.forgetCalls();
    // The alt flag is still true from the last pass of the loop, so this takes the browser road:
    // the exchange host is back, the maker's host is not, and no page is opened.
    facebook->doLogin();
    EXPECT_TRUE(browserURL.empty());
    EXPECT_TRUE(controller.called("loginDoneOrAborted"));
    defaults.setString(exchange::HOST_MAKER_WEB.key, "maker.localhost:4443");
    facebook->doLogin();
    const QUrl opened(QString::fromStdString(browserURL));
    EXPECT_EQ(QUrlQuery(opened).queryItemValue("redirect_uri", QUrl::FullyDecoded),
              "https://maker.localhost:4443/fblink.html");
    EXPECT_EQ(QUrlQuery(opened).queryItemValue("display"), "page");
}

// Code 0 closes the sheet and leaves the rest alone; code 2 also ends the request, tells the
// controller and signs out. The preferences are written after the destination was made and
// setupLogin() is not called, so the destination itself knows no user ID.
TEST_F(FacebookDestinationTest, CloseCodes) {
    controller.setAccountPref("Ana", "user_name");
    controller.setAccountPref("u-1", "user_id");
    facebook->dismissLoginView(0);
    EXPECT_EQ(calls, std::vector<std::string>{"closeLoginSheet"});
    EXPECT_FALSE(controller.called("loginDoneOrAborted"));
    // Puts the destination in the state of a sign-in under way, so that the check for requesting()
    // after the close shows a change.
    facebook->setRequesting();
    facebook->dismissLoginView(2);
    EXPECT_TRUE(controller.called("loginDoneOrAborted"));
    EXPECT_FALSE(facebook->requesting());
    EXPECT_TRUE(controller.accountPrefForKey("user_name").is_null()) << "no user id known: a full sign-out";
}

// Traces the map of Page to sponsor: two entries are set, a null sponsor removes page-1, and an
// empty Page ID changes nothing. What is left and stored is page-2 with sp-2.
TEST_F(FacebookDestinationTest, SponsorIDs) {
    facebook->setSponsorID("sp-1", "page-1");
    facebook->setSponsorID("sp-2", "page-2");
    facebook->setSponsorID(std::nullopt, "page-1");
    EXPECT_EQ(controller.accountPrefForKey("sponsorIDs"), (Value{{"page-2", "sp-2"}}));
    facebook->setSponsorID("sp-3", "");
    EXPECT_EQ(controller.accountPrefForKey("sponsorIDs"), (Value{{"page-2", "sp-2"}}));
    // Changes the map in memory and not the stored preference, so loadSponsorIDs() brings sp-2
    // back. A caller who wants the removal to last has to store it separately.
    facebook->removeSponsorIDForPage("page-2");
    EXPECT_FALSE(facebook->getSponsorID("page-2"));
    facebook->loadSponsorIDs();
    EXPECT_EQ(facebook->getSponsorID("page-2"), "sp-2") << "removal alone is not stored";
}

// The limits are checked with a fixed clock. A start counts as expired when it is less than 600
// seconds ahead: now + 599 is expired, now + 600 is not. It is a preview while it lies in the
// future, so at now + 599 both hold. Without a start neither does.
TEST_F(FacebookDestinationTest, ExpiredAndPreviewingByTheScheduledStart) {
    const double now = 2000000000;
    // Replaces the real time, so the rows at 599 and 600 seconds cannot tip over while the test
    // runs.
    facebook->setClock([&] { return now; });
    struct Case {
        std::optional<double> start;
        bool expired, previewing;
    };
    for (const Case& c : std::vector<Case>{{now + 599, true, true},
                                           {now + 600, false, true},
                                           {now - 1, true, false},
                                           {std::nullopt, false, false}}) {
        facebook->setVidaStartTime(c.start);
        EXPECT_EQ(facebook->isExpired(), c.expired);
        EXPECT_EQ(facebook->isPreviewing(), c.previewing);
    }
}

// The permissions read after the sign-in: publish_video declined asks again;
// a token whose data access expired signs out partly, once per run.
TEST_F(FacebookDestinationTest, PermissionsAskAgainAndAnExpiredTokenSignsOut) {
    // Two extra hosts: graph answers the permission reads, expiredService takes the place of the
    // exchange in the second half with a token whose data access has run out.
    FakePlatform graph, expiredService;
    ASSERT_TRUE(graph.ok() && expiredService.ok());
    defaults.setString(facebook::HOST_FACEBOOK_GRAPH.key, graph.hostPort().toStdString());
    graph.route("GET", "/v26.0/u-77/accounts", FakeResponse::json(R"({"data":[]})"));
    graph.route("GET", "/v26.0/u-77/permissions", FakeResponse::json(R"({"data":[
        {"permission":"publish_video","status":"declined"},{"permission":"user_videos","status":"granted"}]})"));
    int rerequests = 0;
    // The count is checked for exactly one call after the sign-in. The hook is set before make(),
    // which hands it to the destination.
    hooks.rerequest = [&] { ++rerequests; };
    make();
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return rerequests == 1; }));
    EXPECT_TRUE(facebook->permissionDenied("publish_video"));
    EXPECT_TRUE(facebook->loggedIn()) << "the service reports a data expiry in the future";
    EXPECT_TRUE(pumpUntil([&] { return exchangeHost.requestCount("POST", "/cgi-bin/exp_check") == 1; }));

    // Both steps of the exchange go to the same path, so the query decides: a request with j gets
    // the first reply, one without it gets the account. The first reply has error as its single
    // field, yet the sign-in goes on to the second step.
    expiredService.route("*", "/cgi-bin/fpsn27", [&](const FakeRequest& r) {
        return r.queryField("j") ? FakeResponse::json(R"({"error":"ch"})")
                                 : FakeResponse::json(R"({"userID":"u-77","userName":"Ana","token":"EAAexp"})");
    });
    // This val is what makes the token count as expired here; the answer of the first service left
    // the account signed in.
    expiredService.route("POST", "/cgi-bin/exp_check", FakeResponse::json(R"({"val":1000})"));
    controller.primaryHost = expiredService.hostPort().toStdString();
    // A full sign-out would set this preference to 3. Starting from 1 lets the last check tell a
    // partial sign-out from a full one.
    controller.setAccountPref(1, "last_privacy");
    // Emptied so that signIn() checks for, and takes the state from, the sheet opened by the new
    // destination and not the one left by the first sign-in.
    sheetURL.clear();
    make();
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return !facebook->loggedIn(); }));
    EXPECT_FALSE(keychainToken());
    EXPECT_TRUE(controller.accountPrefForKey("user_id").is_null());
    EXPECT_EQ(controller.accountPrefForKey("last_privacy"), 1) << "a partial sign-out keeps the menus' choices";
}

// Going live against the emulated Graph host: a stored account on its own
// timeline, the create request and its start, the update after it, the end,
// the copyright stop, the list refresh and the resume of a running video.
class FacebookLiveTest : public FacebookDestinationTest {
protected:
    // Runs the base SetUp first, which already makes one destination, then stores a complete
    // account and makes another that finds it. The Graph host is set before make(), apart from the
    // exchange host, so the requests in graphHost are Graph requests alone.
    void SetUp() override {
        FacebookDestinationTest::SetUp();
        ASSERT_TRUE(graphHost.ok());
        defaults.setString(HOST_FACEBOOK_GRAPH_KEY, graphHost.hostPort().toStdString());
        defaults.setString(HOST_FACEBOOK_WEB_KEY, "localhost");
        controller.setAccountPref("Ana", "user_name");
        controller.setAccountPref("u-1", "user_id");
        // The stored audience 3 is what makes Timeline (Just Friends) the picked target in tests
        // that do not pick one themselves.
        controller.setAccountPref(3, "last_privacy");
        Keystash::setPassword("EAAuserTok", Keystash::kAccountService, "main");
        routeAccount(graphHost, "u-1");
        // As Graph: a User's live_videos edge cannot be read.
        graphHost.route("GET", "/v26.0/u-1/live_videos",
                        FakeResponse::json(R"({"error":{"code":100,"message":"(#100) Unsupported get request"}})", 400));
        // Keeps the dictionary with the stream address and whether the start is a resume; the last
        // flag is ignored. An entry here is how tests know that the road from startWithTitle() to
        // the stream has been completed.
        hooks.startStreamWithDict = [this](const Value& dict, bool resuming, bool) {
            started.push_back({dict, resuming});
        };
        hooks.copyToClipboard = [this](const std::string& text) { clipboard = text; };
        make();
        // setupLogin() has to come first: it restores the account whose ID and token the Pages
        // read of setupPagesList() uses.
        facebook->setupLogin();
        facebook->setupPagesList();
        // The first list refresh, which the menus start, is over.
        ASSERT_TRUE(pumpUntil([&] {
            // scheduledLives() is not an object until a list refresh has ended. Waiting for it
            // keeps that first refresh from mixing with the requests a test counts later.
            return facebook->loginProcessCompleted() && facebook->scheduledLives().is_object();
        }));
        // The answer to a create: the ID 777, which the following routes are written for, and two
        // stream addresses, of which the tests expect the secure one.
        graphHost.route("POST", "/v26.0/u-1/live_videos", FakeResponse::json(R"({"id":"777",
            "stream_url":"rtmp://127.0.0.1:1/rtmp/FB-key-1","secure_stream_url":"rtmps://live.localhost/rtmp/FB-key-1"})"));
        // Updates and the end are posted to the same address, so the body decides which answer is
        // given. The permalink is relative on purpose: the destination has to put the web host in
        // front of it.
        graphHost.route("POST", "/v26.0/777", [](const FakeRequest& r) {
            return FakeResponse::json(r.body.contains("end_live_video")
                                          ? R"({"success":true})"
                                          : R"({"id":"777","permalink_url":"/u-1/videos/777/","embed_html":"<iframe src=\"https://www.localhost/plugins/video.php\"></iframe>","title":"","description":"D"})");
        });
        graphHost.route("GET", "/v26.0/777/errors",
                        FakeResponse::json(R"({"data":[{"error_type":"copyright","error_message":"Audio muted"}]})"));
    }
    // A destination of its own made with the hooks as the test has set them
    // (the first one's menu items go with it), started on the user's timeline.
    void remakeAndStartOnTheTimeline() {
        // The old destination is destroyed before the new one is made, unlike in make() alone.
        // Tests call this inside ASSERT_NO_FATAL_FAILURE, because a failed ASSERT in a helper
        // leaves just the helper.
        facebook.reset();
        // The menus belong to the fixture and outlive the destination. Emptying them makes sure
        // that the wait for the friends timeline is met by an item of the new destination and not
        // by a leftover.
        postAs.themenu().removeAllItems();
        postWhere.themenu().removeAllItems();
        make();
        facebook->setupLogin();
        facebook->setupPagesList();
        ASSERT_TRUE(pumpUntil([&] { return postAs.themenu().itemWithTitle("Timeline (Just Friends)") != nullptr; }));
        item(postAs, "Timeline (Just Friends)").perform();
        facebook->startWithTitle("", "D", false);
        ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    }
    // The list refreshes' reads of a video (the list's fields, not the resume's).
    size_t listReads(const QByteArray& path) {
        // A list refresh and a resume read the same path and differ in the fields they ask for.
        // The query naming planned_start_time marks the list's read, so a test can subtract these
        // from the total.
        size_t count = 0;
        for (const FakeRequest& r : sent("GET", path)) count += r.query.contains("planned_start_time") ? 1 : 0;
        return count;
    }
    // Returns copies of the matching requests in the order the host lists them, which the tests
    // rely on when they take [0], [1] or back(). The path is compared whole and without the query,
    // so /v26.0/777 does not include /v26.0/777/errors.
    std::vector<FakeRequest> sent(const QByteArray& method, const QByteArray& path) {
        std::vector<FakeRequest> found;
        for (const FakeRequest& r : graphHost.requests())
            if (r.method == method && r.path == path) found.push_back(r);
        return found;
    }
    static constexpr const char* HOST_FACEBOOK_GRAPH_KEY = "HOST_FACEBOOK_GRAPH";
    static constexpr const char* HOST_FACEBOOK_WEB_KEY = "HOST_FACEBOOK_WEB";
    FakePlatform graphHost;
    std::vector<std::pair<Value, bool>> started;
    std::string clipboard;
};

// One broadcast from create to end on the profile. The bodies are compared as parsed JSON, so the
// order of the keys does not matter, but a missing or an additional field fails the test.
TEST_F(FacebookLiveTest, CreateUpdateEndOnTheUsersTimeline) {
    item(postAs, "Timeline (Just Friends)").perform();
    facebook->startWithTitle("ignored without the title field", "D", false);
    ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    EXPECT_EQ(started[0].first.value("secure_stream_url", ""), "rtmps://live.localhost/rtmp/FB-key-1");
    EXPECT_FALSE(started[0].second);
    const auto creates = sent("POST", "/v26.0/u-1/live_videos");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(Value::parse(creates[0].body),
              Value::parse(R"({"status":"LIVE_NOW","title":"","description":"D","is_spherical":"false","privacy":{"value":"ALL_FRIENDS"}})"));
    // The user's token goes in the header, and the create has no query at all; the loop at the end
    // of the test checks the queries of the other Graph requests for the token.
    EXPECT_EQ(creates[0].header("Authorization"), "Bearer EAAuserTok");
    EXPECT_TRUE(creates[0].query.isEmpty());
    EXPECT_EQ(facebook->broadcastID(), "777");

    // The saved ID is separate from the running broadcast's ID. It is stored here so that the end
    // has something to clear: after an accepted end it is gone and endedBroadcast() holds 777.
    facebook->saveBroadcastID();
    EXPECT_EQ(facebook->savedBroadcastID(), "777");
    // The flag of updateVideo() chooses between changing the video (false) and ending it (true).
    // The reply to the update carries the permalink, and hasStreamPage() becomes true once it has
    // been taken in.
    facebook->updateVideo(false);
    ASSERT_TRUE(pumpUntil([&] { return facebook->hasStreamPage(); }));
    const auto updates = sent("POST", "/v26.0/777");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(Value::parse(updates[0].body), Value::parse(R"({"embeddable":"false","sponsor_id":""})"));
    // A place tagged while live rides on the next update.
    facebook->setLocation(Value{{"id", "31"}, {"name", "Central Park"}});
    facebook->updateVideo(false);
    ASSERT_TRUE(pumpUntil([&] { return sent("POST", "/v26.0/777").size() == 2; }));
    EXPECT_EQ(Value::parse(sent("POST", "/v26.0/777")[1].body),
              Value::parse(R"({"embeddable":"false","sponsor_id":"","place":"31"})"));
    facebook->copyPostURLPicked();
    EXPECT_EQ(clipboard, "https://www.localhost/u-1/videos/777/");

    facebook->updateVideo(true);
    ASSERT_TRUE(pumpUntil([&] {
        return controller.called("generalErrorHappened Facebook Copyright Issue|Audio muted.");
    }));
    EXPECT_EQ(Value::parse(sent("POST", "/v26.0/777").back().body), Value::parse(R"({"end_live_video":"true"})"));
    EXPECT_FALSE(facebook->savedBroadcastID());
    EXPECT_EQ(facebook->endedBroadcast(), "777");
    for (const FakeRequest& r : graphHost.requests()) EXPECT_FALSE(r.query.contains("EAAuserTok"));
}

// The sponsor sheet's OK and None apply at once while the studio streams: the
// update carries the stored ID, then "" once it is removed.
TEST_F(FacebookLiveTest, SponsorIDsRideOnTheUpdatesWhileRunning) {
    // Off at first, to show that setSponsors() holds back while nothing streams. The hook reads
    // the variable at each call, so changing it later is enough.
    bool running = false;
    hooks.running = [&] { return running; };
    ASSERT_NO_FATAL_FAILURE(remakeAndStartOnTheTimeline());
    auto updates = [&] { return sent("POST", "/v26.0/777"); };
    // The map's key is the ID of what is posted as. On the profile that is the user's own ID, u-1,
    // in the place a Page's ID would take.
    facebook->setSponsorID(std::string("S-42"), "u-1");
    facebook->setSponsors();
    // Nothing is expected to happen, so there is no condition to wait for; the queue runs for a
    // fixed 0.3 seconds to let an unwanted update show itself.
    DispatchQueue::runMainQueueFor(0.3);
    EXPECT_TRUE(updates().empty()) << "nothing is sent while the studio does not stream";
    running = true;
    facebook->setSponsors();
    ASSERT_TRUE(pumpUntil([&] { return updates().size() == 1; }));
    EXPECT_EQ(Value::parse(updates()[0].body).value("sponsor_id", ""), "S-42");
    facebook->removeSponsorIDForPage("u-1");
    facebook->setSponsors();
    ASSERT_TRUE(pumpUntil([&] { return updates().size() == 2; }));
    // The default unset differs from the empty string on purpose: an update that left the field
    // out would give unset and fail, while the expected one sends sponsor_id as an empty value to
    // clear it.
    EXPECT_EQ(Value::parse(updates()[1].body).value("sponsor_id", "unset"), "");
}

// A comment poll asks the platform only while a broadcast of this destination
// runs that is not a preview, a stream key or record-only; it reads with the
// token of where the video is posted.
TEST_F(FacebookLiveTest, CommentPollsAskOnlyForALiveVideoOfThisDestination) {
    bool running = false;
    hooks.running = [&] { return running; };
    ASSERT_NO_FATAL_FAILURE(remakeAndStartOnTheTimeline());
    graphHost.route("GET", "/v26.0/777/comments", FakeResponse::json(R"({"data":[]})"));
    graphHost.route("GET", "/v26.0/777/reactions", FakeResponse::json(R"({"data":[]})"));
    facebook->commentCount();  // the audience is made on the main thread
    // The first row is the one that polls. Each of the others changes a single condition against
    // it, so a failing row names the condition that is no longer respected.
    struct Case {
        const char* what;
        bool running, streamKey, recordOnly, previewing, asks;
    };
    for (const Case& c : std::vector<Case>{{"live", true, false, false, false, true},
                                           {"not running", false, false, false, false, false},
                                           {"stream key", true, true, false, false, false},
                                           {"record only", true, false, true, false, false},
                                           {"previewing", true, false, false, true, false}}) {
        running = c.running;
        controller.usingStreamKeyAnswer = c.streamKey;
        controller.recordOnlyAnswer = c.recordOnly;
        // A start one hour ahead makes the broadcast a preview. The other rows clear the start
        // again, so the preview row does not colour any that might be added after it.
        facebook->setVidaStartTime(c.previewing ? std::optional(double(std::time(nullptr)) + 3600) : std::nullopt);
        // Requests add up over the rows, so the counts are taken before each poll and the result
        // is compared with them plus c.asks, which adds 1 when a request is expected and 0 when
        // not.
        const auto comments = sent("GET", "/v26.0/777/comments").size();
        const auto reactions = sent("GET", "/v26.0/777/reactions").size();
        // The comment-polling thread's call: it returns once the poll ended.
        std::atomic<bool> done{false};
        // checkComments() blocks until the poll is over, so it gets a thread of its own while this
        // one keeps the main queue running. The join comes after done is seen; joining earlier
        // would stop the queue that the poll may be waiting for.
        std::thread poll([&] {
            facebook->checkComments(true);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        poll.join();
        EXPECT_EQ(sent("GET", "/v26.0/777/comments").size(), comments + c.asks) << c.what;
        EXPECT_EQ(sent("GET", "/v26.0/777/reactions").size(), reactions + c.asks) << c.what;
        if (c.asks) {
            EXPECT_EQ(sent("GET", "/v26.0/777/comments").back().header("Authorization"), "Bearer EAAuserTok");
        }
    }
}

// A video left running by an earlier run is found again, offered and resumed without a new create.
// The second half has Facebook refuse the end and checks that the video stays available for
// another resume.
TEST_F(FacebookLiveTest, ARunningVideoIsListedAndResumed) {
    const auto date = [](double secondsAgo) {
        return facebook::formatGraphDate(static_cast<double>(std::time(nullptr)) - secondsAgo);
    };
    // The studio made the video on the profile in an earlier run: it reads it by its id.
    controller.setAccountPref(Value::array({"555"}), HLFacebookDestination::kProfileLives);
    graphHost.route("GET", "/v26.0/555",
                    FakeResponse::json(QByteArray::fromStdString(
                        R"({"id":"555","status":"LIVE","secure_stream_url":"rtmps://live.localhost/rtmp/k5","creation_time":")" +
                        date(3600) + R"(","planned_start_time":")" + date(3600) + R"("})")));
    bool asked = false;
    // The flags tell who asks: check without starting is the question raised by the list refresh,
    // not the one raised by pressing the start.
    hooks.askAboutResuming = [&](bool check, bool starting) { asked = check && !starting; };
    // A new run: the menus' first list refresh finds the video and offers to resume it.
    make();
    facebook->setupLogin();
    facebook->setupPagesList();
    ASSERT_TRUE(pumpUntil([&] { return asked; }));
    EXPECT_EQ(facebook->theresAVidaInProgress(), "555");
    // With the saved ID the same as the video in progress, startWithTitle() reads that video and
    // passes the resuming flag on, instead of posting a new one.
    facebook->saveBroadcastID("555");
    facebook->startWithTitle("", "", false);
    ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    EXPECT_TRUE(started[0].second) << "resuming";
    // The total includes the reads made by the list refreshes, whose number depends on timing;
    // without them exactly one read by the resume must remain.
    EXPECT_EQ(sent("GET", "/v26.0/555").size() - listReads("/v26.0/555"), 1u) << "one resume read";
    EXPECT_TRUE(sent("POST", "/v26.0/u-1/live_videos").empty());
    EXPECT_TRUE(sent("GET", "/v26.0/u-1/live_videos").empty()) << "the profile's edge is never read";

    // An end Facebook refuses leaves the video to be listed and resumed again.
    graphHost.route("POST", "/v26.0/555", FakeResponse::json(R"({"error":{"code":1,"message":"no"}})"));
    // Taken before the refused end, so the wait below is met by a refresh that the refusal caused
    // and not by one made earlier.
    const size_t readsBefore = listReads("/v26.0/555");
    facebook->updateVideo(true);
    ASSERT_TRUE(pumpUntil([&] { return sent("POST", "/v26.0/555").size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return listReads("/v26.0/555") > readsBefore; })) << "the list is read again";
    EXPECT_FALSE(facebook->endedBroadcast());
    // The target is taken in the capture list, which is evaluated here on the main thread; just
    // the check itself runs on the other one. This thread pumps until the future is ready, as
    // blocking on it would stop the main queue.
    auto refresh = std::async(std::launch::async, [&, target = facebook->liveCheckTarget()] { facebook->_checkLives(target); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(facebook->theresAVidaInProgress(), "555");
}

// Scheduling from the sheet: the multipart form with the start moved to
// now + 615 s, the follow-up setting the audience, the remembered id and the
// schedule menu listing the video, then going live on it; a refused image.
TEST_F(FacebookLiveTest, ScheduledFromTheSheetListedAndGoneLiveOn) {
    // The start that the fake reports for the scheduled video, 20 minutes ahead. It is independent
    // of the start the test sends, which is moved.
    const double later = static_cast<double>(std::time(nullptr)) + 1200;
    graphHost.route("POST", "/v26.0/u-1/live_videos", [&](const FakeRequest& r) {
        // Answers with an error unless the request is the multipart form, so a create in the usual
        // JSON form would give -1 in the callback below.
        if (r.header("Content-Type") != facebook::kScheduleContentType)
            return FakeResponse::json(R"({"error":{"code":1,"message":"not a form"}})");
        return FakeResponse::json(R"({"id":"888"})");
    });
    graphHost.route("POST", "/v26.0/888", FakeResponse::json(R"({"id":"888","permalink_url":"/u-1/videos/888/"})"));
    graphHost.route("GET", "/v26.0/888",
                    FakeResponse::json(QByteArray::fromStdString(
                        R"({"id":"888","status":"SCHEDULED_UNPUBLISHED","secure_stream_url":"rtmps://live.localhost/rtmp/k8","planned_start_time":")" +
                        facebook::formatGraphDate(later) + R"(","permalink_url":"/u-1/videos/888/"})")));

    HLFacebookDestination::ScheduleRequest request;
    const double before = static_cast<double>(std::time(nullptr));
    // 300 seconds ahead is too near and is moved to 615 seconds from the moment of sending. That
    // moment is not known exactly, so the planned time must lie between before + 615 and after +
    // 615.
    request.start = before + 300;
    request.title = "Morning";
    request.description = "Hello";
    request.privacy = 3;
    std::optional<int> answer;
    // The return value says that the request was taken on; how it ended comes later through the
    // callback, 0 for scheduled and -1 for failed. The callback is called on the network thread,
    // hence onMainThread().
    ASSERT_TRUE(facebook->scheduleVidaFor(request, false, onMainThread<int>([&](int result) { answer = result; })));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    const double after = static_cast<double>(std::time(nullptr));
    EXPECT_EQ(*answer, 0);
    const auto forms = sent("POST", "/v26.0/u-1/live_videos");
    ASSERT_EQ(forms.size(), 1u);
    const QByteArray body = forms[0].body;
    const QByteArray startField = "name=\"event_params\"\r\n\r\n";
    // Points behind the empty line that ends the part's header. If the field is missing, indexOf
    // gives -1 and the sum is 22, one less than the 23 characters of startField, which the next
    // check catches before the position is used.
    const qsizetype at = body.indexOf(startField) + startField.size();
    ASSERT_GE(at, startField.size());
    const long long planned = body.mid(at, body.indexOf("\r\n", at) - at).toLongLong();
    EXPECT_GE(planned, static_cast<long long>(before) + 615);
    EXPECT_LE(planned, static_cast<long long>(after) + 615);
    // The planned start is read out of the form and put into a newly built one. If the two are
    // equal byte by byte, token, title, description and the absence of an image are checked as
    // well.
    EXPECT_EQ(body, facebook::scheduleBody({"EAAuserTok", "Morning", "Hello", planned, {}, nullptr}));
    // Scheduling takes two requests: the form creates the video, and this one sets the audience
    // and the description on the ID the first returned.
    ASSERT_TRUE(pumpUntil([&] { return sent("POST", "/v26.0/888").size() == 1; }));
    EXPECT_EQ(Value::parse(sent("POST", "/v26.0/888")[0].body),
              Value::parse(R"({"embeddable":"false","privacy":{"value":"ALL_FRIENDS"},"description":"Hello"})"));
    // The ID is stored twice for different uses: as the last pick of the schedule menu, and in the
    // list of the profile's own videos that refreshes go through.
    EXPECT_EQ(controller.accountPrefForKey("last_schedule_Facebook"), "888");
    EXPECT_EQ(controller.accountPrefForKey(HLFacebookDestination::kProfileLives), Value::array({"888"}));

    // The list refresh after it puts the video in the schedule menu, picked.
    ASSERT_TRUE(pumpUntil([&] {
        // The pick is recognised by the video's ID in representedObject and not by the title,
        // which is made for display.
        HVMenuItem* item = schedule.selectedItem();
        return item && item->representedObject == Value("888");
    }));
    EXPECT_TRUE(facebook->scheduledPicked());
    facebook->gotoScheduledVida();
    EXPECT_EQ(browserURL, "https://www.localhost/u-1/videos/888/");

    // With a scheduled video picked, the start uses the stream address read for 888. The count of
    // posts to live_videos stays at 1, the one from scheduling.
    facebook->startWithTitle("", "", false);
    ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    EXPECT_FALSE(started[0].second) << "a scheduled video is started, not resumed";
    EXPECT_EQ(started[0].first.value("secure_stream_url", ""), "rtmps://live.localhost/rtmp/k8");
    EXPECT_EQ(sent("POST", "/v26.0/u-1/live_videos").size(), 1u) << "no new live video";

    // An image Facebook refuses: the message says to leave it out, with the
    // maker's support page only when its host is set.
    graphHost.route("POST", "/v26.0/u-1/live_videos",
                    FakeResponse::json(R"({"error":{"code":100,"message":"Unsupported post request."}})"));
    std::vector<std::string> links;
    hooks.linkErrorHappened = onMainThread<const std::string&, const std::string&, const std::string&, const std::string&>(
        [&](const std::string& title, const std::string& details, const std::string& button, const std::string& link) {
            links.push_back(title + "|" + details + "|" + button + "|" + link);
        });
    // Gives the changed hooks to the running destination. A make() would do it too, but would also
    // start over with the menus and the picked video.
    facebook->setHooks(hooks);
    // The length is given because the bytes are image data and not text: two bytes of the escapes
    // and four letters make 6.
    request.image = QByteArray("\xff\xd8jpeg", 6);
    // Without the reset the 0 of the first scheduling would satisfy the next wait at once and be
    // mistaken for this answer.
    answer.reset();
    ASSERT_TRUE(facebook->scheduleVidaFor(request, false, onMainThread<int>([&](int result) { answer = result; })));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, -1);
    EXPECT_TRUE(pumpUntil([&] {
        return controller.called("generalErrorHappened Unable To Schedule|Please try again without including an image.");
    }));
    // The same refusal now goes to linkErrorHappened with a support address made from this host,
    // where without the host it went to the controller as a plain message.
    defaults.setString("HOST_MAKER_WEB", "maker.localhost");
    answer.reset();
    ASSERT_TRUE(facebook->scheduleVidaFor(request, false, onMainThread<int>([&](int result) { answer = result; })));
    ASSERT_TRUE(pumpUntil([&] { return !links.empty(); }));
    EXPECT_EQ(links[0], "Unable To Schedule|Please try again without including an image.|More Info|https://maker.localhost/support");
    EXPECT_EQ(*answer, -1);
    for (const FakeRequest& r : graphHost.requests()) EXPECT_FALSE(r.query.contains("EAAuserTok"));
}

// Signing out removes the token, and a schedule request is then turned down before anything is
// sent. The callback is still called, with -1, and it has run by the time the function returns:
// nothing is pumped before the answer is checked.
TEST_F(FacebookLiveTest, WithoutATokenNothingIsScheduled) {
    facebook->deauthorize(false);
    std::optional<int> answer;
    EXPECT_FALSE(facebook->scheduleVidaFor({}, false, [&](int result) { answer = result; }));
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(sent("POST", "/v26.0/u-1/live_videos").empty());
}

// The ambient-mode question: go live, turn it off and go live, or cancel.
TEST_F(FacebookLiveTest, AmbientModeAsksBeforeTheStart) {
    // Holds the answer function the destination passes along with its question. Until it is called
    // the start is suspended, so the test can check the state in between.
    std::function<void(int)> pending;
    hooks.askAmbientMode = [&](std::function<void(int)> answered) { pending = std::move(answered); };
    facebook->setHooks(hooks);
    defaults.setBool("AMBIENT_MODE", true);

    // The last argument marks a seamless restart, which goes straight through although ambient
    // mode is on. It accounts for the first entry in started.
    facebook->startWithTitle("", "D", true);
    EXPECT_FALSE(pending) << "a seamless restart does not ask";
    ASSERT_TRUE(pumpUntil([&] { return started.size() == 1; }));

    facebook->startWithTitle("", "D", false);
    ASSERT_TRUE(pending);
    // The exchange empties pending before the answer runs, so a later check finds it set only by a
    // new question. The answer -1 cancels: the controller is told to stop and the setting stays
    // on.
    std::exchange(pending, nullptr)(-1);
    EXPECT_TRUE(controller.called("stop"));
    EXPECT_TRUE(defaults.boolForKey("AMBIENT_MODE"));

    facebook->startWithTitle("", "D", false);
    ASSERT_TRUE(pending);
    // The answer 0 turns ambient mode off and goes on with the start. Together with the seamless
    // restart that makes two creates; the cancelled start made none.
    std::exchange(pending, nullptr)(0);
    EXPECT_FALSE(defaults.boolForKey("AMBIENT_MODE"));
    ASSERT_TRUE(pumpUntil([&] { return started.size() == 2; }));
    EXPECT_EQ(sent("POST", "/v26.0/u-1/live_videos").size(), 2u);

    facebook->startWithTitle("", "D", false);
    EXPECT_FALSE(pending) << "off: no question";
    ASSERT_TRUE(pumpUntil([&] { return started.size() == 3; }));
}


// Pages and events as post targets against the emulated Graph host: three
// Pages (one named like the user, one with a 60-character name, one without
// a token), the two menus built from them, the picks kept across runs, the
// stored events and the cross-posting Pages.
class FacebookTargetsTest : public FacebookLiveTest {
protected:
    // The base SetUp has already loaded a destination without Pages. The Pages route and the hooks
    // of the preferences are changed after that, so load() has to make another run that picks them
    // up.
    void SetUp() override {
        FacebookLiveTest::SetUp();
        graphHost.route("GET", "/v26.0/u-1/accounts", FakeResponse::json(QByteArray::fromStdString(R"({"data":[
            {"id":"p1","name_with_location_descriptor":"Ana","access_token":"EAApage1"},
            {"id":"p2","name_with_location_descriptor":")" + kLongName + R"(","access_token":"EAApage2"},
            {"id":"p3","name_with_location_descriptor":"bakery","access_token":"EAApage3","location":{"latitude":1}},
            {"id":"p4","name_with_location_descriptor":"No Token"}]})")));
        hooks.rerequest = [this] { calls.push_back("rerequest"); };
        hooks.setPrefsPageMenu = [this](const std::vector<std::pair<std::string, std::string>>& pages,
                                        const std::optional<std::string>& selected) {
            prefsPages = pages;
            prefsSelected = selected;
        };
        // Tells the destination which Page the preferences show at the moment. It is empty at
        // first, which the cross-posting test uses to show that a result for a Page not on display
        // is held back.
        hooks.prefsPageID = [this] { return prefsPage; };
        hooks.setPrefsCrossPostingPages = [this](const std::string& page, const Value& entries) {
            crossPosting = {page, entries};
        };
        load();
    }
    // A new run of the destination with the stored account, its menus built.
    void load() {
        // Making, restoring and reading the Pages is left to startLoading(); this adds the waits
        // for the case in which the read succeeds.
        startLoading();
        ASSERT_TRUE(pumpUntil([&] { return facebook->loginProcessCompleted() && postAs.themenu().numberOfItems() > 0; }));
        pumpFor(0.3);  // the menus' second build, after the events
    }
    std::vector<std::string> targetTitles() { return postAs.themenu().titles(); }
    // The stored account again after a sign-out.
    void restoreAccount() {
        // A failed Pages read signs the account out and removes all three entries. The tables of
        // failures call this after each row so that the next one starts from a stored account
        // again.
        Keystash::setPassword("EAAuserTok", Keystash::kAccountService, "main");
        controller.setAccountPref("Ana", "user_name");
        controller.setAccountPref("u-1", "user_id");
    }
    // A new run whose Pages read is under test: loading starts, nothing waited for.
    void startLoading() {
        make();
        facebook->setupLogin();
        facebook->setupPagesList();
    }
    // Counts by a part of the path, whatever the method or the ID in front of it, so a single
    // check covers the profile and each Page.
    int sentAnywhere(const QByteArray& part) {
        int n = 0;
        for (const FakeRequest& r : graphHost.requests()) n += r.path.contains(part);
        return n;
    }
    // Sixty characters, long enough for the menu item to carry the whole name as its tool tip;
    // bakery is short and has none.
    const std::string kLongName = std::string(60, 'L');
    std::vector<std::pair<std::string, std::string>> prefsPages;
    std::optional<std::string> prefsSelected;
    std::string prefsPage;
    std::pair<std::string, Value> crossPosting;
};

// The user and one Page share a name, so the menu adds (Your Profile) and (Business Page) to tell
// them apart. Sorted by bytes the long name would come before bakery, as L is 76 and b is 98;
// without regard to case b comes before l.
TEST_F(FacebookTargetsTest, PagesInThePostAsMenuAndTheirTimelineInTheTargetMenu) {
    EXPECT_EQ(postWhere.themenu().titles(),
              (std::vector<std::string>{"Ana (Your Profile)", "---", "Ana's Business Pages", "Ana (Business Page)",
                                        "bakery", kLongName}))
        << "sorted without regard to case; the Page without a token left out";
    EXPECT_FALSE(item(postWhere, "Ana's Business Pages").enabled);
    EXPECT_EQ(item(postWhere, kLongName).toolTip, kLongName);
    EXPECT_TRUE(item(postWhere, "bakery").toolTip.empty());
    EXPECT_EQ(postWhere.selectedItem()->title, "Ana (Your Profile)");
    EXPECT_EQ(prefsPages, (std::vector<std::pair<std::string, std::string>>{{"p1", "Ana"}, {"p3", "bakery"}, {"p2", kLongName}}));

    // Picking an identity does several things at once: it rebuilds the target menu, moves
    // whichID() and the token to the Page, and stores the pick in last_place.
    item(postWhere, "bakery").perform();
    EXPECT_EQ(targetTitles(), (std::vector<std::string>{"Business Page Timeline", "---", "Groups are not available:",
                                                        "Facebook ended posting to Groups in April 2024."}));
    EXPECT_FALSE(item(postAs, "Groups are not available:").enabled);
    EXPECT_EQ(facebook->whichID(), "p3");
    EXPECT_TRUE(facebook->isPage());
    EXPECT_FALSE(facebook->profileStream());
    EXPECT_FALSE(facebook->friendsStream());
    EXPECT_EQ(facebook->whichAccessToken(), "EAApage3");
    EXPECT_EQ(facebook->streamName(), "bakery");
    EXPECT_EQ(controller.accountPrefForKey("last_place"), "p3");
    item(postAs, "Business Page Timeline").perform();
    // Maps an identity to the target picked under it. For a Page's own timeline the target is the
    // Page's ID, so p3 stands on both sides.
    EXPECT_EQ(controller.accountPrefForKey("last_page_groups"), Value::parse(R"({"p3":"p3"})"));
    EXPECT_EQ(sentAnywhere("/groups"), 0) << "no group is ever read";

    // The picks survive a new run; a saved target that is gone leaves the
    // profile's audience picked.
    load();
    EXPECT_EQ(postWhere.selectedItem()->title, "bakery");
    EXPECT_EQ(facebook->whichID(), "p3");
    controller.setAccountPref("u-1", "last_place");
    // A target that is not in the menu any more. With the profile picked, the stored audience 3
    // decides instead, so the friends timeline is selected after the load.
    controller.setAccountPref(Value::parse(R"({"u-1":"gone"})"), "last_page_groups");
    load();
    EXPECT_EQ(postAs.selectedItem()->title, "Timeline (Just Friends)");
    EXPECT_TRUE(facebook->friendsStream());
    EXPECT_FALSE(facebook->privateStream());
}

// Two things shape the menus: the permissions decide whether the Pages are listed or a request for
// the permission takes their place, and last_privacy decides which audience is picked.
TEST_F(FacebookTargetsTest, MenusByPermissionsAndStoredAudience) {
    struct Case {
        const char* name;
        const char* permissions;
        Value lastPrivacy;
        std::vector<std::string> identities;
        std::string audience;  // picked in the target menu; empty: none
    };
    const char* pagesMissing = R"({"data":[{"permission":"publish_video","status":"granted"},
        {"permission":"user_videos","status":"granted"},{"permission":"pages_show_list","status":"granted"}]})";
    const std::vector<std::string> withPages = {"Ana (Your Profile)", "---", "Ana's Business Pages", "Ana (Business Page)",
                                                "bakery", kLongName};
    const std::vector<Case> cases = {
        {"Pages may not be posted to", pagesMissing, 1,
         {"Ana", "---", "Halvo doesn't have permission", "to publish to your Pages.", "Request Pages Permission"},
         "Timeline (Public)"},
        {"friends of friends reads as friends", kAllGranted, 2, withPages, "Timeline (Just Friends)"},
        {"only me", kAllGranted, 4, withPages, "Timeline (Only Me)"},
        {"nothing stored", kAllGranted, nullptr, withPages, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Routes and preference are set before load(), because the new run reads both while it
        // builds its menus.
        graphHost.route("GET", "/v26.0/u-1/permissions", FakeResponse::json(c.permissions));
        controller.setAccountPref(c.lastPrivacy, "last_privacy");
        load();
        EXPECT_EQ(postWhere.themenu().titles(), c.identities);
        EXPECT_EQ(postAs.selectedItem() ? postAs.selectedItem()->title : "", c.audience);
    }
    // The value 2 selects the friends timeline in the menu; picking that item writes 3, so the old
    // value is replaced as soon as the user chooses.
    controller.setAccountPref(2, "last_privacy");
    load();
    item(postAs, "Timeline (Just Friends)").perform();
    EXPECT_EQ(controller.accountPrefForKey("last_privacy"), 3);
    graphHost.route("GET", "/v26.0/u-1/permissions", FakeResponse::json(pagesMissing));
    load();
    item(postWhere, "Request Pages Permission").perform();
    // calls has been collecting since SetUp, over loads with and without the permission. A count
    // of 1 therefore also shows that a missing Pages permission alone does not ask again; the menu
    // item does.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rerequest"), 1);

    // No Pages: the profile alone, and the preferences say so.
    graphHost.route("GET", "/v26.0/u-1/accounts", FakeResponse::json(R"({"data":[]})"));
    graphHost.route("GET", "/v26.0/u-1/permissions", FakeResponse::json(kAllGranted));
    load();
    EXPECT_EQ(postWhere.themenu().titles(), std::vector<std::string>{"Ana"});
    // The single entry has an empty ID, which marks it as a note and not as a Page.
    EXPECT_EQ(prefsPages, (std::vector<std::pair<std::string, std::string>>{{"", "No Business Pages"}}));
}

// What the rest of the studio asks of the picked target, and the place the
// main window's place picker opens on: the tagged place, else a picked Page's
// own when it has a location (bakery has one), else none (the current location).
TEST_F(FacebookTargetsTest, SelectionQuestionsAndThePlaceThePickerOpensOn) {
    std::vector<std::optional<std::string>> opened;
    // Set before load(), whose make() passes it on. An empty optional in opened means that the
    // picker was asked to start at the current location.
    hooks.showMap = [&](const std::optional<std::string>& placeID) { opened.push_back(placeID); };
    load();
    struct Case {
        const char* identity;
        const char* target;
        bool page, profile, priv, friends;
        std::optional<std::string> place;
    };
    // Both Pages answer alike apart from the last column: p3 has a location in its data and gives
    // its own ID, p1 has none and gives nothing.
    const Case cases[] = {
        {"Ana (Your Profile)", "Timeline (Public)", false, true, false, false, std::nullopt},
        {"Ana (Your Profile)", "Timeline (Just Friends)", false, true, false, true, std::nullopt},
        {"Ana (Your Profile)", "Timeline (Only Me)", false, true, true, false, std::nullopt},
        {"bakery", "Business Page Timeline", true, false, false, false, std::string("p3")},
        {"Ana (Business Page)", "Business Page Timeline", true, false, false, false, std::nullopt},
    };
    // Two passes, the empty string for no tagged place and then 31. With a tag the place comes
    // from it for each row, the Page with a location included, which shows that the tag takes
    // precedence.
    for (const char* tagged : {"", "31"}) {
        facebook->setLocation(*tagged ? Value{{"id", tagged}, {"name", "Central Park"}} : Value());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.identity) + " / " + c.target + (*tagged ? " / tagged" : ""));
            item(postWhere, c.identity).perform();
            // The identity's targets are built, then built again after the events.
            ASSERT_TRUE(pumpUntil([&] { return postAs.themenu().itemWithTitle(c.target) != nullptr; }));
            pumpFor(0.3);
            // Checked again after the pause, because the second build may have replaced the item
            // seen by the first wait. The item is then looked up anew and no pointer is kept
            // across the rebuild.
            ASSERT_TRUE(postAs.themenu().itemWithTitle(c.target));
            item(postAs, c.target).perform();
            EXPECT_EQ(facebook->isPage(), c.page);
            EXPECT_EQ(facebook->profileStream(), c.profile);
            EXPECT_EQ(facebook->privateStream(), c.priv);
            EXPECT_EQ(facebook->friendsStream(), c.friends);
            for (bool never : {facebook->groupStream(), facebook->userIsInGroup(), facebook->ownedGroupStream(),
                               facebook->eventWithPageToken(), facebook->pageLinkedGroupWithPageToken()})
                EXPECT_FALSE(never);
            EXPECT_FALSE(facebook->pageEvent());
            EXPECT_FALSE(facebook->groupLinkedPage());
            opened.clear();
            facebook->showMap();
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0], *tagged ? std::optional<std::string>(tagged) : c.place);
            EXPECT_EQ(facebook->theLocationName(), *tagged ? std::optional<std::string>("Central Park") : std::nullopt);
        }
    }
}

TEST_F(FacebookTargetsTest, FailedPagesReads) {
    int internetErrors = 0, loginButtons = 0;
    // Adds 1 for an error that will be retried and 100 for one that will not, so the later
    // comparison with 1 checks the number of calls and the flag together.
    hooks.internetErrorHappened = onMainThread<bool>([&](bool retry) { internetErrors += retry ? 1 : 100; });
    hooks.showLoginButtonAfterFailure = onMainThread<>([&] { ++loginButtons; });
    int transientLeft = 0;
    graphHost.route("GET", "/v26.0/u-1/accounts", [&](const FakeRequest&) {
        // Answers with a transient error as many times as the row sets and with one Page after
        // that. With 3 the fourth read succeeds; with 4 the fourth read fails too and the
        // destination gives up, so both rows count 4 reads.
        if (transientLeft-- > 0) return FakeResponse::json(R"({"error":{"code":2,"is_transient":true}})");
        return FakeResponse::json(R"({"data":[{"id":"p3","name_with_location_descriptor":"bakery","access_token":"EAApage3"}]})");
    });
    struct Case {
        const char* name;
        int transient;
        bool signedIn;
        int reads;
        const char* message;
    };
    const Case cases[] = {
        {"transient three times", 3, true, 4, nullptr},
        {"transient four times", 4, false, 4, "Something Went Wrong|Please try again and contact support if the problem continues."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transientLeft = c.transient;
        graphHost.clearRequests();
        controller.forgetCalls();
        startLoading();
        // Waits for either outcome, as the rows end differently; waiting for success alone would
        // run into the time limit in the row that signs out.
        ASSERT_TRUE(pumpUntil([&] { return facebook->loginProcessCompleted() || !facebook->loggedIn(); }));
        EXPECT_EQ(facebook->loggedIn(), c.signedIn);
        EXPECT_EQ(graphHost.requestCount("GET", "/v26.0/u-1/accounts"), c.reads);
        if (c.message) {
            EXPECT_TRUE(controller.called(std::string("generalErrorHappened ") + c.message));
        }
        restoreAccount();
    }

    struct Reply {
        const char* name;
        FakeResponse reply;
        const char* message;  // null: signed out without one
    };
    // Two ends of the account: an OAuthException says that the token is no longer accepted and
    // signs out without a message, whereas an answer that is not JSON signs out with one.
    const Reply replies[] = {
        {"OAuthException", FakeResponse::json(R"({"error":{"code":190,"type":"OAuthException"}})"), nullptr},
        {"not JSON", FakeResponse::text("<html>busy</html>", 502),
         "Something Went Wrong|Try again and contact support if the problem continues."},
    };
    for (const Reply& r : replies) {
        SCOPED_TRACE(r.name);
        graphHost.route("GET", "/v26.0/u-1/accounts", r.reply);
        controller.forgetCalls();
        startLoading();
        ASSERT_TRUE(pumpUntil([&] { return !facebook->loggedIn(); }));
        // The sign-out may be seen before the message is recorded. The pause lets a message
        // arrive, so that a count of 0 for the first reply can be relied on.
        pumpFor(0.2);
        EXPECT_EQ(controller.called(std::string("generalErrorHappened ") + (r.message ? r.message : "")), r.message != nullptr);
        EXPECT_EQ(controller.countStartingWith("generalErrorHappened"), r.message ? 1u : 0u);
        restoreAccount();
    }

    // Not connected: the account stays, the controller waits for the host.
    FakePlatform gone;
    ASSERT_TRUE(gone.ok());
    defaults.setString(HOST_FACEBOOK_GRAPH_KEY, gone.hostPort().toStdString());
    // The host was started to get a port and is closed again, so the address is well formed but
    // nothing listens there. That gives a connection error and not an error answer.
    gone.close();
    startLoading();
    ASSERT_TRUE(pumpUntil([&] { return internetErrors > 0; }));
    EXPECT_EQ(internetErrors, 1) << "retried once the host answers";
    EXPECT_EQ(loginButtons, 1);
    // The difference to the failures above: a lost connection says nothing about the token, so the
    // account is kept and the loading stays unfinished until the host can be reached.
    EXPECT_TRUE(facebook->loggedIn());
    EXPECT_FALSE(facebook->loginProcessCompleted());
    // Picking Facebook again once the host answers reads the Pages anew.
    defaults.setString(HOST_FACEBOOK_GRAPH_KEY, graphHost.hostPort().toStdString());
    graphHost.route("GET", "/v26.0/u-1/accounts", FakeResponse::json(R"({"data":[]})"));
    // No new destination is made here. Picking Facebook with the loading unfinished starts the
    // Pages read again, and it goes to the host stored just above.
    facebook->destinationSelected();
    EXPECT_TRUE(pumpUntil([&] { return facebook->readyToShowGoVidaButton(); }));
}

// Facebook picked again while the sign-in's Pages are read (the studio's start
// does that): the read is not started over, so the menus are built once and
// stay as they are when Go Vida is pressed.
TEST_F(FacebookTargetsTest, PickedAgainWhileThePagesAreReadTheyAreReadOnce) {
    graphHost.clearRequests();
    startLoading();
    // Makes sure that the read is really under way when Facebook is picked again; picked earlier
    // or later, the test would not cover the overlap.
    ASSERT_TRUE(pumpUntil([&] { return facebook->buildingMenus(); }));
    facebook->destinationSelected();
    ASSERT_TRUE(pumpUntil([&] { return facebook->readyToShowGoVidaButton(); }));
    // A second read would start after the first one is done, so the count is checked after a
    // pause. The button must still be ready too, since a rebuild would take that back for a while.
    pumpFor(0.5);
    EXPECT_EQ(graphHost.requestCount("GET", "/v26.0/u-1/accounts"), 1);
    EXPECT_TRUE(facebook->readyToShowGoVidaButton());
    // Six items: the profile, a separator, the header and the three Pages that have a token.
    EXPECT_EQ(postWhere.themenu().numberOfItems(), 6) << "the Pages are in the menu";
}

// A stored event whose read got no answer (the network, a timeout) is kept
// for the next read; one Graph says is not there goes.
TEST_F(FacebookTargetsTest, AStoredEventThatCouldNotBeReadIsKept) {
    FakeResponse hangUp;
    // The host accepts the request and closes without an answer, which tells nothing about whether
    // the event exists. The 400 of the other event does tell, and so that one is dropped from the
    // stored list.
    hangUp.hangUp = true;
    graphHost.route("GET", "/v26.0/2000501", hangUp);
    graphHost.route("GET", "/v26.0/2000404", FakeResponse::json(R"({"error":{"code":100,"message":"not found"}})", 400));
    defaults.setObject("events", Value::array({"2000501", "2000404"}));
    load();
    EXPECT_EQ(defaults.objectForKey("events"), Value::array({"2000501"}));
    EXPECT_FALSE(facebook->eventIDs().contains("2000501")) << "listed only once read";
}

TEST_F(FacebookTargetsTest, EventsAddedByIDAreReadKeptForThirtyDaysAndShownForTheirOwner) {
    const auto date = [](double days) {
        return facebook::formatGraphDate(static_cast<double>(std::time(nullptr)) + days * 86400.0);
    };
    // Builds a Graph event with its end the given number of days from now. A null owner leaves the
    // field out. The owner's name is bakery whatever the ID, so an event whose owner ID is not one
    // of the user's Pages shows that the name is not simply copied.
    const auto event = [&](const char* id, double endDays, const char* owner) {
        std::string json = std::string(R"({"id":")") + id + R"(","name":"Fair )" + id + R"(","end_time":")" + date(endDays) + "\"";
        if (owner) json += std::string(R"(,"owner":{"id":")") + owner + R"(","name":"bakery"})";
        graphHost.route("GET", QByteArray("/v26.0/") + id, FakeResponse::json(QByteArray::fromStdString(json + "}")));
    };
    // The ends lie on both sides of the 30-day limit: 29 days ago is kept, 31 days ago goes. The
    // owners cover one of the user's Pages, a Page that is not theirs, and none.
    event("2000001", 1, "p3");
    event("2000029", -29, nullptr);
    event("2000031", -31, nullptr);
    event("2000009", 1, "p9");
    graphHost.route("GET", "/v26.0/2000404", FakeResponse::json(R"({"error":{"code":100,"message":"not found"}})", 400));

    // Added by id on the sheet's thread: read with the user's token, stored.
    bool added = false;
    // validateAndAddGroup() waits for its read, so it runs on another thread while this one pumps.
    // added may be read once the future is ready, because that orders the write before the read.
    auto adding = std::async(std::launch::async, [&] { added = facebook->validateAndAddGroup("2000001", true); });
    ASSERT_TRUE(pumpUntil([&] { return adding.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(added);
    const auto reads = sent("GET", "/v26.0/2000001");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].header("Authorization"), "Bearer EAAuserTok");
    EXPECT_EQ(reads[0].queryField("fields"), "id,name,start_time,end_time,owner");
    auto unknown = std::async(std::launch::async, [&] { return facebook->validateAndAddGroup("2000404", true); });
    ASSERT_TRUE(pumpUntil([&] { return unknown.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(unknown.get());

    // Replaces the stored list with all five IDs, so the load has to sort out the ended event and
    // the unknown one by itself.
    defaults.setObject("events", Value::array({"2000001", "2000029", "2000031", "2000009", "2000404"}));
    const std::size_t readsBefore = sent("GET", "/v26.0/2000001").size();
    load();
    EXPECT_EQ(defaults.objectForKey("events"), Value::array({"2000001", "2000029", "2000009"}))
        << "ended more than 30 days ago or no longer found: gone";
    EXPECT_EQ(facebook->eventIDs(),
              Value::parse(R"j({"2000001":"Fair 2000001 (bakery)","2000029":"Fair 2000029","2000009":"Fair 2000009"})j"))
        << "the profile lists every event; one owned by a Page of the user names it";
    EXPECT_EQ(sent("GET", "/v26.0/2000001").size(), readsBefore + 1) << "read again at the load";

    // On Page p1 the list shrinks to the event without an owner: 2000001 belongs to p3 and 2000009
    // to p9, and each is left out here although the profile listed both.
    item(postWhere, "Ana (Business Page)").perform();
    ASSERT_TRUE(pumpUntil([&] { return facebook->eventIDs().contains("2000029"); }));
    EXPECT_EQ(facebook->eventIDs(), Value::parse(R"({"2000029":"Fair 2000029"})"))
        << "another Page's events are not listed for this Page";
    EXPECT_FALSE(facebook->groupStream()) << "the Page's timeline is no event";
}

// Follows the cross-posting Pages through the three places that use them: the entries in the
// preferences, the title of the Page's timeline item, and the actions sent with the create.
TEST_F(FacebookTargetsTest, CrossPostingPagesReachThePreferencesTheMenuAndTheCreate) {
    graphHost.route("GET", "/v26.0/p3/crosspost_whitelisted_pages", FakeResponse::json(R"({"data":[
        {"id":"x1","name":"Cafe","allows_live_crossposts":true},{"id":"x2","name":"Mill","allows_live_crossposts":false}]})"));
    graphHost.route("POST", "/v26.0/p3/live_videos", FakeResponse::json(R"({"id":"901",
        "stream_url":"rtmp://127.0.0.1:1/rtmp/FB-key-3","secure_stream_url":"rtmps://live.localhost/rtmp/FB-key-3"})"));
    item(postWhere, "bakery").perform();

    facebook->getCrossPostingForPage("p3");
    ASSERT_TRUE(pumpUntil([&] { return sent("GET", "/v26.0/p3/crosspost_whitelisted_pages").size() == 1; }));
    pumpFor(0.3);
    // The read was made, with the Page's token, but its result is handed over only if the
    // preferences still show the Page it was made for.
    EXPECT_TRUE(crossPosting.first.empty()) << "the preferences show another Page";
    EXPECT_EQ(sent("GET", "/v26.0/p3/crosspost_whitelisted_pages")[0].header("Authorization"), "Bearer EAApage3");
    prefsPage = "p3";
    facebook->getCrossPostingForPage("p3");
    ASSERT_TRUE(pumpUntil([&] { return !crossPosting.first.empty(); }));
    // x2 is absent because it does not allow live cross-posts. crosspost is false for x1, since no
    // choice has been stored for p3 up to this point.
    EXPECT_EQ(crossPosting.second, Value::parse(R"([{"id":"x1","displayName":"Cafe","page":"p3","crosspost":false}])"));

    // The chosen partners are stored per Page under CROSS_ and the Page's ID. The menu does not
    // watch the preference, so updatePageGroupMenuFor() has to be called, and it rebuilds just for
    // the Page that is picked.
    controller.setAccountPref(Value::array({"x1"}), "CROSS_p3");
    facebook->updatePageGroupMenuFor("p1");
    EXPECT_EQ(postAs.themenu().itemAtIndex(0)->title, "Business Page Timeline") << "another Page: no rebuild";
    facebook->updatePageGroupMenuFor("p3");
    EXPECT_EQ(postAs.themenu().itemAtIndex(0)->title, "Page Timeline + Crosspost");

    facebook->startWithTitle("", "D", false);
    ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    const auto creates = sent("POST", "/v26.0/p3/live_videos");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].header("Authorization"), "Bearer EAApage3");
    // The stored x1 becomes one action in the body. There is no privacy field as on the profile:
    // the audiences belong to the user's own timeline.
    EXPECT_EQ(Value::parse(creates[0].body), Value::parse(R"({"status":"LIVE_NOW","title":"","description":"D","is_spherical":"false",
        "crossposting_actions":[{"page_id":"x1","action":"enable_crossposting_and_create_post"}]})"));

    // The next run builds the menu before anything reads the list; the read retitles it.
    load();
    ASSERT_EQ(facebook->whichIdentity(), "p3");
    // After a new run the title is plain although x1 is still stored, because the list of allowed
    // Pages has not been read yet. The read that follows brings the longer title back.
    EXPECT_EQ(postAs.themenu().itemAtIndex(0)->title, "Business Page Timeline");
    facebook->getCrossPostingForPage("p3");
    EXPECT_TRUE(pumpUntil([&] { return postAs.themenu().itemAtIndex(0)->title == "Page Timeline + Crosspost"; }));
    for (const FakeRequest& r : graphHost.requests())
        for (const char* token : {"EAAuserTok", "EAApage1", "EAApage3"}) EXPECT_FALSE(r.query.contains(token));
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// The destination against the Graph fake that refuses what Facebook refuses,
// signed in with exactly the permissions the studio's login dialog asks for,
// on the user's timeline and on a Page of theirs.
class FacebookAgainstGraphTest : public FacebookDestinationTest {
protected:
    // The token's permissions are taken from the address of the real login dialog and not written
    // down here. If the dialog stops asking for one that a request needs, the fake refuses that
    // request and the tests below fail.
    void SetUp() override {
        FacebookDestinationTest::SetUp();
        ASSERT_TRUE(graphHost.ok());
        defaults.setString("HOST_FACEBOOK_GRAPH", graphHost.hostPort().toStdString());
        defaults.setString("HOST_FACEBOOK_WEB", "localhost");
        const auto dialog = facebook::authURL(defaults, "www", "https://www.localhost/connect/login_success.html",
                                              "popup", "s");
        ASSERT_TRUE(dialog);
        std::set<std::string> asked;
        for (const QString& scope : QUrlQuery(*dialog).queryItemValue("scope", QUrl::FullyDecoded).split(','))
            asked.insert(scope.toStdString());
        graph.addUser("u-1", "Ana");
        graph.addToken("EAAuserTok", {"u-1", false, asked});
        // The Page has a token of its own with the same permissions, so a request made for the
        // Page with the wrong token can be told from a right one.
        graph.addPage("u-1", "p-5", "Kitchen", "EAApageTok", asked);
        controller.setAccountPref("Ana", "user_name");
        controller.setAccountPref("u-1", "user_id");
        controller.setAccountPref(3, "last_privacy");
        Keystash::setPassword("EAAuserTok", Keystash::kAccountService, "main");
        hooks.startStreamWithDict = [this](const Value& dict, bool, bool) { started.push_back(dict); };
        make();
        facebook->setupLogin();
        facebook->setupPagesList();
        ASSERT_TRUE(pumpUntil([&] {
            // refusals() is streamed into the assertion and is evaluated when it fails, so the
            // message shows what the fake turned down during the wait.
            return facebook->loginProcessCompleted() && postWhere.themenu().itemWithTitle("Kitchen") != nullptr;
        })) << refusals();
    }
    void pickPage() {
        // The identity is picked first because that rebuilds the target menu; the Page's timeline
        // item does not exist before.
        item(postWhere, "Kitchen").perform();
        item(postAs, "Business Page Timeline").perform();
    }
    // Go Vida: the new video's id once the stream would start.
    std::string goVida() {
        // Compares with the number of starts before the call, so it can be used several times in
        // one test. An empty string means that no start came, and callers check for it before they
        // use the ID.
        const std::size_t before = started.size();
        facebook->startWithTitle("", "D", false);
        EXPECT_TRUE(pumpUntil([&] { return started.size() > before; })) << refusals();
        return started.size() > before ? started.back().value("id", "") : "";
    }
    std::string refusals() const {
        std::string all;
        for (const std::string& r : graph.refusals()) all += r + "\n";
        return all;
    }
    // The word gone tells a video the fake does not have from one whose status is empty.
    std::string status(const std::string& video) const {
        const Value* v = graph.video(video);
        return v ? v->value("status", "") : "gone";
    }

    FakePlatform graphHost;
    FakeFacebookGraph graph{graphHost};
    std::vector<Value> started;
};

// The fake refuses what Graph refuses: a code exchanged twice, a token it
// never issued, a redirect other than the one the dialog used, another app's
// dialog, a field a live video does not have, and a User's live_videos read.
TEST_F(FacebookAgainstGraphTest, TheFakeRefusesWhatGraphRefuses) {
    const std::string www = "https://www.localhost/connect/login_success.html";
    const std::string web = "https://web.localhost/connect/login_success.html";
    // The app is registered with www, while most dialogs below use web. A code is bound to the
    // address its dialog was given, and the rows show that the registered one does not do in its
    // place.
    graph.setApp({"app-9", "secret-9", www});
    const auto dialog = [&](const std::string& app, const std::string& redirect) {
        FakeRequest r;
        r.query = "response_type=code&state=s&scope=publish_video&client_id=" + QByteArray::fromStdString(app) +
                  "&redirect_uri=" + QUrl::toPercentEncoding(QString::fromStdString(redirect));
        return graph.dialog(r, "u-1");
    };
    // Takes the code out of the redirect the dialog answers with. A refused dialog has no such
    // header, and the result is then empty.
    const auto codeOf = [](const FakeResponse& moved) {
        for (const auto& [name, value] : moved.headers)
            if (name == "Location") return QUrlQuery(QUrl(QString::fromUtf8(value))).queryItemValue("code").toUtf8();
        return QByteArray();
    };
    const auto exchange = [&](const QByteArray& code, const std::string& redirect) {
        return callFake("POST", graphHost.url("/v26.0/oauth/access_token"),
                        "client_id=app-9&client_secret=secret-9&code=" + code +
                            "&redirect_uri=" + QUrl::toPercentEncoding(QString::fromStdString(redirect)));
    };
    // This exchange succeeds and uses the code up. The first row sends the very same request
    // again, so the single use is the one reason left for its refusal.
    const QByteArray once = codeOf(dialog("app-9", web));
    ASSERT_EQ(exchange(once, web).status, 200) << "the redirect the dialog used";
    const auto read = [&](const QByteArray& path, const QByteArray& token) {
        return callFake("GET", graphHost.url(path), {}, {{"Authorization", "Bearer " + token}});
    };
    graph.addToken("EAAvideoTok", {"u-1", false, {"publish_video"}});
    const std::string video = goVida();
    ASSERT_FALSE(video.empty());
    struct Case {
        const char* what;
        // A function and not a value, so each request is made when the loop reaches its row, in
        // the order of the table. The row with the other redirect fetches a fresh code and so
        // cannot fail for reuse.
        std::function<int()> status;
        int expected;
    };
    const std::vector<Case> cases = {
        {"a reused code", [&] { return exchange(once, web).status; }, 400},
        {"the registered redirect, not the dialog's", [&] { return exchange(codeOf(dialog("app-9", web)), www).status; }, 400},
        {"another app's dialog", [&] { return dialog("app-8", www).status; }, 400},
        {"an unissued token", [&] { return read("/v26.0/me", "EAAmadeUp").status; }, 400},
        {"an issued token", [&] { return read("/v26.0/me", "EAAuserTok").status; }, 200},
        {"a field a live video lacks",
         [&] { return read("/v26.0/" + QByteArray::fromStdString(video) + "?fields=overlay_url", "EAAuserTok").status; }, 400},
        {"a User's live videos", [&] { return read("/v26.0/u-1/live_videos", "EAAuserTok").status; }, 400},
        {"a Page's live videos", [&] { return read("/v26.0/p-5/live_videos", "EAApageTok").status; }, 200},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status(), c.expected) << c.what;
}

// Once per run the first Pages read calls the maker's check-in page with the
// studio's version; without the maker's host nothing goes out.
TEST_F(FacebookAgainstGraphTest, TheMakersCheckInPageIsCalledOncePerRunWhenItsHostIsSet) {
    graphHost.route("GET", "/cgi-bin/checkingin", FakeResponse::text("ok"));
    hooks.appVersion = [] { return std::string("1.2.3"); };
    const auto checkIns = [&] { return graphHost.requestCount("GET", "/cgi-bin/checkingin"); };
    // Makes a complete new destination and waits until its Pages are in the menu. The pause after
    // it gives a check-in time to arrive, which matters for the passes where the count must not
    // change.
    const auto readPages = [&] {
        facebook.reset();
        postAs.themenu().removeAllItems();
        postWhere.themenu().removeAllItems();
        make();
        facebook->setupLogin();
        facebook->setupPagesList();
        ASSERT_TRUE(pumpUntil([&] { return postWhere.themenu().itemWithTitle("Kitchen") != nullptr; }));
        pumpFor(0.5);
    };
    // Whether the check-in was made is remembered outside the destination object, so it survives
    // facebook.reset(). It is set back here because an earlier test in the same process may have
    // used it up.
    HLFacebookDestination::startNewRunForCheckIn();
    ASSERT_NO_FATAL_FAILURE(readPages());
    EXPECT_EQ(checkIns(), 0) << "no maker's host, no check-in";

    // The pass without a host did not use up the run's check-in: as soon as the host is stored,
    // the next Pages read makes the call.
    defaults.setString("HOST_MAKER_WEB", graphHost.hostPort().toStdString());
    ASSERT_NO_FATAL_FAILURE(readPages());
    ASSERT_TRUE(pumpUntil([&] { return checkIns() == 1; }));
    for (const FakeRequest& r : graphHost.requests())
        if (r.path == "/cgi-bin/checkingin") EXPECT_EQ(r.queryField("v"), "1.2.3");
    ASSERT_NO_FATAL_FAILURE(readPages());
    EXPECT_EQ(checkIns(), 1) << "once per run";
}

// A sponsor Facebook refuses is forgotten: the preferences' field is told to
// let it go, and the update sent again names none.
TEST_F(FacebookAgainstGraphTest, ARefusedSponsorIsForgottenAndTheUpdateGoesAgainWithout) {
    std::vector<std::string> cleared;
    // The sponsor is sent at once only while the studio streams; without this hook setSponsors()
    // would leave it for later.
    hooks.running = [] { return true; };
    hooks.clearPrefsSponsor = [&](const std::string& page) { cleared.push_back(page); };
    facebook->setHooks(hooks);
    pickPage();
    const std::string video = goVida();
    ASSERT_FALSE(video.empty());
    facebook->setSponsorID(std::string("S-refused"), "p-5");
    facebook->setSponsors();
    ASSERT_TRUE(pumpUntil([&] { return !cleared.empty(); })) << refusals();
    EXPECT_EQ(cleared, std::vector<std::string>{"p-5"});
    // Accepts both an absent entry and an empty one, since either means that no sponsor is named
    // from now on.
    EXPECT_EQ(facebook->getSponsorID("p-5").value_or(""), "");
    const auto updates = [&] {
        std::vector<Value> sent;
        for (const FakeRequest& r : graphHost.requests())
            if (r.method == "POST" && r.path == "/v26.0/" + QByteArray::fromStdString(video))
                sent.push_back(Value::parse(r.body.toStdString(), nullptr, false));
        return sent;
    };
    // Two updates are expected from the one call: the first with S-refused, which the fake turns
    // down, and a second that the destination sends of its own accord with an empty sponsor_id.
    ASSERT_TRUE(pumpUntil([&] { return updates().size() >= 2; }));
    EXPECT_EQ(updates()[0].value("sponsor_id", ""), "S-refused");
    EXPECT_EQ(updates().back().value("sponsor_id", "unset"), "") << "the next update names no sponsor";
    EXPECT_FALSE(controller.accountPrefForKey(HLFacebookDestination::kSponsorIDs).dump().find("S-refused") !=
                 std::string::npos);
}

// A new live video is one viewers see once the stream arrives, on the
// timeline and on a Page, and the end stops it.
TEST_F(FacebookAgainstGraphTest, GoVidaMakesAVideoViewersSeeAndEndStopsIt) {
    // The same road with two owners. It checks the video as the fake holds it, so a request that
    // was sent but not accepted would not pass; the empty list of refusals at the end covers the
    // steps in between.
    for (const bool onPage : {false, true}) {
        SCOPED_TRACE(onPage ? "on the Page" : "on the timeline");
        if (onPage) pickPage();
        else item(postAs, "Timeline (Just Friends)").perform();
        const std::string video = goVida();
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(graph.video(video)->value("owner", ""), onPage ? "p-5" : "u-1");
        EXPECT_EQ(status(video), "LIVE") << "created as a preview nobody sees";
        facebook->updateVideo(true);
        EXPECT_TRUE(pumpUntil([&] { return status(video) == "LIVE_STOPPED"; }));
        EXPECT_EQ(refusals(), "");
    }
}

// Scheduling names the start in event_params; a start Facebook refuses is
// shown as what it is, not as a missing permission.
TEST_F(FacebookAgainstGraphTest, ScheduledWithItsStartAndARefusedStartSaysWhy) {
    item(postAs, "Timeline (Just Friends)").perform();
    HLFacebookDestination::ScheduleRequest request;
    // 1200 seconds is beyond the 615 that a near start is moved to, so the start is kept. The
    // comparison with the stored date uses floor because that date has whole seconds.
    request.start = static_cast<double>(std::time(nullptr)) + 1200;
    request.title = "Morning";
    std::optional<int> answer;
    ASSERT_TRUE(facebook->scheduleVidaFor(request, false, onMainThread<int>([&](int result) { answer = result; })));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 0) << refusals();
    ASSERT_EQ(graph.videos().size(), 1u);
    const Value& video = graph.videos().begin()->second;
    EXPECT_EQ(video.value("status", ""), "SCHEDULED_UNPUBLISHED");
    EXPECT_EQ(video.value("title", ""), "Morning");
    EXPECT_EQ(facebook::parseGraphDate(video.value("planned_start_time", "")), std::floor(request.start));

    // Eight days are 691200 seconds, over the seven-day limit of 604800. The user must see the
    // reason that Facebook gave, and the number of videos stays at 1.
    request.start = static_cast<double>(std::time(nullptr)) + 8 * 24 * 3600;
    answer.reset();
    ASSERT_TRUE(facebook->scheduleVidaFor(request, false, onMainThread<int>([&](int result) { answer = result; })));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, -1);
    EXPECT_TRUE(pumpUntil([&] {
        return controller.called(
            "generalErrorHappened Unable To Schedule|Facebook refused the scheduled live video: (#100) The start time "
            "must be within the next 7 days");
    }));
    EXPECT_EQ(graph.videos().size(), 1u);
}

// Live on the Page, the studio reads the comments and comments and likes as the Page.
TEST_F(FacebookAgainstGraphTest, CommentsAndLikesAsThePage) {
    bool running = true;
    hooks.running = [&] { return running; };
    facebook->setHooks(hooks);
    // The Page is picked before the start, so the video, the poll, the like and the comment all
    // belong to the Page.
    pickPage();
    const std::string video = goVida();
    ASSERT_FALSE(video.empty());
    graph.setComments(video, Value::parse(R"([{"id":"c-1","message":"Hello from the kitchen","created_time":"2026-01-01T00:00:00+0000"}])"));
    // The update brings the video's page address; the test waits for it before the poll so that
    // the two do not overlap.
    facebook->updateVideo(false);
    ASSERT_TRUE(pumpUntil([&] { return facebook->hasStreamPage(); }));
    std::atomic<bool> polled{false};
    // The poll returns when its requests are over, so it runs beside the main thread, which has to
    // keep its queue moving until then.
    std::thread poll([&] {
        facebook->checkComments(true);
        polled = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return polled.load(); }));
    poll.join();
    facebook->likeComment(Value{{"id", "c-1"}}, true);
    EXPECT_TRUE(pumpUntil([&] { return graph.liked("c-1"); })) << refusals();
    facebook->postComment("Thanks for watching");
    // The one comment put in before and the one posted here make 2.
    EXPECT_TRUE(pumpUntil([&] { return graph.comments(video).size() == 2; })) << refusals();
    EXPECT_EQ(refusals(), "");
    running = false;
}

// Facebook removed its Groups API: a group typed in the add-by-id sheet is
// not asked for, and is not added.
TEST_F(FacebookAgainstGraphTest, AGroupIsNeverAskedFor) {
    // The group does exist in the fake, so the false answer cannot come from a failed lookup. The
    // checks below confirm that no request named it and that nothing was stored.
    graph.addGroup("1234567890");
    // The sheet asks off the main thread.
    auto added = std::async(std::launch::async, [&] { return facebook->validateAndAddGroup("1234567890", false); });
    ASSERT_TRUE(pumpUntil([&] { return added.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(added.get());
    for (const FakeRequest& r : graphHost.requests()) EXPECT_FALSE(r.path.contains("1234567890")) << r.path.toStdString();
    EXPECT_FALSE(defaults.objectForKey("custom_groups").is_array());
}

}  // namespace
}  // namespace hv::test
