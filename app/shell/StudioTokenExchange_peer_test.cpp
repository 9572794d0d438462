// Signing in through the token-exchange service in the running studio under
// Xvfb: a destination that signs in is current, the user presses its login
// button, and its code goes to the emulated exchange service over TLS. The
// primary host closed: one switch to the secondary, a success there, and the
// next refresh goes straight to it. Both closed: the error sheet, close code
// 892 in the log. No host set: the sheet says so and nothing is sent.
#include "tests/support/RunningStudio.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QAbstractButton>
#include <QTest>

#include "app/shell/AppServices.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/HVExchangeService.h"
#include "engine/destination/HVDestination.h"
#include "platform/net/NetworkAccess.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/RtmpTestTls.h"
#include "tests/support/qt/FakeExchange.h"

namespace hv::test {
namespace {

// A destination whose sign-in sheet has caught the code "code-7f3K": its
// login exchanges it, and it can refresh the token it got.
class ExchangingDestination : public HVDestination {
public:
    explicit ExchangingDestination(DestinationViewController* controller)
        : HVDestination(controller), mNetwork(net::makeNetworkAccessManager()), mService(*mNetwork, *controller) {}
    // The destination the studio made last, not owned here: the factory set in SetUp fills it, and
    // it is valid only while the studio keeps that destination.
    static inline ExchangingDestination* current = nullptr;

    bool hasLogin() override { return true; }
    bool loggedIn() override { return !token.empty(); }
    std::string loginName() override { return loggedIn() ? "Ana Costa" : ""; }
    std::string destinationName() override { return "Twitch"; }
    void doLogin() override {
        // The callback captures this, so the destination has to be alive when the reply comes;
        // mService is its own member.
        mService.exchangeCode(exchange::kTwitchCodeScript, "code-7f3K", [this](const HVExchangeService::Reply& r) {
            // Any other status leaves the token empty, so loggedIn() stays false and the
            // controller is not told of a login.
            if (r.status != HVExchangeService::Status::Answered) return;  // the service ended the sign-in
            // A reply without the field gives an empty string, which loggedIn() reads as signed
            // out. Both tokens are stored before the controller is called, so that whatever it
            // asks about the login while it updates already sees the new state.
            token = r.json.value(exchange::kToken, "");
            refreshToken = r.json.value(exchange::kRefresh, "");
            viewController()->loginDoneOrAborted();
            viewController()->setupButtonUI();
        });
    }
    // Replaces only the access token: the refresh token from the sign-in is kept, and a refresh
    // that is not answered leaves the old access token in place, so loggedIn() does not change.
    void refresh() {
        mService.refreshToken(exchange::kTwitchRefreshScript, refreshToken, [this](const HVExchangeService::Reply& r) {
            if (r.status == HVExchangeService::Status::Answered) token = r.json.value(exchange::kToken, "");
        });
    }
    // Records each code instead of closing a view. Comparing the whole list with {892} therefore
    // also catches a second close or a different code before it.
    void dismissLoginView(int code) override { closeCodes.push_back(code); }

    std::string token, refreshToken;
    std::vector<int> closeCodes;

private:
    // Declared before mService, which is built on a reference to it: members are made in this
    // order and destroyed in reverse, so the service never outlives its network manager.
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    HVExchangeService mService;
};

class StudioTokenExchange : public RunningStudio {
protected:
    void SetUp() override {
        // Set before the studio runs, as the factory is what puts the test's destination in it.
        // Kinds other than Twitch get a null pointer.
        AppServices::otherDestinations() = [](DestinationKind kind, DestinationViewController* controller) {
            if (kind != DestinationKind::Twitch) return std::unique_ptr<HVDestination>();
            auto made = std::make_unique<ExchangingDestination>(controller);
            // The raw pointer is taken before the move below hands ownership to the caller.
            ExchangingDestination::current = made.get();
            return std::unique_ptr<HVDestination>(std::move(made));
        };
        if (!prepareHome({{"SHOW_LEVELS", false}})) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }
    // Runs after a skipped SetUp too, so neither the factory nor the stale pointer reaches the
    // next test.
    void TearDown() override {
        AppServices::otherDestinations() = nullptr;
        ExchangingDestination::current = nullptr;
    }

    static std::string closedHost() { return "127.0.0.1:" + std::to_string(freeLoopbackPort()); }

    // The user picks the destination and presses its login button.
    static ExchangingDestination* pressLogin(MainWindow& window, ViewController& controller) {
        controller.setCurrentDestination(DestinationKind::Twitch);
        auto* button = window.findChild<QAbstractButton*>("loginLogoutButton");
        // ASSERT_TRUE needs a void function, so the failure is recorded here and the null returned
        // below makes the caller's own ASSERT_TRUE stop the test.
        EXPECT_TRUE(button && ExchangingDestination::current);
        if (!button || !ExchangingDestination::current) return nullptr;
        EXPECT_TRUE(pumpUntil([&] { return button->isVisible() && button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        return ExchangingDestination::current;
    }

    QMessageBox* waitForSheet(MainWindow& window) {
        QMessageBox* sheet = nullptr;
        // The condition also stores what it finds, so the last search is the result: null after a
        // timeout, which callers must check.
        EXPECT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) != nullptr; }));
        return sheet;
    }

    void expectNoSecretsLogged(const std::vector<std::string>& secrets) const {
        expectNoSecretsInLogs(home / ".local/state", secrets);
    }
};

TEST_F(StudioTokenExchange, WithThePrimaryHostClosedTheSignInSwitchesOnceAndStaysOnTheSecondary) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        // Comes before the first TLS connection to the fake, which would otherwise be refused for
        // its certificate.
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform secondary;
        ASSERT_TRUE(secondary.ok()) << secondary.error().toStdString();
        FakeExchange service(secondary);
        // Both hosts are set before the login button is pressed, since that press starts the
        // exchange.
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE.key, closedHost());
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE_FALLBACK.key, secondary.hostPort().toStdString());

        ExchangingDestination* destination = pressLogin(window, controller);
        ASSERT_TRUE(destination);
        ASSERT_TRUE(pumpUntil([&] { return destination->loggedIn(); }));
        EXPECT_EQ(secondary.requestCount("POST", "/cgi-bin/chhojombux67"), 1);
        // The switch is remembered in the controller, not in the destination, and the refresh
        // below relies on it.
        EXPECT_TRUE(controller.fallbackDomain());
        EXPECT_EQ(window.findChild<QMessageBox*>("sheet"), nullptr);

        destination->refresh();
        EXPECT_TRUE(pumpUntil([&] { return secondary.requestCount("POST", "/cgi-bin/cyndwxacasvf") == 1; }));
        // Waited for separately: the fake counts the request before its reply has travelled back
        // and replaced the token.
        EXPECT_TRUE(pumpUntil([&] { return destination->token == "tok-2-x9QpL"; }));
        // Codes and tokens must not travel in the address, where they could end up in logs.
        for (const FakeRequest& r : secondary.requests()) EXPECT_TRUE(r.query.isEmpty()) << r.query.toStdString();
        expectNoSecretsLogged(service.secrets());
    });
}

TEST_F(StudioTokenExchange, WithNeitherHostAnsweringTheSignInEndsWithTheErrorSheetAnd892) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE.key, closedHost());
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE_FALLBACK.key, closedHost());
        ExchangingDestination* destination = pressLogin(window, controller);
        ASSERT_TRUE(destination);
        QMessageBox* sheet = waitForSheet(window);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->text(), "Unable to connect to Halvo Vida");
        EXPECT_EQ(sheet->informativeText(), "Please try again and contact support if the problem continues.");
        // Pumped, because the sheet may be found before the destination has been told to close.
        EXPECT_TRUE(pumpUntil([&] { return destination->closeCodes == std::vector<int>{892}; }));
        EXPECT_FALSE(controller.fallbackDomain()) << "the primary host is tried first again";
        EXPECT_FALSE(destination->loggedIn());
        EXPECT_NE(loggedText().find("hideWebViewWithError: 892"), std::string::npos);
        sheet->accept();
        // No exchange answered, so there are no tokens to look for, only the code itself.
        expectNoSecretsLogged({"code-7f3K"});
    });
}

TEST_F(StudioTokenExchange, WithNoServiceSetTheSheetSaysSoAndNothingIsSent) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        // The secondary is trusted and listening, so a request sent to it by mistake would arrive
        // and be counted; an unreachable one would leave the list empty either way.
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform secondary;
        FakeExchange service(secondary);
        // The primary host is not set; the secondary alone is not used.
        UserDefaults::standard().setString(exchange::HOST_EXCHANGE_FALLBACK.key, secondary.hostPort().toStdString());
        ExchangingDestination* destination = pressLogin(window, controller);
        ASSERT_TRUE(destination);
        QMessageBox* sheet = waitForSheet(window);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->text(), "Unable to connect to Halvo Vida");
        EXPECT_EQ(sheet->informativeText(),
                  "No token-exchange service is set for this studio. Set its address in the settings to sign in.");
        EXPECT_TRUE(pumpUntil([&] { return destination->closeCodes == std::vector<int>{892}; }));
        // Checked only after the close code has come, when the sign-in has ended.
        EXPECT_TRUE(secondary.requests().empty());
        sheet->accept();
        expectNoSecretsLogged({"code-7f3K"});
    });
}

}  // namespace
}  // namespace hv::test
