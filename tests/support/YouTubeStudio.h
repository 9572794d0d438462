#pragma once
// YouTube in the running studio under Xvfb, made current by "last_dest"
// "YOUTUBE", its hosts pointed at the stateful fake over TLS, the desktop's
// browser a stand-in xdg-open first on the PATH. Every test starts signed out.
#include "tests/support/PlatformRoad.h"

#include <fstream>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QHostAddress>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTcpSocket>

#include "app/shell/MainMessages.h"
#include "app/shell/MainWindow.h"
#include "destinations/youtube/HLYoutubeDestination.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "foundation/Keystash.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/qt/FakeYouTube.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"

namespace hv::test {

// The user's browser: records the addresses it is handed (scheme, host and
// path only, and a watch page's video id), follows an https one on the fake
// and its redirect, but only to 127.0.0.1 (unless told to stay on the page).
inline constexpr const char* kYouTubeTestBrowser = R"(#!/usr/bin/env python3
import os, ssl, sys, urllib.error, urllib.parse, urllib.request
url = sys.argv[1]
parsed = urllib.parse.urlparse(url)
with open(os.environ["HV_TEST_BROWSER_LOG"], "a") as log:
    video = urllib.parse.parse_qs(parsed.query).get("v")
    log.write(parsed.scheme + "://" + parsed.netloc + parsed.path + ("?v=" + video[0] if video else "") + "\n")
if parsed.scheme != "https" or os.environ.get("HV_TEST_BROWSER_STAYS"):
    sys.exit(0)
class Stay(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None
context = ssl.create_default_context(cafile=os.environ["HV_TEST_BROWSER_CA"])
opener = urllib.request.build_opener(Stay, urllib.request.HTTPSHandler(context=context))
try:
    opener.open(url, timeout=30)
except urllib.error.HTTPError as moved:
    target = moved.headers.get("Location", "")
    if urllib.parse.urlparse(target).hostname == "127.0.0.1":
        try:
            urllib.request.urlopen(target, timeout=30).read()
        except urllib.error.HTTPError:
            pass
)";

class YouTubeInTheStudio : public PlatformRoad {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "YOUTUBE"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        std::filesystem::create_directories(home / "bin");
        const auto browser = home / "bin/xdg-open";
        std::ofstream(browser) << kYouTubeTestBrowser;
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        setenv("PATH", ((home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        setenv("HV_TEST_BROWSER_LOG", (home / "browser.log").c_str(), 1);
        setenv("HV_TEST_BROWSER_CA", FakePlatform::caFile().toLocal8Bit().constData(), 1);
    }
    // Nor does any leave its sign-in there: a studio test after it would
    // restore it and refresh it at the platform's public host.
    void TearDown() override {
        Keystash::deletePasswordForService(Keystash::kAccountService, ViewController::accountID());
    }

    static HLYoutubeDestination* youTubeOf(ViewController& controller) {
        return dynamic_cast<HLYoutubeDestination*>(controller.destination(DestinationKind::YouTube));
    }
    // Clicks the sheet's button titled `title` by the pointer, once the window
    // manager has placed and activated the sheet; false when it has no such button.
    static bool clickSheetButton(QMessageBox* sheet, const std::string& title) {
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : sheet->buttons())
            if (button->text().remove('&').toStdString() == title) answer = button;
        if (!answer) return false;
        EXPECT_TRUE(pumpUntil([&] {
            return sheet->isActiveWindow() &&
                   QApplication::widgetAt(answer->mapToGlobal(answer->rect().center())) == answer;
        }, 30)) << title;
        clickWithThePointer(answer);
        return true;
    }
    // Log In by the pointer; the stand-in browser signs in on the fake's page
    // and the welcome is answered. Pressed again when the browser was not
    // opened (a click while the window manager still placed the window is lost).
    void signInThroughTheBrowser(MainWindow& window, HLYoutubeDestination& youTube) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            pressMainButton(window);
            if (pumpUntil([&] { return !browserLog().empty() || youTube.loggedIn(); }, 20)) break;
        }
        ASSERT_TRUE(pumpUntil([&] { return youTube.loginName() == "Morning Channel"; }, 60)) << browserLog();
        InlineMessage& welcome = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return welcome.bubble()->isVisible() && welcome.button()->isVisible(); }));
        clickWithThePointer(welcome.button());
        ASSERT_TRUE(pumpUntil([&] { return !welcome.bubble()->isVisible(); }));
    }
    static void pointAt(FakePlatform& platform) {
        for (const HostDefault& host : youtube::kHosts)
            UserDefaults::standard().setString(host.key, platform.hostPort().toStdString());
    }
    // The running studio with YouTube's hosts on a fresh fake; `road` gets
    // the fake and the studio's YouTube destination.
    using YouTubeRoad =
        std::function<void(MainWindow&, ViewController&, FakePlatform&, FakeYouTube&, HLYoutubeDestination*)>;
    void withYouTube(const YouTubeRoad& road) {
        withFake<FakeYouTube>(
            [&](MainWindow& window, ViewController& controller, FakePlatform& platform, FakeYouTube& fake) {
                pointAt(platform);
                HLYoutubeDestination* youTube = youTubeOf(controller);
                ASSERT_TRUE(youTube);
                road(window, controller, platform, fake, youTube);
            });
    }
    // Whether something listens on the loopback port.
    static bool portOpen(quint16 port) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        return probe.waitForConnected(2000);
    }
    // Share ▸ the item named `name`, once enabled. The Share menu comes last
    // in the menu bar, past the main window's right edge on the test display
    // (in the bar's overflow), so the item is triggered as its click would.
    static void pickFromShare(MainWindow& window, const char* name) {
        QMenu* share = nullptr;
        for (QAction* menu : window.menuBar()->actions())
            if (menu->text() == "Share" && menu->menu()) share = menu->menu();
        ASSERT_TRUE(share) << "no Share menu";
        QAction* item = share->findChild<QAction*>(name);
        ASSERT_TRUE(item) << name;
        ASSERT_TRUE(pumpUntil([&] { return item->isEnabled(); }, 30)) << name << " stays disabled";
        item->trigger();
    }
    // The X clipboard in `target` as another program reads it (xclip), the
    // studio answering meanwhile.
    static std::string clipboard(const char* target = "UTF8_STRING") {
        ChildProcess xclip({"/usr/bin/env", "xclip", "-o", "-selection", "clipboard", "-t", target});
        if (!xclip.started()) return "";
        pumpUntil(
            [&] {
                xclip.readUntil([](const std::string&) { return false; }, 0.02);
                return xclip.wait(0).has_value();
            },
            30);
        xclip.readToEnd(5);
        return xclip.output();
    }
    std::string browserLog() const {
        std::ifstream in(home / "browser.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace hv::test
