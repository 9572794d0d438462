// YouTube in the running studio under Xvfb, made current by "last_dest"
// "YOUTUBE", its hosts on the stateful fake over TLS: Log In hands the
// authorize page to the desktop's browser (a stand-in xdg-open first on the
// PATH, which follows the fake's redirect to the loopback address), which
// signs in and keeps the account in the keyring; Go Vida creates, binds and streams to a private nginx under the
// fake's stream name, auto-start takes the broadcast live, the chat comes in
// and End completes the broadcast.
#include "tests/support/RunningStudio.h"

#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QMessageBox>

#include "app/shell/MainMessages.h"
#include "app/shell/MainWindow.h"
#include "destinations/youtube/HLYoutubeDestination.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Process.h"
#include "tests/support/LivePeers.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeYouTube.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"

namespace hv::test {
namespace {

// The user's browser: records the addresses it is handed (scheme, host and
// path only), follows an https one on the fake and its redirect, but only to
// 127.0.0.1.
constexpr const char* kBrowser = R"(#!/usr/bin/env python3
import os, ssl, sys, urllib.error, urllib.parse, urllib.request
url = sys.argv[1]
parsed = urllib.parse.urlparse(url)
with open(os.environ["HV_TEST_BROWSER_LOG"], "a") as log:
    log.write(parsed.scheme + "://" + parsed.netloc + parsed.path + "\n")
if parsed.scheme != "https":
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

class YouTubeInTheStudio : public RunningStudio {
protected:
    void SetUp() override {
        if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "YOUTUBE"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        std::filesystem::create_directories(home / "bin");
        const auto browser = home / "bin/xdg-open";
        std::ofstream(browser) << kBrowser;
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        setenv("PATH", ((home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        setenv("HV_TEST_BROWSER_LOG", (home / "browser.log").c_str(), 1);
        setenv("HV_TEST_BROWSER_CA", FakePlatform::caFile().toLocal8Bit().constData(), 1);
        // The run's keyring outlives each test: every test starts signed out.
        Keystash::deletePasswordForService(Keystash::kAccountService, ViewController::accountID());
    }

    static HLYoutubeDestination* youTubeOf(ViewController& controller) {
        return dynamic_cast<HLYoutubeDestination*>(controller.destination(DestinationKind::YouTube));
    }
    static void pressMainButton(MainWindow& window) {
        auto* button = window.findChild<QAbstractButton*>("loginLogoutButton");
        ASSERT_TRUE(button);
        ASSERT_TRUE(pumpUntil([&] { return button->isVisible() && button->isEnabled(); }));
        clickWithThePointer(button);
    }
    static void pointAt(FakePlatform& platform) {
        for (const HostDefault& host : youtube::kHosts)
            UserDefaults::standard().setString(host.key, platform.hostPort().toStdString());
    }
    std::string browserLog() const {
        std::ifstream in(home / "browser.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(YouTubeInTheStudio, LogInThroughTheBrowserGoVidaStreamsToTheBoundStreamAndEndCompletesIt) {
    PrivateNginx nginx;
    ASSERT_TRUE(nginx.start());
    std::vector<std::string> secrets;
    std::string streamName;
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform platform;
        ASSERT_TRUE(platform.ok());
        FakeYouTube fake(platform);
        fake.ingestionAddress = nginx.url().substr(0, nginx.url().size() - 1);  // no trailing "/"
        fake.streamActive = [&](const std::string& name) { return nginx.publishes(name) > 0; };
        pointAt(platform);
        // Written after the broadcast starts: they come in one by one.
        const std::string written = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 600, Qt::UTC)
                                        .toString(Qt::ISODate)
                                        .toStdString();
        const auto said = [&](const char* id, const char* type, const char* text, const char* who) {
            Value m = {{"id", id},
                       {"snippet",
                        {{"type", type},
                         {"displayMessage", text},
                         {"authorChannelId", std::string("UC") + who},
                         {"publishedAt", written}}},
                       {"authorDetails", {{"displayName", who}}}};
            if (std::string(type) == "superChatEvent") m["snippet"]["superChatDetails"] = {{"tier", 3}};
            return m;
        };
        fake.chatPages[""] = {
            {"items",
             {said("m1", "textMessageEvent", "hello", "Bo"), said("m2", "textMessageEvent", "hi", "Cy"),
              said("m3", "superChatEvent", "$10 keep going", "Ann")}},
            {"pollingIntervalMillis", 10000},
            {"nextPageToken", "page-2"}};
        HLYoutubeDestination* youTube = youTubeOf(controller);
        ASSERT_TRUE(youTube);
        ASSERT_TRUE(controller.isCurrentDestination(youTube));
        EXPECT_FALSE(youTube->loggedIn());

        pressMainButton(window);  // Log In
        ASSERT_TRUE(pumpUntil([&] { return youTube->loginName() == "Morning Channel"; }, 60)) << browserLog();
        EXPECT_EQ(browserLog(), "https://" + platform.hostPort().toStdString() + youtube::kAuthorizePath + "\n");
        EXPECT_EQ(fake.lastRequest("POST", "/token")->formField("code"), FakeYouTube::kCode);
        const auto kept = Keystash::passwordForService(Keystash::kAccountService, ViewController::accountID());
        ASSERT_TRUE(kept);
        EXPECT_NE(kept->find("1//ref-"), std::string::npos);

        // The welcome holds the main button until its button answers it.
        InlineMessage& welcome = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return welcome.bubble()->isVisible() && welcome.button()->isVisible(); }));
        EXPECT_EQ(welcome.bubble()->textField()->text().toStdString(), youtube::kWelcomeText);
        clickWithThePointer(welcome.button());
        ASSERT_TRUE(pumpUntil([&] { return !welcome.bubble()->isVisible(); }));

        // Go Vida with a title: the broadcast is made and bound, nginx gets the stream.
        auto* title = window.findChild<QLineEdit*>("titleField");
        ASSERT_TRUE(title);
        ASSERT_TRUE(pumpUntil([&] { return title->isVisible(); }));
        clickWithThePointer(title);
        ASSERT_TRUE(pumpUntil([&] { return title->hasFocus(); }));
        ProcessOptions typing;
        typing.timeoutSeconds = 30;
        runProcess({"xdotool", "type", "--delay", "30", "Morning show"}, typing);
        ASSERT_TRUE(pumpUntil([&] { return title->text() == "Morning show"; })) << title->text().toStdString();
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
        ASSERT_EQ(fake.streams().size(), 1u);
        streamName = fake.streams().begin()->second["cdn"]["ingestionInfo"]["streamName"].get<std::string>();
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "live"; }, 60)) << "auto-start";
        std::vector<std::string> calls = fake.apiCalls();
        std::erase_if(calls, [](const std::string& call) { return call.rfind("GET ", 0) == 0; });  // writes only
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + std::min<size_t>(4, calls.size())),
                  (std::vector<std::string>{"POST /liveBroadcasts", "POST /liveStreams", "POST /liveBroadcasts/bind",
                                            "PUT /videos"}));
        // The comment-polling thread brings the chat in.
        ASSERT_TRUE(pumpUntil([&] { return youTube->commentCount() == 3; }, 60));
        EXPECT_EQ(youTube->comments().order(), (std::vector<std::string>{"m1", "m2", "m3"}));
        EXPECT_EQ(fake.lastRequest("GET", "/youtube/v3/liveChat/messages")->queryField("liveChatId"), "chat-b-1");
        const Value insert = Value::parse(fake.lastRequest("POST", "/youtube/v3/liveBroadcasts")->body.toStdString());
        EXPECT_EQ(insert["snippet"]["title"], "Morning show");
        pumpFor(5);  // the stream's length

        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "complete"; }, 60));
        secrets = fake.secrets();
    });
    if (HasFatalFailure()) return;

    const std::string opened = browserLog();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << opened;
    expectNoSecretsInLogs(home / ".local/state", secrets);

    const auto recordings = nginx.recordings(streamName);
    ASSERT_FALSE(recordings.empty()) << "nothing recorded under the fake's stream name";
    const Value probe = probeMedia(recordings.front());
    const Value* video = probeStreamOfType(probe, "video");
    const Value* audio = probeStreamOfType(probe, "audio");
    ASSERT_TRUE(video && audio) << probe.dump();
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_GT(probeNumber(probe["format"]["duration"]), 2.0);
}

// The user says no on the platform's page: the waiting sheet closes at once
// (no Cancel, no ten-minute wait), Log In stays, and the next Log In signs in.
TEST_F(YouTubeInTheStudio, ARefusalOnThePlatformsPageEndsTheSignInAtOnceAndTheNextLogInSignsIn) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform platform;
        ASSERT_TRUE(platform.ok());
        FakeYouTube fake(platform);
        pointAt(platform);
        fake.authorizeRefusal = "access_denied";
        HLYoutubeDestination* youTube = youTubeOf(controller);
        ASSERT_TRUE(youTube);
        EXPECT_FALSE(youTube->loggedIn());
        auto* login = window.findChild<QAbstractButton*>("loginLogoutButton");
        ASSERT_TRUE(login);

        pressMainButton(window);  // Log In
        ASSERT_TRUE(pumpUntil([&] { return !browserLog().empty(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return loggedText().find("sign-in failed: access_denied") != std::string::npos; },
                              60))
            << browserLog();
        ASSERT_TRUE(pumpUntil([&] {
            auto* sheet = window.findChild<QMessageBox*>("youTubeSignInSheet");
            return (!sheet || !sheet->isVisible()) && login->isVisible() && login->isEnabled();
        }));
        keepScreenshot(&window, "youtube-refused-sign-in.png");
        EXPECT_FALSE(youTube->loggedIn());
        EXPECT_EQ(login->text().toStdString(), "Login");
        EXPECT_FALSE(window.inlineMessage()->bubble()->isVisible()) << "no welcome";
        EXPECT_EQ(platform.requestCount("POST", "/token"), 0);
        EXPECT_FALSE(Keystash::passwordForService(Keystash::kAccountService, ViewController::accountID()));

        fake.authorizeRefusal.clear();
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return youTube->loginName() == "Morning Channel"; }, 60)) << browserLog();
        InlineMessage& welcome = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return welcome.bubble()->isVisible(); }));
        EXPECT_EQ(welcome.bubble()->textField()->text().toStdString(), youtube::kWelcomeText);
    });
}

// Go Vida refused by the platform, in the studio: each refusal's sheet with
// its text and button (the dashboard opens in the browser); an expired token
// whose refresh is refused signs out and brings Log In back.
TEST_F(YouTubeInTheStudio, GoVidaRefusalsShowTheirSheetsAndARefusedRefreshSignsOut) {
    std::vector<std::string> secrets;
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform platform;
        ASSERT_TRUE(platform.ok());
        FakeYouTube fake(platform);
        pointAt(platform);
        HLYoutubeDestination* youTube = youTubeOf(controller);
        ASSERT_TRUE(youTube);
        auto* main = window.findChild<HalvoVidaButton*>("loginLogoutButton");
        ASSERT_TRUE(main);
        pressMainButton(window);  // Log In
        ASSERT_TRUE(pumpUntil([&] { return youTube->loginName() == "Morning Channel"; }, 60)) << browserLog();
        InlineMessage& welcome = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return welcome.bubble()->isVisible() && welcome.button()->isVisible(); }));
        clickWithThePointer(welcome.button());
        ASSERT_TRUE(pumpUntil([&] { return !welcome.bubble()->isVisible(); }));

        const std::string web = "https://" + platform.hostPort().toStdString();
        struct Case {
            const char* name;
            std::function<void()> arrange;
            std::string title, details, button;
            std::string opened;  // what the button hands to the browser ("" nothing)
        };
        const std::vector<Case> cases = {
            {"not enabled", [&] { fake.insertError = std::make_pair(403, std::string("liveStreamingNotEnabled")); },
             "Vida Streaming Not Enabled", "is not yet enabled to stream live video", "Visit Live Dashboard",
             web + "/live_dashboard"},
            {"blocked", [&] { fake.insertError = std::make_pair(403, std::string("livePermissionBlocked")); },
             "Vida Streaming Blocked", "YouTube has blocked this user from live streaming.", "Visit Live Dashboard",
             web + "/live_dashboard"},
            {"over quota", [&] { fake.insertError = std::make_pair(403, std::string("quotaExceeded")); },
             "Error Creating Broadcast", "(The insert was refused.)", "OK", ""},
            {"refresh refused",
             [&] {
                 fake.insertError.reset();
                 fake.expireAccessTokens();
                 fake.refuseRefresh = true;
             },
             "Error Creating Broadcast", "doesn't have access to this YouTube account", "OK", ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.arrange();
            const std::string openedBefore = browserLog();
            ASSERT_TRUE(pumpUntil([&] { return main->title() == "Go Vida"; }, 60)) << main->title().toStdString();
            pressMainButton(window);
            QMessageBox* sheet = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                sheet = window.findChild<QMessageBox*>("sheet");
                return sheet && sheet->isVisible();
            }, 60));
            EXPECT_EQ(sheet->text().toStdString(), c.title);
            EXPECT_NE(sheet->informativeText().toStdString().find(c.details), std::string::npos)
                << sheet->informativeText().toStdString();
            QAbstractButton* answer = nullptr;
            for (QAbstractButton* button : sheet->buttons())
                if (button->text().remove('&').toStdString() == c.button) answer = button;
            ASSERT_TRUE(answer) << c.button;
            // The window manager places and activates the sheet after it shows.
            ASSERT_TRUE(pumpUntil([&] {
                return sheet->isActiveWindow() &&
                       QApplication::widgetAt(answer->mapToGlobal(answer->rect().center())) == answer;
            }, 30));
            clickWithThePointer(answer);
            ASSERT_TRUE(pumpUntil([&] { return !window.findChild<QMessageBox*>("sheet"); })) << [&] {
                std::string open;
                for (QMessageBox* box : window.findChildren<QMessageBox*>())
                    open += box->text().toStdString() + "|" + box->informativeText().toStdString() + "|" +
                            (box->isVisible() ? "shown" : "hidden") + "\n";
                return open;
            }();
            if (!c.opened.empty())
                EXPECT_TRUE(pumpUntil([&] { return browserLog() == openedBefore + c.opened + "\n"; }, 30))
                    << browserLog();
            EXPECT_FALSE(controller.running());
        }
        EXPECT_EQ(platform.requestCount("POST", "/youtube/v3/liveStreams"), 0);
        EXPECT_TRUE(pumpUntil([&] { return main->title() == "Login"; })) << main->title().toStdString();
        EXPECT_FALSE(youTube->loggedIn());
        EXPECT_FALSE(Keystash::passwordForService(Keystash::kAccountService, ViewController::accountID()));
        secrets = fake.secrets();
    });
    if (HasFatalFailure()) return;
    expectNoSecretsInLogs(home / ".local/state", secrets);
}

}  // namespace
}  // namespace hv::test
