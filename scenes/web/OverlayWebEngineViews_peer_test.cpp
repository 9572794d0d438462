// Web widgets on the web engine (offscreen): a page with a coloured box from
// a local HTTP server is photographed into the widget; hiding the widget
// releases its view and showing it loads the page again.
#include "scenes/web/OverlayWebEngineViews.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

#include "tests/support/DestinationHttpServer.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WebEngineAsanOptions.h"

namespace hv {
namespace {

// The box fills the top left quarter of an 800 by 450 page: pixel 100, 100 lies inside it and
// pixel 700, 400 on the transparent rest.
const QByteArray kPage =
    "<html><body style='margin:0;background:transparent'>"
    "<div style='position:absolute;left:0;top:0;width:400px;height:225px;background:rgb(0,200,0)'></div>"
    "</body></html>";

class OverlayWebWidget : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::webEngineQtApp(); }
    void SetUp() override {
        HV_REQUIRE_WEB_ENGINE();
        // Answers every icon request with nothing, so the tests need no icon from the network.
        HVOverlay::setFavIconFetcher([](const std::string&, double) { return std::optional<QByteArray>(); });
        views = std::make_unique<OverlayWebEngineViews>();
        // The widgets reach their views through the shared instance, so it is set before a test
        // creates one.
        OverlayWebViews::setShared(views.get());
        server.respond(200, "text/html", kPage);
        ASSERT_TRUE(server.listening());
    }
    void TearDown() override {
        HVOverlay::setFavIconFetcher(nullptr);
        // The order matters: first no new view can be asked for, then a short pump lets pending
        // work run while the profile still exists. Destroying the factory only schedules the
        // profile's deletion, so a second pump gives that time to happen. The condition is never
        // true, which makes each pump last its full time.
        OverlayWebViews::setShared(nullptr);
        test::pumpUntil([] { return false; }, 0.2);
        views.reset();
        test::pumpUntil([] { return false; }, 0.2);
    }
    // Counts requests for the test page alone, so anything else the engine asks the server for
    // does not disturb the comparison of loads.
    int pageRequests() const {
        int n = 0;
        for (const auto& request : server.requests()) n += request.path == "/box" ? 1 : 0;
        return n;
    }

    test::OverlaysFakeViewController main{{1920, 1080}, 1.0f};
    test::OverlaysFakeCanvas canvas{1920, 1080, 1.0f};
    test::DestinationHttpServer server;
    std::unique_ptr<OverlayWebEngineViews> views;
};

TEST_F(OverlayWebWidget, TheSnapshotShowsThePageAndHidingReleasesTheView) {
    EXPECT_TRUE(views->profile()->isOffTheRecord());
    HVOverlayRef widget = HVOverlay::initWithWebURL(server.url("/box").toStdString());
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->webURL().rfind("https://", 0), 0u) << "a new widget loads over HTTPS";
    // Edited, the address keeps its scheme: the local server speaks plain HTTP.
    widget->setWeb(server.url("/box").toStdString(), widget->title(), 800, 450, 15, false);
    // A finished load and a first picture are separate events, so both are awaited; that picture
    // may still be blank.
    ASSERT_TRUE(test::pumpUntil([&] { return widget->contentLoaded() && !widget->cachedImage().isNull(); }, 60))
        << "the page never loaded or was never photographed";
    // The web timer's ticks take new snapshots until the page has drawn.
    auto boxShown = [&] {
        widget->updateWeb(false);
        const QImage shot = widget->cachedImage();
        // Loose limits are enough to tell the drawn box, rgb(0,200,0), from an undrawn transparent
        // pixel, whose green is 0. The exact colour is checked after the wait.
        return !shot.isNull() && shot.pixelColor(100, 100).green() > 150 && shot.pixelColor(100, 100).red() < 60;
    };
    EXPECT_TRUE(test::pumpUntil(boxShown, 30)) << "the box never showed";
    const QImage snapshot = widget->cachedImage();
    EXPECT_EQ(snapshot.size(), QSize(800, 450));
    EXPECT_EQ(widget->cachedImageCGImage().size(), snapshot.size());
    const QColor box = snapshot.pixelColor(100, 100);
    // Allows 192 to 208 for the green of 200, leaving room for small differences in colour
    // conversion.
    EXPECT_NEAR(box.green(), 200, 8);
    EXPECT_LT(box.red(), 10);
    EXPECT_EQ(snapshot.pixelColor(700, 400).alpha(), 0) << "the page's background is transparent";
    // Kept as the baseline for the reload below, which has to raise the count; the number of first
    // loads itself is not fixed.
    const int loads = pageRequests();
    EXPECT_GE(loads, 1);

    widget->setVisible(false);
    EXPECT_FALSE(widget->hasWebView());
    // The view is gone at once, but the loaded state is given time to follow, so the test pumps
    // before it checks that the picture was dropped.
    ASSERT_TRUE(test::pumpUntil([&] { return !widget->contentLoaded(); }, 10));
    EXPECT_TRUE(widget->cachedImage().isNull());

    widget->setVisible(true);
    ASSERT_TRUE(test::pumpUntil([&] { return widget->contentLoaded() && !widget->cachedImage().isNull(); }, 60));
    EXPECT_GT(pageRequests(), loads) << "showing loads the page anew";
    // The new view starts blank again, so the box is awaited a second time.
    EXPECT_TRUE(test::pumpUntil(boxShown, 30));
}

// Registration needs an interceptor first: the same call fails to register before
// setSoundInterceptor and succeeds after it.
TEST_F(OverlayWebWidget, TheSoundInterceptorComesAndGoes) {
    struct Nothing : QWebEngineUrlRequestInterceptor {
        void interceptRequest(QWebEngineUrlRequestInfo&) override {}
    } interceptor;
    views->registerForSoundProtocol(true);
    EXPECT_FALSE(views->soundProtocolRegistered()) << "nothing to install";
    views->setSoundInterceptor(&interceptor);
    views->registerForSoundProtocol(true);
    EXPECT_TRUE(views->soundProtocolRegistered());
    views->registerForSoundProtocol(false);
    EXPECT_FALSE(views->soundProtocolRegistered());
    // The interceptor is a local that dies before TearDown destroys the views, so the profile must
    // let go of it here.
    views->setSoundInterceptor(nullptr);
}

}  // namespace
}  // namespace hv
