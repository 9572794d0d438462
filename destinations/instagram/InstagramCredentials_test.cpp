// Instagram's credentials count only for the start service they were typed for.
#include "destinations/instagram/InstagramCredentials.h"

#include <gtest/gtest.h>

#include "destinations/instagram/InstagramConstants.h"
#include "foundation/Keystash.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"

namespace hv::instagram {
namespace {

class InstagramCredentialsTest : public ::testing::Test {
protected:
    // Keystash is reached through static calls, so the store in memory is installed before each
    // test and taken out again in the destructor.
    InstagramCredentialsTest() { Keystash::setBackend(keychain); }
    ~InstagramCredentialsTest() override { Keystash::setBackend(nullptr); }
    void setHost(const std::string& host) { defaults.setString(HOST_INSTAGRAM_EXCHANGE.key, host); }

    std::shared_ptr<hv::test::MemoryPasswordStore> keychain = std::make_shared<hv::test::MemoryPasswordStore>();
    // The order of these members matters: defaults takes its path from dir, and credentials keeps
    // a reference to defaults.
    hv::test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    InstagramCredentials credentials{defaults};
};

TEST_F(InstagramCredentialsTest, TheyCountOnlyForTheHostTheyWereTypedFor) {
    EXPECT_FALSE(credentials.save({"user", "pass"})) << "no host: nothing stored";
    EXPECT_EQ(credentials.forCurrentHost(), std::nullopt);

    setHost("127.0.0.1:8443");
    ASSERT_TRUE(credentials.save({"user", "pass"}));
    const auto now = credentials.forCurrentHost();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->user, "user");
    EXPECT_EQ(now->password, "pass");
    // The names are spelled out here instead of using the constants, so that a renamed constant,
    // which would orphan credentials already stored, fails the test.
    EXPECT_EQ(defaults.objectForKey("Instagram_user_id"), "user");
    EXPECT_EQ(Keystash::passwordForService("HalvoVida", "Instagramlogin"), "pass");

    // Only the port differs from the host the credentials were saved for, and that is enough to
    // withhold them.
    setHost("127.0.0.1:9443");
    EXPECT_EQ(credentials.forCurrentHost(), std::nullopt) << "another host asks again";
    EXPECT_EQ(credentials.shown().user, "user") << "the sheet still shows what was typed";
    setHost("");
    EXPECT_EQ(credentials.forCurrentHost(), std::nullopt);

    // The matching host is put back before forget, so the empty result below comes from the
    // removal and not from a mismatch.
    setHost("127.0.0.1:8443");
    credentials.forget();
    EXPECT_EQ(credentials.forCurrentHost(), std::nullopt);
    EXPECT_EQ(credentials.shown().user, "");
    EXPECT_EQ(credentials.shown().password, "");
    EXPECT_EQ(Keystash::passwordForService("HalvoVida", "Instagramlogin"), std::nullopt);
}

}  // namespace
}  // namespace hv::instagram
