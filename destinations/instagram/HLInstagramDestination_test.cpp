// Instagram's destination: available only with the start service's host and
// a readable RSA public key.
#include "destinations/instagram/HLInstagramDestination.h"

#include <gtest/gtest.h>

#include "destinations/instagram/InstagramConstants.h"
#include "destinations/instagram/InstagramTestKey.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

// Walks a table of host and key settings through available(); only a bare host with port, together
// with a readable RSA key, passes.
TEST(InstagramDestination, AvailableOnlyWithTheServiceHostAndAReadableRSAKey) {
    const std::string rsa = instagram::test::KeyPair().publicPEM();
    std::string broken = rsa;
    // Swaps the middle character for one sure to differ, then cuts ten characters out just after
    // it, so the key text is both altered and too short.
    broken[broken.size() / 2] = broken[broken.size() / 2] == 'A' ? 'B' : 'A';
    broken.erase(broken.size() / 2 + 5, 10);
    struct Case {
        const char* what;
        const char* host;  // null: unset
        // nullopt leaves the setting unset, while "" stores an empty string; the table tries both.
        std::optional<std::string> key;
        bool available;
    };
    const std::vector<Case> cases = {
        {"defaults", nullptr, std::nullopt, false},
        {"key without host", nullptr, rsa, false},
        {"host without key", "127.0.0.1:8443", std::nullopt, false},
        {"host and empty key", "127.0.0.1:8443", "", false},
        {"a URL as host", "https://127.0.0.1:8443", rsa, false},
        {"a plain http host", "http://127.0.0.1:8443", rsa, false},
        {"a malformed key", "127.0.0.1:8443", broken, false},
        {"not an RSA key", "127.0.0.1:8443", instagram::test::KeyPair(false).publicPEM(), false},
        {"host and key", "127.0.0.1:8443", rsa, true},
        {"host and indented key", "127.0.0.1:8443", instagram::test::indented(rsa), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh settings for each case, so that a host or key from the row before cannot make the
        // next one pass.
        TempDir dir;
        UserDefaults defaults(dir / "defaults.json");
        if (c.host) defaults.setString(instagram::HOST_INSTAGRAM_EXCHANGE.key, c.host);
        if (c.key) defaults.setString(instagram::INSTAGRAM_PUBLIC_KEY, *c.key);
        // Declared before the destination, which keeps a pointer to it and is therefore destroyed
        // first.
        DestinationViewControllerRecorder controller;
        HLInstagramDestination destination(&controller, {}, defaults);
        EXPECT_EQ(destination.available(), c.available);
    }
}

}  // namespace
}  // namespace hv::test
