// Facebook in the running studio under Xvfb, made current by "last_dest"
// "FACEBOOK": Log In opens the sheet on the emulated Facebook dialog
// (www.localhost over TLS signed by the run's authority), whose redirect to
// the login-success page closes it and signs in through the emulated
// exchange; a redirect with another state is refused; with no exchange
// service Log In says so and opens nothing.
#include "tests/support/PlatformRoad.h"

#include <fstream>
#include <set>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QTest>
#include <QUrlQuery>

#include "app/shell/AppServices.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "destinations/facebook/FacebookLogin.h"
#include "platform/foundation/Process.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/HVExchangeService.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "engine/destination/MyWebView.h"
#include "foundation/Keystash.h"
#include "tests/support/LivePeers.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/SheetCookies.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeExchange.h"

namespace hv::test {
namespace {

class FacebookInTheStudio : public PlatformRoad {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "FACEBOOK"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }

    static HLFacebookDestination* facebookOf(ViewController& controller) {
        return dynamic_cast<HLFacebookDestination*>(controller.destination(DestinationKind::Facebook));
    }

    static void pressLogin(MainWindow& window) {
        auto* button = window.findChild<QAbstractButton*>("loginLogoutButton");
        ASSERT_TRUE(button);
        ASSERT_TRUE(pumpUntil([&] { return button->isVisible() && button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QMessageBox* waitForSheet(MainWindow& window) {
        QMessageBox* sheet = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) != nullptr; }));
        return sheet;
    }

    // The fake's dialog: remembers what it was asked and sends the browser on
    // to the login-success page with a code and `state` (the one it was given
    // when empty).
    void serveDialog(FakePlatform& web, std::string forcedState = "") {
        web.route("GET", "/v26.0/dialog/oauth", [this, &web, forcedState](const FakeRequest& r) {
            dialogQuery = r.query;
            const QByteArray state = forcedState.empty() ? r.queryField("state").value_or("")
                                                         : QByteArray::fromStdString(forcedState);
            FakeResponse moved;
            moved.status = 302;
            moved.contentType = "text/html";
            // The sign-in leaves a cookie that lasts a year and one for a day.
            moved.headers.push_back({"Set-Cookie", "long_lived=1; Max-Age=31536000; Path=/; Secure"});
            moved.headers.push_back({"Set-Cookie", "short_lived=1; Max-Age=86400; Path=/; Secure"});
            moved.headers.push_back({"Location", "https://www.localhost:" + QByteArray::number(web.port()) +
                                                     "/connect/login_success.html?code=AQfbCode77&state=" +
                                                     QUrl::toPercentEncoding(QString::fromUtf8(state))});
            return moved;
        });
        web.route("GET", "/connect/login_success.html", FakeResponse::text("ok"));
    }

    static std::set<std::string> sheetCookies() { return sheetCookieNames(); }

    // The end of what the studio logged in this run.
    std::string logTail() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home / ".local/state"))
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path());
                text.append(std::istreambuf_iterator<char>(in), {});
            }
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

    QByteArray dialogQuery;
};

// The Pages read (no Pages) and the permissions (all granted) of the signed-in user.
void routeAccount(FakePlatform& graph) {
    graph.route("GET", "/v26.0/u-77/accounts", FakeResponse::json(R"({"data":[]})"));
    graph.route("GET", "/v26.0/u-77/permissions", FakeResponse::json(R"({"data":[
        {"permission":"publish_video","status":"granted"},{"permission":"user_videos","status":"granted"}]})"));
}

TEST_F(FacebookInTheStudio, LogInOpensTheDialogAndItsRedirectSignsIn) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform web, exchangeHost;
        ASSERT_TRUE(web.ok() && exchangeHost.ok());
        FakeExchange service(exchangeHost);
        serveDialog(web);
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_WEB.key, web.localhostPort().toStdString());
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_GRAPH.key, web.hostPort().toStdString());
        routeAccount(web);
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE.key, exchangeHost.hostPort().toStdString());
        HLFacebookDestination* facebook = facebookOf(controller);
        ASSERT_TRUE(facebook);
        ASSERT_TRUE(controller.isCurrentDestination(facebook));

        pressLogin(window);
        ASSERT_TRUE(pumpUntil([&] { return facebook->loggedIn(); })) << "dialog asked: " << dialogQuery.toStdString();
        const QUrlQuery asked{QString::fromUtf8(dialogQuery)};
        EXPECT_EQ(asked.queryItemValue("scope", QUrl::FullyDecoded),
                  "pages_show_list,pages_read_engagement,pages_manage_posts,pages_manage_engagement,"
              "pages_read_user_engagement,user_videos,publish_video");
        EXPECT_EQ(asked.queryItemValue("response_type"), "code");
        EXPECT_FALSE(asked.queryItemValue("state").isEmpty());
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); })) << "the redirect closes the sheet";
        EXPECT_TRUE(pumpUntil([&] { return controller.showingWelcomeMessage(); }));
        EXPECT_EQ(controller.accountPrefForKey("user_name"), "Ana Costa");
        EXPECT_EQ(controller.accountPrefForKey("user_id"), "u-77");
        EXPECT_TRUE(Keystash::passwordForService(Keystash::kAccountService, "main"));
        EXPECT_EQ(web.requestCount("GET", "/connect/login_success.html"), 0) << "caught before it loads";

        // The main window as the user sees it: the welcome bubble with its
        // button, which gives way to Go Vida; the account bubble and Log Out name the user.
        InlineMessage& message = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return message.bubble()->isVisible() && message.button()->isVisible(); }));
        EXPECT_EQ(message.bubble()->textField()->text().toStdString(), facebook::kWelcomeText);
        EXPECT_EQ(message.button()->title(), facebook::kWelcomeButton);
        clickWithThePointer(message.button());
        HalvoVidaButton* main = window.controls()->mainButton();
        ASSERT_TRUE(pumpUntil([&] { return main->isVisible() && main->title() == "Go Vida"; }))
            << main->title().toStdString();
        auto* account = window.findChild<GrayThingView*>("accountButton");
        ASSERT_TRUE(account);
        EXPECT_TRUE(pumpUntil([&] { return account->isVisible(); }));
        EXPECT_EQ(account->textField()->text(), "Ana Costa");
        QAction* logOut = menuItem(window, "Log Out");
        ASSERT_TRUE(logOut);
        EXPECT_EQ(logOut->text(), "Log Out Facebook (Ana Costa)");

        // A partial sign-out (the data access expired) keeps the cookie that lasts.
        ASSERT_TRUE(pumpUntil([&] { return sheetCookies() == std::set<std::string>{"long_lived", "short_lived"}; }))
            << "the sheet's cookies";
        facebook->deauthorize(true, true);
        EXPECT_TRUE(pumpUntil([&] { return sheetCookies() == std::set<std::string>{"long_lived"}; }));

        // Log Out from the account bubble, by pointer: the item, the preferences and every cookie go.
        Keystash::setPassword("EAAagain", Keystash::kAccountService, "main");
        controller.setAccountPref("Ana Costa", "user_name");
        controller.setAccountPref("u-77", "user_id");
        facebook->setupLogin();
        facebook->setupPagesList();
        ASSERT_TRUE(facebook->loggedIn());
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(account, "the account bubble"));
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) && sheet->isVisible(); }));
        QAbstractButton* out = nullptr;
        for (QAbstractButton* button : sheet->buttons())
            if (button->text() == "Log Out") out = button;
        ASSERT_TRUE(out) << sheet->text().toStdString();
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(out, "the sheet's Log Out"));
        EXPECT_TRUE(pumpUntil([&] { return main->title() == "Login"; })) << main->title().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return !account->isVisible(); }));
        EXPECT_TRUE(controller.accountPrefForKey("user_name").is_null());
        EXPECT_FALSE(Keystash::passwordForService(Keystash::kAccountService, "main"));
        EXPECT_TRUE(pumpUntil([&] { return sheetCookies().empty(); }));
        std::vector<std::string> secrets = service.secrets();
        secrets.push_back("EAAagain");
        secrets.push_back("AQfbCode77");
        expectNoSecretsInLogs(home / ".local/state", secrets);
    });
}

TEST_F(FacebookInTheStudio, ARedirectWithAnotherStateIsRefused) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform web, exchangeHost;
        ASSERT_TRUE(web.ok() && exchangeHost.ok());
        FakeExchange service(exchangeHost);
        serveDialog(web, "forged-state");
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_WEB.key, web.localhostPort().toStdString());
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE.key, exchangeHost.hostPort().toStdString());
        pressLogin(window);
        QMessageBox* sheet = waitForSheet(window);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->text(), "Login Unsuccessful");
        EXPECT_TRUE(exchangeHost.requests().empty());
        EXPECT_FALSE(facebookOf(controller)->loggedIn());
        sheet->accept();
    });
}

TEST_F(FacebookInTheStudio, GoVidaOnTheTimelineStreamsOverRtmpsAndEndsTheLiveVideo) {
    const auto rtmps = peerVariable("HV_TEST_RTMPS_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmps || !recorded) GTEST_SKIP() << "needs the nginx and TLS endpoint of tools/peers";
    const std::string key = "FBkey" + std::to_string(::getpid());
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform graph;
        ASSERT_TRUE(graph.ok());
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_WEB.key, graph.localhostPort().toStdString());
        UserDefaults::standard().setString(facebook::HOST_FACEBOOK_GRAPH.key, graph.hostPort().toStdString());
        routeAccount(graph);
        const std::string live = R"({"id":"9001","stream_url":"rtmp://127.0.0.1:)" + std::to_string(freeLoopbackPort()) +
                                 "/live/" + key + R"(","secure_stream_url":")" + *rtmps + "/" + key + R"("})";
        graph.route("POST", "/v26.0/u-77/live_videos", FakeResponse::json(QByteArray::fromStdString(live)));
        graph.route("POST", "/v26.0/9001", FakeResponse::json(R"({"id":"9001","permalink_url":"/u-77/videos/9001/",
            "embed_html":"<iframe src=\"https://www.localhost/plugins/video.php\"></iframe>","title":"","description":""})"));
        graph.route("GET", "/v26.0/9001/errors", FakeResponse::json(
            R"({"data":[{"error_type":"copyright","error_message":"Part of your live video was muted"}]})"));

        // A signed-in account, as a start restores it.
        controller.setAccountPref("Ana Costa", "user_name");
        controller.setAccountPref("u-77", "user_id");
        // The audience it last picked (a first pick of Facebook stores Just Friends).
        controller.setAccountPref(3, "last_privacy");
        ASSERT_TRUE(Keystash::setPassword("EAAgoLiveTok", Keystash::kAccountService, "main"));
        HLFacebookDestination* facebook = facebookOf(controller);
        ASSERT_TRUE(facebook);
        facebook->setupLogin();
        facebook->setupPagesList();
        ASSERT_TRUE(facebook->loggedIn());
        // The Pages are read and the menus built on other queues first.
        ASSERT_TRUE(pumpUntil([&] { return facebook->readyToShowGoVidaButton(); }));

        // The last request of that method and path (other reads run beside them).
        auto lastOf = [&](const char* method, const char* path) {
            FakeRequest found;
            for (const FakeRequest& r : graph.requests())
                if (r.method == method && r.path == path) found = r;
            return found;
        };
        pressLogin(window);  // the main button reads Go Vida now
        ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("POST", "/v26.0/u-77/live_videos") == 1; }));
        const FakeRequest create = lastOf("POST", "/v26.0/u-77/live_videos");
        EXPECT_EQ(Value::parse(create.body.toStdString()).value("privacy", Value()), (Value{{"value", "ALL_FRIENDS"}}));
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << logTail();
        ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("POST", "/v26.0/9001") == 1; }));
        const FakeRequest update = lastOf("POST", "/v26.0/9001");
        const std::string embeddable = UserDefaults::standard().boolForKey("EMBEDDABLE_MODE") ? "true" : "false";
        EXPECT_EQ(Value::parse(update.body.toStdString()), (Value{{"embeddable", embeddable}, {"sponsor_id", ""}}));
        pumpFor(4);  // the stream's length
        ASSERT_TRUE(pumpUntil([&] { return facebook->hasStreamPage(); }));
        facebook->copyPostURLPicked();
        EXPECT_TRUE(pumpUntil([&] {
            return QGuiApplication::clipboard()->text().toStdString() ==
                   "https://www.localhost:" + std::to_string(graph.port()) + "/u-77/videos/9001/";
        }));

        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("POST", "/v26.0/9001") == 2; }, 60));
        EXPECT_EQ(Value::parse(lastOf("POST", "/v26.0/9001").body.toStdString()), Value::parse(R"({"end_live_video":"true"})"));
        EXPECT_TRUE(UserDefaults::standard().objectForKey("current_broadcast").is_null());
        QMessageBox* sheet = waitForSheet(window);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->text(), "Facebook Copyright Issue");
        EXPECT_EQ(sheet->informativeText(), "Part of your live video was muted.");
        sheet->accept();
        expectNoSecretsInLogs(home / ".local/state", {"EAAgoLiveTok", key});
    });
    const std::filesystem::path file = std::filesystem::path(*recorded) / (key + ".flv");
    ASSERT_NO_FATAL_FAILURE(expectH264AndAAC(file, 2.0)) << "recorded under the live video's key";
    EXPECT_EQ(decodeErrors(file), "");
}

TEST_F(FacebookInTheStudio, WithoutAnExchangeServiceLogInSaysSoAndOpensNothing) {
    withStudio([&](MainWindow& window, ViewController&) {
        pressLogin(window);
        QMessageBox* sheet = waitForSheet(window);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->text(), HVExchangeService::kUnableTitle);
        EXPECT_EQ(sheet->informativeText(), HVExchangeService::kNoServiceDetails);
        EXPECT_TRUE(!MyWebView::loginWebView() || !MyWebView::loginWebView()->showing());
        sheet->accept();
    });
}

}  // namespace
}  // namespace hv::test
