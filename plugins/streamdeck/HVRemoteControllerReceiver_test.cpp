// The plug-in's remote-control client against the real bridge program and a
// stand-in studio on its socket: finding the bridge through its file when no
// Avahi daemon answers, the replies it hands back, non-JSON replies, and a
// request without a result, after which it searches again.
#include <gtest/gtest.h>

#include <avahi-common/defs.h>

#include <QCoreApplication>

#include "plugins/streamdeck/HVRemoteControllerReceiver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogLines.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/StandInStudio.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::streamdeck {
namespace {

namespace fs = std::filesystem;
using test::StandInStudio;

bool pumpUntil(const std::function<bool()>& done) {
    return test::waitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    });
}

const Value kNames = {{"getters", {"ButtonLabel", "Info", "VideoDict", "Text"}}, {"setters", {"Mute"}}};

class RemoteClient : public ::testing::Test {
protected:
    void SetUp() override {
        test::offscreenQtApp();
        fs::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        HVRemoteControllerReceiver::resetJSONFailureLog();
    }
    void startBridge(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {HV_REMOTE_BRIDGE_PROGRAM};
        argv.insert(argv.end(), extra.begin(), extra.end());
        bridge = std::make_unique<test::ChildProcess>(
            argv, test::ChildOptions{{"XDG_RUNTIME_DIR=" + home.path().string()}});
        ASSERT_TRUE(test::waitUntil([&] { return fs::exists(runtime / "remote-bridge.json"); }));
    }
    void startStudio(StandInStudio::Answer answer) {
        studio = std::make_unique<StandInStudio>(runtime / "com.halvo.HalvoVidaRemoteXPCServer.sock",
                                                 std::move(answer), kNames);
    }
    // The client as the plug-in makes it; Avahi is asked (no daemon answers here).
    void startClient() {
        HVRemoteControllerReceiver::Options options;
        options.accessFile = runtime / "remote-bridge.json";
        options.searchIntervalMs = 100;
        client = std::make_unique<HVRemoteControllerReceiver>(options, [this] { ++resolvedCalls; });
        client->searchForService();
    }
    std::optional<Value> request(const std::string& command) {
        bool done = false;
        std::optional<Value> reply;
        client->makeRequest(command, [&](const std::optional<Value>& r) {
            reply = r;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; })) << command;
        return reply;
    }
    std::uint16_t filePort() {
        std::ifstream in(runtime / "remote-bridge.json");
        return Value::parse(in)["port"].get<std::uint16_t>();
    }

    test::TempDir home;
    const fs::path runtime = home / "halvovida";
    std::unique_ptr<test::ChildProcess> bridge;
    std::unique_ptr<StandInStudio> studio;
    std::unique_ptr<HVRemoteControllerReceiver> client;
    int resolvedCalls = 0;
};

// Found once the studio behind the bridge answers; the replies come back
// decoded, and the studio receives the query decoded.
TEST_F(RemoteClient, FindsTheBridgeThroughItsFileAndPassesRepliesOn) {
    startBridge();
    startClient();
    // The bridge alone (no studio yet) is not the studio.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(resolvedCalls, 0);
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(request("getInfo"), std::nullopt) << "no base URL yet: nothing, at once";

    startStudio([](const Value& request) -> std::optional<Value> {
        if (request.value("get", "") == "ButtonLabel") return Value::array({"Go Vida"});
        if (request.value("get", "") == "Info") return Value{{"Mute", "no"}, {"asked", request["params"]}};
        return std::nullopt;
    });
    ASSERT_TRUE(pumpUntil([&] { return resolvedCalls == 1; }));
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(client->addressString(), "http://127.0.0.1:" + std::to_string(filePort()));
    EXPECT_EQ(request("getInfo?x=a%26b%2Bc%20d"), (Value{{"Mute", "no"}, {"asked", {{"x", "a&b+c d"}}}}));
}

// Six replies that are not a JSON array or object: six marker texts, five
// logged failures and one line saying no more are logged; the channel stays.
TEST_F(RemoteClient, NonJSONRepliesGiveTheMarkerAndAreLoggedFiveTimes) {
    test::LogLines log;
    startBridge();
    startStudio([](const Value& request) -> std::optional<Value> {
        if (request.value("get", "") == "ButtonLabel") return Value::array({"Go Vida"});
        return Value("plain text");
    });
    startClient();
    ASSERT_TRUE(pumpUntil([&] { return resolvedCalls == 1; }));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(request("getText"), Value(kNotJSON));
    int failures = 0, noMore = 0;
    for (const std::string& line : log.messages()) {
        failures += line.rfind("NSJSONSerialization err: ", 0) == 0;
        noMore += line == "No more logging NSJSONSerialization err";
    }
    EXPECT_EQ(failures, 5);
    EXPECT_EQ(noMore, 1);
    EXPECT_TRUE(client->connected());
}

// A request that comes back with nothing forgets the bridge: the next one
// returns nothing at once, without reaching the studio, and the search
// finds the studio again.
TEST_F(RemoteClient, ARequestWithoutAResultStartsTheSearchAgain) {
    startBridge({"--deadline-seconds", "1"});
    startStudio([](const Value& request) -> std::optional<Value> {
        if (request.value("get", "") == "ButtonLabel") return Value::array({"Go Vida"});
        return std::nullopt;  // VideoDict is never answered
    });
    startClient();
    ASSERT_TRUE(pumpUntil([&] { return resolvedCalls == 1; }));
    // What the client holds right after the failed reply, and the next request
    // made then: the search may find the bridge again any moment after that.
    bool connectedAfter = true, secondDone = false;
    std::string addressAfter = "unread";
    std::size_t asked = 0;
    std::optional<Value> first = Value("unanswered"), second = Value("unanswered");
    client->makeRequest("getVideoDict", [&](const std::optional<Value>& reply) {
        first = reply;  // 504 from the bridge
        connectedAfter = client->connected();
        addressAfter = client->addressString();
        asked = studio->requests().size();
        client->makeRequest("setMute", [&](const std::optional<Value>& again) {
            second = again;
            secondDone = true;
        });
    });
    ASSERT_TRUE(pumpUntil([&] { return secondDone; }));
    EXPECT_EQ(first, std::nullopt);
    EXPECT_FALSE(connectedAfter);
    EXPECT_EQ(addressAfter, "");
    EXPECT_EQ(second, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return resolvedCalls == 2; }));
    const std::vector<Value> requests = studio->requests();
    for (std::size_t i = asked; i < requests.size(); ++i)
        EXPECT_NE(requests[i].value("set", ""), "Mute") << "a request without a base URL reached the studio";
}

// Only an announcement Avahi flags as this host's own counts.
TEST(RemoteServiceRule, OnlyResultsAvahiFlagsAsLocalAreThisHosts) {
    EXPECT_TRUE(isThisHostsService(AVAHI_LOOKUP_RESULT_LOCAL));
    EXPECT_TRUE(isThisHostsService(AVAHI_LOOKUP_RESULT_LOCAL | AVAHI_LOOKUP_RESULT_MULTICAST));
    EXPECT_FALSE(isThisHostsService(AVAHI_LOOKUP_RESULT_MULTICAST));
}

}  // namespace
}  // namespace hv::streamdeck
