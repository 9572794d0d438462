// The user's own token-exchange service in the running studio under Xvfb:
// with HOST_EXCHANGE "local" the studio starts halvovida-exchange itself
// (its test twin, which trusts the run's test authority) and pins the
// certificate it made. A destination signing in the way the platform
// destinations do (the sheet on the fake platform's authorize page, the
// redirect with code and state caught, the code exchanged, the welcome
// banner) gets its tokens through the service, which posts the code with the
// user's client id and secret (entered with `--set twitch`, the secret in the
// keyring) to the fake's token endpoint over TLS. A later refresh goes the
// same way; a refused code ends the sign-in; a second service with a
// certificate of its own is refused. No secret reaches a log or a file of the home.
#include "tests/support/RunningStudio.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineView>

#include "app/shell/AppServices.h"
#include "app/shell/ExchangeServiceProcess.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/HVExchangeService.h"
#include "destinations/exchange/LocalExchange.h"
#include "engine/destination/HVDestination.h"
#include "engine/destination/MyWebView.h"
#include "helpers/exchange/ExchangeConfig.h"
#include "platform/foundation/Process.h"
#include "platform/ipc/LoopbackAccess.h"
#include "platform/keychain/SecretServiceStore.h"
#include "platform/net/NetworkAccess.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/qt/FakePlatform.h"
#include "ui/windows/ExchangeAccountsPane.h"
#include "ui/windows/HVPrefsWindowController.h"
#include "ui/controls/GrayThingView.h"

namespace hv::test {
namespace {

constexpr const char* kWelcome = "You're now ready to go live on Twitch!";

// Signs in as the platform destinations do: the authorize page in the login
// sheet, the redirect to the registered URI caught with its code and state,
// the code exchanged through the token-exchange service.
class SheetSignInDestination : public HVDestination {
public:
    explicit SheetSignInDestination(DestinationViewController* controller)
        : HVDestination(controller),
          mNetwork(net::makeNetworkAccessManager()),
          mService(*mNetwork, *controller) {}
    static inline SheetSignInDestination* current = nullptr;
    // The fake platform's "localhost:<port>", where its authorize page is.
    static inline QByteArray authorizeHost;

    bool hasLogin() override { return true; }
    bool loggedIn() override { return !token.empty(); }
    std::string loginName() override { return loggedIn() ? "Ana Costa" : ""; }
    std::string destinationName() override { return "Twitch"; }
    bool readyToShowLoginButton() override { return true; }

    QString redirectUri() const { return "https://" + QString::fromUtf8(authorizeHost) + "/twitch"; }

    void doLogin() override {
        if (!mSheet) {
            mSheet = std::make_unique<MyWebView>(viewController());
            QObject::connect(mSheet->webView(), &QWebEngineView::urlChanged, mSheet->webView(),
                             [this](const QUrl& url) { pageAt(url); });
        }
        mSheet->setupDelegate(this);
        const std::string state = net::OAuthSignIn::shared().begin("Twitch").state;
        QUrlQuery query;
        query.addQueryItem("client_id", "own-client-5");
        query.addQueryItem("redirect_uri", redirectUri());
        query.addQueryItem("response_type", "code");
        query.addQueryItem("state", QString::fromStdString(state));
        QUrl authorize("https://" + QString::fromUtf8(authorizeHost) + "/oauth2/authorize");
        authorize.setQuery(query);
        mSheet->webView()->load(authorize);
        mSheet->show();
        viewController()->setupButtonUI();
    }
    void dismissLoginView(int code) override {
        closeCodes.push_back(code);
        if (mSheet) mSheet->doCancel();
    }
    void hideWebViewWithError(int code) override { viewController()->hideWebViewWithError(code); }

    void refresh() {
        mService.refreshToken(exchange::kTwitchRefreshScript, refreshToken, [this](const HVExchangeService::Reply& r) {
            if (r.status != HVExchangeService::Status::Answered) return;
            if (!r.json.contains(exchange::kToken) || r.json.contains(exchange::kError)) {
                viewController()->generalErrorHappened("Unable to connect to Twitch.", "Please try logging in again.");
                viewController()->hideWebViewWithError(892);
                token.clear();
                return;
            }
            token = r.json.value(exchange::kToken, "");
            refreshToken = r.json.value(exchange::kRefresh, refreshToken);
        });
    }

    std::string token, refreshToken;
    std::vector<int> closeCodes;

private:
    void pageAt(const QUrl& url) {
        if (!url.toString().startsWith(redirectUri())) return;
        dismissLoginView(0);
        const net::SignInRedirect redirect = net::readSignInRedirect(url.toString().toStdString());
        if (!redirect.code || !redirect.state || !net::OAuthSignIn::shared().take(*redirect.state)) {
            viewController()->generalErrorHappened("Login Unsuccessful",
                                                   "Please try again and contact support if the problem continues.");
            viewController()->hideWebViewWithError(1892);
            return;
        }
        mService.exchangeCode(exchange::kTwitchCodeScript, *redirect.code, [this](const HVExchangeService::Reply& r) {
            if (r.status != HVExchangeService::Status::Answered) return;  // the service ended the sign-in
            if (r.json.contains(exchange::kError) || !r.json.contains(exchange::kToken)) {
                hideWebViewWithError(890);
                return;
            }
            token = r.json.value(exchange::kToken, "");
            refreshToken = r.json.value(exchange::kRefresh, "");
            auto* controller = static_cast<ViewController*>(viewController());
            controller->displayInlineWelcomeMessage(kWelcome, "Get Started");
            controller->loginDoneOrAborted();
            controller->setupButtonUI();
        });
    }

    std::unique_ptr<MyWebView> mSheet;
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    HVExchangeService mService;
};

// The fake platform as Twitch's sign-in: the authorize page redirects at once
// to the redirect URI with a fresh code and the state it was given; the token
// endpoint hands out tokens, refuses codes that begin with "refused".
class FakeTwitchSignIn {
public:
    explicit FakeTwitchSignIn(FakePlatform& platform) {
        platform.route("GET", "/oauth2/authorize", [this](const FakeRequest& r) {
            const std::string code = (refuseNextCode ? "refused-" : "code-") + std::to_string(++mIssued) + "-Qa7";
            secrets.push_back(code);
            FakeResponse redirect;
            redirect.status = 302;
            redirect.headers = {{"Location", QUrl::fromPercentEncoding(r.queryField("redirect_uri").value_or("")).toUtf8() +
                                                 "?code=" + QByteArray::fromStdString(code) +
                                                 "&scope=chat%3Aread&state=" + r.queryField("state").value_or("")}};
            return redirect;
        });
        platform.route("GET", "/twitch", FakeResponse::text("Signed in."));
        platform.route("POST", "/oauth2/token", [this](const FakeRequest& r) {
            if (r.formField("code").value_or("").startsWith("refused") ||
                r.formField("refresh_token").value_or("").startsWith("refused"))
                return FakeResponse::json(R"({"error":"invalid_grant","status":400})", 400);
            const std::string n = std::to_string(++mIssued);
            const std::string token = "at-" + n + "-Hh2", refresh = "rt-" + n + "-Jj3";
            secrets.push_back(token);
            secrets.push_back(refresh);
            return FakeResponse::json(QByteArray::fromStdString(R"({"access_token":")" + token +
                                                                 R"(","refresh_token":")" + refresh + R"("})"));
        });
    }
    bool refuseNextCode = false;
    std::vector<std::string> secrets{"own-secret-5Zq"};

private:
    int mIssued = 0;
};

class StudioExchangeService : public RunningStudio {
protected:
    void SetUp() override {
        AppServices::otherDestinations() = [](DestinationKind kind, DestinationViewController* c) {
            if (kind != DestinationKind::Twitch) return std::unique_ptr<HVDestination>();
            auto made = std::make_unique<SheetSignInDestination>(c);
            SheetSignInDestination::current = made.get();
            return std::unique_ptr<HVDestination>(std::move(made));
        };
        if (!prepareHome({{"SHOW_LEVELS", false}, {exchange::HOST_EXCHANGE.key, exchange::kLocalService}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        ExchangeServiceProcess::setProgramPath(HV_EXCHANGE_PROGRAM);
    }
    void TearDown() override {
        AppServices::otherDestinations() = nullptr;
        SheetSignInDestination::current = nullptr;
        ExchangeServiceProcess::setProgramPath({});
        net::OAuthSignIn::shared().cancel("Twitch");
        keychain::SecretServiceStore().remove({exchange::kSecretService, std::nullopt});
    }

    // The fake platform (in the studio's event loop) and the user's Twitch
    // application entered on the terminal.
    void startPlatform(bool enterApplication) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        platform = std::make_unique<FakePlatform>();
        ASSERT_TRUE(platform->ok()) << platform->error().toStdString();
        twitch = std::make_unique<FakeTwitchSignIn>(*platform);
        SheetSignInDestination::authorizeHost = platform->localhostPort();
        if (enterApplication) setTwitchApplication();
    }
    // Gone before the studio's event loop; what it handed out is kept for the log checks.
    void stopPlatform() {
        if (twitch) secrets = twitch->secrets;
        twitch.reset();
        platform.reset();
    }
    // The fake for one run of the studio: started in its event loop, stopped before it ends.
    struct PlatformRun {
        explicit PlatformRun(StudioExchangeService& test, bool enterApplication = true) : test(test) {
            test.startPlatform(enterApplication);
        }
        ~PlatformRun() { test.stopPlatform(); }
        StudioExchangeService& test;
    };
    void setTwitchApplication() {
        const FakePlatform& platform = *this->platform;
        const ProcessResult set = runProcess(
            {HV_EXCHANGE_PROGRAM, "--set", "twitch"},
            {.standardInput = "own-client-5\nown-secret-5Zq\nhttps://localhost:" + std::to_string(platform.port()) +
                              "/twitch\n" + platform.hostPort().toStdString() + "/oauth2/token\n",
             .timeoutSeconds = 60});
        ASSERT_EQ(set.exitStatus, 0) << set.standardError;
        const std::string stored = readFileText(home / ".config/HalvoVida/exchange.json");
        EXPECT_NE(stored.find("own-client-5"), std::string::npos);
        EXPECT_EQ(stored.find("own-secret-5Zq"), std::string::npos) << "the secret is in the keyring only";
    }

    SheetSignInDestination* pressLogin(MainWindow& window, ViewController& controller) {
        controller.setCurrentDestination(DestinationKind::Twitch);
        auto* button = window.findChild<QAbstractButton*>("loginLogoutButton");
        EXPECT_TRUE(button && SheetSignInDestination::current);
        if (!button || !SheetSignInDestination::current) return nullptr;
        EXPECT_TRUE(pumpUntil([&] { return button->isVisible() && button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        return SheetSignInDestination::current;
    }

    static bool welcomeShown(MainWindow& window) {
        auto* bubble = window.findChild<GrayThingView*>("inlineHint");
        return bubble && bubble->isVisible() && bubble->textField()->text() == kWelcome;
    }

    int tokenRequests(const char* field, const char* value) const {
        int n = 0;
        for (const FakeRequest& r : platform->requests())
            if (r.path == "/oauth2/token" && r.formField(field) == value) ++n;
        return n;
    }

    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<FakeTwitchSignIn> twitch;
    std::vector<std::string> secrets;
};

TEST_F(StudioExchangeService, SignInRefreshAndARefusedCodeGoThroughTheUsersOwnServiceStartedByTheStudio) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        const PlatformRun run(*this);
        if (HasFatalFailure()) return;
        SheetSignInDestination* destination = pressLogin(window, controller);
        ASSERT_TRUE(destination);
        ASSERT_TRUE(pumpUntil([&] { return destination->loggedIn(); })) << studioLog();
        EXPECT_TRUE(pumpUntil([&] { return welcomeShown(window); }));
        // The code went from the service to the platform with the user's application.
        ASSERT_EQ(tokenRequests("grant_type", "authorization_code"), 1);
        const FakeRequest& grant = *std::find_if(platform->requests().begin(), platform->requests().end(),
                                                 [](const FakeRequest& r) { return r.path == "/oauth2/token"; });
        EXPECT_EQ(grant.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(grant.formField("code"), "code-1-Qa7");
        EXPECT_EQ(grant.formField("client_id"), "own-client-5");
        EXPECT_EQ(grant.formField("client_secret"), "own-secret-5Zq");
        EXPECT_EQ(grant.formField("redirect_uri"), destination->redirectUri().toUtf8());
        EXPECT_EQ(destination->token, "at-2-Hh2");
        EXPECT_EQ(destination->closeCodes.front(), 0) << "the sheet closed as the redirect came";
        // The studio found its service through what the service reported: nothing was pinned in the settings.
        EXPECT_EQ(UserDefaults::standard().stringForKey(exchange::HOST_EXCHANGE_SHA256), "");

        // The token expired: refreshed through the service.
        destination->refresh();
        EXPECT_TRUE(pumpUntil([&] { return destination->token == "at-3-Hh2"; }));
        EXPECT_EQ(tokenRequests("refresh_token", "rt-2-Jj3"), 1);

        // A refused code ends the sign-in: no tokens, the sheet closed with 890.
        // (The main button says "Get Started" under the welcome: the sign-in is begun directly.)
        destination->token.clear();
        twitch->refuseNextCode = true;
        destination->doLogin();
        EXPECT_TRUE(pumpUntil([&] { return destination->closeCodes.back() == 890; }))
            << ::testing::PrintToString(destination->closeCodes);
        EXPECT_EQ(std::count(destination->closeCodes.begin(), destination->closeCodes.end(), 890), 1);
        EXPECT_FALSE(destination->loggedIn());
        EXPECT_NE(studioLog().find("hideWebViewWithError: 890"), std::string::npos);
        for (const FakeRequest& r : platform->requests()) {
            if (r.path == "/oauth2/token") EXPECT_TRUE(r.query.isEmpty());
        }
    });
    // Both programs' logs and every file of the home.
    expectNoSecretsInLogs(home / ".local/state", secrets);
    expectNoSecretsInLogs(home.path(), secrets);
    EXPECT_NE(readFileText(home / ".local/state/HalvoVida/Logs/halvovida-exchange.log").find("exchange: POST /cgi-bin/chhojombux67"),
              std::string::npos);
}

TEST_F(StudioExchangeService, ASecondServiceWithACertificateOfItsOwnIsRefusedAndGetsNothing) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        const PlatformRun run(*this);
        if (HasFatalFailure()) return;
        // The user's service as the studio pins it: started by the studio, its certificate's SHA-256 noted.
        const auto first = exchange::localService();
        ASSERT_TRUE(first);
        // A second service with a home of its own, so a certificate of its own.
        TempDir other;
        const std::filesystem::path access = other / "access.json";
        ChildProcess second({HV_EXCHANGE_PROGRAM, "--access-file", access.string()},
                            {.extraEnvironment = {"XDG_DATA_HOME=" + (other / "data").string(),
                                                  "XDG_STATE_HOME=" + (other / "state").string()}});
        ASSERT_TRUE(second.readUntil([](const std::string& out) { return out.find("PORT ") != std::string::npos; }, 60));
        const auto secondAccess = ipc::readLoopbackAccess(access);
        ASSERT_TRUE(secondAccess);
        ASSERT_NE(secondAccess->certificateSha256, first->certificateSha256);
        const std::string secondHost = "127.0.0.1:" + std::to_string(secondAccess->port);
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE.key, secondHost);
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE_SHA256, first->certificateSha256);

        SheetSignInDestination* destination = pressLogin(window, controller);
        ASSERT_TRUE(destination);
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) != nullptr; }));
        EXPECT_EQ(sheet->text(), "Unable to connect to Halvo Vida");
        EXPECT_NE(studioLog().find("token exchange: the certificate of " + secondHost + " was refused"), std::string::npos);
        EXPECT_FALSE(destination->loggedIn());
        sheet->accept();
        second.kill(SIGTERM);
        EXPECT_TRUE(second.wait(30));
        const std::string secondLog = readFileText(other / "state/HalvoVida/Logs/halvovida-exchange.log");
        EXPECT_NE(secondLog.find("exchange: listening on"), std::string::npos);
        EXPECT_EQ(secondLog.find("exchange: POST"), std::string::npos) << "nothing reached the second service";
        EXPECT_EQ(tokenRequests("grant_type", "authorization_code"), 0);
    });
    expectNoSecretsInLogs(home.path(), secrets);
}

TEST_F(StudioExchangeService, TheAccountsPaneSetsUpTheServiceAndTheNextSignInUsesIt) {
    // No exchange host yet: the user sets everything up in the preferences.
    if (!prepareHome({{"SHOW_LEVELS", false}})) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController& controller) {
        const PlatformRun run(*this, false);
        if (HasFatalFailure()) return;
        auto* prefs = topLevel<HVPrefsWindowController>();
        ASSERT_TRUE(prefs);
        prefs->showAccounts();
        ASSERT_TRUE(pumpUntil([&] { return prefs->isVisible(); }));
        ExchangeAccountsPane* pane = prefs->exchangePane();
        ASSERT_TRUE(pane && pane->isVisible());
        EXPECT_FALSE(pane->useOwnService()->isChecked());
        QTest::keyClicks(pane->clientId(), "own-client-5");
        QTest::keyClicks(pane->clientSecret(), "own-secret-5Zq");
        QTest::keyClicks(pane->redirectUri(), "https://" + QString::fromUtf8(SheetSignInDestination::authorizeHost) + "/twitch");
        pane->tokenEndpoint()->clear();
        QTest::keyClicks(pane->tokenEndpoint(), QString::fromUtf8(platform->hostPort()) + "/oauth2/token");
        QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
        EXPECT_EQ(pane->status()->text(), "Saved.");
        EXPECT_TRUE(pane->clientSecret()->text().isEmpty());
        pane->useOwnService()->click();
        EXPECT_EQ(UserDefaults::standard().stringForKey(exchange::HOST_EXCHANGE.key), "local");
        prefs->hide();

        SheetSignInDestination* destination = pressLogin(window, controller);
        ASSERT_TRUE(destination);
        ASSERT_TRUE(pumpUntil([&] { return destination->loggedIn(); })) << studioLog();
        EXPECT_TRUE(pumpUntil([&] { return welcomeShown(window); }));
        EXPECT_EQ(tokenRequests("client_secret", "own-secret-5Zq"), 1) << "the secret typed in the pane, from the keyring";
        EXPECT_EQ(readFileText(home / ".config/HalvoVida/exchange.json").find("own-secret-5Zq"), std::string::npos);
    });
    expectNoSecretsInLogs(home.path(), secrets);
}

}  // namespace
}  // namespace hv::test
