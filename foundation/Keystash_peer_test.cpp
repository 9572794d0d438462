// Keystash against a real Secret Service (gnome-keyring on the test session bus).
#include "foundation/Keystash.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <set>
#include <string>

#include "tests/support/TestEnv.h"

namespace hv {
namespace {

// Keystash keeps its backend and host for the whole process, so each test starts from the real
// store with no host. Tests build their account names through account(), whose prefix is how
// TearDown recognises the items to remove.
class KeystashKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_DBUS");
        Keystash::setBackend(nullptr);
        Keystash::setHost({});
    }

    // Removes every item this test made, whatever service it ended under.
    void TearDown() override {
        // The host must be cleared first. Its callbacks may refer to locals of a test body that
        // has already ended, and while an account identifier is known, deleting an item listed
        // under "HalvoVida" would be redirected to that account's service.
        Keystash::setHost({});
        if (std::optional<std::vector<Value>> items = Keystash::allAccounts()) {
            for (const Value& item : *items) {
                const std::string account = item.value(keychain::kAttrAccount, "");
                // rfind with position 0 tests only the start of the name, so items in the keychain
                // that do not carry this test's prefix are left alone.
                if (account.rfind(mPrefix, 0) == 0)
                    Keystash::deletePasswordForService(item.value(keychain::kAttrService, ""), account);
            }
        }
    }

    // An account name no other test run uses.
    std::string account(const std::string& name) const { return mPrefix + name; }

    // The listed items of a service for one of this test's accounts.
    std::vector<Value> itemsOf(const std::string& service, const std::string& accountName) const {
        std::vector<Value> found;
        // A service without items yields none rather than an empty list; here both come out as an
        // empty vector, so callers can simply check the size.
        if (std::optional<std::vector<Value>> items = Keystash::accountsForService(service)) {
            for (const Value& item : *items)
                if (item.value(keychain::kAttrAccount, "") == accountName) found.push_back(item);
        }
        return found;
    }

    // With process id 4321, the first test's account("token") is
    // "hvtest-4321-StoresReadsReplacesAndDeletes-token". The test name keeps tests of one run
    // apart, the process id keeps runs apart.
    const std::string mPrefix = "hvtest-" + std::to_string(getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
};

TEST_F(KeystashKeychain, StoresReadsReplacesAndDeletes) {
    const std::string token = account("token");
    KeystashError error;
    // C3 A9 is a two-byte UTF-8 character, so the round trip also covers text outside ASCII.
    ASSERT_TRUE(Keystash::setPassword("s3cr\xC3\xA9t token", "facebook", token, &error)) << error.message;
    EXPECT_EQ(Keystash::passwordForService("facebook", token, &error), "s3cr\xC3\xA9t token");
    EXPECT_EQ(error.code, 0);

    ASSERT_TRUE(Keystash::setPassword("second", "facebook", token));
    EXPECT_EQ(Keystash::passwordForService("facebook", token), "second");
    EXPECT_EQ(itemsOf("facebook", token).size(), 1u) << "writing twice leaves one item";

    EXPECT_TRUE(Keystash::deletePasswordForService("facebook", token, &error)) << error.message;
    EXPECT_FALSE(Keystash::passwordForService("facebook", token, &error));
    EXPECT_EQ(error.code, keychain::kStatusItemNotFound);
    EXPECT_TRUE(itemsOf("facebook", token).empty());

    // Emptying is the fallback for an item that cannot be deleted; it must not turn a missing item
    // into a success.
    EXPECT_FALSE(Keystash::deletePasswordForService("facebook", token, &error)) << "nothing left to delete";
    EXPECT_EQ(error.code, keychain::kStatusItemNotFound);
}

TEST_F(KeystashKeychain, MissingItemGivesNoneAndSaysNotFound) {
    KeystashError error;
    EXPECT_FALSE(Keystash::passwordDataForService("twitch", account("never-stored"), &error));
    EXPECT_EQ(error.code, keychain::kStatusItemNotFound);
    EXPECT_EQ(error.domain, KeystashErrorDomain);
    EXPECT_FALSE(Keystash::accountsForService("hv-no-such-service-" + mPrefix, &error));
    EXPECT_EQ(error.code, keychain::kStatusItemNotFound);
}

TEST_F(KeystashKeychain, TextFormGivesNoneForEmptyOrNonTextData) {
    const std::string empty = account("empty");
    ASSERT_TRUE(Keystash::setPassword("", "youtube", empty));
    // The item exists with no bytes, so the data form returns an empty secret while the text form
    // returns none. Only the data form can tell an empty item from a missing one.
    EXPECT_EQ(Keystash::passwordDataForService("youtube", empty), keychain::Secret{});
    EXPECT_FALSE(Keystash::passwordForService("youtube", empty));

    const std::string binary = account("binary");
    // The leading zero shows that the length is kept and not taken from a terminator. FF never
    // occurs in UTF-8, and C3 would need a continuation byte where 28 stands, so the text form has
    // to refuse these bytes.
    const keychain::Secret bytes = {0x00, 0xFF, 0xC3, 0x28, 0x41};
    ASSERT_TRUE(Keystash::setPasswordData(bytes, "youtube", binary));
    EXPECT_EQ(Keystash::passwordDataForService("youtube", binary), bytes);
    EXPECT_FALSE(Keystash::passwordForService("youtube", binary));
}

TEST_F(KeystashKeychain, PlatformTokensAreLabelledStreamKeysAreNot) {
    // The stream key and its password share one account name and differ only in the service, so
    // neither may replace the other.
    ASSERT_TRUE(Keystash::setPassword("live_123", Keystash::kStreamKeyService, account("rtmp")));
    ASSERT_TRUE(Keystash::setPassword("pw", Keystash::kStreamKeyPasswordService, account("rtmp")));
    ASSERT_TRUE(Keystash::setPassword("tok", "twitch", account("token")));

    for (const char* service : {Keystash::kStreamKeyService, Keystash::kStreamKeyPasswordService}) {
        const std::vector<Value> items = itemsOf(service, account("rtmp"));
        ASSERT_EQ(items.size(), 1u) << service;
        EXPECT_FALSE(items[0].contains(keychain::kAttrLabel)) << service;
    }
    const std::vector<Value> tokens = itemsOf("twitch", account("token"));
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].value(keychain::kAttrLabel, ""), "Halvo Vida Platform Token");
}

TEST_F(KeystashKeychain, AccountItemsFollowTheAccountAndMoveOnceFromThePlainService) {
    const std::string token = account("token");
    const std::string identifier = mPrefix + "id-1";
    ASSERT_TRUE(Keystash::setPassword("from an earlier version", "HalvoVida", token));  // no account known yet

    // Plays the part of the "<account> Migrated" user defaults. The callbacks capture it by
    // reference, so a flag set during a read is seen by the next one.
    std::set<std::string> migrated;
    KeystashHost host;
    host.accountIdentifier = [&] { return std::optional<std::string>(identifier); };
    host.hasMigrated = [&](const std::string& name) { return migrated.count(name) > 0; };
    host.setMigrated = [&](const std::string& name) { migrated.insert(name); };
    Keystash::setHost(host);

    // The account's service holds nothing yet and the account is not flagged, so this read falls
    // back to the plain item, copies it under the identifier and sets the flag.
    EXPECT_EQ(Keystash::passwordForService("HalvoVida", token), "from an earlier version");
    EXPECT_EQ(migrated, std::set<std::string>{token});
    EXPECT_EQ(itemsOf(identifier, token).size(), 1u) << "copied under the account's service";
    EXPECT_EQ(itemsOf("HalvoVida", token).size(), 1u) << "the plain item stays";

    // Writes go to the account's service; the plain item is not looked at again.
    ASSERT_TRUE(Keystash::setPassword("new", "HalvoVida", token));
    EXPECT_EQ(Keystash::passwordForService("HalvoVida", token), "new");
    ASSERT_TRUE(Keystash::deletePasswordForService("HalvoVida", token));
    KeystashError error;
    // The delete removed only the account's copy. As the account is flagged as migrated, the read
    // must report the item missing instead of bringing the old plain text back.
    EXPECT_FALSE(Keystash::passwordForService("HalvoVida", token, &error));
    EXPECT_EQ(error.code, keychain::kStatusItemNotFound);
    // "MIGRATE" names the plain service even while an identifier is known, which makes it the way
    // to reach the old item here.
    EXPECT_EQ(Keystash::passwordForService("MIGRATE", token), "from an earlier version");
}

}  // namespace
}  // namespace hv
