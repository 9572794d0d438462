// Twitch in the running studio under Xvfb, picked in the destination pop-up
// by the pointer, against a fake of Twitch as strict as Twitch (over TLS
// signed by the run's authority): Log In opens the sheet on the fake's
// authorize page, whose redirect to exactly the registered page signs in
// through the emulated exchange (the token checked with Twitch, welcome
// banner, both tokens in the keyring peer); Go Vida with a description reads
// the ingest list, the account and the stream key, sets the channel's title,
// and nginx records the stream under the fake's key; the viewer count
// reaches the views button; the chat asks for its capabilities before it
// logs in, so a message said before it joined comes with its tags, and the
// messages become rows of the comments window; a post typed in its entry
// field reaches the channel, a dropped chat connects again and after End it
// does not; no log or file of the home holds a code, token or key. A pasted
// Cyrillic description longer than Twitch's 140 characters becomes the
// channel's title cut to 140 whole characters.
#include "tests/support/PlatformRoad.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include "app/shell/AppServices.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "app/shell/StudioCommentBubble.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/twitch/HLTwitchDestination.h"
#include "destinations/twitch/TwitchConstants.h"
#include "engine/destination/MyWebView.h"
#include "foundation/Keystash.h"
#include "tests/support/LivePeers.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/PngBytes.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeExchange.h"
#include "tests/support/qt/FakeTwitch.h"
#include "ui/controls/WhiteTextField.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"
#include "ui/windows/CommentWindowController.h"

namespace hv::test {
namespace {

class TwitchInTheStudio : public PlatformRoad {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "NOWHERE"}, {"SHOW_COMMENTS", true}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }

    static HLTwitchDestination* twitchOf(ViewController& controller) {
        return dynamic_cast<HLTwitchDestination*>(controller.destination(DestinationKind::Twitch));
    }
    static StudioCommentBubble* bubbleOf(MainWindow& window) {
        for (QWidget* w : window.findChildren<QWidget*>())
            if (auto* bubble = dynamic_cast<StudioCommentBubble*>(w)) return bubble;
        return nullptr;
    }

    // Every host of Twitch and of the maker on the fake, Twitch's side as strict as the real one.
    static void pointAt(FakePlatform& fake) {
        UserDefaults& defaults = UserDefaults::standard();
        for (const auto& host : twitch::kHosts) defaults.setString(host.key, fake.hostPort().toStdString());
        defaults.setString(exchange::HOST_MAKER_WEB.key, fake.localhostPort().toStdString());
        defaults.setString(exchange::HOST_EXCHANGE.key, fake.hostPort().toStdString());
    }

    // The chat line went out (ended by CR LF) after the `from`th message.
    static bool sentSince(const FakePlatform& fake, size_t from, const QString& line) {
        const auto& all = fake.webSocketMessages();
        return std::find(all.begin() + long(std::min(from, all.size())), all.end(), line + "\r\n") != all.end();
    }
    static int upgrades(const FakePlatform& fake) {
        return int(std::count_if(fake.requests().begin(), fake.requests().end(),
                                 [](const FakeRequest& r) { return r.webSocketUpgrade; }));
    }

    const std::string key = "live_77_" + std::to_string(::getpid());
};

TEST_F(TwitchInTheStudio, SignInGoVidaChatAndEnd) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto rtmps = peerVariable("HV_TEST_RTMPS_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !rtmps || !recorded) GTEST_SKIP() << "needs the nginx and TLS endpoint of tools/peers";
    std::vector<std::string> secrets{key};
    withFake<FakeExchange>([&](MainWindow& window, ViewController& controller, FakePlatform& fake,
                               FakeExchange& service) {
        FakeTwitch platform(fake);
        service.platform = [&platform](const std::string& value, const std::string& token, const std::string& refresh) {
            return platform.exchangedByMaker(value, token, refresh);
        };
        platform.streamKey = key;
        platform.ingestTemplate = *rtmp + "/{stream_key}";
        platform.secureIngestTemplate = *rtmps + "/{stream_key}";
        pointAt(fake);
        HLTwitchDestination* twitch = twitchOf(controller);
        ASSERT_TRUE(twitch) << "Twitch is made by the studio, not left to record only";
        ASSERT_NO_FATAL_FAILURE(pickFromThePopUp(window, "Twitch"));
        ASSERT_TRUE(pumpUntil([&] { return controller.isCurrentDestination(twitch); }));

        // Log In: the sheet on the authorize page, its redirect caught before it loads.
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return twitch->loggedIn(); }, 60));
        EXPECT_EQ(fake.requestCount("GET", "/twitch"), 0) << "caught before it loads";
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); }));
        const QUrlQuery asked(QString::fromUtf8(requestsTo(fake, "GET", "/oauth2/authorize").at(0)->query));
        EXPECT_EQ(asked.queryItemValue("scope", QUrl::FullyDecoded), twitch::kScopes);
        // The new token was checked with Twitch before the account was read.
        const auto checks = requestsTo(fake, "GET", "/oauth2/validate");
        ASSERT_FALSE(checks.empty());
        EXPECT_TRUE(checks[0]->header("Authorization").startsWith("OAuth "));
        EXPECT_TRUE(pumpUntil([&] { return controller.showingWelcomeMessage(); }));
        InlineMessage& message = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return message.bubble()->isVisible(); }));
        EXPECT_EQ(message.bubble()->textField()->text().toStdString(), "You're now ready to go live on Twitch!");
        EXPECT_TRUE(Keystash::passwordForService(Keystash::kAccountService, twitch::kTokenAccount));
        EXPECT_TRUE(Keystash::passwordForService(Keystash::kAccountService, twitch::kRefreshAccount));
        clickWithThePointer(message.button());

        // Go Vida with a description.
        WhiteTextField* desc = window.controls()->descField();
        const bool descShown = pumpUntil([&] { return desc->isVisible(); });
        keepScreenshot(&window, "twitch-signed-in.png");
        ASSERT_TRUE(descShown) << "see twitch-signed-in.png; the main button reads "
                               << window.controls()->mainButton()->title().toStdString();
        clickWithThePointer(desc);
        ASSERT_NO_FATAL_FAILURE(typeInto(desc, "the description field", "Morning show"));
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << requestList(fake) << studioLog();
        const auto patches = requestsTo(fake, "PATCH", "/helix/channels");
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_EQ(Value::parse(patches[0]->body.toStdString()), Value::parse(R"({"title":"Morning show"})"));
        for (const FakeRequest& r : fake.requests())
            if (r.path.startsWith("/helix")) {
                EXPECT_TRUE(r.header("Authorization").startsWith("Bearer ")) << r.path.toStdString();
                EXPECT_EQ(r.header("Client-Id"), twitch::kDefaultClientID) << r.path.toStdString();
            }
        EXPECT_EQ(requestsTo(fake, "GET", "/ingests").size(), 1u);
        EXPECT_EQ(requestsTo(fake, "GET", "/helix/streams/key").size(), 1u);

        // The viewer count within two polls.
        StudioCommentBubble* bubble = bubbleOf(window);
        ASSERT_TRUE(bubble);
        EXPECT_TRUE(pumpUntil([&] { return bubble->viewsButton()->text().contains("42"); }, 40))
            << bubble->viewsButton()->text().toStdString();

        // The chat: the capabilities, the login, welcomed, the channel joined;
        // a message said before the join comes right after it with its tags.
        platform.say("ann", "Ann", "Kappa hello", "25:0-4");
        ASSERT_TRUE(pumpUntil([&] { return sentSince(fake, 0, "JOIN #ann_tv"); }, 30)) << studioLog();
        EXPECT_TRUE(sentSince(fake, 0, "CAP REQ :twitch.tv/tags"));
        fake.sendToWebSockets(
            "PING :tmi.twitch.tv\r\n"
            "@display-name=Bo;emotes= :bo!bo@bo.tmi.twitch.tv PRIVMSG #ann_tv :second\r\n");
        auto* comments = dynamic_cast<CommentWindowController*>(CommentWindow::shared());
        ASSERT_TRUE(comments);
        controller.showComments();
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 2; }));
        EXPECT_TRUE(sentSince(fake, 0, "PONG :tmi.twitch.tv"));
        EXPECT_EQ(comments->model().item(0)->author, "Ann");
        EXPECT_EQ(comments->model().item(1)->author, "Bo");
        EXPECT_EQ(comments->model().item(1)->message, "second");
        // The emote's picture (the fake's red) in place of "Kappa" in the first row, none in the second.
        QImage shot;
        const auto redBeside = [&](int row) {
            const QRect avatar = comments->avatarRect(row);
            int n = 0;
            for (int y = avatar.top(); y <= avatar.bottom(); ++y)
                for (int x = avatar.right() + 4; x < shot.width(); ++x) n += near(shot.pixelColor(x, y), Qt::red);
            return n;
        };
        const bool emoteDrawn = pumpUntil([&] {
            shot = comments->table()->viewport()->grab().toImage();
            return comments->window()->isVisible() && redBeside(0) > 100;
        });
        const std::filesystem::path saved = home / "twitch-comments.png";
        shot.save(QString::fromStdString(saved.string()));
        keepArtifact(saved);
        EXPECT_TRUE(emoteDrawn) << "see twitch-comments.png";
        EXPECT_EQ(redBeside(1), 0);

        // A post typed in the entry field.
        QPlainTextEdit* entry = comments->entryField();
        ASSERT_TRUE(entry);
        ASSERT_TRUE(pumpUntil([&] { return entry->isVisible() && entry->isEnabled(); }));
        clickWithThePointer(entry);
        ASSERT_NO_FATAL_FAILURE(typeInto(entry, "the comment field", "hello chat"));
        ASSERT_NO_FATAL_FAILURE(pressKeys(entry, "the comment field", {"Return"}, [&] { return sentSince(fake, 0, "PRIVMSG #ann_tv :hello chat"); }));
        ASSERT_TRUE(pumpUntil([&] { return sentSince(fake, 0, "PRIVMSG #ann_tv :hello chat"); }));
        EXPECT_EQ(platform.posts, std::vector<std::string>{"hello chat"}) << "the channel took it";
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 3; }));
        EXPECT_EQ(comments->model().item(2)->author, "Ann TV");
        // Twitch takes posts of at most 100 characters.
        ASSERT_NO_FATAL_FAILURE(
            typeInto(entry, "the comment field", QString(120, 'x'), {.shows = std::string(100, 'x'), .delay = 2}));
        EXPECT_EQ(entry->toPlainText().size(), 100);
        entry->clear();

        // A drop: a new login reaches the fake and a later message shows.
        const size_t dropped = fake.webSocketMessages().size();
        fake.dropWebSockets();
        ASSERT_TRUE(pumpUntil([&] { return sentSince(fake, dropped, "JOIN #ann_tv"); }, 30));
        platform.say("cy", "Cy", "back again");
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 4; }));

        // End, once nginx has a few seconds of the stream: a drop then brings no new connection.
        const std::filesystem::path file = std::filesystem::path(*recorded) / (key + ".flv");
        EXPECT_TRUE(recordingGrows(file)) << "nginx records under the channel's key";
        ASSERT_NO_FATAL_FAILURE(endBroadcast(controller));
        const int before = upgrades(fake);
        fake.dropWebSockets();
        pumpFor(3);
        EXPECT_EQ(upgrades(fake), before);
        for (const std::string& s : platform.secrets) secrets.push_back(s);
        expectNoSecretsLogged(service, secrets);
        expectNoSecretsInLogs(home.path(), secrets);
    });
    expectH264AndAAC(std::filesystem::path(*recorded) / (key + ".flv"));
}

// A description longer than the channel title Twitch takes, in Cyrillic,
// pasted into the field by the keyboard: the field keeps the first 140
// characters whole, and Go Vida sets exactly those as the channel's title
// (not a byte-cut half ending in a broken character).
TEST_F(TwitchInTheStudio, APastedCyrillicDescriptionReachesTheChannelAs140WholeCharacters) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    if (!rtmp) GTEST_SKIP() << "needs the nginx of tools/peers";
    withFake<FakeExchange>([&](MainWindow& window, ViewController& controller, FakePlatform& fake,
                               FakeExchange& service) {
        FakeTwitch platform(fake);
        service.platform = [&platform](const std::string& value, const std::string& token, const std::string& refresh) {
            return platform.exchangedByMaker(value, token, refresh);
        };
        platform.streamKey = key;
        platform.ingestTemplate = *rtmp + "/{stream_key}";
        pointAt(fake);
        HLTwitchDestination* twitch = twitchOf(controller);
        ASSERT_TRUE(twitch);
        ASSERT_NO_FATAL_FAILURE(pickFromThePopUp(window, "Twitch"));
        ASSERT_TRUE(pumpUntil([&] { return controller.isCurrentDestination(twitch); }));
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return twitch->loggedIn(); }, 60));
        InlineMessage& message = *window.inlineMessage();
        if (pumpUntil([&] { return message.bubble()->isVisible(); })) clickWithThePointer(message.button());

        // 200 letters, two bytes each in UTF-8.
        const QString alphabet = QString::fromUtf8("абвгдежзийклмнопрстуфхцчшщъыьэюя");
        QString text;
        for (int i = 0; i < 200; ++i) text += alphabet[i % alphabet.size()];
        QGuiApplication::clipboard()->setText(text);
        WhiteTextField* desc = window.controls()->descField();
        ASSERT_TRUE(pumpUntil([&] { return desc->isVisible(); }));
        ASSERT_NO_FATAL_FAILURE(
            pressKeys(desc, "the description", {"ctrl+v"}, [&] { return !desc->text().isEmpty(); }));
        EXPECT_EQ(desc->text(), text.left(140));

        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return !requestsTo(fake, "PATCH", "/helix/channels").empty(); }, 60))
            << requestList(fake) << studioLog();
        const QByteArray body = requestsTo(fake, "PATCH", "/helix/channels").at(0)->body;
        QJsonParseError error{};
        const QJsonObject sent = QJsonDocument::fromJson(body, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "not valid UTF-8 JSON: " << body.toStdString();
        EXPECT_EQ(sent["title"].toString(), text.left(140)) << body.toStdString();
        EXPECT_EQ(sent["title"].toString().size(), 140);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << studioLog();
        ASSERT_NO_FATAL_FAILURE(endBroadcast(controller));
    });
}

}  // namespace
}  // namespace hv::test
