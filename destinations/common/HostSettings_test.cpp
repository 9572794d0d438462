// Host settings: what a user may type as a platform's host, and the defaults
// every platform's table starts from.
#include "destinations/common/HostSettings.h"

#include <gtest/gtest.h>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/periscope/PeriscopeConstants.h"
#include "destinations/restream/RestreamConstants.h"
#include "destinations/switchboard/SwitchboardConstants.h"
#include "destinations/twitch/TwitchConstants.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

TEST(HostSettings, AHostSettingIsAHostWithAnOptionalPortAndNeverAScheme) {
    TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    const HostDefault withDefault{"HOST_TEST", "graph.facebook.com"};
    const HostDefault withoutDefault{"HOST_TEST_EMPTY", ""};
    // Unset: the table's default; empty default: not available.
    EXPECT_EQ(hostSetting(withDefault, defaults), "graph.facebook.com");
    EXPECT_EQ(hostSetting(withoutDefault, defaults), std::nullopt);

    struct Case {
        const char* typed;
        std::optional<std::string> used;
    };
    const Case cases[] = {
        {"127.0.0.1:8443", "127.0.0.1:8443"},
        {"localhost:1", "localhost:1"},
        {"www.localhost", "www.localhost"},
        {"[::1]:8443", "[::1]:8443"},
        {"", std::nullopt},  // set empty by the user: not available, the default not used
        {"https://graph.facebook.com", std::nullopt},
        {"http://127.0.0.1:8443", std::nullopt},
        {"wss://chat.example", std::nullopt},
        {"host.example/path", std::nullopt},
        {"user:pw@host.example", std::nullopt},
        {"host.example:0", std::nullopt},
        {"host.example:65536", std::nullopt},
        {"host.example:", std::nullopt},
        {"host example", std::nullopt},
        {"-host.example", std::nullopt},
        {"[::1]x", std::nullopt},
    };
    for (const Case& c : cases) {
        defaults.setString(withDefault.key, c.typed);
        EXPECT_EQ(hostSetting(withDefault, defaults), c.used) << "typed: " << c.typed;
    }
    EXPECT_EQ(httpsURL("127.0.0.1:8443", "/cgi-bin/x"), "https://127.0.0.1:8443/cgi-bin/x");
    EXPECT_EQ(wssURL("127.0.0.1:8443", "/ws"), "wss://127.0.0.1:8443/ws");
}

TEST(HostSettings, PlatformsStillServedHaveTheirRealHostsAndTheRestAreNotAvailable) {
    TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    EXPECT_EQ(hostSetting(facebook::HOST_FACEBOOK_GRAPH, defaults), "graph.facebook.com");
    EXPECT_EQ(hostSetting(facebook::HOST_FACEBOOK_WEB, defaults), "facebook.com");
    EXPECT_EQ(hostSetting(facebook::HOST_FACEBOOK_STREAMING, defaults), "streaming-graph.facebook.com");
    EXPECT_STREQ(facebook::kDefaultGraphVersion, "v26.0");
    const auto served = [&](const auto& hosts) {
        for (const HostDefault& host : hosts) EXPECT_TRUE(hostSetting(host, defaults)) << host.key;
    };
    served(facebook::kHosts);
    served(youtube::kHosts);
    served(twitch::kHosts);
    served(restream::kHosts);
    const auto notAvailable = [&](const auto& hosts) {
        for (const HostDefault& host : hosts) EXPECT_EQ(hostSetting(host, defaults), std::nullopt) << host.key;
    };
    notAvailable(periscope::kHosts);
    notAvailable(switchboard::kHosts);
    notAvailable(exchange::kHosts);
}

}  // namespace
}  // namespace hv::test
