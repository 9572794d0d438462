// The user's own token-exchange service in the running studio under Xvfb:
// with HOST_EXCHANGE "local" the studio starts halvovida-exchange itself
// (its test twin, which trusts the run's test authority) and pins the
// certificate it made. Twitch signs in with the user's own application
// (entered with `--set twitch`, the secret in the keyring): the login sheet
// on the strict fake of Twitch names that application, its redirect
// to the registered URI is caught, and the service posts the code with the
// client id, secret and redirect URI to the fake's token endpoint over TLS. At Go Vida a
// revoked token is refreshed through the service and the stream reaches
// nginx; a refused code ends the sign-in; a second service with a
// certificate of its own is refused. No secret reaches a log or a file of the home.
#include "tests/support/RunningStudio.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include "app/shell/AppServices.h"
#include "app/shell/ExchangeServiceProcess.h"
#include "app/shell/MainMessages.h"
#include "app/shell/MainControls.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/LocalExchange.h"
#include "destinations/twitch/HLTwitchDestination.h"
#include "destinations/twitch/TwitchConstants.h"
#include "engine/destination/MyWebView.h"
#include "foundation/Keystash.h"
#include "helpers/exchange/ExchangeConfig.h"
#include "platform/foundation/Process.h"
#include "platform/ipc/LoopbackAccess.h"
#include "platform/keychain/SecretServiceStore.h"
#include "platform/net/OAuthSignIn.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/qt/FakePlatform.h"
#include "tests/support/qt/FakeTwitch.h"
#include "ui/windows/ExchangeAccountsPane.h"
#include "ui/windows/HVPrefsWindowController.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"

namespace hv::test {
namespace {

constexpr const char* kWelcome = "You're now ready to go live on Twitch!";
constexpr const char* kClientId = "own-client-5";
constexpr const char* kClientSecret = "own-secret-5Zq";

class StudioExchangeService : public RunningStudio {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "TWITCH"}, {exchange::HOST_EXCHANGE.key, exchange::kLocalService}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        ExchangeServiceProcess::setProgramPath(HV_EXCHANGE_PROGRAM);
    }
    void TearDown() override {
        ExchangeServiceProcess::setProgramPath({});
        net::OAuthSignIn::shared().cancel("Twitch");
        keychain::SecretServiceStore().remove({exchange::kSecretService, std::nullopt});
    }

    // The fake platform (in the studio's event loop) as every Twitch host, and
    // the user's Twitch application entered on the terminal.
    void startPlatform(bool enterApplication) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        platform = std::make_unique<FakePlatform>();
        ASSERT_TRUE(platform->ok()) << platform->error().toStdString();
        twitch = std::make_unique<FakeTwitch>(*platform);
        // The user's own application as Twitch knows it; tokens only from its token endpoint.
        twitch->clientID = kClientId;
        twitch->clientSecret = kClientSecret;
        twitch->registeredRedirect = registeredRedirect();
        twitch->streamKey = "live_ex_" + std::to_string(::getpid());
        twitch->secrets.push_back(kClientSecret);
        for (const auto& host : twitch::kHosts)
            UserDefaults::standard().setString(host.key, platform->hostPort().toStdString());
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
    // The redirect URI the user registered with their application: a page
    // of the fake that the login sheet catches before it loads.
    std::string registeredRedirect() const { return "https://localhost:" + std::to_string(platform->port()) + "/twitch"; }
    void setTwitchApplication() {
        const ProcessResult set = runProcess(
            {HV_EXCHANGE_PROGRAM, "--set", "twitch"},
            {.standardInput = std::string(kClientId) + "\n" + kClientSecret + "\n" + registeredRedirect() + "\n" +
                              platform->hostPort().toStdString() + "/oauth2/token\n",
             .timeoutSeconds = 60});
        ASSERT_EQ(set.exitStatus, 0) << set.standardError;
        const std::string stored = readFileText(home / ".config/HalvoVida/exchange.json");
        EXPECT_NE(stored.find(kClientId), std::string::npos);
        EXPECT_EQ(stored.find(kClientSecret), std::string::npos) << "the secret is in the keyring only";
    }

    static HLTwitchDestination* twitchOf(ViewController& controller) {
        return dynamic_cast<HLTwitchDestination*>(controller.destination(DestinationKind::Twitch));
    }
    // The main button (Log In, then Go Vida) pressed with the display's pointer.
    static bool welcomeShown(MainWindow& window) {
        auto* bubble = window.findChild<GrayThingView*>("inlineHint");
        return bubble && bubble->isVisible() && bubble->textField()->text() == kWelcome;
    }
    // Log In by pointer until Twitch has an account (the welcome on screen).
    void signIn(MainWindow& window, ViewController& controller, HLTwitchDestination& destination) {
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return destination.loggedIn(); }, 60)) << studioLog();
        EXPECT_TRUE(pumpUntil([&] { return welcomeShown(window); }));
        EXPECT_TRUE(controller.showingWelcomeMessage());
    }

    std::vector<const FakeRequest*> requestsTo(const QByteArray& method, const QByteArray& path) const {
        std::vector<const FakeRequest*> found;
        for (const FakeRequest& r : platform->requests())
            if (r.method == method && r.path == path) found.push_back(&r);
        return found;
    }
    int tokenRequests(const char* field, const char* value) const {
        int n = 0;
        for (const FakeRequest* r : requestsTo("POST", "/oauth2/token"))
            if (r->formField(field) == value) ++n;
        return n;
    }

    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<FakeTwitch> twitch;
    std::vector<std::string> secrets;
};

TEST_F(StudioExchangeService, SignInRefreshAndARefusedCodeGoThroughTheUsersOwnServiceStartedByTheStudio) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::string streamKey;
    withStudio([&](MainWindow& window, ViewController& controller) {
        const PlatformRun run(*this);
        if (HasFatalFailure()) return;
        twitch->ingestTemplate = *rtmp + "/{stream_key}";
        streamKey = twitch->streamKey;
        HLTwitchDestination* destination = twitchOf(controller);
        ASSERT_TRUE(destination);
        ASSERT_TRUE(controller.isCurrentDestination(destination));

        // Log In: the sheet asks for a code for the user's application, on the URI they registered.
        signIn(window, controller, *destination);
        if (HasFatalFailure()) return;
        const QUrlQuery asked(QString::fromUtf8(requestsTo("GET", "/oauth2/authorize").at(0)->query));
        EXPECT_EQ(asked.queryItemValue("client_id").toStdString(), kClientId);
        EXPECT_EQ(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString(), registeredRedirect());
        EXPECT_EQ(platform->requestCount("GET", "/twitch"), 0) << "the redirect is caught before it loads";
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); }));
        // The code went from the service to the platform with the user's application, as a form.
        ASSERT_EQ(tokenRequests("grant_type", "authorization_code"), 1);
        const FakeRequest& grant = *requestsTo("POST", "/oauth2/token").at(0);
        EXPECT_EQ(grant.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(grant.formField("code"), "twCode1Zp");
        EXPECT_EQ(grant.formField("client_id"), kClientId);
        EXPECT_EQ(grant.formField("client_secret"), kClientSecret);
        EXPECT_EQ(grant.formField("redirect_uri"), QByteArray::fromStdString(registeredRedirect()));
        EXPECT_TRUE(grant.query.isEmpty());
        EXPECT_TRUE(Keystash::passwordForService(Keystash::kAccountService, twitch::kRefreshAccount));
        // The studio found its service through what the service reported: nothing was pinned in the settings.
        EXPECT_EQ(UserDefaults::standard().stringForKey(exchange::HOST_EXCHANGE_SHA256), "");
        clickWithThePointer(window.inlineMessage()->button());

        // Go Vida with the token revoked meanwhile: Helix refuses it once, the
        // token is refreshed through the service, the stream starts.
        twitch->refuse("twAt2Qx");
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << studioLog();
        EXPECT_EQ(tokenRequests("refresh_token", "twRt2Wy"), 1);
        const auto keys = requestsTo("GET", "/helix/streams/key");
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0]->header("Authorization"), "Bearer twAt3Qx");
        for (const FakeRequest& r : platform->requests())
            if (r.path.startsWith("/helix")) {
                EXPECT_EQ(r.header("Client-Id").toStdString(), kClientId) << r.path.toStdString();
            }
        const std::filesystem::path file = std::filesystem::path(*recorded) / (streamKey + ".flv");
        EXPECT_TRUE(pumpUntil([&] {
            std::error_code error;
            return std::filesystem::file_size(file, error) > 100000 && !error;
        }, 60)) << "nginx records under the key the refreshed token read";
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return window.endMessage()->showing(); }, 60));
        controller.dismissEndMessage();

        // Signed out, a sign-in whose code the platform refuses: the sheet
        // closes, no account and no tokens, Log In again.
        destination->deauthorize(true);
        twitch->refuseNextCode = true;
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return studioLog().find("hideWebViewWithError: 890") != std::string::npos; }, 60))
            << studioLog();
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); }));
        EXPECT_FALSE(destination->loggedIn());
        EXPECT_FALSE(Keystash::passwordForService(Keystash::kAccountService, twitch::kTokenAccount));
        // The button's title follows on the main thread's next turn.
        HalvoVidaButton* main = window.controls()->mainButton();
        EXPECT_TRUE(pumpUntil([&] { return main->title() == "Login"; }, 60)) << main->title().toStdString();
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

        HLTwitchDestination* destination = twitchOf(controller);
        ASSERT_TRUE(destination);
        pressMainButton(window);
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) != nullptr; }, 60))
            << studioLog();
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
    if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "TWITCH"}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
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
        ASSERT_NO_FATAL_FAILURE(typeInto(pane->clientId(), "the client id", kClientId));
        ASSERT_NO_FATAL_FAILURE(typeInto(pane->clientSecret(), "the client secret", kClientSecret));
        ASSERT_NO_FATAL_FAILURE(
            typeInto(pane->redirectUri(), "the redirect address", QString::fromStdString(registeredRedirect())));
        const QString endpoint = QString::fromUtf8(platform->hostPort()) + "/oauth2/token";
        ASSERT_NO_FATAL_FAILURE(typeInto(pane->tokenEndpoint(), "the token endpoint", endpoint,
                                         {.first = {"ctrl+a"}, .shows = endpoint.toStdString()}));
        QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
        EXPECT_EQ(pane->status()->text(), "Saved.");
        EXPECT_TRUE(pane->clientSecret()->text().isEmpty());
        pane->useOwnService()->click();
        EXPECT_EQ(UserDefaults::standard().stringForKey(exchange::HOST_EXCHANGE.key), "local");
        prefs->hide();

        HLTwitchDestination* destination = twitchOf(controller);
        ASSERT_TRUE(destination);
        signIn(window, controller, *destination);
        if (HasFatalFailure()) return;
        EXPECT_EQ(tokenRequests("client_secret", kClientSecret), 1) << "the secret typed in the pane, from the keyring";
        EXPECT_EQ(QUrlQuery(QString::fromUtf8(requestsTo("GET", "/oauth2/authorize").at(0)->query))
                      .queryItemValue("client_id").toStdString(), kClientId);
        EXPECT_EQ(readFileText(home / ".config/HalvoVida/exchange.json").find(kClientSecret), std::string::npos);
    });
    expectNoSecretsInLogs(home.path(), secrets);
}

}  // namespace
}  // namespace hv::test
