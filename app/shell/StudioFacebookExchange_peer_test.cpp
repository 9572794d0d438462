// Facebook through the user's own exchange service in the running studio
// under Xvfb, against the strict Graph fake over TLS. The user sets it up in
// Preferences ▸ Accounts as they would: their Facebook application's id,
// secret (to the keyring only), redirect URI and Graph's token endpoint, then
// the own-service switch, which has the studio start halvovida-exchange (its
// test twin, trusting the run's test authority). Log In opens the dialog for
// that application; the redirect's code goes through the service to Graph's
// oauth/access_token and comes back as a long-lived token. Go Vida creates a
// live video viewers see and nginx records it over RTMPS; the reactions the
// fake reports open the reactions popover from the views button, one row per
// reaction; End stops the video. No token, code or secret reaches a log or a
// file of the home.
#include "tests/support/RunningStudio.h"

#include <QAbstractItemView>
#include <QMessageBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include "app/shell/ExchangeServiceProcess.h"
#include "app/shell/MainMessages.h"
#include "app/shell/StudioCommentBubble.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "engine/destination/MyWebView.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Dispatch.h"
#include "helpers/exchange/ExchangeConfig.h"
#include "platform/keychain/SecretServiceStore.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/qt/FakeFacebookGraph.h"
#include "tests/support/qt/FakePlatform.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HVReactionsView.h"
#include "ui/controls/HalvoVidaButton.h"
#include "ui/windows/ExchangeAccountsPane.h"
#include "ui/windows/HVPrefsWindowController.h"
#include "ui/windows/HVSchedulingWindowController.h"

namespace hv::test {
namespace {

constexpr const char* kAppID = "own-fb-app-31";
constexpr const char* kAppSecret = "own-fb-secret-Wq8";

class StudioFacebookExchange : public RunningStudio {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "FACEBOOK"}, {"AMBIENT_MODE", false}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        ExchangeServiceProcess::setProgramPath(HV_EXCHANGE_PROGRAM);
    }
    void TearDown() override {
        ExchangeServiceProcess::setProgramPath({});
        net::OAuthSignIn::shared().cancel("Facebook");
        keychain::SecretServiceStore().remove({exchange::kSecretService, std::nullopt});
    }

    // The dialog of the emulated Facebook: a code for the user with the
    // permissions asked for, bound to the redirect URI the dialog was given,
    // sent on to it with the state. With `toWeb`, Facebook first moves the
    // www dialog to its web host, as it does for some users.
    static void serveDialog(FakePlatform& web, FakeFacebookGraph& graph, QByteArray& asked, bool toWeb = false) {
        web.route("GET", "/v26.0/dialog/oauth", [&web, &graph, &asked, toWeb](const FakeRequest& r) {
            if (toWeb && r.header("Host").startsWith("www.")) {
                FakeResponse moved;
                moved.status = 302;
                moved.contentType = "text/html";
                moved.headers.push_back({"Location", "https://web.localhost:" + QByteArray::number(web.port()) +
                                                         r.path + "?" + r.query});
                return moved;
            }
            // The moved dialog still naming the www redirect waits for the
            // user on its page; the sheet asks again with the web host's.
            if (toWeb && QByteArray::fromPercentEncoding(r.queryField("redirect_uri").value_or("")).contains("//www."))
                return FakeResponse{200, "text/html", {}, "<html><body>Log in to Facebook</body></html>"};
            asked = r.query;
            return graph.dialog(r, "u-77");
        });
        web.route("GET", "/connect/login_success.html", FakeResponse::text("ok"));
    }

    // Preferences ▸ Accounts: the Facebook application typed, saved, the own service on.
    void enterApplication(const std::string& redirect, const QByteArray& graphHost) {
        auto* prefs = topLevel<HVPrefsWindowController>();
        ASSERT_TRUE(prefs);
        prefs->showAccounts();
        ASSERT_TRUE(pumpUntil([&] { return prefs->isVisible(); }));
        ExchangeAccountsPane* pane = prefs->exchangePane();
        ASSERT_TRUE(pane && pane->isVisible());
        const int facebook = pane->platformPopup()->findData(QStringLiteral("facebook"));
        ASSERT_GE(facebook, 0) << "Facebook is one of the pane's platforms";
        pane->platformPopup()->setCurrentIndex(facebook);
        pane->platformPicked();
        EXPECT_EQ(pane->tokenEndpoint()->text(), "graph.facebook.com/v26.0/oauth/access_token");
        ASSERT_NO_FATAL_FAILURE(typeInto(pane->clientId(), "the client id", kAppID));
        ASSERT_NO_FATAL_FAILURE(typeInto(pane->clientSecret(), "the client secret", kAppSecret));
        ASSERT_NO_FATAL_FAILURE(typeInto(pane->redirectUri(), "the redirect address", QString::fromStdString(redirect)));
        const QString endpoint = QString::fromUtf8(graphHost) + "/v26.0/oauth/access_token";
        ASSERT_NO_FATAL_FAILURE(typeInto(pane->tokenEndpoint(), "the token endpoint", endpoint,
                                         {.first = {"ctrl+a"}, .shows = endpoint.toStdString()}));
        QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
        EXPECT_EQ(pane->status()->text(), "Saved.");
        pane->useOwnService()->click();
        EXPECT_EQ(UserDefaults::standard().stringForKey(exchange::HOST_EXCHANGE.key), "local");
        prefs->hide();
    }

    // The reactions popover's rows as "emoji name", once it shows.
    static std::vector<std::string> popoverRows() {
        std::vector<std::string> rows;
        for (QWidget* w : QApplication::allWidgets()) {
            auto* view = dynamic_cast<HVReactionsView*>(w);
            if (!view || !view->isVisible()) continue;
            auto* list = view->findChild<QAbstractItemView*>();
            if (!list || !list->model()) continue;
            for (int row = 0; row < list->model()->rowCount(); ++row)
                rows.push_back(list->model()->index(row, 0).data().toString().toStdString() + " " +
                               list->model()->index(row, 1).data().toString().toStdString());
        }
        return rows;
    }
};

TEST_F(StudioFacebookExchange, SignInThroughTheOwnServiceGoVidaReactionsInThePopoverAndEnd) {
    const auto rtmps = peerVariable("HV_TEST_RTMPS_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmps || !recorded) GTEST_SKIP() << "needs the nginx and TLS endpoint of tools/peers";
    std::vector<std::string> secrets{kAppSecret};
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform web;
        ASSERT_TRUE(web.ok()) << web.error().toStdString();
        FakeFacebookGraph graph(web);
        const std::string redirect =
            "https://www.localhost:" + std::to_string(web.port()) + facebook::kLoginSuccessPath;
        graph.setApp({kAppID, kAppSecret, redirect});
        graph.addUser("u-77", "Ana Costa");
        graph.setIngest(*rtmps);
        QByteArray asked;
        serveDialog(web, graph, asked);
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_WEB.key, web.localhostPort().toStdString());
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_GRAPH.key, web.hostPort().toStdString());
        // No event stream there: the polls bring the reactions.
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_STREAMING.key, web.hostPort().toStdString());
        ASSERT_NO_FATAL_FAILURE(enterApplication(redirect, web.hostPort()));
        // What the fake handed out, kept for the log checks however the road ends.
        const std::shared_ptr<void> collect(nullptr, [&](void*) {
            secrets.insert(secrets.end(), graph.secrets().begin(), graph.secrets().end());
        });

        // Log In: the dialog for the user's application, the code exchanged by their service.
        auto* destination = dynamic_cast<HLFacebookDestination*>(controller.destination(DestinationKind::Facebook));
        ASSERT_TRUE(destination);
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return destination->loggedIn(); }, 60))
            << "refused: " << (graph.refusals().empty() ? "" : graph.refusals().back()) << "\n" << studioLog();
        EXPECT_EQ(QUrlQuery(QString::fromUtf8(asked)).queryItemValue("client_id").toStdString(), kAppID);
        EXPECT_EQ(controller.accountPrefForKey("user_id"), "u-77");
        EXPECT_EQ(controller.accountPrefForKey("user_name"), "Ana Costa");
        const auto kept = Keystash::passwordForService(Keystash::kAccountService, HLFacebookDestination::kKeychainAccount);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->rfind("EAAlong", 0), 0u) << "the long-lived token is kept";
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); }));
        EXPECT_TRUE(pumpUntil([&] { return controller.showingWelcomeMessage(); }));
        clickWithThePointer(window.inlineMessage()->button());

        // Go Vida: a live video viewers see, streamed to its ingest.
        HalvoVidaButton* main = window.controls()->mainButton();
        ASSERT_TRUE(pumpUntil([&] { return main->isVisible() && main->title() == "Go Vida"; }, 60))
            << main->title().toStdString();
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << studioLog();
        ASSERT_EQ(graph.videos().size(), 1u);
        const std::string video = graph.videos().begin()->first;
        EXPECT_EQ(graph.video(video)->value("status", ""), "LIVE") << "made as a preview nobody sees";
        const std::filesystem::path file = std::filesystem::path(*recorded) / ("FB-" + video + ".flv");
        EXPECT_TRUE(pumpUntil([&] {
            std::error_code error;
            return std::filesystem::file_size(file, error) > 100000 && !error;
        }, 120)) << "nginx records the live video's stream";

        // Reactions: the views button opens the popover with one row per reaction.
        graph.setReactions(video, Value::parse(R"([{"id":"r1","name":"Bo","type":"LIKE"},
            {"id":"r2","name":"Cy","type":"LIKE"},{"id":"r3","name":"Di","type":"LOVE"}])"));
        ASSERT_TRUE(pumpUntil([&] { return destination->getReactions().size() == 3; }, 60)) << "the reactions poll";
        StudioCommentBubble* bubble = window.commentBubble();
        ASSERT_TRUE(bubble);
        ASSERT_TRUE(pumpUntil([&] { return bubble->viewsButton()->isVisible(); }));
        clickWithThePointer(bubble->viewsButton());
        EXPECT_TRUE(pumpUntil([&] { return popoverRows().size() == 3; })) << popoverRows().size();
        EXPECT_EQ(popoverRows(), (std::vector<std::string>{"👍 Bo", "👍 Cy", "❤️ Di"}));
        // Whole on the screen, however near its bottom the views button sits.
        auto* popover = topLevel<HVReactionsView>();
        ASSERT_TRUE(popover && popover->isVisible());
        EXPECT_TRUE(popover->screen()->geometry().contains(popover->frameGeometry()))
            << "popover at " << popover->frameGeometry().y() << "+" << popover->frameGeometry().height()
            << ", views button at " << bubble->viewsButton()->mapToGlobal(QPoint()).y();
        const std::filesystem::path shot = home / "facebook-reactions-popover.png";
        if (QScreen* screen = QGuiApplication::primaryScreen();
            screen && screen->grabWindow(0).save(QString::fromStdString(shot.string())))
            keepArtifact(shot);

        // End: the video stops at Facebook.
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
        EXPECT_TRUE(pumpUntil([&] { return graph.video(video)->value("status", "") == "LIVE_STOPPED"; }, 30));
        EXPECT_EQ(graph.refusals(), std::vector<std::string>{});
    });
    EXPECT_EQ(readFileText(home / ".config/HalvoVida/exchange.json").find(kAppSecret), std::string::npos);
    expectNoSecretsInLogs(home / ".local/state", secrets);
    expectNoSecretsInLogs(home.path(), secrets);
}

// Facebook sends some users' dialog to its web host: the sheet asks there
// with that host's redirect URI, and the user's own service exchanges the
// code with the redirect URI the dialog used, which Facebook requires.
TEST_F(StudioFacebookExchange, SignInThroughTheOwnServiceWhenTheDialogMovesToTheWebHost) {
    std::vector<std::string> secrets{kAppSecret};
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform web;
        ASSERT_TRUE(web.ok()) << web.error().toStdString();
        FakeFacebookGraph graph(web);
        const std::string redirect =
            "https://www.localhost:" + std::to_string(web.port()) + facebook::kLoginSuccessPath;
        graph.setApp({kAppID, kAppSecret, redirect});
        graph.addUser("u-77", "Ana Costa");
        QByteArray asked;
        serveDialog(web, graph, asked, true);
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_WEB.key, web.localhostPort().toStdString());
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_GRAPH.key, web.hostPort().toStdString());
        ASSERT_NO_FATAL_FAILURE(enterApplication(redirect, web.hostPort()));
        const std::shared_ptr<void> collect(nullptr, [&](void*) {
            secrets.insert(secrets.end(), graph.secrets().begin(), graph.secrets().end());
        });

        auto* destination = dynamic_cast<HLFacebookDestination*>(controller.destination(DestinationKind::Facebook));
        ASSERT_TRUE(destination);
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return destination->loggedIn(); }, 60))
            << "refused: " << (graph.refusals().empty() ? "" : graph.refusals().back()) << "\n" << studioLog();
        EXPECT_EQ(QUrlQuery(QString::fromUtf8(asked)).queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString(),
                  "https://web.localhost:" + std::to_string(web.port()) + facebook::kLoginSuccessPath)
            << "the code came from the web host's dialog";
        EXPECT_EQ(controller.accountPrefForKey("user_id"), "u-77");
        const auto kept = Keystash::passwordForService(Keystash::kAccountService, HLFacebookDestination::kKeychainAccount);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->rfind("EAAlong", 0), 0u);
        EXPECT_EQ(graph.refusals(), std::vector<std::string>{});
    });
    expectNoSecretsInLogs(home / ".local/state", secrets);
}

// A sponsor typed in the preferences' sheet while live on a Page, which
// Facebook refuses: the preferences' field lets it go, the update is sent
// again without it, and a later save of the field does not bring it back.
TEST_F(StudioFacebookExchange, ARefusedSponsorIsGoneFromThePreferencesFieldAndTheNextUpdate) {
    const auto rtmps = peerVariable("HV_TEST_RTMPS_URL");
    if (!rtmps) GTEST_SKIP() << "needs the TLS endpoint of tools/peers";
    std::vector<std::string> secrets{"EAAspon-3Qe", "EAApage-8Kd"};
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform web;
        ASSERT_TRUE(web.ok()) << web.error().toStdString();
        FakeFacebookGraph graph(web);
        graph.setIngest(*rtmps);
        graph.addUser("u-77", "Ana Costa");
        graph.addToken("EAAspon-3Qe", {"u-77", false, {"publish_video", "user_videos", "pages_show_list",
                                                       "pages_read_engagement", "pages_manage_posts"}});
        graph.addPage("u-77", "p-5", "Kitchen", "EAApage-8Kd",
                      {"pages_show_list", "pages_read_engagement", "pages_manage_posts"});
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_WEB.key, web.localhostPort().toStdString());
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_GRAPH.key, web.hostPort().toStdString());
        auto* destination = dynamic_cast<HLFacebookDestination*>(controller.destination(DestinationKind::Facebook));
        ASSERT_TRUE(destination);
        Keystash::setPassword("EAAspon-3Qe", Keystash::kAccountService, HLFacebookDestination::kKeychainAccount);
        controller.setAccountPref("Ana Costa", "user_name");
        controller.setAccountPref("u-77", "user_id");
        controller.setAccountPref("p-5", "prefs_last_place");
        destination->setupLogin();
        destination->setupPagesList();
        ASSERT_TRUE(pumpUntil([&] { return destination->loggedIn() && destination->loginProcessCompleted(); }, 60));

        MainControls& controls = *window.controls();
        const auto titled = [](const char* title) { return [title](const QString& text) { return text == title; }; };
        ASSERT_TRUE(pumpUntil([&] { return controls.postWherePopUp()->themenu().itemWithTitle("Kitchen"); }, 60));
        ASSERT_NO_FATAL_FAILURE(pickFromPopUp(controls.postWherePopUp(), titled("Kitchen"), [&] {
            HVMenuItem* picked = controls.postWherePopUp()->selectedItem();
            return picked && picked->title == "Kitchen";
        }));
        ASSERT_NO_FATAL_FAILURE(pickFromPopUp(controls.postAsPopUp(), titled("Business Page Timeline"),
                                              [&] { return destination->whichID() == "p-5"; }));
        HalvoVidaButton* main = controls.mainButton();
        ASSERT_TRUE(pumpUntil([&] { return main->isVisible() && main->title() == "Go Vida"; }, 60));
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << studioLog();
        ASSERT_EQ(graph.videos().size(), 1u);
        const QByteArray videoPath = "/v26.0/" + QByteArray::fromStdString(graph.videos().begin()->first);
        const auto sponsors = [&] {
            std::vector<std::string> sent;
            for (const FakeRequest& r : web.requests())
                if (r.method == "POST" && r.path == videoPath)
                    sent.push_back(Value::parse(r.body.toStdString(), nullptr, false).value("sponsor_id", "?"));
            return sent;
        };

        // Preferences ▸ Facebook, the Page's Sponsor… sheet, an ID typed and OK.
        auto* prefs = topLevel<HVPrefsWindowController>();
        ASSERT_TRUE(prefs);
        prefs->showPrefs();
        prefs->selectMode(6);
        ASSERT_TRUE(pumpUntil([&] { return prefs->pagePopup()->currentData().toString() == "p-5"; }, 60))
            << prefs->pagePopup()->currentText().toStdString();
        auto* sponsorButton = prefs->findChild<QPushButton*>("sponsorButton");
        ASSERT_TRUE(sponsorButton);
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(sponsorButton, "the Sponsor button"));
        QWidget* sheet = nullptr;
        QLineEdit* field = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "sponsorSheet" && w->isVisible()) sheet = w;
            field = sheet ? sheet->findChild<QLineEdit*>("sponsorField") : nullptr;
            return field && field->hasFocus();
        }, 30));
        ASSERT_NO_FATAL_FAILURE(typeInto(field, "the sponsor sheet's field", "S1bad"));
        ASSERT_NO_FATAL_FAILURE(pressKeys(field, "the sponsor sheet's field", {"Return"}, [&] { return !sheet->isVisible(); }));

        // Refused: gone from the field, and the update goes again without it.
        ASSERT_TRUE(pumpUntil([&] {
            const auto sent = sponsors();
            return std::find(sent.begin(), sent.end(), "S1bad") != sent.end() && sent.back() == "";
        }, 60)) << ::testing::PrintToString(sponsors()) << studioLog();
        ASSERT_TRUE(pumpUntil([&] { return prefs->sponsorField()->text().isEmpty(); }, 30))
            << prefs->sponsorField()->text().toStdString();
        EXPECT_EQ(destination->getSponsorID("p-5").value_or(""), "");
        // The field saved again (left by Tab) stores nothing.
        ASSERT_NO_FATAL_FAILURE(pressKeys(prefs->sponsorField(), "the Sponsor ID field", {"Tab"},
                                          [&] { return !prefs->sponsorField()->hasFocus(); }));
        EXPECT_EQ(controller.accountPrefForKey(HLFacebookDestination::kSponsorIDs).dump().find("S1bad"),
                  std::string::npos);
        EXPECT_EQ(destination->getSponsorID("p-5").value_or(""), "");
        prefs->hide();
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
    });
    expectNoSecretsInLogs(home / ".local/state", secrets);
}

// A broadcast scheduled from the sheet by the pointer and the keyboard is
// created with its start in event_params, listed and picked in the schedule
// menu; the Delete button beside the main button asks first and, answered
// Delete by the pointer, deletes the video at Facebook, which takes it out of
// the menu and the button away.
TEST_F(StudioFacebookExchange, AScheduledBroadcastIsListedAndDeleted) {
    std::vector<std::string> secrets{"EAAsched-9Tk", "EAApage-4Rb"};
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform web;
        ASSERT_TRUE(web.ok()) << web.error().toStdString();
        FakeFacebookGraph graph(web);
        graph.addUser("u-77", "Ana Costa");
        graph.addToken("EAAsched-9Tk", {"u-77",
                                        false,
                                        {"publish_video", "user_videos", "pages_show_list", "pages_read_engagement",
                                         "pages_manage_posts"}});
        // Only a Page's own posts can be deleted: the broadcast goes on the user's Page.
        graph.addPage("u-77", "p-5", "Kitchen", "EAApage-4Rb",
                      {"pages_show_list", "pages_read_engagement", "pages_manage_posts"});
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_WEB.key, web.localhostPort().toStdString());
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_GRAPH.key, web.hostPort().toStdString());
        auto* destination = dynamic_cast<HLFacebookDestination*>(controller.destination(DestinationKind::Facebook));
        ASSERT_TRUE(destination);
        Keystash::setPassword("EAAsched-9Tk", Keystash::kAccountService, HLFacebookDestination::kKeychainAccount);
        controller.setAccountPref("Ana Costa", "user_name");
        controller.setAccountPref("u-77", "user_id");
        destination->setupLogin();
        destination->setupPagesList();
        ASSERT_TRUE(pumpUntil([&] { return destination->loggedIn() && destination->loginProcessCompleted(); }, 60));

        // Post to ▸ "Kitchen", as ▸ "Business Page Timeline", by the pointer.
        MainControls& controls = *window.controls();
        const auto titled = [](const char* title) { return [title](const QString& text) { return text == title; }; };
        ASSERT_TRUE(pumpUntil([&] { return controls.postWherePopUp()->themenu().itemWithTitle("Kitchen"); }, 60))
            << "the user's Pages listed";
        ASSERT_NO_FATAL_FAILURE(pickFromPopUp(controls.postWherePopUp(), titled("Kitchen"),
                                              [&] {
                                                  HVMenuItem* picked = controls.postWherePopUp()->selectedItem();
                                                  return picked && picked->title == "Kitchen";
                                              }));
        ASSERT_NO_FATAL_FAILURE(pickFromPopUp(controls.postAsPopUp(), titled("Business Page Timeline"),
                                              [&] { return destination->whichID() == "p-5"; }));

        // Schedule pop-up ▸ "New Scheduled Vida...", a title typed, a start a
        // minute past the earliest Facebook takes, OK.
        HVSchedulingWindowController* scheduling = openSchedulingSheet(window);
        ASSERT_TRUE(scheduling) << "no scheduling sheet";
        ASSERT_TRUE(pumpUntil([&] { return scheduling->isActiveWindow(); }, 30));
        clickWithThePointer(scheduling->titleField());
        ASSERT_NO_FATAL_FAILURE(
            typeInto(scheduling->titleField(), "the sheet's title", "Morning Show", {.shows = "Morning Show"}));
        ASSERT_TRUE(pumpUntil([&] { return scheduling->titleField()->text() == "Morning Show"; }));
        scheduling->datePicker()->setDateTime(scheduling->datePicker()->minimumDateTime().addSecs(60));
        clickOnceReachable(scheduling->okButton(), "the sheet's OK");
        ASSERT_TRUE(pumpUntil([&] { return !graph.videos().empty(); }, 60))
            << (graph.refusals().empty() ? "" : graph.refusals().back()) << studioLog();
        ASSERT_EQ(graph.videos().size(), 1u);
        const std::string video = graph.videos().begin()->first;
        EXPECT_EQ(graph.video(video)->value("status", ""), "SCHEDULED_UNPUBLISHED");
        EXPECT_EQ(graph.video(video)->value("title", ""), "Morning Show");
        // The list refresh after it picks the video in the schedule menu.
        ASSERT_TRUE(pumpUntil([&] { return destination->scheduledPicked(); }, 60)) << studioLog();

        // The Delete button beside the main button, pressed by the pointer.
        auto* deleteButton = window.findChild<HalvoVidaButton*>("cancelButton");
        ASSERT_TRUE(deleteButton);
        ASSERT_TRUE(pumpUntil([&] { return deleteButton->isVisible(); }, 30))
            << "no Delete button for the picked video";
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(deleteButton, "the Delete button"));
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) && sheet->isVisible(); }));
        EXPECT_EQ(sheet->text().toStdString(), "Delete This Scheduled Vida?");
        QAbstractButton* remove = nullptr;
        for (QAbstractButton* button : sheet->buttons())
            if (button->text() == "Delete") remove = button;
        ASSERT_TRUE(remove);
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(remove, "the sheet's Delete"));
        EXPECT_TRUE(pumpUntil([&] { return graph.video(video) == nullptr; }, 30)) << "deleted at Facebook";
        EXPECT_TRUE(pumpUntil([&] { return !destination->scheduledPicked(); }, 60)) << "gone from the schedule menu";
        EXPECT_TRUE(pumpUntil([&] { return !deleteButton->isVisible(); })) << "the Delete button goes";
        EXPECT_EQ(graph.refusals(), std::vector<std::string>{});
    });
    expectNoSecretsInLogs(home / ".local/state", secrets);
}

}  // namespace
}  // namespace hv::test
