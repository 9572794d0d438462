// The Accounts pane's settings of the user's own token-exchange service:
// the platform application stored (the secret in the keyring only, its field
// emptied), the studio pointed at its own service or at one the user runs
// (with the certificate pinned from the service's access file).
#include "ui/windows/ExchangeAccountsPane.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "destinations/exchange/ExchangeConstants.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ipc/LoopbackAccess.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

class ExchangeAccounts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    TempDir home;
    UserDefaults defaults{home / "defaults.json"};
    MemoryPasswordStore keyring;
    exchange::ExchangeConfig config{home / "exchange.json", keyring};
    int installs = 0;
    ExchangeAccountsPane pane{defaults, config, [this] {
                                  ++installs;
                                  return std::string("unit written");
                              }};
};

TEST_F(ExchangeAccounts, AnApplicationIsStoredWithItsSecretInTheKeyringOnly) {
    pane.platformPopup()->setCurrentIndex(1);  // Restream
    pane.platformPicked();
    EXPECT_EQ(pane.tokenEndpoint()->text(), "api.restream.io/oauth/token") << "the public endpoint to start from";
    QTest::keyClicks(pane.clientId(), "rs-client");
    QTest::keyClicks(pane.clientSecret(), "rs-secret-41");
    QTest::keyClicks(pane.redirectUri(), "https://example.test/restream");
    QTest::mouseClick(pane.saveButton(), Qt::LeftButton);
    EXPECT_EQ(pane.status()->text(), "Saved.");
    EXPECT_TRUE(pane.clientSecret()->text().isEmpty());
    const auto found = config.app("restream");
    ASSERT_TRUE(found.app) << found.error;
    EXPECT_EQ(found.app->clientSecret, "rs-secret-41");
    EXPECT_EQ(found.app->redirectUri, "https://example.test/restream");
    EXPECT_EQ(readFileText(home / "exchange.json").find("rs-secret-41"), std::string::npos);

    // Saving again without typing the secret keeps it; a bad endpoint is refused.
    pane.platformPicked();
    EXPECT_EQ(pane.clientId()->text(), "rs-client");
    QTest::mouseClick(pane.saveButton(), Qt::LeftButton);
    EXPECT_EQ(config.app("restream").app->clientSecret, "rs-secret-41");
    pane.tokenEndpoint()->setText("https://api.restream.io/oauth/token");
    QTest::mouseClick(pane.saveButton(), Qt::LeftButton);
    EXPECT_EQ(pane.status()->text(), "The token endpoint is a host and a path, without a scheme.");
    EXPECT_EQ(config.settings("restream").value("token_endpoint", ""), "api.restream.io/oauth/token");
    // Without its redirect URI the application is not saved: the platform would refuse every sign-in.
    pane.platformPicked();
    pane.redirectUri()->clear();
    QTest::mouseClick(pane.saveButton(), Qt::LeftButton);
    EXPECT_EQ(pane.status()->text(), "A redirect URI is needed: Restream refuses a sign-in without it.");
    EXPECT_EQ(config.settings("restream").value("redirect_uri", ""), "https://example.test/restream");
}

TEST_F(ExchangeAccounts, TheStudioUsesItsOwnServiceOrOneTheUserRunsWithItsCertificatePinned) {
    QTest::mouseClick(pane.useOwnService(), Qt::LeftButton);
    EXPECT_EQ(defaults.stringForKey(exchange::HOST_EXCHANGE.key), "local");
    QTest::mouseClick(pane.useOwnService(), Qt::LeftButton);
    EXPECT_FALSE(defaults.objectForKey(exchange::HOST_EXCHANGE.key).is_string());

    // The user unit's service on its port: its access file gives the certificate.
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    const std::string sha(64, 'a');
    ASSERT_EQ(ipc::writeLoopbackAccess(ipc::loopbackAccessFile("exchange", 8443), {8443, std::string(64, '1'), sha}), "");
    pane.host()->setText("127.0.0.1:8443");
    pane.useHostClicked();
    EXPECT_EQ(defaults.stringForKey(exchange::HOST_EXCHANGE.key), "127.0.0.1:8443");
    EXPECT_EQ(defaults.stringForKey(exchange::HOST_EXCHANGE_SHA256), sha);

    struct Case {
        const char* host;
        const char* pin;
        const char* status;
    };
    const Case refused[] = {
        {"https://127.0.0.1:8443", "", "The host is a name or an address with an optional port, without a scheme."},
        {"127.0.0.1:8443", "12ab", "The certificate is its SHA-256 in 64 hexadecimal digits."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.host);
        pane.host()->setText(c.host);
        pane.pin()->setText(c.pin);
        pane.useHostClicked();
        EXPECT_EQ(pane.status()->text(), c.status);
        EXPECT_EQ(defaults.stringForKey(exchange::HOST_EXCHANGE_SHA256), sha) << "nothing changed";
    }
    // A host of another kind without a certificate typed: the usual authorities decide.
    pane.host()->setText("exchange.example.org");
    pane.pin()->clear();
    pane.useHostClicked();
    EXPECT_EQ(defaults.stringForKey(exchange::HOST_EXCHANGE.key), "exchange.example.org");
    EXPECT_FALSE(defaults.objectForKey(exchange::HOST_EXCHANGE_SHA256).is_string());

    QTest::mouseClick(pane.installButton(), Qt::LeftButton);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(pane.status()->text(), "unit written");
}

}  // namespace
}  // namespace hv::test
