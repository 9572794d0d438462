// Remote control against a stand-in bridge on a socket of the test's own.
// First: it includes a header that must come before Qt.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include "app/controller/HVRemoteServerController.h"
#include "tests/support/FakeRemoteBridge.h"

namespace hv::test {
namespace {

class RemoteControlTest : public LiveControllerFixture {
protected:
    void SetUp() override {
        startUp();
        bridge = std::make_unique<FakeRemoteBridge>(dir / "bridge.sock");
        ASSERT_TRUE(bridge->listening());
        remote = std::make_unique<HVRemoteServerController>(*controller, dir / "bridge.sock");
        ASSERT_TRUE(bridge->accept(kGenerousSeconds));
        names = bridge->next(kGenerousSeconds);
    }
    void TearDown() override { remote.reset(); }

    // Sends a request and answers the reply to it, or nothing.
    std::optional<Value> ask(const char* kind, const std::string& name, const Value& params = Value::object(),
                             double seconds = kGenerousSeconds) {
        const int id = ++lastId;
        bridge->send({{"id", id}, {kind, name}, {"params", params}});
        std::optional<Value> reply = bridge->next(seconds, [&] { loop.drain(); });
        if (reply) EXPECT_EQ((*reply)["id"], id) << "the reply answers the request";
        return reply ? std::optional<Value>((*reply)["reply"]) : std::nullopt;
    }

    std::unique_ptr<FakeRemoteBridge> bridge;
    std::unique_ptr<HVRemoteServerController> remote;
    std::optional<Value> names;
    int lastId = 0;
};

TEST_F(RemoteControlTest, TheNamesArriveInOrderOnConnecting) {
    ASSERT_TRUE(names);
    const Value getters = (*names)["getters"], setters = (*names)["setters"];
    ASSERT_EQ(getters.size(), 20u);
    ASSERT_EQ(setters.size(), 15u);
    EXPECT_EQ(getters[0], "ButtonLabel");
    EXPECT_EQ(getters[12], "VideoDict");
    EXPECT_EQ(getters[19], "SoundDict");
    EXPECT_EQ(setters[0], "ClickButton");
    EXPECT_EQ(setters[14], "SoundStop");
}

TEST_F(RemoteControlTest, InfoReportsTheStudioAsTheWindowShowsIt) {
    use(DestinationKind::RecordOnly);
    loop.drain();
    const std::optional<Value> info = ask("get", "Info");
    ASSERT_TRUE(info);
    const Value expected = {{"ButtonLabel", "Record"},
                            {"PauseButtonLabel", "None"},
                            {"CurrentScene", ""},
                            {"Mute", "no"},
                            {"Viewers", "0"}};
    EXPECT_EQ(*info, expected);
    EXPECT_EQ(ask("set", "Mute"), Value::array({"Done"}));
    EXPECT_EQ(ask("get", "Mute"), Value::array({"yes"}));
    EXPECT_EQ(ask("get", "CurrentMode"), Value::array({"cam"}));
}

TEST_F(RemoteControlTest, ClickButtonStartsAndEndsARecording) {
    use(DestinationKind::RecordOnly);
    loop.drain();
    EXPECT_EQ(ask("set", "ClickButton"), Value::array({"Clicked it!"}));
    ASSERT_TRUE(pumpUntil([&] { return controller->running(); }));
    EXPECT_EQ(ask("get", "ButtonLabel"), Value::array({"Finish"}));
    EXPECT_EQ(ask("set", "ClickButton"), Value::array({"Clicked it!"}));
    ASSERT_TRUE(pumpUntil([&] { return !controller->running() && !controller->stoppingFlag(); }));
}

TEST_F(RemoteControlTest, UnknownNamesAndVideoDictGetNoReply) {
    for (const char* name : {"VideoDict", "NoSuchGetter"}) {
        bridge->send({{"id", 99}, {"get", name}, {"params", Value::object()}});
        loop.drain();
    }
    bridge->send({{"id", 98}, {"set", "NoSuchSetter"}, {"params", Value::object()}});
    loop.drain();
    const std::optional<Value> reply = ask("get", "Viewers");
    ASSERT_TRUE(reply) << "the next known name is answered, nothing before it";
    EXPECT_EQ(*reply, Value::array({"0"}));
}

TEST_F(RemoteControlTest, ARestartedBridgeIsConnectedAgain) {
    bridge.reset();
    bridge = std::make_unique<FakeRemoteBridge>(dir / "bridge.sock");
    ASSERT_TRUE(bridge->accept(kGenerousSeconds)) << "the studio tries again every 2 s";
    const std::optional<Value> again = bridge->next(kGenerousSeconds);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["getters"].size(), 20u);
    EXPECT_EQ(ask("get", "Viewers"), Value::array({"0"}));
}

TEST(RemoteVolume, ThePluginsPercentBecomesAGainCurve) {
    EXPECT_FLOAT_EQ(HVRemoteServerController::volumeParameter(Value::object()), 1.0f);
    EXPECT_NEAR(HVRemoteServerController::volumeParameter({{"volume", "80"}}), 0.7155f, 1e-3);
    EXPECT_FLOAT_EQ(HVRemoteServerController::volumeParameter({{"volume", "100"}}), 1.0f);
    EXPECT_FLOAT_EQ(HVRemoteServerController::volumeParameter({{"volume", "0"}}), 0.0f);
}

}  // namespace
}  // namespace hv::test
