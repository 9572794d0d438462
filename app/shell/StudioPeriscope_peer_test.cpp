// Periscope in the running studio under Xvfb, made current by "last_dest"
// "PERISCOPE", its hosts on the fake platform over TLS signed by the run's
// authority: Log In opens the sheet on the fake's "/oauth" page, whose
// redirect to the maker's page with a code and our state signs in through the
// emulated exchange; Go Vida with a description asks for a region, creates
// and publishes the broadcast titled with it, each with the Bearer token, and
// nginx records at the create reply's address; End stops the broadcast; no
// log holds the code, the token or the stream key.
#include "tests/support/PlatformRoad.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>

#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/periscope/HLPeriscopeDestination.h"
#include "destinations/periscope/PeriscopeConstants.h"
#include "engine/destination/MyWebView.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeExchange.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"

namespace hv::test {
namespace {

class PeriscopeInTheStudio : public PlatformRoad {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "PERISCOPE"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }
    void servePeriscope(FakePlatform& fake, const std::string& rtmp) {
        UserDefaults& defaults = UserDefaults::standard();
        for (const auto& host : periscope::kHosts) defaults.setString(host.key, fake.hostPort().toStdString());
        defaults.setString(exchange::HOST_MAKER_WEB.key, fake.localhostPort().toStdString());
        defaults.setString(exchange::HOST_EXCHANGE.key, fake.hostPort().toStdString());
        fake.route("GET", periscope::kAuthorizePath, [&fake](const FakeRequest& r) {
            FakeResponse moved;
            moved.status = 302;
            moved.contentType = "text/html";
            moved.headers.push_back(
                {"Location", "https://localhost:" + QByteArray::number(fake.port()) +
                                 "/cgi-bin/oauth/periscope?code=psCode42&state=" +
                                 QUrl::toPercentEncoding(QString::fromUtf8(r.queryField("state").value_or("")))});
            return moved;
        });
        fake.route("GET", "/cgi-bin/oauth/periscope", FakeResponse::text("the maker's page"));
        fake.route("GET", "/v1/me", FakeResponse::json(R"({"user": {}})"));
        fake.route("GET", "/v1/region", FakeResponse::json(R"({"region": "eu-west"})"));
        fake.route("POST", "/v1/broadcast/create",
                   FakeResponse::json(QByteArray::fromStdString(R"({"encoder": {"rtmp_url": ")" + rtmp +
                                                                R"(", "stream_key": ")" + key +
                                                                R"("}, "broadcast": {"id": "gt-1"}})")));
        fake.route("POST", "/v1/broadcast/publish", FakeResponse::json("{}"));
        fake.route("POST", "/v1/broadcast/stop", FakeResponse::json("{}"));
    }

    const std::string key = "ps_key_" + std::to_string(::getpid());
};

TEST_F(PeriscopeInTheStudio, SignInGoVidaWithADescriptionRecordsAndEndStopsTheBroadcast) {
    const auto rtmp = peerVariable("HV_TEST_RTMP_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmp || !recorded) GTEST_SKIP() << "needs the nginx of tools/peers";
    std::vector<std::string> secrets{"psCode42", key};
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform fake;
        ASSERT_TRUE(fake.ok());
        FakeExchange service(fake);
        servePeriscope(fake, *rtmp);
        auto* periscope = dynamic_cast<HLPeriscopeDestination*>(controller.destination(DestinationKind::Periscope));
        ASSERT_TRUE(periscope);
        ASSERT_TRUE(controller.isCurrentDestination(periscope));
        controller.destinationChanged();  // the hosts are read again, as after a change in the preferences

        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return periscope->loggedIn(); }, 60)) << requestList(fake);
        EXPECT_EQ(fake.requestCount("GET", "/cgi-bin/oauth/periscope"), 0) << "caught before it loads";
        EXPECT_TRUE(pumpUntil([&] { return !MyWebView::loginWebView()->showing(); }));
        InlineMessage& message = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return message.bubble()->isVisible(); }));
        EXPECT_EQ(message.bubble()->textField()->text().toStdString(), "You're now ready to go live on Periscope!");
        clickWithThePointer(message.button());

        QLineEdit* desc = window.controls()->descField();
        ASSERT_TRUE(pumpUntil([&] { return desc->isVisible(); })) << "no description field";
        clickWithThePointer(desc);
        QTest::keyClicks(desc, "Garden tour");
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60)) << requestList(fake) << studioLog();
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(fake, "/v1/broadcast/publish").size() == 1; }));
        EXPECT_EQ(Value::parse(requestsTo(fake, "/v1/broadcast/publish")[0]->body.toStdString()).value("title", ""),
                  "Garden tour");
        for (const char* path : {"/v1/region", "/v1/broadcast/create", "/v1/broadcast/publish"}) {
            ASSERT_EQ(requestsTo(fake, path).size(), 1u) << path;
            EXPECT_TRUE(requestsTo(fake, path)[0]->header("Authorization").startsWith("Bearer ")) << path;
        }
        const std::filesystem::path file = std::filesystem::path(*recorded) / (key + ".flv");
        EXPECT_TRUE(pumpUntil(
            [&] {
                std::error_code error;
                return std::filesystem::file_size(file, error) > 300000 && !error;
            },
            60))
            << "nginx records under the create reply's key";

        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(fake, "/v1/broadcast/stop").size() == 1; }, 30));
        EXPECT_EQ(Value::parse(requestsTo(fake, "/v1/broadcast/stop")[0]->body.toStdString()),
                  Value::parse(R"({"broadcast_id": "gt-1"})"));
        for (const std::string& s : service.secrets()) secrets.push_back(s);
        expectNoSecretsInLogs(home / ".local/state", secrets);
    });
    expectH264AndAAC(std::filesystem::path(*recorded) / (key + ".flv"));
}

}  // namespace
}  // namespace hv::test
