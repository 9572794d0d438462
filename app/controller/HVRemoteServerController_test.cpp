// Remote control against a stand-in bridge on a socket of the test's own.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include "app/controller/HVRemoteServerController.h"
#include "scenes/scenes/HVSceneController.h"
#include "tests/support/FakeRemoteBridge.h"

namespace hv::test {
namespace {

class RemoteControlTest : public LiveControllerFixture {
protected:
    // The bridge listens before the remote is made, so the first attempt to connect can succeed.
    // The names message is kept for the test that examines it, and reading it here leaves the
    // replies next in line.
    void SetUp() override {
        startUp();
        bridge = std::make_unique<FakeRemoteBridge>(dir / "bridge.sock");
        ASSERT_TRUE(bridge->listening());
        remote = std::make_unique<HVRemoteServerController>(*controller, dir / "bridge.sock");
        ASSERT_TRUE(bridge->accept(kGenerousSeconds));
        names = bridge->next(kGenerousSeconds);
    }
    // The remote goes first, since it holds a reference to the controller.
    void TearDown() override { remote.reset(); }

    // Sends a request and answers the reply to it, or nothing.
    std::optional<Value> ask(const char* kind, const std::string& name, const Value& params = Value::object(),
                             double seconds = kGenerousSeconds) {
        // Each request has a new id, so a late reply to an earlier one is noticed below.
        const int id = ++lastId;
        bridge->send({{"id", id}, {kind, name}, {"params", params}});
        // Requests are answered on this thread, and the drain in the callback is what lets that
        // happen during the wait.
        std::optional<Value> reply = bridge->next(seconds, [&] { loop.drain(); });
        if (reply) {
            EXPECT_EQ((*reply)["id"], id) << "the reply answers the request";
        }
        // Passes on the content without the id. An empty optional means that no reply came in
        // time.
        return reply ? std::optional<Value>((*reply)["reply"]) : std::nullopt;
    }

    std::unique_ptr<FakeRemoteBridge> bridge;
    std::unique_ptr<HVRemoteServerController> remote;
    std::optional<Value> names;
    int lastId = 0;
};

TEST_F(RemoteControlTest, TheNamesArriveInOrderOnConnecting) {
    ASSERT_TRUE(names);
    // The order counts as well as the size: first, last and one middle name are checked by
    // position.
    const Value getters = (*names)["getters"], setters = (*names)["setters"];
    ASSERT_EQ(getters.size(), 20u);
    ASSERT_EQ(setters.size(), 15u);
    EXPECT_EQ(getters[0], "ButtonLabel");
    // This name is announced to the bridge although a request for it gets no reply.
    EXPECT_EQ(getters[12], "VideoDict");
    EXPECT_EQ(getters[19], "SoundDict");
    EXPECT_EQ(setters[0], "ClickButton");
    EXPECT_EQ(setters[14], "SoundStop");
}

TEST_F(RemoteControlTest, InfoReportsTheStudioAsTheWindowShowsIt) {
    // With only a recording as destination the main button reads "Record", which the expected
    // values below rely on.
    use(DestinationKind::RecordOnly);
    loop.drain();
    const std::optional<Value> info = ask("get", "Info");
    ASSERT_TRUE(info);
    // All values are strings, the viewer count included. This fixture has no current scene here,
    // hence the empty "CurrentScene".
    const Value expected = {{"ButtonLabel", "Record"},
                            {"PauseButtonLabel", "None"},
                            {"CurrentScene", ""},
                            {"Mute", "no"},
                            {"Viewers", "0"}};
    EXPECT_EQ(*info, expected);
    // The setter takes no value; it turns "no" into "yes", which the next getter confirms.
    EXPECT_EQ(ask("set", "Mute"), Value::array({"Done"}));
    EXPECT_EQ(ask("get", "Mute"), Value::array({"yes"}));
    EXPECT_EQ(ask("get", "CurrentMode"), Value::array({"cam"}));
}

TEST_F(RemoteControlTest, ClickButtonStartsAndEndsARecording) {
    use(DestinationKind::RecordOnly);
    loop.drain();
    EXPECT_EQ(ask("set", "ClickButton"), Value::array({"Clicked it!"}));
    // Starting takes time after the reply has gone out. The second click must wait for a running
    // recording, or it would not be a request to finish.
    ASSERT_TRUE(pumpUntil([&] { return controller->running(); }));
    EXPECT_EQ(ask("get", "ButtonLabel"), Value::array({"Finish"}));
    EXPECT_EQ(ask("set", "ClickButton"), Value::array({"Clicked it!"}));
    // Waits for the stopping flag as well, so that the test does not end in the middle of a
    // shutdown.
    ASSERT_TRUE(pumpUntil([&] { return !controller->running() && !controller->stoppingFlag(); }));
}

// Shows silence without waiting for a timeout. Had one of the three requests been answered, its
// reply would be read first and its id, 99 or 98, would not match the id that ask() expects.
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

// A controller that goes just as its connection comes up: the connection's
// thread greets the bridge through the controller's member while the
// controller lets it go (a data race, and a null connection called at worst).
TEST_F(RemoteControlTest, AControllerGoneAsItConnectsEndsItsConnectionFirst) {
    // The moment of destruction against the connection's thread differs from run to run, so one
    // round could miss the overlap; twenty make it likelier to be met.
    for (int round = 0; round < 20; ++round) {
        auto another = std::make_unique<HVRemoteServerController>(*controller, dir / "bridge.sock");
        ASSERT_TRUE(bridge->accept(kGenerousSeconds)) << "round " << round;
        // Follows the accept directly, with nothing read from the bridge, so the greeting may
        // still be under way.
        another.reset();
    }
}

TEST_F(RemoteControlTest, ARestartedBridgeIsConnectedAgain) {
    // An explicit reset, because the assignment alone would build the new bridge while the old one
    // still held the same socket path.
    bridge.reset();
    bridge = std::make_unique<FakeRemoteBridge>(dir / "bridge.sock");
    ASSERT_TRUE(bridge->accept(kGenerousSeconds)) << "the studio tries again every 2 s";
    // A new connection starts with the names again. They have to be read before ask() can find its
    // reply.
    const std::optional<Value> again = bridge->next(kGenerousSeconds);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["getters"].size(), 20u);
    EXPECT_EQ(ask("get", "Viewers"), Value::array({"0"}));
}

TEST_F(RemoteControlTest, ScenesAreListedWithTheOneOnAirMarkedAndItsThumbnailFramedGreen) {
    // Two saved scenes, with the first on air. The list, the dictionary and the thumbnails must
    // agree on which one that is.
    const std::string a = "11111111-1111-4111-8111-111111111111", b = "22222222-2222-4222-8222-222222222222";
    // Stored before the scene controller is made below, which is given these defaults to work
    // from.
    defaults->setObject("SCENES", Value::array({{{"UUID", a}, {"title", "Camera"}, {"Children", Value::array()}},
                                               {{"UUID", b}, {"title", "Slides"}, {"Children", Value::array()}}}));
    defaults->setString("CURRENT_SCENE", a);
    HVSceneController::Options options;
    options.defaults = defaults.get();
    options.outputAspect = [] { return 16.0f / 9.0f; };
    options.hasInputs = [] { return false; };
    HVSceneController scenes(options);
    scenes.setCurrentSceneWithID(a);
    QImage blue(160, 90, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    // Both scenes get the same blue picture, so the frame is the only difference to look for
    // between their thumbnails.
    for (const std::string& uuid : {a, b})
        std::dynamic_pointer_cast<HVScene>(scenes.itemWithUUID(uuid))->setPreviewImage(blue);

    const std::optional<Value> list = ask("get", "SceneList");
    ASSERT_TRUE(list);
    ASSERT_EQ((*list)["items"].size(), 2u);
    // The mark is present only on the scene on air. For the other one the key is left out, not set
    // to false.
    EXPECT_EQ((*list)["items"][0].value("CURRENT", false), true);
    EXPECT_FALSE((*list)["items"][1].contains("CURRENT"));
    EXPECT_EQ(ask("get", "CurrentScene"), Value::array({a}));
    EXPECT_TRUE((*ask("get", "SceneDict")).contains(b));

    // Undoes the data URL: checks the prefix, cuts it off, then decodes the Base64 text and the
    // JPEG.
    auto decode = [&](const std::string& uuid) {
        const std::optional<Value> reply = ask("get", "SceneImage", {{"id", uuid}});
        const std::string url = reply ? (*reply)["icon"].get<std::string>() : "";
        const std::string prefix = "data:image/jpg;base64,";
        EXPECT_EQ(url.rfind(prefix, 0), 0u);
        return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size()))), "JPEG");
    };
    // JPEG changes colours slightly, so these tests use limits instead of exact values.
    auto isGreen = [](QRgb c) { return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60; };
    auto isBlue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; };
    const QImage onAir = decode(a), other = decode(b);
    ASSERT_EQ(onAir.size(), QSize(144, 144));
    ASSERT_EQ(other.size(), QSize(144, 144));
    // The picture is 128 × 72 at x 8, y 36 from the top; the frame 3 outside it.
    EXPECT_TRUE(isBlue(onAir.pixel(72, 72)));
    // Row 33 is 36 - 3, the outermost row of the frame above the picture.
    EXPECT_TRUE(isGreen(onAir.pixel(72, 33))) << "the scene on air is framed";
    EXPECT_TRUE(isBlue(other.pixel(72, 72)));
    EXPECT_FALSE(isGreen(other.pixel(72, 33)));
    EXPECT_LT(qGray(other.pixel(72, 10)), 20) << "black above the picture";
    // An unknown id is answered with an empty icon, not with silence.
    EXPECT_EQ(ask("get", "SceneImage", {{"id", "no-such-scene"}}), (Value{{"icon", ""}}));
}

TEST(RemoteVolume, ThePluginsPercentBecomesAGainCurve) {
    EXPECT_FLOAT_EQ(HVRemoteServerController::volumeParameter(Value::object()), 1.0f);
    // 80 percent gives 0.8^1.5, which is 0.8 × 0.8944 = 0.7155. The parameter arrives as text.
    EXPECT_NEAR(HVRemoteServerController::volumeParameter({{"volume", "80"}}), 0.7155f, 1e-3);
    EXPECT_FLOAT_EQ(HVRemoteServerController::volumeParameter({{"volume", "100"}}), 1.0f);
    EXPECT_FLOAT_EQ(HVRemoteServerController::volumeParameter({{"volume", "0"}}), 0.0f);
    // Outside 0–100 the percent is held to its ends: a negative one gave no number.
    for (const auto& [text, gain] : {std::pair{"-50", 0.0f}, {"250", 1.0f}, {"99999999999999999999", 1.0f},
                                     {"loud", 0.0f}})
        EXPECT_FLOAT_EQ(HVRemoteServerController::volumeParameter({{"volume", text}}), gain) << text;
}

}  // namespace
}  // namespace hv::test
