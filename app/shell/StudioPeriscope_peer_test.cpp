// Periscope in the running studio under Xvfb, made current by "last_dest"
// "PERISCOPE", its hosts on the fake platform over TLS signed by the run's
// authority: Log In opens the sheet on the fake's "/oauth" page, whose
// redirect to the maker's page with a code and our state signs in through the
// emulated exchange; Go Vida with a description asks for a region, creates
// and publishes the broadcast titled with it, each with the Bearer token, and
// nginx records at the create reply's address. 3 s later the chat socket
// opens with the token (the fake refuses any other): chats become rows in
// their colours, the viewer count reaches the views button, hearts the
// reaction summary, a join the stage; a post typed in the comments window
// goes out on the socket; a dropped socket opens again 3 s later. End stops
// the broadcast and the end message's Delete Post deletes it; Log Out forgets
// the account and deletes the sheet's cookies of the sites the sign-in passed
// through; no log holds the code, the token or the stream key.
// Started with a saved broadcast that the service reports running, the studio
// offers to resume it, and Resume streams to its saved address with no request.
#include "tests/support/PlatformRoad.h"

#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "app/shell/StudioCommentBubble.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/periscope/HLPeriscopeDestination.h"
#include "destinations/periscope/PeriscopeConstants.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "engine/SettingsKeys.h"
#include "engine/destination/MyWebView.h"
#include "foundation/Keystash.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/SheetCookies.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeExchange.h"
#include "ui/controls/WhiteTextField.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"
#include "ui/stage/HVPlayerLayer.h"
#include "ui/windows/CommentWindowController.h"

namespace hv::test {
namespace {

class PeriscopeInTheStudio : public PlatformRoad {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "PERISCOPE"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }
    void servePeriscope(FakePlatform& fake, const std::string& rtmp) {
        UserDefaults& defaults = UserDefaults::standard();
        for (const auto& host : periscope::kHosts) defaults.setString(host.key, fake.hostPort().toStdString());
        defaults.setString(exchange::HOST_MAKER_WEB.key, fake.localhostPort().toStdString());
        defaults.setString(exchange::HOST_EXCHANGE.key, fake.hostPort().toStdString());
        // The sign-in passes through another site, then the Twitter and the
        // Google accounts sites (names of their own on the fake), each leaving
        // a cookie, before the maker's page gets the code and our state.
        defaults.setString(periscope::HOST_PERISCOPE_TWITTER.key, "www." + fake.localhostPort().toStdString());
        defaults.setString(youtube::HOST_GOOGLE_ACCOUNTS.key, "m." + fake.localhostPort().toStdString());
        // Each hop leaves its cookie and sends the sheet on to `next` + "state=<the state>".
        const auto hop = [&fake](const QByteArray& path, const QByteArray& cookie, const QByteArray& next) {
            fake.route("GET", path, [cookie, next](const FakeRequest& r) {
                FakeResponse moved;
                moved.status = 302;
                moved.contentType = "text/html";
                moved.headers.push_back({"Set-Cookie", cookie + "=1; Max-Age=86400; Path=/; Secure"});
                moved.headers.push_back(
                    {"Location", next + "state=" +
                                     QUrl::toPercentEncoding(QString::fromUtf8(r.queryField("state").value_or("")))});
                return moved;
            });
        };
        const auto on = [&fake](const char* name, const char* pathAndQuery) {
            return "https://" + QByteArray(name) + ":" + QByteArray::number(fake.port()) + pathAndQuery;
        };
        hop(periscope::kAuthorizePath, "periscope_session", on("web.localhost", "/elsewhere?"));
        hop("/elsewhere", "elsewhere_session", on("www.localhost", "/login/?"));
        hop("/login/", "twitter_session", on("m.localhost", "/signin?"));
        hop("/signin", "google_session", on("localhost", "/cgi-bin/oauth/periscope?code=psCode42&"));
        fake.route("GET", "/cgi-bin/oauth/periscope", FakeResponse::text("the maker's page"));
        fake.route("GET", "/v1/me", FakeResponse::json(R"({"user": {}})"));
        fake.route("GET", "/v1/region", FakeResponse::json(R"({"region": "eu-west"})"));
        fake.route("POST", "/v1/broadcast/create",
                   FakeResponse::json(QByteArray::fromStdString(R"({"encoder": {"rtmp_url": ")" + rtmp +
                                                                R"(", "stream_key": ")" + key +
                                                                R"("}, "broadcast": {"id": "gt-1"}})")));
        fake.route("POST", "/v1/broadcast/publish", FakeResponse::json("{}"));
        fake.route("POST", "/v1/broadcast/stop", FakeResponse::json("{}"));
        // The chat socket takes only the signed-in user's token.
        FakeWebSocket chat;
        chat.refuse = [this](const FakeRequest& r) {
            return !token.empty() && r.header("Authorization") == "Bearer " + QByteArray::fromStdString(token) ? 0 : 401;
        };
        fake.webSocket("/v1/chat/connect", chat);
        // When each request arrived (ms on the test's clock).
        clock.start();
        fake.onRequest([this](const FakeRequest& r) { arrivals.emplace_back(r.path, clock.elapsed()); });
    }
    qint64 arrival(const QByteArray& path, std::size_t nth = 0) const {
        for (const auto& [p, at] : arrivals)
            if (p == path && nth-- == 0) return at;
        return -1;
    }
    std::size_t upgrades(const FakePlatform& fake) const { return requestsTo(fake, "/v1/chat/connect").size(); }
    static StudioCommentBubble* bubbleOf(MainWindow& window) {
        for (QWidget* w : window.findChildren<QWidget*>())
            if (auto* bubble = dynamic_cast<StudioCommentBubble*>(w)) return bubble;
        return nullptr;
    }
    static std::string chat(const std::string& id, const std::string& user, const std::string& text,
                            const std::string& colour) {
        return R"({"type":"chat","id":")" + id + R"(","text":")" + text + R"(","color":")" + colour +
               R"(","user":{"id":"u-)" + user + R"(","username":")" + user + R"("}})";
    }
    // The row's own colour, beside its avatar: red over blue, or blue over red.
    static int redOverBlue(const QImage& shot, const QRect& avatar) {
        const QColor c = shot.pixelColor(std::max(1, avatar.left() / 2), avatar.center().y());
        return c.red() - c.blue();
    }

    const std::string key = "ps_key_" + std::to_string(::getpid());
    std::string token;  // the signed-in user's, once known
    QElapsedTimer clock;
    std::vector<std::pair<QByteArray, qint64>> arrivals;
};

TEST_F(PeriscopeInTheStudio, SignInGoVidaChatPostReconnectEndDeleteAndLogOut) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::vector<std::string> secrets{"psCode42", key};
    withFake<FakeExchange>([&](MainWindow& window, ViewController& controller, FakePlatform& fake,
                               FakeExchange& service) {
        servePeriscope(fake, *rtmp);
        auto* periscope = dynamic_cast<HLPeriscopeDestination*>(controller.destination(DestinationKind::Periscope));
        ASSERT_TRUE(periscope);
        ASSERT_TRUE(controller.isCurrentDestination(periscope));
        controller.destinationChanged();  // the hosts are read again, as after a change in the preferences

        ASSERT_NO_FATAL_FAILURE(pressMainButton(window));
        ASSERT_TRUE(pumpUntil([&] { return periscope->loggedIn(); }, 60)) << requestList(fake) << studioLog();
        token = Keystash::passwordForService(Keystash::kAccountService, periscope::kTokenAccount).value_or("");
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(fake.requestCount("GET", "/cgi-bin/oauth/periscope"), 0) << "caught before it loads";
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); }));
        InlineMessage& message = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return message.bubble()->isVisible(); }));
        EXPECT_EQ(message.bubble()->textField()->text().toStdString(), "You're now ready to go live on Periscope!");
        clickWithThePointer(message.button());

        WhiteTextField* desc = window.controls()->descField();
        ASSERT_TRUE(pumpUntil([&] { return desc->isVisible(); })) << "no description field";
        clickWithThePointer(desc);
        ASSERT_NO_FATAL_FAILURE(typeInto(desc, "the description field", "Garden tour"));
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << requestList(fake) << studioLog();
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(fake, "/v1/broadcast/publish").size() == 1; }));
        EXPECT_EQ(Value::parse(requestsTo(fake, "/v1/broadcast/publish")[0]->body.toStdString()).value("title", ""),
                  "Garden tour");
        for (const char* path : {"/v1/region", "/v1/broadcast/create", "/v1/broadcast/publish"}) {
            ASSERT_EQ(requestsTo(fake, path).size(), 1u) << path;
            EXPECT_TRUE(requestsTo(fake, path)[0]->header("Authorization").startsWith("Bearer ")) << path;
        }
        const std::filesystem::path file = std::filesystem::path(*recorded) / (key + ".flv");
        EXPECT_TRUE(recordingGrows(file)) << "nginx records under the create reply's key";

        // 3 s after the start the chat socket opens with the token.
        ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 1; }, 40)) << requestList(fake);
        ASSERT_EQ(upgrades(fake), 1u);
        EXPECT_EQ(requestsTo(fake, "/v1/chat/connect")[0]->query, "broadcast_id=gt-1");
        EXPECT_GE(arrival("/v1/chat/connect") - arrival("/v1/broadcast/create"), 2900) << "not before the wait";

        // A burst: two chats, a heart, the viewer count and a join.
        for (const std::string& frame :
             {chat("c1", "ann", "first from ann", "#FF0000"), chat("c2", "bo", "then bo", "#0000FF"),
              std::string(R"({"type":"heart","color":"#FF00FF"})"), std::string(R"({"type":"viewer_count","live":12})"),
              std::string(R"({"type":"join","user":{"username":"cy"},"color":"#00FF00"})")})
            fake.sendToWebSockets(QString::fromStdString(frame));
        auto* comments = dynamic_cast<CommentWindowController*>(CommentWindow::shared());
        ASSERT_TRUE(comments);
        controller.showComments();
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 2; }, 30));
        EXPECT_EQ(comments->model().item(0)->author, "@ann");
        EXPECT_EQ(comments->model().item(0)->message, "first from ann");
        EXPECT_EQ(comments->model().item(1)->author, "@bo");
        QImage shot;
        const bool coloured = pumpUntil([&] {
            shot = comments->table()->viewport()->grab().toImage();
            return comments->window()->isVisible() && redOverBlue(shot, comments->avatarRect(0)) > 30 &&
                   redOverBlue(shot, comments->avatarRect(1)) < -30;
        });
        const std::filesystem::path rowsShot = home / "periscope-comments.png";
        shot.save(QString::fromStdString(rowsShot.string()));
        keepArtifact(rowsShot);
        EXPECT_TRUE(coloured) << "see periscope-comments.png";
        StudioCommentBubble* bubble = bubbleOf(window);
        ASSERT_TRUE(bubble);
        EXPECT_TRUE(pumpUntil([&] { return bubble->viewsButton()->text().contains("12"); }))
            << bubble->viewsButton()->text().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return comments->reactionText() == "\U0001F495 1"; })) << comments->reactionText();
        auto* stage = window.findChild<HVPlayerLayer*>("playerLayer");
        ASSERT_TRUE(stage);
        ASSERT_TRUE(pumpUntil([&] { return stage->joinNoteText() == "@cy Joined"; })) << stage->joinNoteText();
        const std::filesystem::path stageShot = home / "periscope-join-note.png";
        window.grab().toImage().save(QString::fromStdString(stageShot.string()));
        keepArtifact(stageShot);
        // A Super Heart: its note, and one more heart in the summary.
        fake.sendToWebSockets(R"({"type":"super_heart","user":{"username":"di"},"amount":5,"color":"#FFFF00"})");
        EXPECT_TRUE(pumpUntil([&] { return stage->joinNoteText() == "@di sent a Super Heart! (5 Coins)"; }))
            << stage->joinNoteText();
        EXPECT_TRUE(pumpUntil([&] { return comments->reactionText() == "\U0001F495 2"; })) << comments->reactionText();

        // A message typed in the comments window goes out on the socket.
        QPlainTextEdit* entry = comments->entryField();
        ASSERT_TRUE(entry);
        ASSERT_TRUE(pumpUntil([&] { return entry->isVisible() && entry->isEnabled(); }));
        clickWithThePointer(entry);
        ASSERT_NO_FATAL_FAILURE(typeInto(entry, "the comment field", "hello from the studio"));
        ASSERT_NO_FATAL_FAILURE(pressKeys(entry, "the comment field", {"Return"}, [&] { return !fake.webSocketMessages().empty(); }));
        ASSERT_TRUE(pumpUntil([&] { return !fake.webSocketMessages().empty(); }));
        EXPECT_EQ(Value::parse(fake.webSocketMessages().back().toStdString()),
                  Value::parse(R"({"type": "chat", "text": "hello from the studio"})"));
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 3; }));
        EXPECT_EQ(comments->model().item(2)->author, "Ana Costa");
        // Periscope takes messages of at most 100 characters.
        ASSERT_NO_FATAL_FAILURE(
            typeInto(entry, "the comment field", QString(120, 'x'), {.shows = std::string(100, 'x'), .delay = 2}));
        EXPECT_EQ(entry->toPlainText().size(), 100);
        entry->clear();

        // A dropped socket opens again, 3 s later, with the token.
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        fake.dropWebSockets();
        ASSERT_TRUE(pumpUntil([&] { return upgrades(fake) == 2 && fake.openWebSockets() == 1; }, 40)) << studioLog();
        EXPECT_GE(sinceDrop.elapsed(), 2900);
        EXPECT_EQ(requestsTo(fake, "/v1/chat/connect")[1]->header("Authorization"),
                  "Bearer " + QByteArray::fromStdString(token));

        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(fake, "/v1/broadcast/stop").size() == 1; }, 30));
        EXPECT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 0; })) << "the chat ends with the broadcast";

        // The end message's Delete Post, confirmed in its sheet, deletes the broadcast.
        fake.route("POST", "/v1/broadcast/delete", FakeResponse::json("{}"));
        auto* endMessage = window.findChild<QWidget*>("endMessage");
        auto* deletePost = window.findChild<QWidget*>("endMessageDeleteButton");
        ASSERT_TRUE(endMessage && deletePost);
        ASSERT_TRUE(pumpUntil([&] { return deletePost->isVisible(); }, 30)) << "the end message offers Delete Post";
        clickWithThePointer(deletePost);
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            sheet = window.findChild<QMessageBox*>("sheet");
            return sheet && sheet->isVisible();
        }, 30));
        EXPECT_EQ(sheet->text().toStdString(), "Delete This Post?");
        QAbstractButton* confirm = nullptr;
        for (QAbstractButton* button : sheet->buttons())
            if (button->text().remove('&') == "Delete") confirm = button;
        ASSERT_TRUE(confirm);
        ASSERT_TRUE(pumpUntil([&] {
            return sheet->isActiveWindow() && QApplication::widgetAt(confirm->mapToGlobal(confirm->rect().center())) == confirm;
        }, 30));
        clickWithThePointer(confirm);
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(fake, "/v1/broadcast/delete").size() == 1; }, 30));
        EXPECT_EQ(Value::parse(requestsTo(fake, "/v1/broadcast/delete")[0]->body.toStdString()),
                  Value::parse(R"({"broadcast_id": "gt-1"})"));
        EXPECT_EQ(requestsTo(fake, "/v1/broadcast/delete")[0]->header("Authorization"),
                  "Bearer " + QByteArray::fromStdString(token));
        EXPECT_TRUE(pumpUntil([&] { return !endMessage->isVisible(); })) << "the end message goes";
        EXPECT_EQ(Value::parse(requestsTo(fake, "/v1/broadcast/stop")[0]->body.toStdString()),
                  Value::parse(R"({"broadcast_id": "gt-1"})"));

        // Log Out from the account bubble, by pointer: the account goes, and
        // the sheet's cookies of Periscope's, Twitter's and Google's sites;
        // the other site's cookie stays.
        EXPECT_TRUE(pumpUntil([&] { return sheetCookieNames().size() == 4; }))
            << testing::PrintToString(sheetCookieNames());
        EXPECT_EQ(sheetCookieNames(), (std::set<std::string>{"elsewhere_session", "google_session", "periscope_session",
                                                             "twitter_session"}));
        auto* account = window.findChild<GrayThingView*>("accountButton");
        ASSERT_TRUE(account);
        ASSERT_TRUE(pumpUntil([&] { return account->isVisible(); }, 30));
        clickWithThePointer(account);
        QAbstractButton* logOut = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QMessageBox* box : window.findChildren<QMessageBox*>("sheet"))
                if (box->isVisible())
                    for (QAbstractButton* button : box->buttons())
                        if (button->text() == "Log Out" && QApplication::widgetAt(button->mapToGlobal(
                                                               button->rect().center())) == button)
                            logOut = button;
            return logOut != nullptr;
        }, 30)) << "no Log Out sheet";
        clickWithThePointer(logOut);
        EXPECT_TRUE(pumpUntil([&] { return sheetCookieNames() == std::set<std::string>{"elsewhere_session"}; }))
            << testing::PrintToString(sheetCookieNames());
        EXPECT_FALSE(periscope->loggedIn());
        EXPECT_FALSE(Keystash::passwordForService(Keystash::kAccountService, periscope::kTokenAccount));
        EXPECT_TRUE(controller.accountPrefForKey(periscope::kUserNamePref).is_null());
        for (const std::string& s : service.secrets()) secrets.push_back(s);
        expectNoSecretsInLogs(home / ".local/state", secrets);
    });
    expectH264AndAAC(std::filesystem::path(*recorded) / (key + ".flv"));
}

TEST_F(PeriscopeInTheStudio, ASavedBroadcastStillRunningIsOfferedOnceAndResumedAtItsAddress) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    token = "ps-saved-tok-" + std::to_string(::getpid());
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform fake;
        ASSERT_TRUE(fake.ok());
        servePeriscope(fake, *rtmp);
        fake.route("GET", "/v1/broadcast", [](const FakeRequest& r) {
            return FakeResponse::json(r.queryField("id") == "gt 9" ? R"({"state": "running"})" : R"({"state": "ended"})");
        });
        // An earlier run's sign-in and broadcast, interrupted while live.
        controller.setAccountPref(Value("Ana Costa"), periscope::kUserNamePref);
        controller.setAccountPref(Value("p-1"), periscope::kUserIDPref);
        Keystash::setPassword(token, Keystash::kAccountService, periscope::kTokenAccount);
        Keystash::setPassword("gt 9", Keystash::kAccountService, periscope::kLastStreamIDAccount);
        Keystash::setPassword(*rtmp + "/" + key, Keystash::kAccountService, periscope::kLastStreamURLAccount);
        UserDefaults::standard().setString(periscope::kCurrentBroadcast, "gt 9");
        UserDefaults::standard().setObject(periscope::kCurrentBroadcastAspect,
                                           UserDefaults::standard().objectForKey(kAspectRatioKey));
        auto* periscope = dynamic_cast<HLPeriscopeDestination*>(controller.destination(DestinationKind::Periscope));
        ASSERT_TRUE(periscope);
        controller.destinationChanged();  // the hosts are read again, as after a change in the preferences

        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            sheet = window.findChild<QMessageBox*>("sheet");
            return sheet && sheet->isVisible();
        }, 60)) << requestList(fake) << studioLog();
        EXPECT_EQ(sheet->text().toStdString(), "Resume Current Broadcast?");
        ASSERT_FALSE(requestsTo(fake, "/v1/broadcast").empty());
        for (const FakeRequest* check : requestsTo(fake, "/v1/broadcast")) {
            EXPECT_EQ(check->query, "id=gt%209");
            EXPECT_EQ(check->header("Authorization"), "Bearer " + QByteArray::fromStdString(token));
        }
        QAbstractButton* resume = nullptr;
        for (QAbstractButton* button : sheet->buttons())
            if (button->text().remove('&') == "Resume") resume = button;
        ASSERT_TRUE(resume);
        ASSERT_TRUE(pumpUntil([&] {
            return sheet->isActiveWindow() && QApplication::widgetAt(resume->mapToGlobal(resume->rect().center())) == resume;
        }, 30));
        const std::filesystem::path offer = home / "periscope-resume-offer.png";
        window.grab().toImage().save(QString::fromStdString(offer.string()));
        keepArtifact(offer);
        fake.clearRequests();
        clickWithThePointer(resume);

        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << studioLog();
        EXPECT_TRUE(recordingGrows(std::filesystem::path(*recorded) / (key + ".flv"))) << "streamed to the saved address";
        // Resuming makes no new broadcast. The state may be asked again (the
        // studio checks when it comes to the front), but only for the saved one.
        for (const char* path : {"/v1/region", "/v1/broadcast/create", "/v1/broadcast/publish"})
            EXPECT_TRUE(requestsTo(fake, path).empty()) << path;
        for (const FakeRequest* check : requestsTo(fake, "/v1/broadcast")) EXPECT_EQ(check->query, "id=gt%209");
        // End stops the resumed broadcast.
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(fake, "/v1/broadcast/stop").size() == 1; }, 30));
        EXPECT_EQ(Value::parse(requestsTo(fake, "/v1/broadcast/stop")[0]->body.toStdString()),
                  Value::parse(R"({"broadcast_id": "gt 9"})"));
        expectNoSecretsInLogs(home / ".local/state", {token, key});
    });
    expectH264AndAAC(std::filesystem::path(*recorded) / (key + ".flv"));
}

}  // namespace
}  // namespace hv::test
