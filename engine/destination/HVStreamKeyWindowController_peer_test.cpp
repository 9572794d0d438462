// The stream-key sheet against a real Secret Service (gnome-keyring on the test
// session bus): what OK stores is what Keystash reads back.
#include "engine/destination/HVStreamKeyWindowController.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/Keystash.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/TestEnv.h"
#include "tests/support/DestinationViewControllerRecorder.h"

namespace hv {
namespace {

class StreamKeyKeychain : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::destinationQtApp(); }

    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_DBUS");
        Keystash::setBackend(nullptr);
        Keystash::setHost({});
        sheet.loadWindow();
    }

    // Removes every item this test made.
    void TearDown() override {
        for (const char* service : {Keystash::kStreamKeyService, Keystash::kStreamKeyPasswordService})
            if (auto items = Keystash::accountsForService(service))
                for (const Value& item : *items) {
                    const std::string account = item.value(keychain::kAttrAccount, "");
                    if (account.find(mTag) != std::string::npos) Keystash::deletePasswordForService(service, account);
                }
    }

    // A server URL no other test run uses.
    std::string url(const std::string& host) const { return "rtmp://" + host + ".example.com/" + mTag + "/"; }

    const std::string mTag =
        "hvtest-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::DestinationViewControllerRecorder viewController;
    HVStreamKeyWindowController sheet{&viewController, defaults};
};

TEST_F(StreamKeyKeychain, ConfirmedSheetStoresURLKeyAndLogin) {
    const std::string server = url("live");
    sheet.showStreamKeySheet();
    sheet.field()->setText(QString::fromStdString(" " + server.substr(0, server.size() - 1) + " "));
    sheet.field2()->setText(QString::fromUtf8(" live_8f2a\xC3\xA9 "));
    sheet.loginSwitch()->setChecked(true);
    sheet.login()->setText(QStringLiteral("studio"));
    sheet.pass()->setText(QStringLiteral("p@ss word"));
    ASSERT_TRUE(sheet.okButton()->isEnabled());
    sheet.okButton()->click();

    ASSERT_FALSE(viewController.called("generalErrorHappened")) << viewController.recordedCalls().back();
    KeystashError error;
    EXPECT_EQ(Keystash::passwordForService(Keystash::kStreamKeyService, server, &error), "live_8f2a\xC3\xA9")
        << error.message;
    EXPECT_EQ(Keystash::passwordForService(Keystash::kStreamKeyPasswordService, server, &error), "studio::p@ss word")
        << error.message;
    EXPECT_EQ(sheet.fullPathForURL(), server + "live_8f2a\xC3\xA9");
    EXPECT_EQ(sheet.loginPass(), "studio::p@ss word");
    EXPECT_EQ(defaults.objectForKey("STREAM_URLS"), Value({server}));
    EXPECT_TRUE(viewController.called("setToUseStreamKey"));

    // Stream-key items carry no label.
    auto items = Keystash::accountsForService(Keystash::kStreamKeyService);
    ASSERT_TRUE(items);
    bool found = false;
    for (const Value& item : *items)
        if (item.value(keychain::kAttrAccount, "") == server) {
            found = true;
            EXPECT_FALSE(item.contains(keychain::kAttrLabel)) << item.dump();
        }
    EXPECT_TRUE(found);

    // Confirming again without the login row removes the login item.
    sheet.showStreamKeySheet();
    sheet.loginSwitch()->setChecked(false);
    sheet.okClicked();
    EXPECT_FALSE(Keystash::passwordForService(Keystash::kStreamKeyPasswordService, server, &error));
    EXPECT_EQ(error.code, keychain::kStatusItemNotFound);
    EXPECT_FALSE(sheet.loginPass());
}

TEST_F(StreamKeyKeychain, TrimmingRecentsDeletesTheOlderKeys) {
    Value urls = Value::array();
    for (int i = 1; i <= 12; ++i) {
        const std::string server = url("s" + std::to_string(i));
        urls.push_back(server);
        ASSERT_TRUE(Keystash::setPassword("key" + std::to_string(i), Keystash::kStreamKeyService, server));
    }
    defaults.setObject("STREAM_URLS", urls);
    sheet.populateRecents();

    EXPECT_EQ(defaults.objectForKey("STREAM_URLS").size(), 10u);
    KeystashError error;
    for (int i : {1, 2}) {
        EXPECT_FALSE(Keystash::passwordForService(Keystash::kStreamKeyService, url("s" + std::to_string(i)), &error));
        EXPECT_EQ(error.code, keychain::kStatusItemNotFound);
    }
    EXPECT_EQ(Keystash::passwordForService(Keystash::kStreamKeyService, url("s3")), "key3");
    EXPECT_EQ(sheet.fullPathForURL(), url("s12") + "key12");
}

}  // namespace
}  // namespace hv
