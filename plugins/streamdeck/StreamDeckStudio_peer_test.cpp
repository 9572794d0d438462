// End to end: the studio program under Xvfb with the bridge it starts, the
// real plug-in program, and a Stream Deck host of the test's own (a
// WebSocket server on 127.0.0.1 speaking the host's public plug-in protocol)
// that starts the plug-in as a host does, shows it buttons and presses them.
// No Avahi daemon runs here: the plug-in finds the bridge through its file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QWebSocket>
#include <QWebSocketServer>

#include <signal.h>

#include <fstream>
#include <memory>

#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "plugins/streamdeck/ButtonTitles.h"
#include "plugins/streamdeck/StreamDeckActions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::streamdeck {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

constexpr const char* kSceneA = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kSceneB = "bbbbbbbb-2222-4222-8222-222222222222";
const std::string kSceneATitle = "The Morning Show Opening Scene";
const std::string kSceneBTitle = "Guests";

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool pump(const std::function<bool()>& done, double seconds = test::kGenerousSeconds) {
    return waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        },
        seconds);
}

// The test's Stream Deck host: one plug-in connection, every message it
// sent kept in order.
class FakeStreamDeckHost {
public:
    FakeStreamDeckHost() : mServer("fake host", QWebSocketServer::NonSecureMode) {
        mServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&mServer, &QWebSocketServer::newConnection, [this] {
            mPlugin.reset(mServer.nextPendingConnection());
            QObject::connect(mPlugin.get(), &QWebSocket::textMessageReceived,
                             [this](const QString& text) { received.push_back(Value::parse(text.toStdString())); });
        });
    }
    int port() const { return mServer.serverPort(); }
    void send(const Value& message) {
        mPlugin->sendTextMessage(QString::fromStdString(message.dump()));
        mPlugin->flush();
    }
    void close() { mPlugin->close(); }
    // A button event of the host: device "deck-1", the action's identifier.
    void event(const char* name, Action action, const std::string& context, const Value& payload) {
        send({{"event", name}, {"action", actionIdentifier(action)}, {"context", context}, {"device", "deck-1"},
              {"payload", payload}});
    }
    // The messages for `context` from `from` on.
    std::vector<Value> to(const std::string& context, std::size_t from = 0) const {
        std::vector<Value> found;
        for (std::size_t i = from; i < received.size(); ++i)
            if (received[i].value("context", "") == context) found.push_back(received[i]);
        return found;
    }
    // The first message for `context` from `from` on with that event and payload field.
    std::optional<Value> find(const std::string& context, const char* event, std::size_t from = 0) const {
        for (const Value& m : to(context, from))
            if (m["event"] == event) return m;
        return std::nullopt;
    }

    // For failure messages: what came from `from` on, pictures cut short.
    std::string since(std::size_t from) const {
        std::string text;
        for (std::size_t i = from; i < received.size(); ++i) text += "\n" + received[i].dump().substr(0, 200);
        return text;
    }

    std::vector<Value> received;

private:
    QWebSocketServer mServer;
    // The accepted connection is ours to delete (the server does not keep it);
    // it goes before the server.
    std::unique_ptr<QWebSocket> mPlugin;
};

Value at(int column, int row, Value settings = Value::object()) {
    return {{"coordinates", {{"column", column}, {"row", row}}}, {"settings", std::move(settings)}, {"state", 0}};
}

QImage pictureOf(const std::string& dataURL, const char* prefix) {
    if (dataURL.rfind(prefix, 0) != 0) return {};
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(dataURL.substr(std::strlen(prefix)))));
}

int countPixels(const QImage& picture, const std::function<bool(QColor)>& match) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) n += match(picture.pixelColor(x, y)) ? 1 : 0;
    return n;
}
bool magenta(QColor c) { return c.red() > 150 && c.blue() > 150 && c.green() < 80; }
bool green(QColor c) { return c.green() > 150 && c.red() < 80 && c.blue() < 80; }

class StreamDeckWithStudio : public ::testing::Test {
protected:
    void SetUp() override {
        const auto display = test::peerVariable("HV_TEST_DISPLAY");
        if (!display) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        test::offscreenQtApp();
        env = test::privateHomeEnvironment(home.path(), *display);
        seed();
    }

    // Two scenes, each with a picture over the whole program: magenta on A
    // (on air), green on B.
    void seed() {
        const fs::path overlays = home / ".local/share/HalvoVida/Overlays";
        fs::create_directories(overlays);
        auto picture = [&](const char* name, QColor colour) {
            QImage image(1280, 720, QImage::Format_ARGB32);
            image.fill(colour);
            const fs::path file = overlays / name;
            image.save(QString::fromStdString(file.string()), "PNG");
            return Value{{"UUID", std::string(name) + "-overlay"}, {"CachePath", file.string()},
                         {"Point", "{640, 360}"}, {"Scale", 1}, {"Visible", true}, {"Alpha", 1},
                         {"title", name}, {"Children", Value::array()}};
        };
        // The studio keeps a thumbnail of each scene from its last run.
        const fs::path thumbs = home / ".local/share/HalvoVida/Scenes";
        fs::create_directories(thumbs);
        auto thumbnail = [&](const char* uuid, QColor colour) {
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(colour);
            image.save(QString::fromStdString((thumbs / (std::string(uuid) + ".schenethumb")).string()), "PNG");
        };
        thumbnail(kSceneA, QColor(255, 0, 255));
        thumbnail(kSceneB, QColor(0, 255, 0));
        auto scene = [](const char* uuid, const std::string& title) {
            return Value{{"UUID", uuid}, {"title", title}, {"Children", Value::array()}};
        };
        const Value defaults = {
            {"EULA_AGREED", true},
            // The screen key would raise the system-audio question; declined up
            // front, so no audio helper is installed that outlives the test.
            {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08},
            {"SHOW_LEVELS", false}, {"SHOW_EFFECTS", false}, {"SHOW_Scene", false}, {"SHOW_Overlay", false},
            {"SCENES", Value::array({scene(kSceneA, kSceneATitle), scene(kSceneB, kSceneBTitle)})},
            {"CURRENT_SCENE", kSceneA},
            {std::string("SCENE_") + kSceneA, {{"OVERLAYS", Value::array({picture("magenta.png", QColor(255, 0, 255))})}}},
            {std::string("SCENE_") + kSceneB, {{"OVERLAYS", Value::array({picture("green.png", QColor(0, 255, 0))})}}},
        };
        const fs::path file = home / ".config/HalvoVida/defaults.json";
        fs::create_directories(file.parent_path());
        UserDefaults stored(file);
        for (const auto& [key, value] : defaults.items()) stored.setObject(key, value);
        stored.synchronize();
    }

    std::string logs(const char* prefix) const {
        const fs::path folder = home / ".local/state/HalvoVida/Logs";
        std::string text;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind(prefix, 0) == 0) text += readText(entry.path());
        return text;
    }
    std::string studioLog() const { return logs("HalvoVida "); }
    std::string pluginLog() const { return logs("HalvoVidaStreamDeck"); }
    std::size_t pluginSaid(const std::string& line) const {
        const std::string text = pluginLog();
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    ProcessResult run(const std::vector<std::string>& argv) {
        ProcessOptions options;
        options.extraEnvironment = env;
        options.timeoutSeconds = 20;
        return runProcess(argv, options);
    }
    QImage studioWindow() {
        const std::string out = run({"xdotool", "search", "--onlyvisible", "--name", "^Halvo Vida$"}).standardOutput;
        const std::string window = out.substr(0, out.find('\n'));
        if (window.empty()) return {};
        const fs::path file = home / "studio.png";
        run({"import", "-window", window, file.string()});
        QImage shot(QString::fromStdString(file.string()));
        if (!shot.isNull()) test::keepArtifact(file);
        return shot;
    }
    // What the bridge says the studio's state is.
    Value studioState(const std::string& getter) {
        const Value access = Value::parse(readText(home / "run/halvovida/remote-bridge.json"), nullptr, false);
        if (!access.is_object()) return {};
        const auto port = access["port"].get<std::uint16_t>();
        const test::HttpAnswer answer = test::httpGet(
            port, "/get" + getter,
            {{"Host", "127.0.0.1:" + std::to_string(port)}, {"X-Halvo-Token", access["token"].get<std::string>()}});
        return answer.status == 200 ? Value::parse(answer.body, nullptr, false) : Value();
    }

    test::TempDir home;
    std::vector<std::string> env;
};

TEST_F(StreamDeckWithStudio, ThePluginDrivesTheRunningStudioAndFollowsItsState) {
    test::ChildProcess studio({HV_STUDIO_PROGRAM}, test::ChildOptions{env});
    ASSERT_TRUE(studio.started());
    ASSERT_TRUE(waitUntil([&] { return studioLog().find("studio running") != std::string::npos; }, 60)) << studioLog();
    ASSERT_TRUE(waitUntil([&] { return countPixels(studioWindow(), magenta) > 5000; })) << "scene A is not on air";

    FakeStreamDeckHost host;
    test::ChildProcess plugin({HV_STREAMDECK_PROGRAM, "-port", std::to_string(host.port()), "-pluginUUID",
                               "PLUGIN-1", "-registerEvent", "registerPlugin", "-info", "{}"},
                              test::ChildOptions{env});
    ASSERT_TRUE(pump([&] { return !host.received.empty(); })) << pluginLog();
    EXPECT_EQ(host.received[0], (Value{{"event", "registerPlugin"}, {"uuid", "PLUGIN-1"}}));

    // A scene button without a scene: the scene on air, its title shortened,
    // its settings written back and the studio's picture of it.
    host.event("willAppear", Action::runscene, "scene-free", at(0, 0));
    host.event("willAppear", Action::runscene, "scene-b", at(1, 0, {{"UUID", kSceneB}}));
    host.event("willAppear", Action::mute, "mic", at(2, 0));
    ASSERT_TRUE(pump([&] { return host.find("scene-free", "setSettings") && host.find("scene-b", "setSettings"); }))
        << pluginLog();
    EXPECT_EQ((*host.find("scene-free", "setSettings"))["payload"], (Value{{"UUID", kSceneA}, {"title", kSceneATitle}}));
    EXPECT_EQ((*host.find("scene-b", "setSettings"))["payload"], (Value{{"UUID", kSceneB}, {"title", kSceneBTitle}}));
    const Value title = (*host.find("scene-free", "setTitle"))["payload"];
    EXPECT_EQ(title["title"], truncatedTitle(kSceneATitle));
    EXPECT_NE(title["title"], kSceneATitle);
    EXPECT_EQ(title["target"], 0);
    ASSERT_TRUE(pump([&] { return host.find("scene-free", "setImage").has_value(); }));
    const QImage picture =
        pictureOf((*host.find("scene-free", "setImage"))["payload"]["image"], "data:image/jpg;base64,");
    EXPECT_EQ(picture.size(), QSize(144, 144)) << host.since(0);
    EXPECT_GT(countPixels(picture, magenta), 144 * 144 / 4) << "not a picture of scene A";

    // The poll shows A's button as the one on air.
    ASSERT_TRUE(pump([&] {
        const auto state = host.find("scene-free", "setState");
        return state && (*state)["payload"]["state"] == 1;
    })) << host.since(0);
    EXPECT_FALSE(host.find("scene-b", "setState")) << "not on air, not changed";

    // A press on scene B's button puts B on air; the next poll turns A's
    // button off and B's on, with both pictures again.
    const std::size_t beforePress = host.received.size();
    host.event("keyDown", Action::runscene, "scene-b", at(1, 0, {{"UUID", kSceneB}, {"title", kSceneBTitle}}));
    host.event("keyUp", Action::runscene, "scene-b", at(1, 0, {{"UUID", kSceneB}, {"title", kSceneBTitle}}));
    EXPECT_TRUE(waitUntil([&] { return countPixels(studioWindow(), green) > 5000; })) << "scene B is not on air";
    EXPECT_EQ(studioState("CurrentScene"), Value::array({kSceneB}));
    auto stateOf = [&](const std::string& context) -> std::optional<int> {
        std::optional<int> state;
        for (const Value& m : host.to(context, beforePress))
            if (m["event"] == "setState") state = m["payload"]["state"].get<int>();
        return state;
    };
    // The states and the pictures come in separate messages, in either order.
    ASSERT_TRUE(pump([&] {
        return stateOf("scene-free") == 0 && stateOf("scene-b") == 1 &&
               host.find("scene-free", "setImage", beforePress) && host.find("scene-b", "setImage", beforePress);
    })) << pluginLog() << host.since(beforePress);
    ASSERT_TRUE(host.find("scene-b", "setImage", beforePress));
    EXPECT_GT(countPixels(pictureOf((*host.find("scene-b", "setImage", beforePress))["payload"]["image"],
                                    "data:image/jpg;base64,"),
                          green),
              144 * 144 / 4);

    // The mute key mutes the studio's microphone and shows it; the polls
    // after it send nothing more for that button.
    const std::size_t beforeMute = host.received.size();
    host.event("keyDown", Action::mute, "mic", at(2, 0));
    host.event("keyUp", Action::mute, "mic", at(2, 0));
    ASSERT_TRUE(pump([&] { return host.find("mic", "setState", beforeMute).has_value(); })) << pluginLog();
    EXPECT_EQ((*host.find("mic", "setState", beforeMute))["payload"]["state"], 1);
    EXPECT_EQ(studioState("Mute"), Value::array({"yes"}));
    // Scene B's button is refreshed on every poll: two more polls.
    const std::size_t afterMute = host.received.size();
    ASSERT_TRUE(pump([&] {
        int polls = 0;
        for (const Value& m : host.to("scene-b", afterMute)) polls += m["event"] == "setState";
        return polls >= 2;
    }));
    EXPECT_EQ(host.to("mic", beforeMute).size(), 1u);

    // A camera key with "singlechk" "false" picks the input only; one
    // without it also asks for the camera source. (The studio here has no
    // camera: the input named is none of its, and the source stays; the
    // studio's log shows each time it was asked for the camera source.)
    auto camPicks = [&] {
        const std::string text = studioLog();
        std::size_t n = 0;
        for (std::size_t at = text.find("camPicked:"); at != std::string::npos; at = text.find("camPicked:", at + 1)) ++n;
        return n;
    };
    host.event("keyDown", Action::screenmode, "screen", at(3, 0));
    ASSERT_TRUE(waitUntil([&] { return studioState("CurrentMode") == Value::array({"screen"}); }));
    const std::size_t picksBefore = camPicks();
    host.event("keyDown", Action::camera, "camera-only", at(3, 1, {{"UUID", "Front"}, {"singlechk", "false"}}));
    // The mute key after it: once the studio is unmuted, the camera key's
    // command has been handled too.
    host.event("keyDown", Action::mute, "mic", at(2, 0));
    ASSERT_TRUE(waitUntil([&] { return studioState("Mute") == Value::array({"no"}); }));
    EXPECT_EQ(camPicks(), picksBefore);
    host.event("keyDown", Action::camera, "camera-and-source", at(3, 2, {{"UUID", "Front"}}));
    EXPECT_TRUE(waitUntil([&] { return camPicks() == picksBefore + 1; })) << studioLog();

    // The studio stops while a request waits: a viewer button that appears
    // meanwhile gets its "0" at once; the request ends at 30 s and the
    // search begins again; buttons that appear while searching are handled,
    // in their order, once the studio answers again.
    const std::size_t searchesBefore = pluginSaid("searchForService");
    studio.kill(SIGSTOP);
    host.event("willAppear", Action::viewers, "viewers-1", at(4, 0));
    ASSERT_TRUE(pump([&] { return host.find("viewers-1", "setTitle").has_value(); }));
    EXPECT_EQ((*host.find("viewers-1", "setTitle"))["payload"]["title"], "0");
    EXPECT_EQ(pluginSaid("searchForService"), searchesBefore) << "the title waited for the request";
    ASSERT_TRUE(pump([&] { return pluginSaid("searchForService") > searchesBefore; }, 120)) << pluginLog();
    host.event("willAppear", Action::viewers, "viewers-2", at(4, 1));
    host.event("willAppear", Action::viewers, "viewers-3", at(4, 2));
    ASSERT_TRUE(pump([&] { return pluginSaid("deferring") >= 2; })) << pluginLog();
    EXPECT_FALSE(host.find("viewers-2", "setTitle"));
    studio.kill(SIGCONT);
    ASSERT_TRUE(pump([&] { return host.find("viewers-3", "setTitle").has_value(); }, 120)) << pluginLog();
    std::vector<std::string> order;
    for (const Value& m : host.received)
        if (m["event"] == "setTitle" && m["context"].get<std::string>().rfind("viewers-", 0) == 0)
            order.push_back(m["context"]);
    EXPECT_EQ(order, (std::vector<std::string>{"viewers-1", "viewers-2", "viewers-3"}));

    // The studio quits: its bridge ends with it, requests fail, and the
    // host's "applicationDidTerminate" stops the polling.
    studio.kill(SIGTERM);
    ASSERT_TRUE(studio.wait(60));
    EXPECT_FALSE(fs::exists(home / "run/halvovida/remote-bridge.json")) << "the bridge outlived the studio";
    // (A request the bridge held gets its 503 as the studio leaves; later ones find no bridge.)
    ASSERT_TRUE(pump([&] { return pluginLog().find("!returnedData is ") != std::string::npos; })) << pluginLog();
    host.send({{"event", "applicationDidTerminate"}, {"payload", {{"application", "com.halvo.HalvoVida"}}}});
    ASSERT_TRUE(pump([&] { return pluginLog().find("polling stopped") != std::string::npos; }));

    // The host closes its socket: the plug-in ends with status 0.
    host.close();
    std::optional<int> status;
    ASSERT_TRUE(pump([&] { return (status = plugin.wait(0.1)).has_value(); }));
    EXPECT_EQ(test::exitCodeOf(*status), 0);
}

}  // namespace
}  // namespace hv::streamdeck
