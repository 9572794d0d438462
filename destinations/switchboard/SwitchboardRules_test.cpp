// Switchboard's rules: the stream list of the post-as
// pop-up, the ingest address and ids in paths.
#include "destinations/switchboard/SwitchboardRules.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/switchboard/SwitchboardConstants.h"
#include "tests/support/OwnApplications.h"

namespace hv::switchboard {
namespace {

TEST(SwitchboardRules, TheListShowsSourceStreamsSortedWithLongLabelsAsToolTips) {
    const std::string fifty(50, 'x'), fiftyOne = "y" + std::string(50, 'x');
    const Value reply = Value::parse(R"([
        {"Id": 1, "Label": "beta", "SourceStreamId": 0},
        {"Id": 2, "Label": "Alpha"},
        {"Id": 3, "Label": "gamma", "SourceStreamId": null},
        {"Id": 4, "Label": "relay", "SourceStreamId": 17},
        {"Id": "5", "Label": "text id"},
        {"Id": 6, "Label": ")" + fifty +
                                     R"("},
        {"Id": 7, "Label": ")" + fiftyOne +
                                     R"("}
    ])");
    const auto items = streamItems(reply);
    ASSERT_TRUE(items);
    EXPECT_EQ(
        *items,
        (std::vector<StreamItem>{
            {"2", "Alpha", ""}, {"1", "beta", ""}, {"3", "gamma", ""}, {"6", fifty, ""}, {"7", fiftyOne, fiftyOne}}));
    EXPECT_EQ(selectedIndex(*items, "1"), 1u);
    EXPECT_EQ(selectedIndex(*items, "4"), 0u) << "a stale choice selects the first";
    EXPECT_EQ(streamItems(Value::array()), std::vector<StreamItem>{});
    EXPECT_EQ(streamItems(Value::parse(R"({"error": "expired"})")), std::nullopt);
}

TEST(SwitchboardRules, TheStreamURLUsesThePreferredLocation) {
    const char* locations = R"("Locations": [{"Id": 10, "RtmpAddress": "rtmp://first/app"},
                                             {"Id": 11, "RtmpAddress": "rtmp://second/app"}])";
    struct Case {
        std::string reply;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases = {
        {std::string("{") + locations + R"(, "StreamKey": "k1", "PreferredLocationId": 11})", "rtmp://second/app/k1"},
        {std::string("{") + locations + R"(, "StreamKey": "k1", "PreferredLocationId": 99})", "rtmp://first/app/k1"},
        {std::string("{") + locations + R"(, "StreamKey": "k1"})", "rtmp://first/app/k1"},
        {std::string("{") + locations + "}", std::nullopt},
        {R"({"Locations": [], "StreamKey": "k1"})", std::nullopt},
        {R"({"error": "no"})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(streamURL(Value::parse(c.reply)), c.url) << c.reply;
}

TEST(SwitchboardRules, IdsAreDecimalTextAndEncodedInPaths) {
    EXPECT_EQ(idText(Value(123456789012LL)), "123456789012");
    EXPECT_EQ(idText(Value(17.0)), "17");
    EXPECT_EQ(idText(Value(1.5)), std::nullopt);
    EXPECT_EQ(idText(Value("17")), std::nullopt);
    EXPECT_EQ(streamKeyPath("42", "none"), "/1.0/customers/42/streams/none/stream-key");
    EXPECT_EQ(streamKeyPath("4/2", "a b"), "/1.0/customers/4%2F2/streams/a%20b/stream-key");
    EXPECT_EQ(streamPagePath("7?x"), "/connect/streams/7%3Fx");
}

// Through the user's own exchange service the authorize page names their own
// application and the redirect they registered.
TEST(SwitchboardRules, TheUsersOwnServiceSignsInWithTheUsersOwnApplication) {
    test::OwnApplications applications;
    applications.store(R"({"switchboard":{"client_id":"own-s","redirect_uri":"https://localhost:9/sb"}})");
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    for (const auto& host : {HOST_SWITCHBOARD_ACCOUNTS, HOST_SWITCHBOARD_API, HOST_SWITCHBOARD_CLOUD})
        defaults.setString(host.key, "sb.test");
    for (const bool own : {false, true}) {
        defaults.setString(exchange::HOST_EXCHANGE.key, own ? "local" : "exchange.example");
        const QUrlQuery query(*authorizeURL(defaults, "s", "n"));
        EXPECT_EQ(query.queryItemValue("client_id").toStdString(), own ? "own-s" : kDefaultClientID);
        EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString(),
                  own ? "https://localhost:9/sb" : "https://sb.test/finished.html");
    }
}

}  // namespace
}  // namespace hv::switchboard
