// Restream in the running studio under Xvfb, against the fake platform over
// TLS signed by the run's authority, as strict as Restream: Restream picked
// in the destination pop-up by the pointer; More Info opens Restream's web
// site in the desktop's browser (a stand-in xdg-open that notes the address);
// Log In opens the sheet on the fake's login page, whose redirect to exactly
// the registered page signs in through the emulated exchange (welcome
// banner, both tokens in the keyring peer); the details row's channels
// button opens Restream's channel page; Go Vida reads
// the server list, the ingest and the stream key, and nginx records the
// stream at the server's address under the key; 5 s later both sockets open
// with the token; the viewer counts of two channels add up on the views
// button; chat events of three sources become rows whose avatars carry their
// platform's logo (pixel probes), a picture that comes after its row is shown
// included; a dropped socket is refused with 401 on
// its way back, the token is refreshed once and both sockets return with the
// new one; a close frame ends them; no log holds a code, token or key.
#include "tests/support/PlatformRoad.h"

#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QListView>
#include <QMenu>
#include <QPushButton>

#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "app/shell/StudioCommentBubble.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/restream/HLRestreamDestination.h"
#include "destinations/restream/RestreamConstants.h"
#include "engine/destination/MyWebView.h"
#include "foundation/Keystash.h"
#include "tests/support/LivePeers.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/PngBytes.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeExchange.h"
#include "tests/support/qt/FakeRestream.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HalvoVidaButton.h"
#include "ui/windows/CommentWindowController.h"

namespace hv::test {
namespace {

// The desktop's browser: notes each address it is handed.
constexpr const char* kTestBrowser = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HV_TEST_BROWSER_LOG\"\n";

class RestreamInTheStudio : public PlatformRoad {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "NOWHERE"}, {"SHOW_COMMENTS", true}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        std::filesystem::create_directories(home / "bin");
        const auto browser = home / "bin/xdg-open";
        std::ofstream(browser) << kTestBrowser;
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        mPath = path ? path : "/usr/bin:/bin";
        setenv("PATH", ((home / "bin").string() + ":" + mPath).c_str(), 1);
        setenv("HV_TEST_BROWSER_LOG", (home / "browser.log").c_str(), 1);
    }
    void TearDown() override {
        if (!mPath.empty()) setenv("PATH", mPath.c_str(), 1);
    }
    // The addresses the browser was handed, waited for until `count` came.
    std::vector<std::string> browsed(size_t count) {
        std::vector<std::string> lines;
        pumpUntil([&] {
            lines.clear();
            std::istringstream text(readFileText(home / "browser.log"));
            for (std::string line; std::getline(text, line);) lines.push_back(line);
            return lines.size() >= count;
        }, 30);
        return lines;
    }

    static StudioCommentBubble* bubbleOf(MainWindow& window) {
        for (QWidget* w : window.findChildren<QWidget*>())
            if (auto* bubble = dynamic_cast<StudioCommentBubble*>(w)) return bubble;
        return nullptr;
    }
    static std::vector<std::string> upgradeTokens(const FakePlatform& fake) {
        std::vector<std::string> tokens;
        for (const FakeRequest& r : fake.requests())
            if (r.webSocketUpgrade) tokens.push_back(r.queryField("accessToken").value_or("").toStdString());
        return tokens;
    }
    static std::string event(const std::string& id, int source, const std::string& author, const std::string& text) {
        return R"({"action":"event","payload":{"eventIdentifier":")" + id + R"(","eventSourceId":)" +
               std::to_string(source) + R"(,"eventTypeId":1,"eventPayload":{"author":)" + author + R"(,"text":")" +
               text + R"("}}})";
    }

    const std::string key = "re_77_" + std::to_string(::getpid());
    std::string mPath;
};

TEST_F(RestreamInTheStudio, PickedSignedInLiveWithViewersBadgedRowsAndSocketsThatComeBack) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::vector<std::string> secrets{FakeRestream::kCode, key};
    withFake<FakeExchange>([&](MainWindow& window, ViewController& controller, FakePlatform& fake,
                               FakeExchange& service) {
        FakeRestream platform(fake);
        service.platform = [&platform](const std::string& value, const std::string& token, const std::string& refresh) {
            return platform.exchangedByMaker(value, token, refresh);
        };
        platform.rtmpUrl = *rtmp;
        platform.streamKey = key;
        // Ann's picture comes a while after her row is shown.
        fake.route("GET", "/avatars/", FakeResponse{200, "image/png", {}, png(Qt::blue, 64), 3000});
        UserDefaults& defaults = UserDefaults::standard();
        for (const auto& host : restream::kHosts) defaults.setString(host.key, fake.hostPort().toStdString());
        defaults.setString(exchange::HOST_MAKER_WEB.key, fake.localhostPort().toStdString());
        defaults.setString(exchange::HOST_EXCHANGE.key, fake.hostPort().toStdString());

        auto* restream = dynamic_cast<HLRestreamDestination*>(controller.destination(DestinationKind::Restream));
        ASSERT_TRUE(restream) << "Restream is made by the studio, not left to record only";
        ASSERT_NO_FATAL_FAILURE(pickFromThePopUp(window, "Restream.io"));
        ASSERT_TRUE(pumpUntil([&] { return controller.isCurrentDestination(restream); }));

        // Signed out, More Info beside Log In opens Restream's web site.
        HalvoVidaButton* moreInfo = window.findChild<HalvoVidaButton*>("moreInfoButton");
        ASSERT_TRUE(moreInfo);
        ASSERT_TRUE(pumpUntil([&] { return moreInfo->isVisible(); })) << "no More Info beside Log In";
        EXPECT_EQ(moreInfo->title(), "More Info");
        clickWithThePointer(moreInfo);
        EXPECT_EQ(browsed(1), std::vector<std::string>{"https://" + fake.hostPort().toStdString() + "/"});

        // Log In: the sheet on the login page, its redirect caught before it loads.
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return restream->loggedIn(); }, 60)) << requestList(fake) << studioLog();
        EXPECT_EQ(fake.requestCount("GET", "/mac/halvolive"), 0) << "caught before it loads";
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); }));
        EXPECT_EQ(restream->loginName(), platform.email);
        EXPECT_TRUE(pumpUntil([&] { return controller.showingWelcomeMessage(); }));
        InlineMessage& message = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return message.bubble()->isVisible(); }));
        EXPECT_EQ(message.bubble()->textField()->text().toStdString(), "You're now ready to go live on Restream!");
        const auto token = Keystash::passwordForService(Keystash::kAccountService, restream::kTokenAccount);
        ASSERT_TRUE(token);
        EXPECT_TRUE(Keystash::passwordForService(Keystash::kAccountService, restream::kRefreshAccount));
        clickWithThePointer(message.button());

        // Signed in: no More Info; the channels button opens Restream's channel page.
        HalvoVidaButton* channels = window.controls()->streamNowButton();
        ASSERT_TRUE(pumpUntil([&] { return channels->isVisible(); })) << "no channels button in the details row";
        EXPECT_FALSE(moreInfo->isVisible());
        clickWithThePointer(channels);
        EXPECT_EQ(browsed(2).back(), "https://" + fake.hostPort().toStdString() + "/channel");

        // Go Vida.
        fake.clearRequests();
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << requestList(fake) << studioLog();
        for (const char* path : {"/v2/server/all", "/v2/user/ingest", "/v2/user/streamKey"})
            EXPECT_EQ(fake.requestCount("GET", path), 1) << path;

        // 5 s after the start both sockets open with the token.
        ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 2; }, 40)) << requestList(fake);
        EXPECT_EQ(upgradeTokens(fake), (std::vector<std::string>{*token, *token}));

        // Viewers of two channels add up; a report of none keeps the total.
        StudioCommentBubble* bubble = bubbleOf(window);
        ASSERT_TRUE(bubble);
        fake.sendToWebSockets(R"({"action":"updateStatuses","channelIdentifier":"tw","viewers":3})");
        fake.sendToWebSockets(R"({"action":"updateStatuses","channelIdentifier":"yt","viewers":4})");
        EXPECT_TRUE(pumpUntil([&] { return bubble->viewsButton()->text().contains("7"); }))
            << bubble->viewsButton()->text().toStdString();
        fake.sendToWebSockets(R"({"action":"updateStatuses","channelIdentifier":"tw","viewers":0})");
        pumpFor(1);
        EXPECT_TRUE(bubble->viewsButton()->text().contains("7")) << bubble->viewsButton()->text().toStdString();

        // Three sources: a Twitch chatter with a picture, a YouTube chatter, an unknown source.
        const std::string avatar = R"({"name":"ann","displayName":"Ann","avatar":")" +
                                   fake.url("/avatars/ann.png").toStdString() + R"("})";
        fake.sendToWebSockets(QString::fromStdString(event("e1", 2, avatar, "hello from twitch")));
        fake.sendToWebSockets(QString::fromStdString(event("e2", 13, R"({"name":"Bo"})", "hello from youtube")));
        fake.sendToWebSockets(QString::fromStdString(event("e3", 99, R"({"name":"Cy"})", "hello from elsewhere")));
        auto* comments = dynamic_cast<CommentWindowController*>(CommentWindow::shared());
        ASSERT_TRUE(comments);
        controller.showComments();
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 3; }, 40));
        EXPECT_EQ(comments->model().item(0)->author, "Ann");
        EXPECT_EQ(comments->model().item(1)->author, "Bo");
        EXPECT_EQ(comments->model().item(2)->message, "hello from elsewhere");

        // The rows as drawn: the Twitch logo over Ann's picture at its bottom
        // left, YouTube's logo as Bo's picture, no logo for Cy.
        QImage shot;
        const auto at = [&](int row, double x, double y) {
            const QRect a = comments->avatarRect(row);
            return shot.pixelColor(a.left() + int(x * a.width()), a.top() + int(y * a.height()));
        };
        const bool drawn = pumpUntil([&] {
            shot = comments->table()->viewport()->grab().toImage();
            return near(at(0, 0.17, 0.82), FakeRestream::twitchLogo()) && near(at(0, 0.5, 0.5), Qt::blue) &&
                   near(at(1, 0.5, 0.5), FakeRestream::youtubeLogo()) && near(at(1, 0.17, 0.82), FakeRestream::youtubeLogo());
        });
        const std::filesystem::path saved = home / "restream-comments.png";
        shot.save(QString::fromStdString(saved.string()));
        keepArtifact(saved);
        ASSERT_TRUE(drawn) << "see restream-comments.png";
        for (const QColor logo : {FakeRestream::twitchLogo(), FakeRestream::youtubeLogo(), QColor(Qt::blue)}) {
            EXPECT_FALSE(near(at(2, 0.17, 0.82), logo)) << "no logo on a row of an unknown source";
            EXPECT_FALSE(near(at(2, 0.5, 0.5), logo));
        }

        // A drop, and the way back refused with 401: one refresh, then both with the new token.
        platform.refuse(*token);
        fake.clearRequests();
        fake.dropWebSockets();
        ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 2; }, 60)) << requestList(fake) << studioLog();
        EXPECT_EQ(fake.requestCount("POST", "/cgi-bin/rauhmagd"), 1);
        const auto refreshed = Keystash::passwordForService(Keystash::kAccountService, restream::kTokenAccount);
        ASSERT_TRUE(refreshed);
        EXPECT_NE(*refreshed, *token);
        const auto tokens = upgradeTokens(fake);
        ASSERT_GE(tokens.size(), 3u);
        EXPECT_EQ(tokens.front(), *token);
        EXPECT_EQ(std::vector<std::string>(tokens.end() - 2, tokens.end()), (std::vector<std::string>{*refreshed, *refreshed}));

        // A close frame: both end and stay closed past the reconnection wait.
        fake.clearRequests();
        fake.closeWebSockets(1000, "bye");
        ASSERT_TRUE(pumpUntil([&] { return fake.openWebSockets() == 0; }));
        pumpFor(7);
        EXPECT_TRUE(upgradeTokens(fake).empty());

        // End, once nginx has a few seconds of the stream.
        const std::filesystem::path file = std::filesystem::path(*recorded) / (key + ".flv");
        EXPECT_TRUE(recordingGrows(file)) << "nginx records under the stream key";
        ASSERT_NO_FATAL_FAILURE(endBroadcast(controller));
        expectNoSecretsLogged(service, secrets);
        for (const std::string& s : service.secrets()) secrets.push_back(s);
        expectNoSecretsInLogs(home.path(), secrets);
    });
    expectH264AndAAC(std::filesystem::path(*recorded) / (key + ".flv"));
}

}  // namespace
}  // namespace hv::test
