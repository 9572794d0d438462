// The Twitch destination in-process against the fake platform over TLS: the
// sign-in through the exchange service (state checked), the start chain on
// Helix with its one token refresh, the title, the viewer count, and the chat
// over a WebSocket (login, welcome, messages with emote pictures in order,
// posts, reconnection).
#include "destinations/twitch/HLTwitchDestination.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include "destinations/comments/CommentRecords.h"
#include "destinations/twitch/TwitchConstants.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/PngBytes.h"
#include "tests/support/qt/FakeCalls.h"
#include "tests/support/qt/FakeTwitch.h"
#include "tests/support/qt/SignInDestinationTest.h"

namespace hv::test {
namespace {

// A chat line as it travels: ended by CR LF.
QString irc(const QString& line) { return line + "\r\n"; }

class TwitchDestinationTest : public SignInDestinationTest<TwitchHooks> {
protected:
    TwitchDestinationTest() : SignInDestinationTest("Twitch", twitch::kHosts, "/twitch?") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SignInDestinationTest::SetUp());
        service.platform = [this](const std::string& value, const std::string& token, const std::string& refresh) {
            return platform.exchangedByMaker(value, token, refresh);
        };
        fake.route("GET", "/ingests", FakeResponse::json(ingests()));
        hooks.linkErrorHappened = [this](const std::string& title, const std::string& details, const std::string&,
                                         const std::string& link) {
            controller.record("linkError " + title + "|" + details + "|" + link);
        };
        hooks.setViewsButtonValue = [this](const Value& count) { views = count; };
        twitch = std::make_unique<HLTwitchDestination>(&controller, hooks, defaults);
        twitch->setup();
        twitch->setReconnectionScale(0.01);
        controller.currentDestination = twitch.get();
    }
    void TearDown() override {
        twitch.reset();
        SignInDestinationTest::TearDown();
    }
    QByteArray ingests() const {
        return R"({"ingests":[{"url_template":"rtmp://127.0.0.1/app/{stream_key}","default":false},)"
               R"({"url_template":"rtmp://127.0.0.1/live/{stream_key}","url_template_secure":"rtmps://127.0.0.1/live/{stream_key}","default":true}]})";
    }
    // The sheet's page at Twitch, which answers with its redirect: where it points.
    std::string authorized() {
        QNetworkAccessManager browser;
        QNetworkRequest request(sheetURL);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(request);
        pumpUntil([&] { return reply->isFinished(); });
        reply->deleteLater();
        return reply->header(QNetworkRequest::LocationHeader).toUrl().toString().toStdString();
    }
    void signIn() {
        twitch->doLogin();
        ASSERT_FALSE(sheetURL.isEmpty());
        const std::string answer = authorized();
        ASSERT_NE(answer.find("code="), std::string::npos) << answer;
        twitch->handleAuthToken(answer);
        ASSERT_TRUE(pumpUntil([&] { return twitch->loggedIn() && controller.called("loginDoneOrAborted"); }));
    }
    int upgrades() const {
        return int(std::count_if(fake.requests().begin(), fake.requests().end(),
                                 [](const FakeRequest& r) { return r.webSocketUpgrade; }));
    }

    FakeTwitch platform{fake};
    std::unique_ptr<HLTwitchDestination> twitch;
    Value views;
};

TEST_F(TwitchDestinationTest, SignInExchangesTheCodeReadsTheAccountAndKeepsBothTokens) {
    signIn();
    EXPECT_EQ(sheetURL.path(), "/oauth2/authorize");
    EXPECT_TRUE(calledWith("welcome Get Started|You're now ready to go live on Twitch!"));
    EXPECT_EQ(twitch->loginName(), "Ann TV");
    EXPECT_EQ(twitch->userID(), "ann_tv");
    EXPECT_EQ(keychainItem(twitch::kTokenAccount), "tok-1-x9QpL");
    EXPECT_EQ(keychainItem(twitch::kRefreshAccount), "ref-1-k2ZwR");
    EXPECT_EQ(controller.accountPrefs[twitch::kUserNamePref], "Ann TV");
    // The code went in the exchange's body; the account request carried the new token.
    const auto exchanges = requestsTo("POST", "/cgi-bin/chhojombux67");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_TRUE(exchanges[0]->formField("code").value_or("").startsWith("twCode")) << "Twitch's own code";
    EXPECT_TRUE(exchanges[0]->query.isEmpty());
    const auto users = requestsTo("GET", "/helix/users");
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(users[0]->header("Authorization"), "Bearer tok-1-x9QpL");
    EXPECT_EQ(users[0]->header("Client-Id"), twitch::kDefaultClientID);

    // A new destination restores the account; a full sign-out forgets it.
    HLTwitchDestination again(&controller, hooks, defaults);
    again.setupLogin();
    EXPECT_TRUE(again.loggedIn());
    again.deauthorize(true);
    // Log Out revoked the token at Twitch, which no longer takes it.
    ASSERT_TRUE(pumpUntil([&] { return !platform.revokedAtSignOut().empty(); })) << "no revocation";
    EXPECT_EQ(platform.revokedAtSignOut(), std::vector<std::string>{"tok-1-x9QpL"});
    EXPECT_EQ(requestsTo("POST", "/oauth2/revoke").at(0)->formField("client_id"), twitch::kDefaultClientID);
    EXPECT_FALSE(keychainItem(twitch::kTokenAccount));
    EXPECT_FALSE(keychainItem(twitch::kRefreshAccount));
    EXPECT_TRUE(controller.accountPrefForKey(twitch::kUserIDPref).is_null());
}

TEST_F(TwitchDestinationTest, TheTokenIsCheckedAtSignInOnRestoreAndRegularlyAndARevokedOneEndsTheSession) {
    twitch->setValidationInterval(0.2);
    signIn();
    const auto checks = [&] { return requestsTo("GET", "/oauth2/validate"); };
    ASSERT_FALSE(checks().empty());
    EXPECT_EQ(checks().front()->header("Authorization"), "OAuth tok-1-x9QpL");
    ASSERT_TRUE(pumpUntil([&] { return checks().size() >= 3; })) << "checked again at every interval";
    // A stored account is checked when it is restored.
    {
        HLTwitchDestination again(&controller, hooks, defaults);
        const size_t before = checks().size();
        again.setupLogin();
        ASSERT_TRUE(pumpUntil([&] { return checks().size() > before; }));
    }

    // Revoked: refreshed once, and the session goes on with the new token.
    platform.refuse("tok-1-x9QpL");
    ASSERT_TRUE(pumpUntil([&] { return keychainItem(twitch::kTokenAccount) == "tok-2-x9QpL"; }));
    EXPECT_TRUE(twitch->loggedIn());
    EXPECT_EQ(requestsTo("POST", "/cgi-bin/cyndwxacasvf").size(), 1u);
    // Revoked with its refresh token (the user disconnected the application): signed out, and told.
    fake.route("POST", "/cgi-bin/cyndwxacasvf", FakeResponse::json(R"({"error":17})"));
    platform.refuse("tok-2-x9QpL");
    ASSERT_TRUE(pumpUntil([&] { return !twitch->loggedIn(); }));
    EXPECT_TRUE(calledWith("generalErrorHappened Unable to connect to Twitch.|" +
                           std::string(HLTwitchDestination::kLogInAgain)));
    EXPECT_FALSE(keychainItem(twitch::kTokenAccount));
    const size_t after = checks().size();
    pumpFor(0.6);
    EXPECT_EQ(checks().size(), after) << "no checks once signed out";
}

// The fake refuses what Twitch refuses: a code used twice, a token it never
// issued, a redirect other than the registered one, a token request without
// the client's secret; a revoked token stops working.
TEST_F(TwitchDestinationTest, TheFakeRefusesWhatTwitchRefuses) {
    const std::string redirectUri = "https://" + fake.localhostPort().toStdString() + "/twitch";
    const auto authorize = [&](const std::string& redirect) {
        return callFake("GET", fake.url("/oauth2/authorize?client_id=" + QByteArray(FakeTwitch::kClientID) +
                                        "&response_type=code&scope=chat%3Aread&state=s1&redirect_uri=" +
                                        QUrl::toPercentEncoding(QString::fromStdString(redirect))));
    };
    const auto code = [&] {
        return QUrlQuery(authorize(redirectUri).location).queryItemValue("code").toUtf8();
    };
    const auto exchange = [&](const QByteArray& theCode, const QByteArray& secret) {
        return callFake("POST", fake.url("/oauth2/token"),
                        "client_id=" + QByteArray(FakeTwitch::kClientID) + "&client_secret=" + secret +
                            "&grant_type=authorization_code&code=" + theCode + "&redirect_uri=" +
                            QUrl::toPercentEncoding(QString::fromStdString(redirectUri)));
    };
    const QByteArray once = code();
    const FakeAnswer first = exchange(once, FakeTwitch::kClientSecret);
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const QByteArray access = QByteArray::fromStdString(Value::parse(first.body.toStdString())["access_token"]);
    const QByteArray refresh = QByteArray::fromStdString(Value::parse(first.body.toStdString())["refresh_token"]);
    const auto helix = [&](const QByteArray& token) {
        return callFake("GET", fake.url("/helix/users"),
                        {}, {{"Client-Id", FakeTwitch::kClientID}, {"Authorization", "Bearer " + token}});
    };
    struct Case {
        const char* what;
        std::function<FakeAnswer()> request;
        int status;
    };
    const std::vector<Case> cases = {
        {"a reused code", [&] { return exchange(once, FakeTwitch::kClientSecret); }, 400},
        {"no client secret", [&] { return exchange(code(), ""); }, 403},
        {"another redirect", [&] { return authorize(redirectUri + "/x"); }, 400},
        {"an unissued token", [&] { return helix("tok-1-x9QpL"); }, 401},
        {"the refresh token as access token", [&] { return helix(refresh); }, 401},
        {"an issued token", [&] { return helix(access); }, 200},
        {"a code the maker's exchange never had", [&] {
             return FakeAnswer{platform.exchangedByMaker("twCode999Zp", "tok-9", "ref-9") ? 200 : 400, {}, {}};
         }, 400},
    };
    for (const Case& c : cases) EXPECT_EQ(c.request().status, c.status) << c.what;
    callFake("POST", fake.url("/oauth2/revoke"), "client_id=" + QByteArray(FakeTwitch::kClientID) + "&token=" + access);
    EXPECT_EQ(helix(access).status, 401) << "revoked";
}

// The channel's page is named by the login: a display name in another
// script would make an address Twitch does not have.
TEST_F(TwitchDestinationTest, TheChannelPageIsNamedByTheLogin) {
    platform.displayName = "\xE3\x82\xA2\xE3\x83\xB3";  // アン
    std::string copied;
    hooks.copyToClipboard = [&](const std::string& text) { copied = text; };
    twitch->setHooks(hooks);
    signIn();
    EXPECT_EQ(twitch->loginName(), "\xE3\x82\xA2\xE3\x83\xB3");
    twitch->setupCopyLink();
    twitch->copyPostURLPicked();
    EXPECT_EQ(copied, "https://" + fake.hostPort().toStdString() + "/ann_tv");
}

TEST_F(TwitchDestinationTest, RedirectsWithoutACodeOrWithAnotherStateAreRefused) {
    struct Case {
        const char* what;
        std::string query;
    };
    twitch->doLogin();
    const std::string pending = state();
    const std::string othersPending = net::OAuthSignIn::shared().begin("Restream").state;
    const Case cases[] = {{"error only", "error=access_denied&state=" + pending},
                          {"another state", "code=abc&state=not-" + pending},
                          {"no state", "code=abc"},
                          {"an empty code", "code=&state=" + pending},
                          {"another platform's pending state", "code=abc&state=" + othersPending}};
    for (const Case& c : cases) {
        controller.forgetCalls();
        twitch->handleAuthToken(redirect(c.query));
        EXPECT_TRUE(calledWith("hideWebViewWithError 1892")) << c.what;
        EXPECT_TRUE(calledWith("generalErrorHappened Login Unsuccessful|" +
                               std::string(HLTwitchDestination::kTryAgain)))
            << c.what;
    }
    // The other platform's sign-in was left to it.
    EXPECT_TRUE(net::OAuthSignIn::shared().hasPending("Restream"));
    net::OAuthSignIn::shared().cancel("Restream");
    pumpFor(0.2);
    EXPECT_TRUE(requestsTo("POST", "/cgi-bin/chhojombux67").empty());
    EXPECT_FALSE(twitch->loggedIn());
}

TEST_F(TwitchDestinationTest, GoingLiveReadsTheKeySetsTheTitleAndStartsAtTheDefaultIngest) {
    signIn();
    fake.clearRequests();
    ASSERT_TRUE(twitch->startWithTitle("", "Morning show", false));
    ASSERT_TRUE(pumpUntil([&] { return !started.is_null(); }));
    EXPECT_EQ(started, Value::parse(R"({"stream_url":"rtmp://127.0.0.1/live/live_77_k3y",)"
                                    R"("secure_stream_url":"rtmps://127.0.0.1/live/live_77_k3y"})"));
    const auto patches = requestsTo("PATCH", "/helix/channels");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]->query, "broadcaster_id=77");
    EXPECT_EQ(Value::parse(patches[0]->body.toStdString()), Value::parse(R"({"title":"Morning show"})"));
    for (const FakeRequest& r : fake.requests()) {
        if (!r.path.startsWith("/helix")) {
            EXPECT_TRUE(r.header("Authorization").isEmpty()) << r.path.toStdString();
            continue;
        }
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-1-x9QpL") << r.path.toStdString();
        EXPECT_EQ(r.header("Client-Id"), twitch::kDefaultClientID) << r.path.toStdString();
    }
    EXPECT_EQ(requestsTo("GET", "/helix/streams/key").at(0)->query, "broadcaster_id=77");

    // An empty description leaves the channel's title alone.
    started = nullptr;
    fake.clearRequests();
    twitch->startWithTitle("", "", true);
    ASSERT_TRUE(pumpUntil([&] { return !started.is_null(); }));
    EXPECT_TRUE(requestsTo("PATCH", "/helix/channels").empty());
    EXPECT_FALSE(calledWith("stop"));
}

TEST_F(TwitchDestinationTest, ARefusedKeyRefreshesOnceAndASecondRefusalSaysWhy) {
    signIn();
    struct Case {
        const char* what;
        QByteArray refusal;
        std::string shown;
    };
    const Case cases[] = {
        {"not allowed", R"({"error":"Forbidden","status":403,"message":"not allowed to broadcast"})",
         "linkError Unable To Start Streaming|You will need to turn on two-factor authentication for your Twitch "
         "account to enable streaming.|https://help.twitch.tv/s/article/two-factor-authentication-with-authy?"
         "language=en_US"},
        {"expired", R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})",
         "generalErrorHappened Unable To Start Streaming|Try logging in again and contact support if the problem "
         "continues."},
    };
    for (const Case& c : cases) {
        controller.forgetCalls();
        fake.clearRequests();
        fake.route("GET", "/helix/streams/key", FakeResponse::json(c.refusal, 401));
        twitch->startWithTitle("", "x", false);
        ASSERT_TRUE(pumpUntil([&] { return calledWith("stop"); })) << c.what;
        EXPECT_TRUE(calledWith(c.shown)) << c.what;
        EXPECT_TRUE(calledWith("hideWebViewWithError 123")) << c.what;
        EXPECT_EQ(requestsTo("POST", "/cgi-bin/cyndwxacasvf").size(), 1u) << c.what;
        EXPECT_EQ(requestsTo("GET", "/ingests").size(), 2u) << c.what << ": the chain runs again after the refresh";
        EXPECT_TRUE(started.is_null()) << c.what;
    }
    // The key comes back after the refresh: the stream starts, with the new token.
    controller.forgetCalls();
    fake.clearRequests();
    int keyRequests = 0;
    fake.route("GET", "/helix/streams/key", [&](const FakeRequest&) {
        return ++keyRequests == 1 ? FakeResponse::json(cases[1].refusal, 401)
                                  : FakeResponse::json(R"({"data":[{"stream_key":"live_77_new"}]})");
    });
    twitch->startWithTitle("", "x", false);
    ASSERT_TRUE(pumpUntil([&] { return !started.is_null() || calledWith("stop"); }));
    EXPECT_EQ(started.value("stream_url", ""), "rtmp://127.0.0.1/live/live_77_new");
    EXPECT_EQ(requestsTo("POST", "/cgi-bin/cyndwxacasvf").size(), 1u);
    EXPECT_NE(requestsTo("GET", "/helix/streams/key").back()->header("Authorization"),
              requestsTo("GET", "/helix/streams/key").front()->header("Authorization"));
}

TEST_F(TwitchDestinationTest, ARefusedTitleStopsWithThePlatformsMessage) {
    signIn();
    fake.route("PATCH", "/helix/channels",
               FakeResponse::json(R"({"error":"Bad Request","status":400,"message":"title is too long"})", 400));
    twitch->startWithTitle("", "Morning show", false);
    ASSERT_TRUE(pumpUntil([&] { return calledWith("stop"); }));
    EXPECT_TRUE(calledWith("generalErrorHappened Unable To Start Streaming|title is too long"));
    EXPECT_TRUE(started.is_null());
}

TEST_F(TwitchDestinationTest, TheViewerCountShowsWhileLiveAndAFailedPollOnlyLogs) {
    signIn();
    twitch->checkCommentsInterval();
    ASSERT_TRUE(pumpUntil([&] { return views == Value(42); }));
    EXPECT_EQ(requestsTo("GET", "/helix/streams").back()->query, "user_id=77");
    // Not live yet, then no answer at all: the count is kept and the broadcast goes on.
    std::vector<Value> shown;
    hooks.setViewsButtonValue = [&](const Value& count) { shown.push_back(count); };
    twitch->setHooks(hooks);
    // Each poll is followed by one that shows `next`.
    const auto pollThen = [&](const std::function<void()>& poll, long long next) {
        poll();
        fake.route("GET", "/helix/streams",
                   FakeResponse::json(QByteArray(R"({"data":[{"viewer_count":)") + QByteArray::number(next) + "}]}"));
        twitch->checkViews();
        ASSERT_TRUE(pumpUntil([&] { return !shown.empty() && shown.back() == Value(next); }));
    };
    pollThen(
        [&] {
            fake.route("GET", "/helix/streams", FakeResponse::json(R"({"data":[]})"));
            const size_t polls = requestsTo("GET", "/helix/streams").size();
            twitch->checkViews();
            ASSERT_TRUE(pumpUntil([&] { return requestsTo("GET", "/helix/streams").size() > polls; }));
        },
        7);
    pollThen(
        [&] {
            // Nothing listens there: the poll fails at once, before the next one's handshake.
            defaults.setString(twitch::HOST_TWITCH_API.key, "127.0.0.1:1");
            twitch->checkViews();
            defaults.setString(twitch::HOST_TWITCH_API.key, fake.hostPort().toStdString());
        },
        8);
    EXPECT_EQ(shown, (std::vector<Value>{7, 8}));
    EXPECT_FALSE(calledWith("stop"));
}

class TwitchChatTest : public TwitchDestinationTest {
protected:
    void SetUp() override {
        TwitchDestinationTest::SetUp();
        signIn();
        twitch->startWithTitle("", "", false);
        ASSERT_TRUE(pumpUntil([&] { return !started.is_null(); }));
    }
    // The messages the fake got, from the `from`th on.
    std::vector<QString> sent(size_t from = 0) const {
        const auto& all = fake.webSocketMessages();
        return {all.begin() + long(std::min(from, all.size())), all.end()};
    }
    bool got(const QString& line, size_t from = 0) const {
        const auto lines = sent(from);
        return std::find(lines.begin(), lines.end(), irc(line)) != lines.end();
    }
    // Connected: the capabilities asked first, then the login; once welcomed, the channel joined.
    void connectAndJoin() {
        twitch->startSSE();
        ASSERT_TRUE(pumpUntil([&] { return got("JOIN #ann_tv") && twitch->readyToMakeComments(); }));
        EXPECT_EQ(sent(), (std::vector<QString>{irc("CAP REQ :twitch.tv/commands"), irc("CAP REQ :twitch.tv/tags"),
                                                irc("PASS oauth:tok-1-x9QpL"), irc("NICK ann_tv"),
                                                irc("JOIN #ann_tv")}));
    }
};

TEST_F(TwitchChatTest, MessagesWaitingAtTheJoinComeWithTheirTags) {
    // Said before the studio joined: the server hands them over right after the JOIN.
    platform.say("ann", "Ann", "first in");
    connectAndJoin();
    ASSERT_TRUE(pumpUntil([&] { return twitch->commentCount() == 1; })) << "an untagged line is dropped";
    const Value first = *twitch->comments().comment(twitch->comments().order()[0]);
    EXPECT_EQ(comments::authorName(first), "Ann");
    EXPECT_EQ(comments::messageText(first), "first in");
}

TEST_F(TwitchChatTest, MessagesOfOneFrameBecomeRecordsInOrderWithTheirEmotePictures) {
    connectAndJoin();
    fake.sendToWebSockets(
        "PING :tmi.twitch.tv\r\n"
        "@badges=moderator/1;display-name=Ann;emotes=25:0-4 :ann!ann@ann.tmi.twitch.tv PRIVMSG #ann_tv :Kappa hello\r\n"
        "@display-name=Bo;emotes= :bo!bo@bo.tmi.twitch.tv PRIVMSG #ann_tv :second\r\n");
    ASSERT_TRUE(pumpUntil([&] { return twitch->commentCount() == 2; }));
    EXPECT_EQ(std::count(fake.webSocketMessages().begin(), fake.webSocketMessages().end(), irc("PONG :tmi.twitch.tv")), 1);
    const auto order = twitch->comments().order();
    const Value first = *twitch->comments().comment(order[0]);
    const Value second = *twitch->comments().comment(order[1]);
    EXPECT_EQ(comments::authorName(first), "Ann");
    EXPECT_EQ(comments::authorID(first), "ann");
    EXPECT_EQ(comments::messageText(first), "Kappa hello");
    EXPECT_EQ(comments::messageText(second), "second");
    // "Kappa" became one attachment: the fake's red picture, 24 points high.
    const AttributedText text = comments::attributedTextFromJSON(first[comments::kAttrMessage], [&](const std::string& key) {
        return twitch->avatars().image(key);
    });
    EXPECT_EQ(utf8FromUtf16(text.string()), "\xEF\xBF\xBC hello");
    ASSERT_EQ(text.attachmentPlaces(), std::vector<std::size_t>{0});
    const QImage emote = text.attributesAt(0).attachment->image;
    ASSERT_FALSE(emote.isNull());
    EXPECT_EQ(QColor(emote.pixel(14, 14)), QColor(Qt::red));
    const auto emoteRequests = requestsTo("GET", "/emoticons/v2/25/default/dark/2.0");
    EXPECT_EQ(emoteRequests.size(), 1u);
}

TEST_F(TwitchChatTest, PostsReachTheChannelAndLineEndsAreRefused) {
    twitch->postComment("too early");
    connectAndJoin();
    twitch->postComment("hello chat");
    twitch->postComment("two\r\nJOIN #elsewhere");
    twitch->postComment("line\nbreak");
    twitch->postComment("last");
    ASSERT_TRUE(pumpUntil([&] { return got("PRIVMSG #ann_tv :last"); }));
    EXPECT_EQ(sent(5), (std::vector<QString>{irc("PRIVMSG #ann_tv :hello chat"), irc("PRIVMSG #ann_tv :last")}));
    EXPECT_EQ(platform.posts, (std::vector<std::string>{"hello chat", "last"})) << "the channel took both";
    ASSERT_EQ(twitch->commentCount(), 2);
    const Value own = *twitch->comments().comment(twitch->comments().order()[0]);
    EXPECT_EQ(comments::authorName(own), "Ann TV");
    EXPECT_EQ(comments::messageText(own), "hello chat");
}

TEST_F(TwitchChatTest, ARefusedChatLoginRefreshesTheTokenOnceAndLogsInAgain) {
    // The token was revoked meanwhile: the chat refuses it, one refresh, the new one is welcomed.
    platform.refuse("tok-1-x9QpL");
    twitch->startSSE();
    ASSERT_TRUE(pumpUntil([&] { return got("JOIN #ann_tv"); }));
    EXPECT_TRUE(got("PASS oauth:tok-2-x9QpL"));
    EXPECT_EQ(requestsTo("POST", "/cgi-bin/cyndwxacasvf").size(), 1u);
    // Refused again on a new connection: no second refresh; the next line is still handled.
    platform.refuse("tok-2-x9QpL");
    const size_t before = fake.webSocketMessages().size();
    fake.dropWebSockets();
    ASSERT_TRUE(pumpUntil([&] { return got("NICK ann_tv", before); }));
    fake.sendToWebSockets(irc("PING :tmi.twitch.tv"));
    ASSERT_TRUE(pumpUntil([&] { return got("PONG :tmi.twitch.tv", before); }));
    EXPECT_EQ(requestsTo("POST", "/cgi-bin/cyndwxacasvf").size(), 1u);
    EXPECT_FALSE(got("JOIN #ann_tv", before));
}

TEST_F(TwitchChatTest, ALostOrClosedChatConnectsAgainUntilTheBroadcastEnds) {
    connectAndJoin();
    const size_t before = fake.webSocketMessages().size();
    fake.sendToWebSockets(irc(":tmi.twitch.tv RECONNECT"));
    fake.closeWebSockets(1000, "");
    ASSERT_TRUE(pumpUntil([&] { return got("JOIN #ann_tv", before); }));

    const size_t dropped = fake.webSocketMessages().size();
    fake.dropWebSockets();
    ASSERT_TRUE(pumpUntil([&] { return got("PASS oauth:tok-1-x9QpL", dropped); }));

    // The end: a drop brings no new connection.
    ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 1; }));
    twitch->stopSSE();
    running = false;
    const size_t ended = fake.webSocketMessages().size();
    const int upgradesBefore = upgrades();
    fake.dropWebSockets();
    pumpFor(0.5);
    EXPECT_EQ(fake.webSocketMessages().size(), ended);
    EXPECT_EQ(upgrades(), upgradesBefore);
}

}  // namespace
}  // namespace hv::test
