// Switchboard in the running studio under Xvfb, made current by "last_dest"
// "SWITCHBOARD", every host on the fake platform over TLS signed by the run's
// authority: Log In opens the sheet on the fake's authorize page, whose
// redirect back to the API host's finished page (with an extra field after
// the code) signs in through the emulated exchange; the source streams show
// sorted in the post-as pop-up, a pointer click picks one and the studio
// keeps it; Go Vida streams to the stream-key reply's preferred location and
// nginx records it; no log holds the code, a token or the stream key.
#include "tests/support/PlatformRoad.h"

#include <QAbstractButton>
#include <QMenu>
#include <QScreen>
#include <QUrlQuery>

#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/switchboard/HLSwitchboardDestination.h"
#include "destinations/switchboard/SwitchboardConstants.h"
#include "engine/destination/MyWebView.h"
#include "foundation/Keystash.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeExchange.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HalvoVidaButton.h"

namespace hv::test {
namespace {

class SwitchboardInTheStudio : public PlatformRoad {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "SWITCHBOARD"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }
    // The whole display, as the user sees it, among the artifacts.
    static void keepDisplay(const std::string& name) {
        const auto file = std::filesystem::temp_directory_path() / name;
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file.string()));
        keepArtifact(file);
    }

    // Switchboard's hosts on the fake, the finished page on a name of its own;
    // the authorize page sends the sheet there with a code, our state and one more field.
    void serveSwitchboard(FakePlatform& fake, const std::string& rtmp) {
        UserDefaults& defaults = UserDefaults::standard();
        for (const auto& host : switchboard::kHosts) defaults.setString(host.key, fake.hostPort().toStdString());
        defaults.setString(switchboard::HOST_SWITCHBOARD_API.key, fake.localhostPort().toStdString());
        defaults.setString(exchange::HOST_EXCHANGE.key, fake.hostPort().toStdString());
        fake.route("GET", switchboard::kAuthorizePath, [&fake](const FakeRequest& r) {
            FakeResponse moved;
            moved.status = 302;
            moved.contentType = "text/html";
            moved.headers.push_back(
                {"Location", "https://localhost:" + QByteArray::number(fake.port()) + "/finished.html?code=xyz&state=" +
                                 QUrl::toPercentEncoding(QString::fromUtf8(r.queryField("state").value_or(""))) +
                                 "&extra=1"});
            return moved;
        });
        fake.route("GET", "/finished.html", FakeResponse::text("the finished page"));
        fake.route("GET", "/1.0/customers", FakeResponse::json(R"([{"Id": 42, "Name": "Ana Costa"}])"));
        fake.route("GET", "/1.0/customers/42/streams", FakeResponse::json(R"([
            {"Id": 1, "Label": "beta", "SourceStreamId": 0}, {"Id": 2, "Label": "Alpha"},
            {"Id": 3, "Label": "gamma"}, {"Id": 4, "Label": "relay", "SourceStreamId": 17}])"));
        fake.route("GET", "/1.0/customers/42/streams/1/stream-key",
                   FakeResponse::json(QByteArray::fromStdString(R"({"StreamKey": ")" + key +
                                                                R"(", "PreferredLocationId": 11, "Locations": [
                           {"Id": 10, "RtmpAddress": "rtmp://127.0.0.1:9/nothing"},
                           {"Id": 11, "RtmpAddress": ")" + rtmp +
                                                                R"("}]})")));
    }

    const std::string key = "sw_key_" + std::to_string(::getpid());
};

TEST_F(SwitchboardInTheStudio, SignInPickAStreamGoVidaAndEnd) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::vector<std::string> secrets{"xyz", key};
    withFake<FakeExchange>([&](MainWindow& window, ViewController& controller, FakePlatform& fake,
                               FakeExchange& service) {
        serveSwitchboard(fake, *rtmp);
        auto* switchboard =
            dynamic_cast<HLSwitchboardDestination*>(controller.destination(DestinationKind::Switchboard));
        ASSERT_TRUE(switchboard);
        ASSERT_TRUE(controller.isCurrentDestination(switchboard));
        controller.destinationChanged();  // the hosts are read again, as after a change in the preferences
        ASSERT_TRUE(switchboard->available());

        // Log In: the authorize page's redirect is caught before it loads; the code alone is exchanged.
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return switchboard->loginProcessCompleted(); }, 60)) << requestList(fake);
        EXPECT_EQ(fake.requestCount("GET", "/finished.html"), 0) << "caught before it loads";
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); }));
        ASSERT_EQ(fake.requestCount("POST", "/cgi-bin/ixwaoi40"), 1);
        for (const FakeRequest& r : fake.requests())
            if (r.path == "/cgi-bin/ixwaoi40") {
                EXPECT_EQ(r.formField("code"), "xyz");
            }
        InlineMessage& message = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return message.bubble()->isVisible(); }));
        EXPECT_EQ(message.bubble()->textField()->text().toStdString(),
                  "You're now ready to go live on Switchboard Cloud!");
        clickWithThePointer(message.button());

        // The post-as pop-up: the source streams sorted; a pointer click picks beta.
        HVPopupButtonWidget* postAs = window.controls()->postAsPopUp();
        ASSERT_TRUE(pumpUntil([&] { return postAs->isVisible() && postAs->themenu().numberOfItems() == 3; }))
            << postAs->themenu().numberOfItems() << " items";
        clickWithThePointer(postAs);
        QMenu* menu = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        })) << "the pop-up does not open";
        pumpFor(0.3);
        keepDisplay("switchboard-post-as.png");
        QStringList titles;
        for (QAction* action : menu->actions()) titles << action->text();
        EXPECT_EQ(titles, (QStringList{"Alpha", "beta", "gamma"}));
        const QRect beta = menu->actionGeometry(menu->actions().at(1));
        const QPoint at = menu->mapToGlobal(beta.center());
        ProcessOptions options;
        options.timeoutSeconds = 20;
        runProcess({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"},
                   options);
        ASSERT_TRUE(pumpUntil([&] { return controller.accountPrefForKey(switchboard::kLastStreamPref) == "1"; }))
            << "picking beta keeps its id";
        EXPECT_EQ(postAs->selectedItem()->title, "beta");

        // Go Vida: the key of beta, streamed to the preferred (second) location.
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << requestList(fake) << studioLog();
        EXPECT_EQ(fake.requestCount("GET", "/1.0/customers/42/streams/1/stream-key"), 1);
        for (const FakeRequest& r : fake.requests())
            if (r.path.startsWith("/1.0/")) {
                EXPECT_TRUE(r.header("Authorization").startsWith("Bearer "));
            }
        const std::filesystem::path file = std::filesystem::path(*recorded) / (key + ".flv");
        EXPECT_TRUE(recordingGrows(file)) << "nginx records under the stream key";
        ASSERT_NO_FATAL_FAILURE(endBroadcast(controller));
        expectNoSecretsLogged(service, secrets);
    });
    expectH264AndAAC(std::filesystem::path(*recorded) / (key + ".flv"));
}

}  // namespace
}  // namespace hv::test
