// Keystash's own rules where the keychain cannot show them: failures of the
// store (injected through the in-memory double) and a session without a bus.
// Storage itself is tested against the Secret Service in Keystash_peer_test.
#include "foundation/Keystash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/MemoryPasswordStore.h"

namespace hv {
namespace {

class KeystashRules : public ::testing::Test {
protected:
    void SetUp() override { Keystash::setBackend(mKeychain); }
    void TearDown() override {
        Keystash::setBackend(nullptr);
        Keystash::setHost({});
    }

    static std::string text(const keychain::Secret& data) { return std::string(data.begin(), data.end()); }

    std::shared_ptr<test::MemoryPasswordStore> mKeychain = std::make_shared<test::MemoryPasswordStore>();
};

TEST_F(KeystashRules, MissingServiceOrAccountIsReportedAndTouchesNothing) {
    ASSERT_TRUE(Keystash::setPassword("keep-me", "Halvo Vida Stream Key", "rtmp"));
    struct Case {
        const char* service;
        const char* account;
    } cases[] = {{"", "rtmp"}, {"Halvo Vida Stream Key", ""}, {"", ""}};
    for (const Case& c : cases) {
        KeystashError error;
        EXPECT_FALSE(Keystash::passwordForService(c.service, c.account, &error));
        EXPECT_EQ(error.code, keychain::kStatusMissingArgument);
        EXPECT_EQ(error.domain, KeystashErrorDomain);

        error = {};
        EXPECT_FALSE(Keystash::setPassword("x", c.service, c.account, &error));
        EXPECT_EQ(error.code, keychain::kStatusMissingArgument);

        error = {};
        EXPECT_FALSE(Keystash::deletePasswordForService(c.service, c.account, &error));
        EXPECT_EQ(error.code, keychain::kStatusMissingArgument);
    }
    // A delete without an account must not empty every item of the service.
    EXPECT_EQ(Keystash::passwordForService("Halvo Vida Stream Key", "rtmp"), "keep-me");
}

TEST_F(KeystashRules, AFailedAddFallsBackToAnUpdate) {
    ASSERT_TRUE(Keystash::setPassword("first", "facebook", "token"));
    mKeychain->failRemove(keychain::kStatusFailed);  // the old item stays, so the add meets it
    KeystashError error;
    EXPECT_TRUE(Keystash::setPassword("second", "facebook", "token", &error));
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(mKeychain->itemCount(), 1u);
    EXPECT_EQ(Keystash::passwordForService("facebook", "token"), "second");

    // When the update cannot help either (nothing to update), the caller hears
    // why the add failed, not that nothing was found.
    mKeychain->failAdd(keychain::kStatusLocked);
    EXPECT_FALSE(Keystash::setPassword("third", "facebook", "other", &error));
    EXPECT_EQ(error.code, keychain::kStatusLocked);
}

TEST_F(KeystashRules, AnItemThatCannotBeDeletedIsEmptied) {
    ASSERT_TRUE(Keystash::setPassword("secret", "twitch", "token"));
    mKeychain->failRemove(keychain::kStatusFailed);
    KeystashError error;
    EXPECT_TRUE(Keystash::deletePasswordForService("twitch", "token", &error));
    ASSERT_TRUE(mKeychain->item("twitch", "token"));
    EXPECT_TRUE(mKeychain->item("twitch", "token")->data.empty());
    EXPECT_FALSE(Keystash::passwordForService("twitch", "token"));
}

TEST_F(KeystashRules, KeychainFailuresReachTheCaller) {
    KeystashHost host;
    host.accountIdentifier = [] { return std::optional<std::string>("1234"); };
    host.hasMigrated = [](const std::string&) { return false; };
    host.setMigrated = [](const std::string&) { ADD_FAILURE() << "nothing was migrated"; };
    Keystash::setHost(host);
    mKeychain->failAll(keychain::kStatusNotAvailable);

    KeystashError error;
    // Also for the account service, where a missing item would start a migration.
    EXPECT_FALSE(Keystash::passwordForService("HalvoVida", "token", &error));
    EXPECT_EQ(error.code, keychain::kStatusNotAvailable);
    error = {};
    EXPECT_FALSE(Keystash::setPassword("x", "youtube", "token", &error));
    EXPECT_EQ(error.code, keychain::kStatusNotAvailable);
    error = {};
    EXPECT_FALSE(Keystash::deletePasswordForService("youtube", "token", &error));
    EXPECT_EQ(error.code, keychain::kStatusNotAvailable);
    error = {};
    EXPECT_FALSE(Keystash::accountsForService("youtube", &error));
    EXPECT_EQ(error.code, keychain::kStatusNotAvailable);
}

TEST_F(KeystashRules, MigrationThatCannotStoreTheCopyIsTriedAgainNextTime) {
    bool migrated = false;
    KeystashHost host;
    host.accountIdentifier = [] { return std::optional<std::string>("1234"); };
    host.hasMigrated = [&](const std::string&) { return migrated; };
    host.setMigrated = [&](const std::string&) { migrated = true; };
    ASSERT_TRUE(Keystash::setPassword("old", "MIGRATE", "token"));  // the plain "HalvoVida" item
    Keystash::setHost(host);

    mKeychain->failAdd(keychain::kStatusFailed);
    EXPECT_EQ(Keystash::passwordForService("HalvoVida", "token"), "old");
    EXPECT_FALSE(migrated);

    mKeychain->failAdd(0);
    EXPECT_EQ(Keystash::passwordForService("HalvoVida", "token"), "old");
    EXPECT_TRUE(migrated);
    ASSERT_TRUE(mKeychain->item("1234", "token"));
    EXPECT_EQ(text(mKeychain->item("1234", "token")->data), "old");
}

// The real store without a session bus: every operation reports that the
// keychain is not available. (Runs in its own process under ctest; no other
// test of this program reaches the bus.)
TEST(KeystashWithoutBus, ReportsThatTheKeychainIsNotAvailable) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string previous = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hv-keystash-no-bus", 1);
    Keystash::setBackend(nullptr);

    KeystashError error;
    EXPECT_FALSE(Keystash::passwordForService("youtube", "token", &error));
    EXPECT_EQ(error.code, keychain::kStatusNotAvailable) << error.message;
    EXPECT_FALSE(error.message.empty());
    error = {};
    EXPECT_FALSE(Keystash::setPassword("secret", "youtube", "token", &error));
    EXPECT_EQ(error.code, keychain::kStatusNotAvailable) << error.message;
    error = {};
    EXPECT_FALSE(Keystash::deletePasswordForService("youtube", "token", &error));
    EXPECT_EQ(error.code, keychain::kStatusNotAvailable) << error.message;

    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace hv
