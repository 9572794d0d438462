// The Facebook destination in-process: restoring a stored account, the sign-in
// through the emulated exchange service over TLS (state checked, code and
// token never in a URL), sign-out, the sheet's close codes, sponsor IDs, the
// profile's menus and the names and time rules the main window reads.
#include "destinations/facebook/HLFacebookDestination.h"

#include <atomic>
#include <ctime>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/facebook/FacebookConstants.h"
#include "foundation/Keystash.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakeExchange.h"

namespace hv::test {
namespace {

class FacebookDestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(exchangeHost.ok());
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        Keystash::setBackend(keychain);
        controller.primaryHost = exchangeHost.hostPort().toStdString();
        // Graph requests of these tests go to a host that answers nothing useful.
        defaults.setString(facebook::HOST_FACEBOOK_GRAPH.key, exchangeHost.hostPort().toStdString());
        hooks.showLoginSheet = [this](const QUrl& url) { sheetURL = url; };
        hooks.closeLoginSheet = [this] { calls.push_back("closeLoginSheet"); };
        hooks.displayInlineWelcomeMessage = [this](const std::string& text, const std::string& button) {
            calls.push_back("welcome " + button + "|" + text);
        };
        hooks.openURL = [this](const std::string& url) { browserURL = url; };
        hooks.altKeyHeld = [this] { return alt; };
        make();
    }
    void TearDown() override {
        net::OAuthSignIn::shared().cancel("Facebook");
        Keystash::setBackend(nullptr);
    }
    void make() {
        facebook = std::make_unique<HLFacebookDestination>(&controller, &postWhere, &postAs, &privacy, &schedule, hooks,
                                                           defaults);
        facebook->setup();
        controller.currentDestination = facebook.get();
    }
    std::optional<std::string> keychainToken() {
        return Keystash::passwordForService(Keystash::kAccountService, HLFacebookDestination::kKeychainAccount);
    }
    std::string state() const { return QUrlQuery(sheetURL).queryItemValue("state", QUrl::FullyDecoded).toStdString(); }
    void signIn() {
        facebook->doLogin();
        ASSERT_FALSE(sheetURL.isEmpty());
        facebook->handleAuthToken("https://www.facebook.com/connect/login_success.html?code=AQcode-9z&state=" + state() +
                                  "#_=_");
        ASSERT_TRUE(pumpUntil([&] { return facebook->loggedIn(); }));
    }

    QApplication& app = destinationQtApp();
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FakePlatform exchangeHost;
    FakeExchange service{exchangeHost};
    std::shared_ptr<MemoryPasswordStore> keychain = std::make_shared<MemoryPasswordStore>();
    DestinationViewControllerRecorder controller;
    HVPopupButton postWhere, postAs, privacy, schedule;
    facebook::FacebookHooks hooks;
    std::unique_ptr<HLFacebookDestination> facebook;
    QUrl sheetURL;
    std::string browserURL;
    bool alt = false;
    std::vector<std::string> calls;
};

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
        controller.setAccountPref(c.userName, "user_name");
        controller.setAccountPref(c.userID, "user_id");
        if (c.token)
            Keystash::setPassword(*c.token, Keystash::kAccountService, "main");
        else
            Keystash::deletePasswordForService(Keystash::kAccountService, "main");
        make();
        EXPECT_FALSE(facebook->readyToShowLoginButton());
        facebook->setupLogin();
        EXPECT_TRUE(facebook->readyToShowLoginButton());
        EXPECT_EQ(facebook->loggedIn(), c.signedIn);
        EXPECT_EQ(facebook->userName().has_value(), c.signedIn);
        EXPECT_EQ(facebook->userAccessToken(), c.signedIn ? c.token : std::nullopt);
    }
    EXPECT_EQ(facebook->script(), "fpsn27");
    defaults.setString("vida.file", "fpsn28");
    make();
    EXPECT_EQ(facebook->script(), "fpsn28");
}

TEST_F(FacebookDestinationTest, SignInThroughTheExchangeStoresTheAccountAndBuildsTheProfileMenus) {
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return controller.called("loginDoneOrAborted"); }));
    EXPECT_EQ(*facebook->userName(), "Ana Costa");
    EXPECT_EQ(controller.accountPrefForKey("user_name"), "Ana Costa");
    EXPECT_EQ(controller.accountPrefForKey("user_id"), "u-77");
    const auto token = keychainToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->rfind("EAAfb", 0), 0u);
    EXPECT_EQ(calls.front(), std::string("welcome Get Started|") + facebook::kWelcomeText);

    // The exchange: the challenge for j, then a, t, s, f, w with the code as it came.
    // (The Graph requests after the sign-in go to the same fake host.)
    std::vector<FakeRequest> exchange;
    for (const FakeRequest& r : exchangeHost.requests())
        if (r.path.startsWith("/cgi-bin/fpsn")) exchange.push_back(r);
    ASSERT_EQ(exchange.size(), 2u);
    const FakeRequest& second = exchange[1];
    EXPECT_EQ(second.formField("a"), "AQcode-9z");
    EXPECT_EQ(second.formField("w"), "www");
    EXPECT_EQ(second.formField("f"), exchange[0].queryField("j"));
    for (const FakeRequest& r : exchangeHost.requests()) {
        EXPECT_FALSE(r.query.contains("AQcode")) << "the code never rides in a URL";
        EXPECT_FALSE(r.query.contains(QByteArray::fromStdString(*token)));
    }

    // The profile menus: the user, and the three timelines with "last_privacy" (friends when unset).
    EXPECT_EQ(postWhere.themenu().titles(), std::vector<std::string>{"Ana Costa"});
    EXPECT_EQ(postAs.themenu().titles(),
              (std::vector<std::string>{"Timeline (Public)", "Timeline (Just Friends)", "Timeline (Only Me)"}));
    EXPECT_EQ(postAs.selectedItem()->title, "Timeline (Just Friends)");
    EXPECT_EQ(facebook->whichID(), "u-77");
    EXPECT_EQ(facebook->whichAccessToken(), token);
    EXPECT_TRUE(facebook->loginProcessCompleted());
    EXPECT_TRUE(facebook->readyToShowGoVidaButton());
    postAs.themenu().itemAtIndex(2)->perform();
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

TEST_F(FacebookDestinationTest, ARedirectWithAnotherStateIsRefused) {
    facebook->doLogin();
    const std::string sent = state();
    ASSERT_FALSE(sent.empty());
    for (const std::string& address : std::vector<std::string>{
         "https://www.facebook.com/connect/login_success.html?code=AQx&state=forged",
          "https://www.facebook.com/connect/login_success.html?code=AQx",
          "https://www.facebook.com/connect/login_success.html#access_token=x&state=" + sent,
          "https://www.facebook.com.example/connect/login_success.html?code=AQx&state=" + sent}) {
        SCOPED_TRACE(address);
        controller.calls.clear();
        facebook->handleAuthToken(address);
        EXPECT_EQ(controller.calls, (std::vector<std::string>{
                                        "generalErrorHappened Login Unsuccessful|Please try again and contact support "
                                        "if the problem continues.",
                                        "hideWebViewWithError 1892"}));
    }
    pumpFor(0.2);
    EXPECT_TRUE(exchangeHost.requests().empty());
    EXPECT_FALSE(facebook->loggedIn());
}

TEST_F(FacebookDestinationTest, WithoutAnExchangeServiceLogInSaysSoAndOpensNothing) {
    for (bool browser : {false, true}) {
        alt = browser;
        controller.primaryHost.clear();
        controller.calls.clear();
        facebook->doLogin();
        EXPECT_EQ(controller.calls,
                  (std::vector<std::string>{std::string("generalErrorHappened ") + HVExchangeService::kUnableTitle +
                                                "|" + HVExchangeService::kNoServiceDetails,
                                            "loginDoneOrAborted"}));
        EXPECT_TRUE(sheetURL.isEmpty());
        EXPECT_TRUE(browserURL.empty());
    }
    // The browser road also needs the maker's page.
    controller.primaryHost = exchangeHost.hostPort().toStdString();
    controller.calls.clear();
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

TEST_F(FacebookDestinationTest, CloseCodes) {
    controller.setAccountPref("Ana", "user_name");
    controller.setAccountPref("u-1", "user_id");
    facebook->dismissLoginView(0);
    EXPECT_EQ(calls, std::vector<std::string>{"closeLoginSheet"});
    EXPECT_FALSE(controller.called("loginDoneOrAborted"));
    facebook->setRequesting();
    facebook->dismissLoginView(2);
    EXPECT_TRUE(controller.called("loginDoneOrAborted"));
    EXPECT_FALSE(facebook->requesting());
    EXPECT_TRUE(controller.accountPrefForKey("user_name").is_null()) << "no user id known: a full sign-out";
}

TEST_F(FacebookDestinationTest, SponsorIDs) {
    facebook->setSponsorID("sp-1", "page-1");
    facebook->setSponsorID("sp-2", "page-2");
    facebook->setSponsorID(std::nullopt, "page-1");
    EXPECT_EQ(controller.accountPrefForKey("sponsorIDs"), (Value{{"page-2", "sp-2"}}));
    facebook->setSponsorID("sp-3", "");
    EXPECT_EQ(controller.accountPrefForKey("sponsorIDs"), (Value{{"page-2", "sp-2"}}));
    facebook->removeSponsorIDForPage("page-2");
    EXPECT_FALSE(facebook->getSponsorID("page-2"));
    facebook->loadSponsorIDs();
    EXPECT_EQ(facebook->getSponsorID("page-2"), "sp-2") << "removal alone is not stored";
}

TEST_F(FacebookDestinationTest, ExpiredAndPreviewingByTheScheduledStart) {
    const double now = 2000000000;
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
    FakePlatform graph, expiredService;
    ASSERT_TRUE(graph.ok() && expiredService.ok());
    defaults.setString(facebook::HOST_FACEBOOK_GRAPH.key, graph.hostPort().toStdString());
    graph.route("GET", "/v26.0/u-77/permissions", FakeResponse::json(R"({"data":[
        {"permission":"publish_video","status":"declined"},{"permission":"user_videos","status":"granted"}]})"));
    int rerequests = 0;
    hooks.rerequest = [&] { ++rerequests; };
    make();
    signIn();
    ASSERT_TRUE(pumpUntil([&] { return rerequests == 1; }));
    EXPECT_TRUE(facebook->permissionDenied("publish_video"));
    EXPECT_TRUE(facebook->loggedIn()) << "the service reports a data expiry in the future";
    EXPECT_TRUE(pumpUntil([&] { return exchangeHost.requestCount("POST", "/cgi-bin/exp_check") == 1; }));

    expiredService.route("*", "/cgi-bin/fpsn27", [&](const FakeRequest& r) {
        return r.queryField("j") ? FakeResponse::json(R"({"error":"ch"})")
                                 : FakeResponse::json(R"({"userID":"u-77","userName":"Ana","token":"EAAexp"})");
    });
    expiredService.route("POST", "/cgi-bin/exp_check", FakeResponse::json(R"({"val":1000})"));
    controller.primaryHost = expiredService.hostPort().toStdString();
    controller.setAccountPref(1, "last_privacy");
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
    void SetUp() override {
        FacebookDestinationTest::SetUp();
        ASSERT_TRUE(graphHost.ok());
        defaults.setString(HOST_FACEBOOK_GRAPH_KEY, graphHost.hostPort().toStdString());
        defaults.setString(HOST_FACEBOOK_WEB_KEY, "localhost");
        controller.setAccountPref("Ana", "user_name");
        controller.setAccountPref("u-1", "user_id");
        controller.setAccountPref(3, "last_privacy");
        Keystash::setPassword("EAAuserTok", Keystash::kAccountService, "main");
        hooks.startStreamWithDict = [this](const Value& dict, bool resuming, bool) {
            started.push_back({dict, resuming});
        };
        hooks.copyToClipboard = [this](const std::string& text) { clipboard = text; };
        make();
        facebook->setupLogin();
        facebook->setupPagesList();
        // The first list refresh, which the menus start, is over.
        ASSERT_TRUE(pumpUntil([&] {
            return graphHost.requestCount("GET", "/v26.0/u-1/live_videos") == 1 && facebook->scheduledLives().is_object();
        }));
        graphHost.route("POST", "/v26.0/u-1/live_videos", FakeResponse::json(R"({"id":"777",
            "stream_url":"rtmp://127.0.0.1:1/rtmp/FB-key-1","secure_stream_url":"rtmps://live.localhost/rtmp/FB-key-1"})"));
        graphHost.route("POST", "/v26.0/777", [](const FakeRequest& r) {
            return FakeResponse::json(r.body.contains("end_live_video")
                                          ? R"({"success":true})"
                                          : R"({"id":"777","permalink_url":"/u-1/videos/777/","embed_html":"<iframe src=\"https://www.localhost/plugins/video.php\"></iframe>","title":"","description":"D"})");
        });
        graphHost.route("GET", "/v26.0/777/errors",
                        FakeResponse::json(R"({"data":[{"error_type":"copyright","error_message":"Audio muted"}]})"));
    }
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

TEST_F(FacebookLiveTest, CreateUpdateEndOnTheUsersTimeline) {
    postAs.themenu().itemAtIndex(1)->perform();  // "Timeline (Just Friends)"
    facebook->startWithTitle("ignored without the title field", "D", false);
    ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    EXPECT_EQ(started[0].first.value("secure_stream_url", ""), "rtmps://live.localhost/rtmp/FB-key-1");
    EXPECT_FALSE(started[0].second);
    const auto creates = sent("POST", "/v26.0/u-1/live_videos");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(Value::parse(creates[0].body),
              Value::parse(R"({"title":"","description":"D","is_spherical":"false","privacy":{"value":"ALL_FRIENDS"}})"));
    EXPECT_EQ(creates[0].header("Authorization"), "Bearer EAAuserTok");
    EXPECT_TRUE(creates[0].query.isEmpty());
    EXPECT_EQ(facebook->broadcastID(), "777");

    facebook->saveBroadcastID();
    EXPECT_EQ(facebook->savedBroadcastID(), "777");
    facebook->updateVideo(false);
    ASSERT_TRUE(pumpUntil([&] { return facebook->hasStreamPage(); }));
    const auto updates = sent("POST", "/v26.0/777");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(Value::parse(updates[0].body), Value::parse(R"({"embeddable":"false","sponsor_id":""})"));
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

// A comment poll asks the platform only while a broadcast of this destination
// runs that is not a preview, a stream key or record-only; it reads with the
// token of where the video is posted.
TEST_F(FacebookLiveTest, CommentPollsAskOnlyForALiveVideoOfThisDestination) {
    bool running = false;
    hooks.running = [&] { return running; };
    make();
    facebook->setupLogin();
    facebook->setupPagesList();
    postAs.themenu().itemAtIndex(1)->perform();  // "Timeline (Just Friends)"
    facebook->startWithTitle("", "D", false);
    ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    graphHost.route("GET", "/v26.0/777/comments", FakeResponse::json(R"({"data":[]})"));
    graphHost.route("GET", "/v26.0/777/reactions", FakeResponse::json(R"({"data":[]})"));
    facebook->commentCount();  // the audience is made on the main thread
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
        facebook->setVidaStartTime(c.previewing ? std::optional(double(std::time(nullptr)) + 3600) : std::nullopt);
        const auto comments = sent("GET", "/v26.0/777/comments").size();
        const auto reactions = sent("GET", "/v26.0/777/reactions").size();
        // The comment-polling thread's call: it returns once the poll ended.
        std::atomic<bool> done{false};
        std::thread poll([&] {
            facebook->checkComments(true);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        poll.join();
        EXPECT_EQ(sent("GET", "/v26.0/777/comments").size(), comments + c.asks) << c.what;
        EXPECT_EQ(sent("GET", "/v26.0/777/reactions").size(), reactions + c.asks) << c.what;
        if (c.asks) EXPECT_EQ(sent("GET", "/v26.0/777/comments").back().header("Authorization"), "Bearer EAAuserTok");
    }
}

TEST_F(FacebookLiveTest, ARunningVideoIsListedAndResumed) {
    const auto date = [](double secondsAgo) {
        return facebook::formatGraphDate(static_cast<double>(std::time(nullptr)) - secondsAgo);
    };
    graphHost.route("GET", "/v26.0/u-1/live_videos",
                    FakeResponse::json(QByteArray::fromStdString(
                        R"({"data":[{"id":"555","status":"LIVE","secure_stream_url":"rtmps://live.localhost/rtmp/k5","creation_time":")" +
                        date(3600) + R"(","planned_start_time":")" + date(3600) + R"("}]})")));
    graphHost.route("GET", "/v26.0/555",
                    FakeResponse::json(R"({"id":"555","status":"LIVE","secure_stream_url":"rtmps://live.localhost/rtmp/k5"})"));
    bool asked = false;
    hooks.askAboutResuming = [&](bool check, bool starting) { asked = check && !starting; };
    // A new run: the menus' first list refresh finds the video and offers to resume it.
    make();
    facebook->setupLogin();
    facebook->setupPagesList();
    ASSERT_TRUE(pumpUntil([&] { return asked; }));
    EXPECT_EQ(facebook->theresAVidaInProgress(), "555");
    facebook->saveBroadcastID("555");
    facebook->startWithTitle("", "", false);
    ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    EXPECT_TRUE(started[0].second) << "resuming";
    EXPECT_EQ(sent("GET", "/v26.0/555").size(), 1u);
    EXPECT_TRUE(sent("POST", "/v26.0/u-1/live_videos").empty());

    // An end Facebook refuses leaves the video to be listed and resumed again.
    graphHost.route("POST", "/v26.0/555", FakeResponse::json(R"({"error":{"code":1,"message":"no"}})"));
    facebook->updateVideo(true);
    ASSERT_TRUE(pumpUntil([&] { return sent("POST", "/v26.0/555").size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return sent("GET", "/v26.0/u-1/live_videos").size() >= 3; }));
    EXPECT_FALSE(facebook->endedBroadcast());
    auto refresh = std::async(std::launch::async, [&] { facebook->_checkLives(); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(facebook->theresAVidaInProgress(), "555");
}

// Scheduling from the sheet: the multipart form with the start moved to
// now + 615 s, the follow-up setting the audience, the remembered id and the
// schedule menu listing the video, then going live on it; a refused image.
TEST_F(FacebookLiveTest, ScheduledFromTheSheetListedAndGoneLiveOn) {
    const double later = static_cast<double>(std::time(nullptr)) + 1200;
    graphHost.route("POST", "/v26.0/u-1/live_videos", [&](const FakeRequest& r) {
        if (r.header("Content-Type") != facebook::kScheduleContentType)
            return FakeResponse::json(R"({"error":{"code":1,"message":"not a form"}})");
        return FakeResponse::json(R"({"id":"888"})");
    });
    graphHost.route("POST", "/v26.0/888", FakeResponse::json(R"({"id":"888","permalink_url":"/u-1/videos/888/"})"));
    graphHost.route("GET", "/v26.0/u-1/live_videos",
                    FakeResponse::json(QByteArray::fromStdString(
                        R"({"data":[{"id":"888","status":"SCHEDULED_UNPUBLISHED","secure_stream_url":"rtmps://live.localhost/rtmp/k8","planned_start_time":")" +
                        facebook::formatGraphDate(later) + R"(","permalink_url":"/u-1/videos/888/"}]})")));
    graphHost.route("GET", "/v26.0/888",
                    FakeResponse::json(R"({"id":"888","status":"SCHEDULED_UNPUBLISHED","secure_stream_url":"rtmps://live.localhost/rtmp/k8"})"));

    HLFacebookDestination::ScheduleRequest request;
    const double before = static_cast<double>(std::time(nullptr));
    request.start = before + 300;
    request.title = "Morning";
    request.description = "Hello";
    request.privacy = 3;
    std::optional<int> answer;
    ASSERT_TRUE(facebook->scheduleVidaFor(request, false, [&](int result) { answer = result; }));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    const double after = static_cast<double>(std::time(nullptr));
    EXPECT_EQ(*answer, 0);
    const auto forms = sent("POST", "/v26.0/u-1/live_videos");
    ASSERT_EQ(forms.size(), 1u);
    const QByteArray body = forms[0].body;
    const qsizetype at = body.indexOf("name=\"planned_start_time\"\r\n\r\n");
    ASSERT_GE(at, 0);
    const long long planned = body.mid(at + 29, body.indexOf("\r\n", at + 29) - at - 29).toLongLong();
    EXPECT_GE(planned, static_cast<long long>(before) + 615);
    EXPECT_LE(planned, static_cast<long long>(after) + 615);
    EXPECT_EQ(body, facebook::scheduleBody({"EAAuserTok", "Morning", "Hello", planned, {}, nullptr}));
    ASSERT_TRUE(pumpUntil([&] { return sent("POST", "/v26.0/888").size() == 1; }));
    EXPECT_EQ(Value::parse(sent("POST", "/v26.0/888")[0].body),
              Value::parse(R"({"embeddable":"false","place":"","privacy":{"value":"ALL_FRIENDS"},"description":"Hello"})"));
    EXPECT_EQ(controller.accountPrefForKey("last_schedule_Facebook"), "888");

    // The list refresh after it puts the video in the schedule menu, picked.
    ASSERT_TRUE(pumpUntil([&] {
        HVMenuItem* item = schedule.selectedItem();
        return item && item->representedObject == Value("888");
    }));
    EXPECT_TRUE(facebook->scheduledPicked());
    facebook->gotoScheduledVida();
    EXPECT_EQ(browserURL, "https://www.localhost/u-1/videos/888/");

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
    hooks.linkErrorHappened = [&](const std::string& title, const std::string& details, const std::string& button,
                                  const std::string& link) { links.push_back(title + "|" + details + "|" + button + "|" + link); };
    facebook->setHooks(hooks);
    request.image = QByteArray("\xff\xd8jpeg", 6);
    answer.reset();
    ASSERT_TRUE(facebook->scheduleVidaFor(request, false, [&](int result) { answer = result; }));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, -1);
    EXPECT_TRUE(pumpUntil([&] {
        return controller.called("generalErrorHappened Unable To Schedule|Please try again without including an image.");
    }));
    defaults.setString("HOST_MAKER_WEB", "maker.localhost");
    answer.reset();
    ASSERT_TRUE(facebook->scheduleVidaFor(request, false, [&](int result) { answer = result; }));
    ASSERT_TRUE(pumpUntil([&] { return !links.empty(); }));
    EXPECT_EQ(links[0], "Unable To Schedule|Please try again without including an image.|More Info|https://maker.localhost/support");
    EXPECT_EQ(*answer, -1);
    for (const FakeRequest& r : graphHost.requests()) EXPECT_FALSE(r.query.contains("EAAuserTok"));
}

TEST_F(FacebookLiveTest, WithoutATokenNothingIsScheduled) {
    facebook->deauthorize(false);
    std::optional<int> answer;
    EXPECT_FALSE(facebook->scheduleVidaFor({}, false, [&](int result) { answer = result; }));
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(sent("POST", "/v26.0/u-1/live_videos").empty());
}

// The ambient-mode question: go live, turn it off and go live, or cancel.
TEST_F(FacebookLiveTest, AmbientModeAsksBeforeTheStart) {
    std::function<void(int)> pending;
    hooks.askAmbientMode = [&](std::function<void(int)> answered) { pending = std::move(answered); };
    facebook->setHooks(hooks);
    defaults.setBool("AMBIENT_MODE", true);

    facebook->startWithTitle("", "D", true);
    EXPECT_FALSE(pending) << "a seamless restart does not ask";
    ASSERT_TRUE(pumpUntil([&] { return started.size() == 1; }));

    facebook->startWithTitle("", "D", false);
    ASSERT_TRUE(pending);
    std::exchange(pending, nullptr)(-1);
    EXPECT_TRUE(controller.called("stop"));
    EXPECT_TRUE(defaults.boolForKey("AMBIENT_MODE"));

    facebook->startWithTitle("", "D", false);
    ASSERT_TRUE(pending);
    std::exchange(pending, nullptr)(0);
    EXPECT_FALSE(defaults.boolForKey("AMBIENT_MODE"));
    ASSERT_TRUE(pumpUntil([&] { return started.size() == 2; }));
    EXPECT_EQ(sent("POST", "/v26.0/u-1/live_videos").size(), 2u);

    facebook->startWithTitle("", "D", false);
    EXPECT_FALSE(pending) << "off: no question";
    ASSERT_TRUE(pumpUntil([&] { return started.size() == 3; }));
}

}  // namespace
}  // namespace hv::test
