// The Restream destination in-process against the fake platform over TLS:
// the sign-in through the exchange service (state checked), the start chain
// with its one token refresh, and the two sockets (viewers over channels,
// chat events as records with badged avatars, also reaching rows shown
// before them, a refused upgrade refreshing the token once, a drop reopening
// both, a close frame ending them).
#include "destinations/restream/HLRestreamDestination.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include "destinations/comments/CommentRecords.h"
#include "destinations/restream/RestreamConstants.h"
#include "engine/destination/CommentWindow.h"
#include "foundation/Keystash.h"
#include "tests/support/PngBytes.h"
#include "tests/support/qt/FakeRestream.h"
#include "tests/support/qt/FakeCalls.h"
#include "tests/support/qt/SignInDestinationTest.h"

namespace hv::test {
namespace {

// Fixture for a signed-in, live destination. The base class supplies the fake server, the
// recording controller, the hooks and the defaults; this class adds the platform's answers and the
// destination under test. The usual order in a test is signIn, goLive, then startSSE, since the
// later steps use the token that signIn stored.
class RestreamDestinationTest : public SignInDestinationTest<RestreamHooks> {
protected:
    RestreamDestinationTest() : SignInDestinationTest("Restream", restream::kHosts, "/mac/halvolive") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SignInDestinationTest::SetUp());
        // The exchange service asks the platform whether it accepts a code or refresh token before
        // handing out the new pair. A token issued through the service is therefore known to the
        // platform, and one refused there fails the exchange too.
        service.platform = [this](const std::string& value, const std::string& token, const std::string& refresh) {
            return platform.exchangedByMaker(value, token, refresh);
        };
        platform.rtmpUrl = "rtmp://127.0.0.1/live";
        fake.route("GET", "/avatars/", FakeResponse{200, "image/png", {}, png(Qt::blue, 64)});
        fake.route("GET", "/emotes/", FakeResponse{200, "image/png", {}, png(Qt::green, 24)});
        hooks.setViewsButtonValue = [this](const Value& count) { views.push_back(count.get<long long>()); };
        hooks.showNotification = [this](const std::string& title, const std::string& text) {
            controller.record("notification " + title + "|" + text);
        };
        hooks.makeReactionAnimation = [this](const std::string& emoji, image::Color) {
            controller.record("float " + emoji);
        };
        hooks.updateCopyLinkMenus = [this] { controller.record("updateCopyLinkMenus"); };
        // The Twitch destination's picture of a chatter, answered when the test says.
        hooks.twitchAvatar = [this](const std::string&, std::function<void(const QImage&)> done) {
            // Kept instead of called, so a test can first look at the row without a picture and
            // then deliver one by calling the stored function.
            twitchAvatar = std::move(done);
        };
        restream = std::make_unique<HLRestreamDestination>(&controller, hooks, defaults);
        restream->setup();
        // Shortens the destination's waits, so that pumps of a fraction of a second are enough to
        // see a reopening, or to see that none comes.
        restream->setTimeScale(0.05);
        controller.currentDestination = restream.get();
    }
    void TearDown() override {
        // The destination goes first: it holds a pointer to the controller and hooks that capture
        // this fixture, so it must not outlive what the base class tears down.
        restream.reset();
        SignInDestinationTest::TearDown();
    }
    // Log In: the sheet's login page asked of the fake, and the redirect it answers handed back.
    void signIn() {
        // doLogin only opens the sheet, which is seen here as sheetURL being set. The test plays
        // the web view: it follows the page by hand and passes the redirect to handleAuthToken,
        // which starts the exchange. The final wait needs both the signed-in state and the sheet's
        // end, because the profile is read over the network in between.
        restream->doLogin();
        ASSERT_FALSE(sheetURL.isEmpty());
        const std::string back = redirectOf(sheetURL);
        ASSERT_FALSE(back.empty()) << "the login page was refused: " << sheetURL.toString().toStdString();
        restream->handleAuthToken(back);
        ASSERT_TRUE(pumpUntil([&] { return restream->loggedIn() && calledWith("loginDoneOrAborted"); }));
    }
    // Where the login page sends the sheet (empty when it does not).
    static std::string redirectOf(const QUrl& page) {
        QNetworkAccessManager network;
        QNetworkRequest request(page);
        // With the manual policy the 302 itself is the answer and its Location can be read. If the
        // manager followed the redirect, the code and state in that address would be lost to the
        // test.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        // The result is not checked: a reply that never finishes has no status, which converts to
        // 0, so the function returns an empty string and signIn reports the refusal.
        pumpUntil([&] { return reply->isFinished(); });
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 302
                   ? reply->rawHeader("Location").toStdString()
                   : std::string();
    }
    void goLive() {
        // Cleared so that a value from an earlier start cannot end the wait below.
        started = nullptr;
        ASSERT_TRUE(restream->startWithTitle("", "", false));
        // Waiting for "stop" as well makes a failed start end the wait at once instead of running
        // into the timeout. A "stop" recorded earlier would end it too, so call forgetCalls before
        // going live again after a failure.
        ASSERT_TRUE(pumpUntil([&] { return !started.is_null() || calledWith("stop"); }));
        ASSERT_FALSE(started.is_null()) << "the start failed";
    }
    // The pointers lead into the fake's own list of requests, so use them before clearRequests is
    // called. Refused upgrades are counted as well as accepted ones.
    std::vector<const FakeRequest*> upgrades() const {
        std::vector<const FakeRequest*> found;
        for (const FakeRequest& r : fake.requests())
            if (r.webSocketUpgrade) found.push_back(&r);
        return found;
    }
    int callCount(const std::string& call) const {
        return int(controller.count(call));
    }
    // Builds a type 1 event by pasting JSON text. The author is a complete JSON object and extra
    // continues the payload, so extra must start with a comma: author {"name":"dan"} with extra
    // ,"text":"hi" gives "eventPayload":{"author":{"name":"dan"},"text":"hi"}. Since nothing is
    // escaped, the id must not contain quotes.
    static QString event(const std::string& id, int source, const std::string& author, const std::string& extra = "") {
        return QString::fromStdString(R"({"action":"event","payload":{"eventIdentifier":")" + id +
                                      R"(","eventSourceId":)" + std::to_string(source) +
                                      R"(,"eventTypeId":1,"eventPayload":{"author":)" + author + extra + "}}}");
    }

    // Built on the base class's fake, which exists by then because base members are constructed
    // before those of the derived class.
    FakeRestream platform{fake};
    CommentWindowRecorder window;
    std::unique_ptr<HLRestreamDestination> restream;
    // Every total the destination has put on the views button, in order; the last one is the
    // current one.
    std::vector<long long> views;
    std::function<void(const QImage&)> twitchAvatar;
};

// The comments window as far as a row's picture goes: like the real one, a
// row takes its author's avatar as it stands when the store is pushed.
class RowPictures : public CommentWindow {
public:
    explicit RowPictures(std::function<QImage(const std::string&)> avatar) : mAvatar(std::move(avatar)) {
        // Registers itself as the shared window, so an object on the test's stack receives what
        // the destination pushes. The destructor withdraws it only if no other window has taken
        // its place.
        CommentWindow::setShared(this);
    }
    ~RowPictures() override {
        if (CommentWindow::shared() == this) CommentWindow::setShared(nullptr);
    }
    void updateReactions(const std::optional<std::string>&) override {}
    void setComments(const Value& records, const std::vector<std::string>& order) override {
        // The picture is looked up at the moment of the push and the answer is stored. An avatar
        // that arrives later changes nothing here until the destination pushes the comments again,
        // and that is what the late-avatar test depends on. Ids without a record are skipped.
        for (const std::string& id : order)
            if (records.contains(id)) withPicture[id] = !mAvatar(comments::authorID(records[id])).isNull();
    }
    void scrollToEnd() override {}

    std::map<std::string, bool> withPicture;  // by comment id

private:
    std::function<QImage(const std::string&)> mAvatar;
};

// The fake refuses what Restream refuses: a code used twice, a token it did
// not issue, a redirect other than the registered one, a token request
// without the client's secret; a refresh replaces the old pair.
TEST_F(RestreamDestinationTest, TheFakeRefusesWhatRestreamRefuses) {
    const std::string redirectUri = platform.registeredRedirect;
    const auto login = [&](const std::string& redirect) {
        return callFake("GET", fake.url("/login?response_type=code&state=s1&client_id=" +
                                        QByteArray(FakeRestream::kClientID) + "&redirect_uri=" +
                                        QUrl::toPercentEncoding(QString::fromStdString(redirect))));
    };
    // Each call signs in anew and so gets a fresh code, which lets a case fail for its own reason
    // and not because the code was already spent.
    const auto code = [&] { return QUrlQuery(login(redirectUri).location).queryItemValue("code").toUtf8(); };
    // HTTP Basic credentials: the client id and the secret joined by a colon, in base64. The case
    // without a secret keeps the colon and leaves the part after it empty.
    const QByteArray basic =
        "Basic " + (QByteArray(FakeRestream::kClientID) + ":" + FakeRestream::kClientSecret).toBase64();
    const auto exchange = [&](const QByteArray& theCode, const QByteArray& authorization) {
        return callFake("POST", fake.url("/oauth/token"),
                        "grant_type=authorization_code&code=" + theCode + "&redirect_uri=" +
                            QUrl::toPercentEncoding(QString::fromStdString(redirectUri)),
                        {{"Authorization", authorization}});
    };
    const QByteArray once = code();
    const FakeAnswer first = exchange(once, basic);
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const Value pair = Value::parse(first.body.toStdString());
    const QByteArray access = QByteArray::fromStdString(pair["access_token"].get<std::string>());
    const QByteArray refresh = QByteArray::fromStdString(pair["refresh_token"].get<std::string>());
    const auto profile = [&](const QByteArray& token) {
        return callFake("GET", fake.url("/v2/user/profile"), {}, {{"Authorization", "Bearer " + token}});
    };
    struct Case {
        const char* what;
        std::function<FakeAnswer()> request;
        int status;
    };
    // The cases run in order against one fake. The reused code was spent by the first exchange.
    // The token "tok-1-x9QpL" is unknown here because the exchange service, which hands it out in
    // the other tests, was not used. The last case shows that the refusals before it left the
    // issued token valid.
    const std::vector<Case> cases = {
        {"a reused code", [&] { return exchange(once, basic); }, 400},
        {"no client secret",
         [&] { return exchange(code(), "Basic " + (QByteArray(FakeRestream::kClientID) + ":").toBase64()); }, 401},
        {"another redirect", [&] { return login(redirectUri + "/x"); }, 400},
        {"an unissued token", [&] { return profile("tok-1-x9QpL"); }, 401},
        {"an issued token", [&] { return profile(access); }, 200},
    };
    for (const Case& c : cases) EXPECT_EQ(c.request().status, c.status) << c.what;
    // Must come after the cases, since the last of them still needs the old access token to work.
    // The refresh token is also good for one use: sending it again below gives 400.
    const FakeAnswer refreshed = callFake("POST", fake.url("/oauth/token"),
                                          "grant_type=refresh_token&refresh_token=" + refresh, {{"Authorization", basic}});
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(profile(access).status, 401) << "the old pair is gone";
    EXPECT_EQ(callFake("POST", fake.url("/oauth/token"), "grant_type=refresh_token&refresh_token=" + refresh,
                       {{"Authorization", basic}})
                  .status,
              400);
}

TEST_F(RestreamDestinationTest, SignInExchangesTheCodeReadsTheAddressAndKeepsBothTokens) {
    signIn();
    EXPECT_EQ(sheetURL.path(), "/login");
    EXPECT_TRUE(calledWith("welcome Get Started|You're now ready to go live on Restream!"));
    EXPECT_EQ(restream->loginName(), "ann@example.com");
    EXPECT_EQ(keychainItem(restream::kTokenAccount), "tok-1-x9QpL");
    EXPECT_EQ(keychainItem(restream::kRefreshAccount), "ref-1-k2ZwR");
    EXPECT_EQ(controller.accountPrefs[restream::kUserIDPref], "ann@example.com");
    // One request, with the code in the form body and an empty query, so the code does not appear
    // in the address.
    const auto exchanges = requestsTo("/cgi-bin/qaouoi92");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0]->formField("code"), FakeRestream::kCode);
    EXPECT_TRUE(exchanges[0]->query.isEmpty());
    EXPECT_EQ(requestsTo("/v2/user/profile").at(0)->header("Authorization"), "Bearer tok-1-x9QpL");

    // A new destination restores the account; without its refresh token it is signed out.
    HLRestreamDestination again(&controller, hooks, defaults);
    // Restores from the stored tokens alone, without a request being waited for. Both tokens are
    // needed: with the access token still there but the refresh token deleted, the second call
    // leaves the destination signed out and ready to show the login button.
    again.setupLogin();
    EXPECT_TRUE(again.loggedIn());
    ASSERT_TRUE(Keystash::deletePasswordForService(Keystash::kAccountService, restream::kRefreshAccount));
    again.setupLogin();
    EXPECT_FALSE(again.loggedIn());
    EXPECT_TRUE(again.readyToShowLoginButton());
    again.deauthorize(true);
    EXPECT_FALSE(keychainItem(restream::kTokenAccount));
    EXPECT_TRUE(controller.accountPrefForKey(restream::kUserIDPref).is_null());
}

TEST_F(RestreamDestinationTest, RedirectsWithoutACodeOrWithAnotherStateAreRefused) {
    restream->doLogin();
    // The state of the sign-in that doLogin has just begun. The cases build on it so that each
    // redirect is wrong in one respect: the last two carry a code and the right state, and differ
    // only in the path.
    const std::string pending = state();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"error only", "?error=access_denied&state=" + pending},
        {"another state", "?code=abc&state=not-" + pending},
        {"no state", "?code=abc"},
        {"another page: a \"/\" added", "/?code=abc&state=" + pending},
        {"another page: a longer path", "/x?code=abc&state=" + pending}};
    for (const auto& [what, rest] : cases) {
        controller.forgetCalls();
        restream->handleAuthToken(redirect(rest));
        EXPECT_TRUE(calledWith("hideWebViewWithError 1892")) << what;
        EXPECT_TRUE(calledWith("generalErrorHappened Login Unsuccessful|" + std::string(HLRestreamDestination::kTryAgain)))
            << what;
    }
    // An exchange wrongly started by one of the redirects would be sent from the event loop, so
    // the loop has to run before the absence of requests means anything.
    pumpFor(0.2);
    EXPECT_TRUE(requestsTo("/cgi-bin/qaouoi92").empty());
    EXPECT_FALSE(restream->loggedIn());
}

TEST_F(RestreamDestinationTest, GoingLiveStartsAtTheIngestsServerWithTheKeyThenReadsTheChannels) {
    signIn();
    // Drops the sign-in's requests, so that the first entry for each path below belongs to the
    // start.
    fake.clearRequests();
    goLive();
    EXPECT_EQ(started, Value::parse(R"({"stream_url":"rtmp://127.0.0.1/live/re_77_k3y"})"));
    for (const char* path : {"/v2/user/ingest", "/v2/user/streamKey"})
        EXPECT_EQ(requestsTo(path).at(0)->header("Authorization"), "Bearer tok-1-x9QpL") << path;
    EXPECT_TRUE(requestsTo("/v2/server/all").at(0)->header("Authorization").isEmpty());
    // The channels are read after the start has been reported, so their addresses are checked only
    // once the menus are told to update.
    ASSERT_TRUE(pumpUntil([&] { return calledWith("updateCopyLinkMenus"); }));
    EXPECT_EQ(restream->pageURLs(), Value::parse(R"({"https://twitch.test/ann":"Twitch"})"));
    EXPECT_EQ(restream->embedURLs(), Value::parse(R"({"https://twitch.test/embed/ann":"Twitch"})"));
    EXPECT_FALSE(calledWith("stop"));
}

TEST_F(RestreamDestinationTest, TheStartChainRefreshesOnceAndSaysWhyWhenItCannotGoOn) {
    signIn();
    struct Case {
        const char* what;
        std::function<void()> script;
        bool starts;
        std::string shown;  // the error after the failure, empty when it starts
        int closeCode;
        // Refresh requests expected during this one start; the log is cleared before each case.
        std::size_t refreshes;
    };
    const std::string loginAgain =
        std::string("generalErrorHappened Unable To Start Streaming|") + HLRestreamDestination::kTryLoggingIn;
    // In this order: each case leaves what the next one builds on.
    const std::vector<Case> cases = {
        {"an expired token: one refresh, the chain again",
         [&] { platform.refuse(*keychainItem(restream::kTokenAccount)); }, true, "", 0, 1},
        {"a refresh without a new refresh token keeps the old one",
         [&] {
             // Refuses the token stored now, which is the one the first case's refresh brought,
             // and not the one from the sign-in.
             platform.refuse(*keychainItem(restream::kTokenAccount));
             // The exchange's answer names no new refresh token (Restream issued the pair).
             fake.route("POST", "/cgi-bin/rauhmagd", [&](const FakeRequest& r) {
                 const std::string old = r.formField("code").value_or("").toStdString();
                 // The old refresh token is passed as the new one too, so the platform goes on
                 // accepting it. The last case refreshes through this same route and depends on
                 // that.
                 if (!platform.exchangedByMaker(old, "tok-only-Zq1", old)) return FakeResponse::json(R"({"error":17})");
                 return FakeResponse::json(R"({"token":"tok-only-Zq1"})");
             });
         },
         true, "", 0, 1},
        {"an ingest the server list lacks",
         [&] { fake.route("GET", "/v2/server/all", FakeResponse::json(R"([{"id":9,"rtmpUrl":"rtmp://x/live"}])")); },
         false, loginAgain, 123, 0},
        {"an ingest error after the refresh too",
         [&] { fake.route("GET", "/v2/user/ingest", FakeResponse::json(R"({"error":{"code":500}})")); }, false,
         loginAgain, 123, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the script and the start, so it is the refresh token from before this case's
        // refresh.
        const std::string refreshBefore = keychainItem(restream::kRefreshAccount).value_or("");
        c.script();
        // Needed after a failed case: its recorded "stop" would otherwise satisfy the wait below
        // before this start has done anything.
        controller.forgetCalls();
        fake.clearRequests();
        started = nullptr;
        restream->startWithTitle("", "", false);
        ASSERT_TRUE(pumpUntil([&] { return !started.is_null() || calledWith("stop"); }));
        // Gives a second, unwanted refresh time to reach the fake before the requests are counted.
        pumpFor(0.2);
        EXPECT_EQ(!started.is_null(), c.starts);
        EXPECT_EQ(requestsTo("/cgi-bin/rauhmagd").size(), c.refreshes) << "one refresh per start";
        if (c.starts) {
            // The list is asked for once per run of the chain: one refresh means two runs and so
            // two requests.
            EXPECT_EQ(requestsTo("/v2/server/all").size(), requestsTo("/cgi-bin/rauhmagd").size() + 1)
                << "the chain runs again from the server list";
            // The last key request must carry the token stored now, so the second run used the
            // refreshed token and not a copy of the refused one.
            EXPECT_EQ(requestsTo("/v2/user/streamKey").back()->header("Authorization").toStdString(),
                      "Bearer " + keychainItem(restream::kTokenAccount).value_or(""));
        } else {
            EXPECT_TRUE(calledWith(c.shown));
            EXPECT_TRUE(calledWith("hideWebViewWithError " + std::to_string(c.closeCode)));
        }
        // The case is picked by words in its description, so keep that phrase when rewording it or
        // this check no longer runs.
        if (std::string(c.what).find("without a new refresh") != std::string::npos) {
            EXPECT_EQ(keychainItem(restream::kRefreshAccount), refreshBefore);
        }
    }

    // No token at all: the start closes the sheet with 5891 and stops.
    restream->deauthorize(true);
    controller.forgetCalls();
    // Returns true although nothing starts: the failure is told through the controller's calls,
    // and they are already made on return, so no pumping is needed.
    EXPECT_TRUE(restream->startWithTitle("", "", false));
    EXPECT_TRUE(calledWith("hideWebViewWithError 5891"));
    EXPECT_TRUE(calledWith("stop"));
}

TEST_F(RestreamDestinationTest, TheSocketsAddUpViewersAndTurnEventsIntoBadgedRows) {
    signIn();
    goLive();
    fake.clearRequests();
    restream->startSSE();
    restream->startSSE();  // armed once
    // Exactly two: the second startSSE must not open another pair.
    ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 2; }));
    ASSERT_EQ(upgrades().size(), 2u);
    for (const FakeRequest* upgrade : upgrades()) {
        EXPECT_EQ(upgrade->path, "/ws");
        EXPECT_EQ(upgrade->queryField("accessToken"), "tok-1-x9QpL");
    }

    // Viewers: each socket gets the message (both sockets share the fake), the totals stay.
    // Whatever the update's action is named (no document names the one with
    // viewers), a channel's count counts; a documented stream update without
    // viewers changes nothing.
    fake.sendToWebSockets(R"({"action":"updateStatuses","channelIdentifier":"tw","viewers":3})");
    fake.sendToWebSockets(R"({"action":"updateOutgoing","payload":{"channelIdentifier":"yt","viewers":4}})");
    // 3 for "tw" and 4 for "yt" make 7. Each message arrives on both sockets, so a count has to
    // replace the channel's earlier one; adding up every message would give 14. The second message
    // has its fields inside "payload", the first at the top level, and both are understood.
    ASSERT_TRUE(pumpUntil([&] { return !views.empty() && views.back() == 7; }));
    fake.sendToWebSockets(R"({"action":"updateIncoming","userId":77,"suid":"s-1","streaming":{"fps":30}})");
    // A count of zero does not lower the total: "tw" keeps its 3. The text that is not JSON is
    // dropped without effect.
    fake.sendToWebSockets(R"({"action":"updateStatuses","channelIdentifier":"tw","viewers":0})");
    fake.sendToWebSockets("not json");
    pumpFor(0.3);
    EXPECT_EQ(views.back(), 7);
    EXPECT_TRUE(restream->hasViewCount());

    // Three events in one check: all released at once, in order; avatars badged.
    const std::string avatar = R"({"name":"ann","displayName":"Ann","avatar":")" + fake.url("/avatars/ann.png").toStdString() + R"("})";
    fake.sendToWebSockets(event("e1", 2, avatar, R"(,"text":"Kappa hi","replaces":[{"type":"imageUrl","from":0,"to":4,"payload":{"url":")" +
                                                     fake.url("/emotes/k.png").toStdString() + R"("}}])"));
    // The third argument holds the author object and the text that follows it, which works because
    // event pastes author and extra one after the other.
    fake.sendToWebSockets(event("e2", 13, R"({"name":"Bo"},"text":"from youtube")"));
    fake.sendToWebSockets(event("e3", 99, R"({"name":"Cy"},"text":"elsewhere")"));
    // Without an event identifier no record is made, so the count below stays at 3.
    fake.sendToWebSockets(R"({"action":"event","payload":{"eventTypeId":1,"eventPayload":{"text":"no id"}}})");
    // The check is run on every turn because it releases the waiting events, while the avatars
    // arrive from the network in their own time. Each event came over both sockets, so three
    // records also show that an id is taken once. Avatar keys are the source id, an underscore and
    // the author's name, the display name going before the plain one: "2_Ann", not "2_ann".
    ASSERT_TRUE(pumpUntil([&] {
        restream->checkCommentsInterval();
        return restream->comments().count() == 3 && restream->avatarFor("2_Ann").width() > 0 &&
               restream->avatarFor("13_Bo").width() > 0;
    }));
    EXPECT_EQ(restream->comments().order(), (std::vector<std::string>{"e1", "e2", "e3"}));
    const Value first = *restream->comments().comment("e1");
    EXPECT_EQ(first[comments::kMessage], "Kappa hi");
    const AttributedText drawn = comments::windowText(first, [&](const std::string& key) { return restream->avatarFor(key); });
    // The replacement's range includes both ends: 0 to 4 covers the five letters of "Kappa", which
    // become one attachment character.
    EXPECT_EQ(drawn.string(), std::u16string(1, kAttachmentCharacter) + u" hi");
    ASSERT_TRUE(drawn.attributesAt(0).attachment);
    EXPECT_EQ(drawn.attributesAt(0).attachment->image.pixelColor(4, 4), QColor(Qt::green)) << "found by its key";
    const QImage ann = restream->avatarFor("2_Ann");
    // A point in the lower left, where the source's logo is drawn over the avatar; in a picture 32
    // pixels wide and high it is (5, 26). The centre below must still show the avatar's own blue.
    EXPECT_EQ(ann.pixelColor(ann.width() * 17 / 100, ann.height() * 82 / 100), FakeRestream::twitchLogo());
    EXPECT_EQ(ann.pixelColor(ann.width() / 2, ann.height() / 2), QColor(Qt::blue));
    EXPECT_EQ(restream->avatarFor("13_Bo").pixelColor(16, 16), FakeRestream::youtubeLogo()) << "the logo itself";
    // Source 99 has no logo and the author no picture address, so there is nothing to draw.
    EXPECT_TRUE(restream->avatarFor("99_Cy").isNull());

    // Paid events: a Super Heart floats four hearts and makes no record; a Super Chat twice tells once.
    fake.sendToWebSockets(R"({"action":"event","payload":{"eventIdentifier":"h1","eventSourceId":19,"eventTypeId":16,)"
                          R"("eventPayload":{"author":{"name":"Di","color":"#FF0000"},"donation":{"amount":40}}}})");
    const QString chat = R"({"action":"event","payload":{"eventIdentifier":"s1","eventSourceId":13,"eventTypeId":7,)"
                         R"("eventPayload":{"author":{"name":"Ed"},"text":"thanks",)"
                         R"("donation":{"amount":5000000,"currencyString":"USD","tier":5}}}})";
    fake.sendToWebSockets(chat);
    // Sent twice over two sockets, the chat arrives four times, yet it makes one record, one
    // notification and one join message.
    fake.sendToWebSockets(chat);
    ASSERT_TRUE(pumpUntil([&] {
        restream->checkCommentsInterval();
        return restream->comments().count() == 4;
    }));
    EXPECT_TRUE(calledWith("showJoinMessage Di sent a Super Heart! (40 Coins)"));
    // The hearts may come in any of four emoji, so only their sum is fixed. Unlike the chat, the
    // event is not held to once per id: four hearts on each of two sockets make eight.
    EXPECT_EQ(callCount("float \U0001F49D") + callCount("float \U0001F496") + callCount("float \U0001F497") +
                  callCount("float \U0001F495"),
              8) << "four hearts from each socket";
    EXPECT_FALSE(restream->comments().comment("h1"));
    EXPECT_EQ(callCount("notification Ed|thanks"), 1);
    EXPECT_EQ(callCount("showJoinMessage You got a Super Chat from Ed"), 1);
    const std::string shown = (*restream->comments().comment("s1"))[comments::kMessage];
    // The amount is given in millionths of the currency unit: 5000000 is shown as 5.00.
    EXPECT_NE(shown.find("5.00 SUPER CHAT thanks"), std::string::npos) << shown;
}

TEST_F(RestreamDestinationTest, AnAvatarThatComesAfterItsRowWasShownReachesTheRow) {
    RowPictures rows([this](const std::string& author) { return restream->avatarFor(author); });
    signIn();
    goLive();
    restream->startSSE();
    ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 2; }));
    // A Twitch chatter without a picture address: the row is shown while the
    // Twitch destination looks the picture up.
    fake.sendToWebSockets(event("e1", 2, R"({"name":"dan"})", R"(,"text":"hi")"));
    // Waits for both: the row pushed to the window, and the lookup that left its callback in
    // twitchAvatar. Without the callback the call below would throw.
    ASSERT_TRUE(pumpUntil([&] {
        restream->checkCommentsInterval();
        return rows.withPicture.count("e1") && twitchAvatar;
    }));
    EXPECT_FALSE(rows.withPicture["e1"]);
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    twitchAvatar(picture);
    // Storing the avatar is not enough to pass: the flag changes only if the destination pushes
    // the comments again once the picture is there.
    EXPECT_TRUE(pumpUntil([&] {
        restream->checkCommentsInterval();
        return rows.withPicture["e1"];
    })) << "the row keeps the placeholder";
    const QImage badged = restream->avatarFor("2_dan");
    EXPECT_EQ(badged.pixelColor(badged.width() * 17 / 100, badged.height() * 82 / 100), FakeRestream::twitchLogo());
}

TEST_F(RestreamDestinationTest, ARefusedUpgradeRefreshesOnceADropReopensBothAndACloseEndsThem) {
    signIn();
    goLive();
    // Refused only after goLive, so the start chain still succeeds with this token and the sockets
    // are the first to meet the refusal.
    platform.refuse("tok-1-x9QpL");
    fake.clearRequests();
    restream->startSSE();
    // Both refused: one refresh, then both again with the new token.
    ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 2; }));
    // Both sockets depend on the same token, so one refresh has to serve them both.
    EXPECT_EQ(requestsTo("/cgi-bin/rauhmagd").size(), 1u);
    EXPECT_TRUE(restream->commentsError());
    std::vector<std::string> tokens;
    for (const FakeRequest* upgrade : upgrades()) tokens.push_back(upgrade->queryField("accessToken").value_or("").toStdString());
    // At least one refused upgrade and the two that succeed. How many are refused before the
    // refresh depends on timing, so only the first token and the last two are checked.
    ASSERT_GE(tokens.size(), 3u);
    EXPECT_EQ(tokens.front(), "tok-1-x9QpL");
    EXPECT_EQ(tokens[tokens.size() - 1], "tok-2-x9QpL");
    EXPECT_EQ(tokens[tokens.size() - 2], "tok-2-x9QpL");

    // A drop: both reopen after the wait.
    fake.clearRequests();
    fake.dropWebSockets();
    // Both conditions are needed: the two new upgrades show that the sockets really were reopened,
    // and the open count that they were accepted. The token was not at fault, so no refresh may
    // follow.
    ASSERT_TRUE(pumpUntil([&] { return upgrades().size() == 2 && fake.openWebSockets() == 2; }));
    EXPECT_TRUE(requestsTo("/cgi-bin/rauhmagd").empty());

    // A close frame: both end and stay closed.
    fake.clearRequests();
    fake.closeWebSockets(1000, "bye");
    ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 0; }));
    // Long enough for a reopening like the one after the drop to show itself.
    pumpFor(0.6);
    EXPECT_TRUE(upgrades().empty());

    // After the broadcast a drop brings nothing either.
    restream->stopSSE();
    restream->startSSE();
    ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 2; }));
    // Stopped before the drop: the same drop that reopened both sockets above must now be ignored.
    restream->stopSSE();
    fake.clearRequests();
    fake.dropWebSockets();
    pumpFor(0.6);
    EXPECT_TRUE(upgrades().empty());
}

}  // namespace
}  // namespace hv::test
