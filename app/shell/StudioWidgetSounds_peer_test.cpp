// Sounds of a web widget's page in the running studio under Xvfb: a pinned
// widget whose page plays a short tone every second and a half is on the
// program in two scenes; its tones reach bus 7 of the mix on the peers'
// PulseAudio before any change and again after each of two scene changes
// made from the scene pop-up by the pointer (the two overlay lists swap roles
// at each change, and each must play the page's sounds).
#include "tests/support/RunningStudio.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/DestinationHttpServer.h"
#include "tests/support/SoundsFakes.h"
#include "ui/controls/HVPopupButtonWidget.h"

namespace hv::test {
namespace {

constexpr const char* kSceneB = "22222222-2222-4222-8222-222222222222";
constexpr const char* kWidgetUUID = "44444444-4444-4444-8444-444444444444";

// A socket on 127.0.0.1, listening before the studio's application exists so
// that the widget's address can go into the settings it starts with.
struct WidgetPagePort {
    WidgetPagePort() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~WidgetPagePort() {
        if (fd >= 0) ::close(fd);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    int fd = -1;
    int port = 0;
};

// Every 1.5 s the page plays a sound of a new name (the studio takes each
// address once it is a sound's: its name ends in ".wav").
constexpr const char* kPage =
    "<html><body style='margin:0;background:#0000c8'><script>var n=0;setInterval(function(){"
    "var a=new Audio('/tone'+(n++)+'.wav');a.play().catch(function(){});},1500);</script></body></html>";

class StudioWidgetSounds : public RunningStudio {
protected:
    // A widget of the page, pinned (in every scene), 320 × 180 in the middle.
    static Value widgetRecord(const std::string& address) {
        HVOverlay::setFavIconFetcher([](const std::string&, double) { return std::optional<QByteArray>(); });
        HVOverlayRef widget = HVOverlay::initWithWebURL(address);
        HVOverlay::setFavIconFetcher(nullptr);
        if (!widget) return nullptr;
        widget->setWeb(address, "Alerts", 320, 180, 15, false);
        Value record = widget->dictionary();
        record["UUID"] = kWidgetUUID;
        record["Point"] = "{640, 360}";
        record["Visible"] = true;
        return record;
    }
    // The meter of bus 7 (the widgets' sounds) falls silent, then a tone moves it.
    static bool aToneReachesBusSeven(ViewController& controller) {
        const auto level = [&] { return controller.getMeterLevel(7, 0); };
        return pumpUntil([&] { return level() < -60; }) && pumpUntil([&] { return level() > -30; });
    }
};

TEST_F(StudioWidgetSounds, APagesSoundsReachBusSevenBeforeAndAfterTwoSceneChanges) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
    WidgetPagePort port;
    ASSERT_GT(port.port, 0);
    const Value widget = widgetRecord(port.url("/page"));
    ASSERT_FALSE(widget.is_null());
    if (!prepareHome({{"SHOW_LEVELS", false},
                      {"SCENES", Value::array({{{"UUID", kSceneUUID}, {"title", "Scene A"}, {"Children", Value::array()}},
                                               {{"UUID", kSceneB}, {"title", "Scene B"}, {"Children", Value::array()}}})},
                      {"PINNED_OVERLAYS", Value::array({widget})}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    const std::filesystem::path tone = home / "tone.wav";
    writeToneWav(tone, 1000, 0.4);
    std::ifstream in(tone, std::ios::binary);
    const QByteArray toneBytes = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));

    withStudio([&](MainWindow& window, ViewController& controller) {
        DestinationHttpServer server(port.fd);
        port.fd = -1;
        server.respond(200, "audio/wav", toneBytes);
        server.route("/page", {200, "text/html", kPage});
        ASSERT_TRUE(pumpUntil([&] { return server.requestsFor("/page") > 0; }, 60)) << "the widget's page never loaded";
        EXPECT_TRUE(aToneReachesBusSeven(controller)) << "no tone of the page before any change\n" << studioLog();

        HVPopupButtonWidget* scenes = window.findChild<HVPopupButtonWidget*>("scenePopup");
        ASSERT_TRUE(scenes);
        for (const char* scene : {"Scene B", "Scene A"}) {
            SCOPED_TRACE(scene);
            const std::string uuid = std::string(scene) == "Scene B" ? kSceneB : kSceneUUID;
            // Done once the two lists have swapped roles at the change's end.
            OverlayController* before = OverlayController::programOverlayController();
            const auto onAir = [&] {
                return UserDefaults::standard().stringForKey("CURRENT_SCENE") == std::optional<std::string>(uuid) &&
                       OverlayController::programOverlayController() != before;
            };
            ASSERT_NO_FATAL_FAILURE(pickFromPopUp(
                scenes, [&](const QString& text) { return text == scene; }, onAir));
            EXPECT_TRUE(aToneReachesBusSeven(controller)) << "the page's tones went silent after the change";
        }
        EXPECT_GE(server.requestsFor("/page"), 1);
    });
}

}  // namespace
}  // namespace hv::test
