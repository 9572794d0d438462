// The Periscope destination in-process against the fake platform over TLS:
// the sign-in with our state, the start chain (region, create, publish with
// the Bearer token, the create reply's address handed on and kept), the stop
// at End, resuming a saved broadcast without a request, the live check and
// its one resume offer, Delete, sign-out, and the chat socket.
#include "destinations/periscope/HLPeriscopeDestination.h"

#include <gtest/gtest.h>

#include <cstring>

#include <QColor>
#include <QUrlQuery>

#include "destinations/comments/CommentRecords.h"
#include "destinations/periscope/PeriscopeConstants.h"
#include "neighbours/SettingsKeys.h"
#include "tests/support/PngBytes.h"
#include "tests/support/qt/SignInDestinationTest.h"

namespace hv::test {
namespace {

std::string hex(const image::Color& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)).name().toStdString();
}

// The controller's notes on the stage with their colours.
class PeriscopeController : public DestinationViewControllerRecorder {
public:
    void showJoinMessage(const std::string& text, image::Color colour) override {
        record("note " + text + " " + hex(colour));
    }
};

class PeriscopeDestinationTest : public SignInDestinationTest<PeriscopeHooks, PeriscopeController> {
protected:
    PeriscopeDestinationTest() : SignInDestinationTest("Periscope", periscope::kHosts, "/cgi-bin/oauth/periscope?") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SignInDestinationTest::SetUp());
        running = false;  // the live check asks only while nothing runs
        fake.route("GET", "/v1/me", FakeResponse::json(R"({"user": {}})"));
        fake.route("GET", "/v1/region", FakeResponse::json(R"({"region": "eu-west"})"));
        fake.route("POST", "/v1/broadcast/create", FakeResponse::json(R"({"share_url": "x",
            "encoder": {"rtmp_url": "rtmp://127.0.0.1/live", "rtmps_url": "rtmps://127.0.0.1/live", "stream_key": "pk-1"},
            "broadcast": {"id": "b/1"}})"));
        fake.route("POST", "/v1/broadcast/publish", FakeResponse::json("{}"));
        fake.route("POST", "/v1/broadcast/stop", FakeResponse::json("{}"));
        hooks.startStreamWithDict = [this](const Value& dict, bool resuming, bool) {
            started = dict;
            resumed = resuming;
        };
        hooks.askAboutResuming = [this](bool check, bool starting) {
            controller.record(std::string("askAboutResuming ") + (check ? "check" : "-") +
                                       (starting ? " starting" : ""));
        };
        hooks.messageOkClicked = [this] { controller.record("messageOkClicked"); };
        hooks.setViewsButtonValue = [this](const Value& count) { controller.record("views " + count.dump()); };
        hooks.makeReactionAnimation = [this](const std::string& emoji, image::Color colour) {
            controller.record("float " + emoji + " " + hex(colour));
        };
        periscope = std::make_unique<HLPeriscopeDestination>(&controller, hooks, defaults);
        periscope->setup();
        controller.currentDestination = periscope.get();
    }
    void TearDown() override {
        periscope.reset();
        SignInDestinationTest::TearDown();
    }
    void signIn() {
        periscope->doLogin();
        ASSERT_FALSE(sheetURL.isEmpty());
        periscope->handleAuthToken(redirect("code=abc&state=" + state()));
        ASSERT_TRUE(pumpUntil([&] { return periscope->loggedIn(); }));
    }
    void saveBroadcast(const std::string& id, const std::string& url) {
        Keystash::setPassword(id, Keystash::kAccountService, periscope::kLastStreamIDAccount);
        Keystash::setPassword(url, Keystash::kAccountService, periscope::kLastStreamURLAccount);
    }
    // The controller's calls of the kinds named, in order.
    std::vector<std::string> callsOf(std::initializer_list<const char*> kinds) const {
        std::vector<std::string> found;
        for (const std::string& call : controller.recordedCalls())
            for (const char* kind : kinds)
                if (call.rfind(std::string(kind) + " ", 0) == 0) found.push_back(call);
        return found;
    }
    // The stored comments: "<id> <name>: <message> <colour>" in their order.
    std::vector<std::string> rows() const {
        std::vector<std::string> shown;
        for (const std::string& id : periscope->comments().order()) {
            const Value record = periscope->comments().comment(id).value_or(Value());
            const auto colour = comments::colorFromJSON(record.value("color", Value()));
            shown.push_back(id + " " + comments::authorName(record) + ": " + comments::messageText(record) +
                            (colour ? " " + hex(*colour) : ""));
        }
        return shown;
    }

    std::unique_ptr<HLPeriscopeDestination> periscope;
    bool resumed = false;
};

TEST_F(PeriscopeDestinationTest, TheCodeIsTakenOnlyWithOurStateAndSignsIn) {
    periscope->doLogin();
    EXPECT_EQ(sheetURL.path(), periscope::kAuthorizePath);
    EXPECT_EQ(QUrlQuery(sheetURL).queryItemValue("client_id"), periscope::kDefaultClientID);
    const std::string ours = state();
    for (const std::string& address :
         {redirect("code=abc"), redirect("code=abc&state=other"), redirect("state=" + ours)}) {
        controller.forgetCalls();
        periscope->handleAuthToken(address);
        EXPECT_TRUE(controller.called("hideWebViewWithError 1892")) << address;
    }
    EXPECT_TRUE(requestsTo("/cgi-bin/modts52").empty());
    periscope->handleAuthToken(redirect("code=abc&state=" + ours));
    ASSERT_TRUE(pumpUntil([&] { return periscope->loggedIn(); }));
    EXPECT_EQ(requestsTo("/cgi-bin/modts52").at(0)->formField("code"), "abc");
    EXPECT_EQ(periscope->loginName(), "Ana Costa");
    EXPECT_TRUE(controller.called("welcome Get Started|You're now ready to go live on Periscope!"));
    EXPECT_EQ(keychainItem(periscope::kTokenAccount), "tok-1-x9QpL");

    // The client id is a setting of its own.
    defaults.setString(periscope::PERISCOPE_CLIENT_ID, "own-app-7");
    periscope->doLogin();
    EXPECT_EQ(QUrlQuery(sheetURL).queryItemValue("client_id"), "own-app-7");
}

TEST_F(PeriscopeDestinationTest, AProfileRequestWithNoReplyNeverStopsTheBroadcast) {
    signIn();
    periscope->startWithTitle("", "Garden tour", false);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("/v1/broadcast/publish").size() == 1; }));
    // Selected again while live: the profile is asked for and never answered.
    FakeResponse hangUp;
    hangUp.hangUp = true;
    fake.route("GET", "/v1/me", hangUp);
    fake.clearRequests();
    controller.forgetCalls();
    periscope->setupLogin();
    ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/v1/me").empty(); }));
    pumpFor(1);
    EXPECT_FALSE(controller.called("stop")) << testing::PrintToString(controller.recordedCalls());
    EXPECT_TRUE(periscope->loggedIn());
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

TEST_F(PeriscopeDestinationTest, TheSettingsPickTheIngestSchemeAndWhetherToTweet) {
    signIn();
    struct Case {
        bool secure, tweet;
        const char* url;
        const char* publish;
    };
    const Case cases[] = {
        {false, true, "rtmp://127.0.0.1/live/pk-1",
         R"({"broadcast_id": "b/1", "title": "t", "enable_super_hearts": true})"},
        {true, false, "rtmps://127.0.0.1/live/pk-1",
         R"({"broadcast_id": "b/1", "title": "t", "enable_super_hearts": true, "should_not_tweet": true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        defaults.setBool(periscope::USE_SSL_PERISCOPE, c.secure);
        defaults.setBool(kTweetItKey, c.tweet);
        fake.clearRequests();
        periscope->startWithTitle("", "t", false);
        ASSERT_TRUE(pumpUntil([&] { return requestsTo("/v1/broadcast/publish").size() == 1; }));
        EXPECT_EQ(started, (Value{{"stream_url", c.url}}));
        EXPECT_EQ(Value::parse(requestsTo("/v1/broadcast/publish")[0]->body.toStdString()), Value::parse(c.publish));
        periscope->clearSavedBroadcastInfo();
    }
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
        controller.forgetCalls();
        periscope->startWithTitle("", "", false);
        ASSERT_TRUE(pumpUntil([&] { return controller.called(c.call); }));
        EXPECT_TRUE(started.is_null());
    }
    EXPECT_TRUE(loggedOut);
}

TEST_F(PeriscopeDestinationTest, TheLiveCheckOffersToResumeARunningBroadcastOncePerRun) {
    signIn();
    struct Case {
        const char* name;
        FakeResponse reply;
        bool running;
    };
    const std::vector<Case> cases = {
        {"running", FakeResponse::json(R"({"state": "running"})"), true},
        {"ended", FakeResponse::json(R"({"state": "ended"})"), false},
        {"an error", FakeResponse::json(R"({"error": "gone"})", 404), false},
        {"not JSON", FakeResponse::text("<html>", 502), false},
        {"no reply", FakeResponse{200, "application/json", {}, {}, 0, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveBroadcast("b 7", "rtmp://127.0.0.1/live/saved");
        fake.route("GET", "/v1/broadcast", c.reply);
        fake.clearRequests();
        controller.forgetCalls();
        periscope->checkLives();
        periscope->checkLives();  // while the first is under way: answered by it
        ASSERT_TRUE(pumpUntil([&] { return fake.requestCount("GET", "/v1/broadcast") == 1; }));
        const FakeRequest& asked = *requestsTo("/v1/broadcast").at(0);
        EXPECT_EQ(asked.query, "id=b%207");
        EXPECT_EQ(asked.header("Authorization"), "Bearer tok-1-x9QpL");
        if (c.running) {
            ASSERT_TRUE(pumpUntil([&] { return periscope->theresAVidaInProgress() == Value("b 7"); }));
            EXPECT_EQ(controller.count("askAboutResuming check"), 1u);
            EXPECT_EQ(keychainItem(periscope::kLastStreamIDAccount), "b 7") << "kept for the resume";
        } else {
            ASSERT_TRUE(pumpUntil([&] { return !keychainItem(periscope::kLastStreamIDAccount); }));
            EXPECT_FALSE(keychainItem(periscope::kLastStreamURLAccount));
            EXPECT_TRUE(periscope->theresAVidaInProgress().is_null());
            EXPECT_FALSE(controller.called("askAboutResuming check"));
        }
        // (Qt sends a GET again on its own when the connection closed unanswered.)
        if (!c.reply.hangUp) {
            EXPECT_EQ(fake.requestCount("GET", "/v1/broadcast"), 1);
        }
    }
    // Running again later in the run, also once selected anew: no second offer.
    saveBroadcast("b 7", "rtmp://127.0.0.1/live/saved");
    fake.route("GET", "/v1/broadcast", FakeResponse::json(R"({"state": "running"})"));
    controller.forgetCalls();
    periscope->destinationSelected();
    ASSERT_TRUE(pumpUntil([&] { return periscope->theresAVidaInProgress() == Value("b 7"); }));
    pumpFor(0.3);
    EXPECT_FALSE(controller.called("askAboutResuming check"));
}

TEST_F(PeriscopeDestinationTest, NoLiveCheckWhileBusyOrWithoutASavedBroadcast) {
    signIn();
    fake.route("GET", "/v1/broadcast", FakeResponse::json(R"({"state": "running"})"));
    bool busy = false;
    hooks.startingOrStopping = [&] { return busy; };
    periscope->setHooks(hooks);
    const std::vector<std::function<void()>> refusals = {
        [&] { running = true; },
        [&] { busy = true; },
        [&] { controller.usingStreamKeyAnswer = true; },
        [&] { controller.recordOnlyAnswer = true; },
        [&] { Keystash::deletePasswordForService(Keystash::kAccountService, periscope::kLastStreamURLAccount); },
    };
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        SCOPED_TRACE(i);
        running = busy = controller.usingStreamKeyAnswer = controller.recordOnlyAnswer = false;
        saveBroadcast("b-7", "rtmp://127.0.0.1/live/saved");
        refusals[i]();
        periscope->checkLives();
        pumpFor(0.3);
        EXPECT_EQ(fake.requestCount("GET", "/v1/broadcast"), 0);
    }
}

TEST_F(PeriscopeDestinationTest, ResumingTheBroadcastFoundRunningStreamsToItsSavedAddressWithoutARequest) {
    signIn();
    saveBroadcast("b-7", "rtmp://127.0.0.1/live/saved");
    fake.route("GET", "/v1/broadcast", FakeResponse::json(R"({"state": "running"})"));
    periscope->checkLives();
    ASSERT_TRUE(pumpUntil([&] { return controller.called("askAboutResuming check"); }));
    // What the studio does on Resume: the broadcast in progress is saved, then started.
    periscope->saveBroadcastID(periscope->theresAVidaInProgress().get<std::string>());
    fake.clearRequests();
    periscope->startWithTitle("", "", false);
    EXPECT_EQ(started, Value::parse(R"({"stream_url": "rtmp://127.0.0.1/live/saved"})"));
    EXPECT_TRUE(resumed);
    pumpFor(0.3);
    for (const char* path : {"/v1/region", "/v1/broadcast/create", "/v1/broadcast/publish", "/v1/broadcast"})
        EXPECT_TRUE(requestsTo(path).empty()) << path;
}

TEST_F(PeriscopeDestinationTest, DeleteRemovesTheLastBroadcastAndItsLinks) {
    signIn();
    periscope->startWithTitle("", "Garden tour", false);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("/v1/broadcast/publish").size() == 1; }));
    ASSERT_TRUE(periscope->hasStreamPage());
    periscope->deleteLastVida();
    ASSERT_TRUE(pumpUntil([&] { return controller.called("messageOkClicked"); }));
    ASSERT_EQ(requestsTo("/v1/broadcast/delete").size(), 1u);
    EXPECT_EQ(Value::parse(requestsTo("/v1/broadcast/delete")[0]->body.toStdString()),
              Value::parse(R"({"broadcast_id": "b/1"})"));
    EXPECT_EQ(requestsTo("/v1/broadcast/delete")[0]->header("Authorization"), "Bearer tok-1-x9QpL");
    EXPECT_FALSE(periscope->hasStreamPage());
}

TEST_F(PeriscopeDestinationTest, SigningOutForgetsTheAccountASoftLogOutKeepsItStored) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "sign-out" : "soft log-out");
        signIn();
        ASSERT_TRUE(controller.accountPrefForKey(periscope::kUserNamePref).is_string());
        if (full) static_cast<HVDestination&>(*periscope).deauthorize();
        else periscope->softLogout();
        EXPECT_FALSE(periscope->loggedIn());
        EXPECT_EQ(controller.accountPrefForKey(periscope::kUserNamePref).is_null(), full);
        EXPECT_EQ(controller.accountPrefForKey(periscope::kUserIDPref).is_null(), full);
        EXPECT_EQ(keychainItem(periscope::kTokenAccount).has_value(), !full);
        periscope->setupLogin();
        EXPECT_EQ(periscope->loggedIn(), !full) << "restored at the next selection";
        sheetURL.clear();
    }
}

// ---- Chat ----

class PeriscopeChatTest : public PeriscopeDestinationTest {
protected:
    void SetUp() override {
        PeriscopeDestinationTest::SetUp();
        FakeWebSocket chat;
        chat.refuse = [](const FakeRequest& r) { return r.header("Authorization") == "Bearer tok-1-x9QpL" ? 0 : 401; };
        fake.webSocket("/v1/chat/connect", chat);
        fake.route("GET", "/pictures/", FakeResponse{200, "image/png", {}, png(Qt::green, 16)});
        periscope->setTimeScale(0.05);
    }
    void goLive() {
        signIn();
        periscope->startWithTitle("", "Garden tour", false);
        ASSERT_TRUE(pumpUntil([&] { return requestsTo("/v1/broadcast/publish").size() == 1; }));
    }
    void openChat() {
        periscope->startSSE();
        ASSERT_TRUE(pumpUntil([&] { return periscope->readyToMakeComments(); }));
    }
    std::string chat(const std::string& id, const std::string& user, const std::string& text,
                     const std::string& colour) const {
        return R"({"type":"chat","id":")" + id + R"(","text":")" + text + R"(","color":")" + colour +
               R"(","user":{"id":")" + user + R"(","username":")" + user + R"(","profile_image_urls":[{"url":")" +
               fake.url("/pictures/" + QByteArray::fromStdString(user)).toStdString() + R"("}]}})";
    }

    CommentWindowRecorder window;
};

TEST_F(PeriscopeChatTest, TheSocketOpensWithTheTokenAndABurstReachesRowsSummaryViewsAndStage) {
    goLive();
    controller.forgetCalls();
    openChat();
    const std::vector<const FakeRequest*> upgrades = requestsTo("/v1/chat/connect");
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0]->query, "broadcast_id=b%2F1");
    EXPECT_EQ(upgrades[0]->header("Authorization"), "Bearer tok-1-x9QpL");
    EXPECT_TRUE(controller.called("setupButtonUI")) << "the entry field shows once it opened";
    controller.forgetCalls();
    controller.recordEnabledAnswer = true;  // recording too: each chat becomes a caption
    for (const std::string& frame :
         {chat("c1", "ann", "first", "#FF0000"), chat("c2", "bo", "second", "#0000FF"),
          std::string(R"({"type":"heart","color":"#00FF00"})"), std::string(R"({"type":"viewer_count","live":12})"),
          std::string(R"({"type":"join","user":{"username":"cy"},"color":"#FFFF00"})"),
          std::string(R"({"type":"super_heart","user":{"username":"di"},"amount":5,"color":"#FF00FF"})")})
        fake.sendToWebSockets(QString::fromStdString(frame));
    ASSERT_TRUE(pumpUntil([&] { return callsOf({"note"}).size() == 2; })) << testing::PrintToString(controller.recordedCalls());
    EXPECT_EQ(rows(), (std::vector<std::string>{"c1 @ann: first #ff0000", "c2 @bo: second #0000ff"}));
    std::vector<std::string> captions;  // the ids of the records captioned
    for (const std::string& call : callsOf({"addCommentToSRT"}))
        captions.push_back(Value::parse(call.substr(call.find(' ') + 1)).value("id", ""));
    EXPECT_EQ(captions, (std::vector<std::string>{"c1", "c2"})) << "both chats of the burst are captioned, in order";
    EXPECT_EQ(callsOf({"views", "note", "float", "setReactionString"}),
              (std::vector<std::string>{
                  "setReactionString 💕 1", "float 💕 #00ff00", "views null", "views 12",
                  "note @cy Joined #ffff00", "note @di sent a Super Heart! (5 Coins) #ff00ff",
                  "setReactionString 💕 2", "float 💝 #ff00ff", "float 💖 #ff00ff", "float 💗 #ff00ff",
                  "float 💕 #ff00ff", "views null"}));
    EXPECT_TRUE(std::find(window.calls.begin(), window.calls.end(), "updateReactions 💕 2") != window.calls.end());
    // The bubble shows the newest; the senders' pictures are fetched.
    ASSERT_TRUE(pumpUntil([&] { return controller.called("setCommentTheText @bo\nsecond"); }));
    EXPECT_EQ(callsOf({"setComment"}).back(), "setComment Click to view 2 comments");
    EXPECT_TRUE(pumpUntil([&] { return periscope->avatars().contains("bo") && periscope->avatars().contains("ann"); }));
}

TEST_F(PeriscopeChatTest, PostsGoOutOnTheSocketAndAreListedAsTheUsersOwn) {
    goLive();
    periscope->postComment("before the socket");
    openChat();
    periscope->postComment("hello \"everyone\"");
    ASSERT_TRUE(pumpUntil([&] { return !fake.webSocketMessages().empty(); }));
    ASSERT_EQ(fake.webSocketMessages().size(), 1u) << "nothing was sent before the socket opened";
    EXPECT_EQ(Value::parse(fake.webSocketMessages()[0].toStdString()),
              Value::parse(R"({"type": "chat", "text": "hello \"everyone\""})"));
    ASSERT_EQ(periscope->comments().count(), 1u) << "nor recorded";
    const Value own = *periscope->comments().comment(periscope->comments().order()[0]);
    EXPECT_EQ(own.value("from", Value()), Value::parse(R"({"id": "p-1", "name": "Ana Costa"})"));
    EXPECT_EQ(own.value("message", ""), "hello \"everyone\"");
    EXPECT_FALSE(own.contains("color"));
}

TEST_F(PeriscopeChatTest, ADroppedSocketIsLetGoAndTheNextStartOpensItAgainStopEndsIt) {
    goLive();
    openChat();
    controller.forgetCalls();
    fake.dropWebSockets();
    ASSERT_TRUE(pumpUntil([&] { return !periscope->readyToMakeComments(); }));
    EXPECT_TRUE(controller.called("setupButtonUI")) << "the studio's refresh starts it again";
    periscope->startSSE();  // what that refresh does while the broadcast runs
    ASSERT_TRUE(pumpUntil([&] { return periscope->readyToMakeComments(); }));
    EXPECT_EQ(requestsTo("/v1/chat/connect").size(), 2u);
    for (const FakeRequest* upgrade : requestsTo("/v1/chat/connect"))
        EXPECT_EQ(upgrade->header("Authorization"), "Bearer tok-1-x9QpL");

    // Stopped, and a start stopped before its wait ended: no socket.
    periscope->stopSSE();
    EXPECT_FALSE(periscope->readyToMakeComments());
    periscope->startSSE();
    periscope->stopSSE();
    pumpFor(0.5);
    EXPECT_EQ(requestsTo("/v1/chat/connect").size(), 2u);
    EXPECT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 0; }));
}

TEST_F(PeriscopeChatTest, MessagesOfEveryKindAndTheirEdges) {
    goLive();
    static constexpr const char* kBinary = "binary:";  // the rest of the frame goes as a binary message
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        std::vector<std::string> calls;  // views, notes, floats and summaries in order
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"viewer counts",
         {R"({"type":"viewer_count","live":-1})", R"({"type":"viewer_count","live":0})",
          R"({"type":"viewer_count"})"},
         {"views 0"},
         {}},
        {"a repeated id replaces its record in place",
         {chat("c1", "ann", "one", "#FF0000"), chat("c2", "bo", "two", "#FF0000"),
          chat("c1", "ann", "one again", "#0000FF")},
         {},
         {"c1 @ann: one again #0000ff", "c2 @bo: two #ff0000"}},
        {"no picture, no name, no colour",
         {R"({"type":"chat","id":"c9","text":"plain","user":{"id":"9"}})", R"({"type":"chat","text":"no id"})"},
         {},
         {"c9 @Unknown: plain #ffffff"}},
        {"joins without a user or name show nothing",
         {R"({"type":"join"})", R"({"type":"join","user":{}})", R"({"type":"join","user":{"username":"ed"}})"},
         {"note @ed Joined #ffffff"},
         {}},
        {"a Super Heart of 0",
         {R"({"type":"super_heart","user":{"username":"fa"},"amount":0,"color":"#00FF00"})"},
         {"note @fa sent a Super Heart! (0 Coins) #00ff00", "setReactionString 💕 1", "float 💝 #00ff00",
          "float 💖 #00ff00", "float 💗 #00ff00", "float 💕 #00ff00", "views null"},
         {}},
        {"unreadable and unknown messages",
         {"not json", "[1,2]", R"({"no":"type"})", R"({"type":"error","message":"x"})", R"({"type":"poll"})"},
         {},
         {}},
        {"a binary message is dropped, never read as text",
         {std::string(kBinary) + R"({"type":"viewer_count","live":99})"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        periscope->stopSSE();
        periscope->clearComments();
        pumpFor(0.1);
        controller.forgetCalls();
        openChat();  // the heart count starts again with each socket
        controller.forgetCalls();
        for (const std::string& frame : c.frames) {
            if (frame.rfind(kBinary, 0) == 0)
                fake.sendBinaryToWebSockets(QByteArray::fromStdString(frame.substr(std::strlen(kBinary))));
            else
                fake.sendToWebSockets(QString::fromStdString(frame));
        }
        fake.sendToWebSockets(R"({"type":"viewer_count","live":424242})");  // the end of the frames
        ASSERT_TRUE(pumpUntil([&] { return controller.called("views 424242"); }));
        std::vector<std::string> calls = callsOf({"views", "note", "float", "setReactionString"});
        calls.pop_back();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(rows(), c.rows);
    }
}

TEST_F(PeriscopeChatTest, HeartsCountOnAfterTheCommentsAreClearedUntilASocketOpens) {
    goLive();
    openChat();
    const auto heart = [&] {
        controller.forgetCalls();
        fake.sendToWebSockets(R"({"type":"heart"})");
        EXPECT_TRUE(pumpUntil([&] { return !callsOf({"setReactionString"}).empty(); }));
        return callsOf({"setReactionString"});
    };
    EXPECT_EQ(heart(), std::vector<std::string>{"setReactionString 💕 1"});
    controller.forgetCalls();
    periscope->clearComments();
    EXPECT_TRUE(controller.called("setReactionString none")) << "the display empties";
    EXPECT_EQ(heart(), std::vector<std::string>{"setReactionString 💕 2"}) << "the count goes on";
    periscope->stopSSE();
    openChat();
    EXPECT_EQ(heart(), std::vector<std::string>{"setReactionString 💕 1"}) << "a new socket counts from 0";
}

}  // namespace
}  // namespace hv::test
