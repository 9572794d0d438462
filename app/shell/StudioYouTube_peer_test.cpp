// YouTube in the running studio under Xvfb, made current by "last_dest"
// "YOUTUBE", its hosts on the stateful fake over TLS: Log In hands the
// authorize page to the desktop's browser (a stand-in xdg-open first on the
// PATH, which follows the fake's redirect to the loopback address), which
// signs in and keeps the account in the keyring; Go Vida creates, binds and streams to a private nginx under the
// fake's stream name, auto-start takes the broadcast live, the chat comes in,
// End completes the broadcast and the end message's Delete Post deletes it.
#include "tests/support/YouTubeStudio.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QHostAddress>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpSocket>

#include "app/shell/MainMessages.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioYouTubeUpload.h"
#include "destinations/youtube/HLYoutubeDestination.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "foundation/Keystash.h"
#include "platform/foundation/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LivePeers.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakeYouTube.h"
#include "ui/controls/WhiteTextField.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"
#include "ui/windows/HVPrefsWindowController.h"
#include "ui/windows/HVSchedulingWindowController.h"

namespace hv::test {
namespace {

// The size of the largest file under `folder` (0 when there is none yet).
std::uintmax_t largestFileIn(const std::filesystem::path& folder) {
    std::uintmax_t largest = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error)) largest = std::max(largest, it->file_size(error));
    return largest;
}

TEST_F(YouTubeInTheStudio, LogInThroughTheBrowserGoVidaStreamsToTheBoundStreamAndEndCompletesIt) {
    PrivateNginx nginx;
    ASSERT_TRUE(nginx.start());
    std::vector<std::string> secrets;
    std::string streamName;
    withYouTube([&](MainWindow& window, ViewController& controller, FakePlatform& platform, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        fake.ingestionAddress = nginx.url().substr(0, nginx.url().size() - 1);  // no trailing "/"
        fake.streamActive = [&](const std::string& name) { return nginx.publishes(name) > 0; };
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
        ASSERT_TRUE(controller.isCurrentDestination(youTube));
        EXPECT_FALSE(youTube->loggedIn());

        pressMainButton(window);  // Log In
        ASSERT_TRUE(pumpUntil([&] { return youTube->loginName() == "Morning Channel"; }, 60)) << browserLog();
        EXPECT_EQ(browserLog(), "https://" + platform.hostPort().toStdString() + youtube::kAuthorizePath + "\n");
        EXPECT_EQ(fake.lastRequest("POST", "/token")->formField("code"), FakeYouTube::kCode);
        const auto kept = Keystash::passwordForService(Keystash::kAccountService, ViewController::accountID());
        ASSERT_TRUE(kept);
        EXPECT_NE(kept->find("1//ref-"), std::string::npos);
        const QUrl redirect(
            QString::fromUtf8(fake.lastRequest("GET", "/o/oauth2/v2/auth")->queryField("redirect_uri").value_or("")));
        ASSERT_EQ(redirect.host(), "127.0.0.1");
        EXPECT_TRUE(pumpUntil([&] { return !portOpen(quint16(redirect.port())); }, 30)) << "the loopback port stays open";

        // The welcome holds the main button until its button answers it.
        InlineMessage& welcome = *window.inlineMessage();
        ASSERT_TRUE(pumpUntil([&] { return welcome.bubble()->isVisible() && welcome.button()->isVisible(); }));
        EXPECT_EQ(welcome.bubble()->textField()->text().toStdString(), youtube::kWelcomeText);
        clickWithThePointer(welcome.button());
        ASSERT_TRUE(pumpUntil([&] { return !welcome.bubble()->isVisible(); }));

        // The preferences' category pop-up lists the channel's assignable categories by title,
        // "Entertainment" ("24") ticked; the one picked by the pointer goes with the broadcast.
        auto* prefs = topLevel<HVPrefsWindowController>();
        ASSERT_TRUE(prefs);
        prefs->showPrefs();
        prefs->selectMode(8);
        QPushButton* category = prefs->ytCategoryButton();
        QMenu* categories = prefs->prefsYTCatMenu();
        ASSERT_TRUE(pumpUntil([&] { return category->isVisible() && categories->actions().size() == 2; }, 60));
        EXPECT_EQ(category->text().toStdString(), "Entertainment");
        ASSERT_TRUE(pumpUntil([&] {
            return prefs->isActiveWindow() &&
                   QApplication::widgetAt(category->mapToGlobal(category->rect().center())) == category;
        }, 30));
        // Again when the click came while the window manager still placed the window.
        for (int attempt = 0; attempt < 3 && !categories->isVisible(); ++attempt) {
            clickWithThePointer(category);
            pumpUntil([&] { return categories->isVisible(); }, 5);
        }
        ASSERT_TRUE(categories->isVisible()) << "the category menu does not show";
        QAction* film = categories->actions().at(1);
        EXPECT_EQ(film->text().toStdString(), "Film && Animation");  // drawn "Film & Animation"
        clickAtWithThePointer(categories->mapToGlobal(categories->actionGeometry(film).center()));
        ASSERT_TRUE(pumpUntil([&] { return category->text() == "Film && Animation"; }));
        prefs->hide();

        // Go Vida with a title: the broadcast is made and bound, nginx gets the stream.
        auto* title = window.findChild<WhiteTextField*>("titleField");
        ASSERT_TRUE(title);
        ASSERT_TRUE(pumpUntil([&] { return title->isVisible(); }));
        clickWithThePointer(title);
        ASSERT_NO_FATAL_FAILURE(typeInto(title, "the title field", "Morning show", {.shows = "Morning show"}));
        ASSERT_TRUE(pumpUntil([&] { return title->text() == "Morning show"; })) << title->text().toStdString();
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
        ASSERT_EQ(fake.streams().size(), 1u);
        streamName = fake.streams().begin()->second["cdn"]["ingestionInfo"]["streamName"].get<std::string>();
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "live"; }, 60)) << "auto-start";
        // The category's update may follow the going live by a moment.
        std::vector<std::string> calls;
        EXPECT_TRUE(pumpUntil([&] {
            calls = fake.apiCalls();
            std::erase_if(calls, [](const std::string& call) { return call.rfind("GET ", 0) == 0; });  // writes only
            return calls.size() >= 4;
        }, 60));
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + std::min<size_t>(4, calls.size())),
                  (std::vector<std::string>{"POST /liveBroadcasts", "POST /liveStreams", "POST /liveBroadcasts/bind",
                                            "PUT /videos"}));
        // The comment-polling thread brings the chat in.
        ASSERT_TRUE(pumpUntil([&] { return youTube->commentCount() == 3; }, 60));
        EXPECT_EQ(youTube->comments().order(), (std::vector<std::string>{"m1", "m2", "m3"}));
        EXPECT_EQ(fake.lastRequest("GET", "/youtube/v3/liveChat/messages")->queryField("liveChatId"), "chat-b-1");
        auto* views = window.findChild<QPushButton*>("viewsButton");
        ASSERT_TRUE(views);
        // The viewers, then the video's likes.
        EXPECT_TRUE(pumpUntil([&] { return views->text().trimmed() == "42    👍 7"; }, 60)) << views->text().toStdString();
        // The next poll, the service's interval later, carries the page token it was given.
        EXPECT_TRUE(pumpUntil([&] {
            return fake.lastRequest("GET", "/youtube/v3/liveChat/messages")->queryField("pageToken") == "page-2";
        }, 60));
        const Value insert = Value::parse(fake.lastRequest("POST", "/youtube/v3/liveBroadcasts")->body.toStdString());
        EXPECT_EQ(insert["snippet"]["title"], "Morning show");
        const Value video = Value::parse(fake.lastRequest("PUT", "/youtube/v3/videos")->body.toStdString());
        EXPECT_EQ(video["snippet"]["categoryId"], "1");
        pumpFor(5);  // the stream's length

        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "complete"; }, 60));

        // The end message's Delete Post, confirmed: the broadcast is deleted and the message closes.
        auto* remove = window.findChild<QWidget*>("endMessageDeleteButton");
        ASSERT_TRUE(remove);
        ASSERT_TRUE(pumpUntil([&] { return window.endMessage()->showing() && remove->isVisible(); }, 30));
        clickWithThePointer(remove);
        QMessageBox* confirm = shownSheet(window, 30);
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->text().toStdString(), "Delete This Post?");
        ASSERT_TRUE(clickSheetButton(confirm, "Delete"));
        ASSERT_TRUE(pumpUntil([&] { return !fake.broadcasts().count("b-1"); }, 30));
        EXPECT_EQ(fake.lastRequest("DELETE", "/youtube/v3/liveBroadcasts")->queryField("id"), "b-1");
        EXPECT_TRUE(pumpUntil([&] { return !window.endMessage()->showing(); }, 30));
        secrets = fake.secrets();
    });
    if (HasFatalFailure()) return;

    const std::string opened = browserLog();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << opened;
    expectNoSecretsInLogs(home / ".local/state", secrets);

    const auto recordings = nginx.recordings(streamName);
    ASSERT_FALSE(recordings.empty()) << "nothing recorded under the fake's stream name";
    expectH264AndAAC(recordings.front(), 2.0);
}

// A user who unticks YouTube on Google's consent screen is not taken as
// signed in: a sheet names the missing permission and offers another sign-in,
// which, with the permission left ticked, signs in.
TEST_F(YouTubeInTheStudio, ASignInWithoutTheYouTubePermissionSaysWhichIsMissingAndOffersAnother) {
    withYouTube([&](MainWindow& window, ViewController&, FakePlatform&, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        fake.untickedScopes = {"https://www.googleapis.com/auth/youtube"};
        pressMainButton(window);  // Log In
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            sheet = window.findChild<QMessageBox*>("youTubeQuestionSheet");
            return sheet && sheet->isVisible();
        }, 60)) << browserLog();
        EXPECT_FALSE(youTube->loggedIn());
        EXPECT_EQ(sheet->windowTitle().toStdString(), youtube::kMissingScopeTitle);
        EXPECT_NE(sheet->text().toStdString().find("\"Manage your YouTube account\""), std::string::npos);
        EXPECT_FALSE(Keystash::passwordForService(Keystash::kAccountService, ViewController::accountID()));
        keepScreenshot(sheet, "youtube-missing-permission.png");

        fake.untickedScopes.clear();
        std::filesystem::remove(home / "browser.log");
        ASSERT_TRUE(clickSheetButton(sheet, youtube::kSignInAgainButton));
        ASSERT_TRUE(pumpUntil([&] { return youTube->loginName() == "Morning Channel"; }, 60)) << browserLog();
        EXPECT_NE(browserLog().find(youtube::kAuthorizePath), std::string::npos) << "the consent screen again";
        EXPECT_TRUE(Keystash::passwordForService(Keystash::kAccountService, ViewController::accountID()));
    });
}

// A title with "<" and a description of 6000 bytes go live as YouTube takes
// them (the brackets as their fullwidth look-alikes, the description cut to
// 5000 bytes between characters): the category write after the bind is
// taken, and the stream key goes over RTMPS to the stand-in ingest.
TEST_F(YouTubeInTheStudio, AnAngleBracketedTitleAndALongDescriptionGoLiveOverRtmps) {
    const auto rtmps = peerVariable("HV_TEST_RTMPS_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmps || !recorded) GTEST_SKIP() << "needs the nginx and TLS endpoint of tools/peers";
    withYouTube([&](MainWindow& window, ViewController& controller, FakePlatform&, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        fake.ingestionAddress = "rtmp://127.0.0.1:1/live2";  // nothing listens: plain RTMP would fail
        fake.rtmpsIngestionAddress = *rtmps;
        const auto recording = [&](const std::string& name) {
            std::error_code error;
            const auto size = std::filesystem::file_size(std::filesystem::path(*recorded) / (name + ".flv"), error);
            return error ? std::uintmax_t(0) : size;
        };
        fake.streamActive = [&](const std::string& name) { return recording(name) > 0; };
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(window, *youTube));

        auto* title = window.findChild<WhiteTextField*>("titleField");
        auto* description = window.findChild<WhiteTextField*>("descField");
        ASSERT_TRUE(title && description);
        ASSERT_TRUE(pumpUntil([&] { return title->isVisible() && description->isVisible(); }));
        ASSERT_NO_FATAL_FAILURE(typeInto(title, "the title", "Cats <3 dogs"));
        // The description pasted from the clipboard: 1500 four-byte characters, then more.
        std::string longText;
        for (int i = 0; i < 1500; ++i) longText += "\xF0\x9F\x8E\xA5";  // 🎥
        longText += " <end>";
        {
            const auto file = home / "description.txt";
            std::ofstream(file) << longText;
            ChildProcess xclip({"/usr/bin/env", "xclip", "-quiet", "-loops", "2", "-selection", "clipboard", "-i",
                                file.string()});
            ASSERT_TRUE(xclip.started());
            ASSERT_TRUE(pumpUntil([&] { return clipboard() == longText; }, 30)) << "the clipboard holds the text";
            ASSERT_NO_FATAL_FAILURE(pressKeys(description, "the description", {"ctrl+v"},
                                              [&] { return description->text().toStdString() == longText; }));
        }
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
        ASSERT_EQ(fake.streams().size(), 1u);
        const std::string name = fake.streams().begin()->second["cdn"]["ingestionInfo"]["streamName"].get<std::string>();
        EXPECT_TRUE(pumpUntil([&] { return recording(name) > 100000; }, 120)) << "nginx records the stream over RTMPS";
        // The category write is taken with the text YouTube accepts.
        ASSERT_TRUE(pumpUntil([&] { return fake.lastRequest("PUT", "/youtube/v3/videos") != nullptr; }, 60));
        const std::string id = fake.broadcasts().begin()->first;
        ASSERT_TRUE(pumpUntil([&] { return fake.broadcastVideos()[id]["snippet"].value("categoryId", "") == "24"; }, 60))
            << fake.broadcastVideos()[id].dump();
        const Value snippet = fake.broadcastVideos()[id]["snippet"];
        EXPECT_EQ(snippet["title"], "Cats \xEF\xBC\x9C" "3 dogs");
        const std::string sent = snippet.value("description", "");
        EXPECT_EQ(sent.size(), 5000u);
        EXPECT_EQ(sent, longText.substr(0, 5000));
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
    });
}

// While a broadcast is live, the Share menu (Copy YouTube URL by its key):
// Copy YouTube URL and Copy Chat URL put the watch and chat pages on the X clipboard as
// text and as links, Copy Stream HTML the embed code as text alone; View
// Watch Page and View YouTube Control Room hand their pages to the desktop's
// browser (the stand-in xdg-open).
TEST_F(YouTubeInTheStudio, WhileLiveTheShareMenuCopiesAndOpensTheBroadcastsAddresses) {
    PrivateNginx nginx;
    ASSERT_TRUE(nginx.start());
    std::vector<std::string> secrets;
    withYouTube([&](MainWindow& window, ViewController& controller, FakePlatform& platform, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        fake.ingestionAddress = nginx.url().substr(0, nginx.url().size() - 1);
        fake.streamActive = [&](const std::string& name) { return nginx.publishes(name) > 0; };
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(window, *youTube));
        std::filesystem::remove(home / "browser.log");
        pressMainButton(window);  // Go Vida
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "live"; }, 60)) << "auto-start";
        const std::string web = "https://" + platform.hostPort().toStdString();

        struct Copy {
            const char* item;
            std::string text;
            bool link;  // offered as a link too
        };
        const std::vector<Copy> copies = {
            {"copyPostURL", web + "/watch?v=b-1", true},
            {"copyStreamHTML",
             "<iframe width=\"560\" height=\"315\" src=\"" + web +
                 "/embed/b-1\" frameborder=\"0\" allow=\"autoplay; encrypted-media\" allowfullscreen></iframe>",
             false},
            {"copyChatURL", web + "/live_chat?v=b-1&embed_domain=[yourdomain]", true},
        };
        for (const Copy& c : copies) {
            SCOPED_TRACE(c.item);
            if (std::string(c.item) == "copyPostURL") {  // its key, Ctrl+Shift+C, on the main window
                ASSERT_TRUE(
                    pumpUntil([&] { return window.menuBar()->findChild<QAction*>("copyPostURL")->isEnabled(); }));
                ASSERT_NO_FATAL_FAILURE(pressKeys(&window, "the main window", {"ctrl+shift+c"},
                                                  [&] { return clipboard() == c.text; }));
            } else {
                ASSERT_NO_FATAL_FAILURE(pickFromShare(window, c.item));
            }
            std::string copied;
            EXPECT_TRUE(pumpUntil([&] { return (copied = clipboard()) == c.text; }, 30)) << copied;
            const std::string targets = clipboard("TARGETS");
            EXPECT_EQ(targets.find("text/uri-list") != std::string::npos, c.link) << targets;
        }
        EXPECT_EQ(window.menuBar()->findChild<QAction*>("copyPostURL")->text().toStdString(), "Copy YouTube URL");

        struct Open {
            const char* item;
            std::string page;
        };
        for (const Open& o : {Open{"viewOnFacebook", web + "/watch?v=b-1"},
                              Open{"viewYTControlRoom", web + "/live_event_analytics?v=b-1"}}) {
            SCOPED_TRACE(o.item);
            const std::string before = browserLog();
            ASSERT_NO_FATAL_FAILURE(pickFromShare(window, o.item));
            EXPECT_TRUE(pumpUntil([&] { return browserLog() == before + o.page + "\n"; }, 30)) << browserLog();
        }
        EXPECT_EQ(window.menuBar()->findChild<QAction*>("viewOnFacebook")->text().toStdString(), "View Watch Page");

        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "complete"; }, 60));
        secrets = fake.secrets();
    });
    if (HasFatalFailure()) return;
    expectNoSecretsInLogs(home / ".local/state", secrets);
}

// The user says no on the platform's page: the waiting sheet closes at once
// (no Cancel, no ten-minute wait), Log In stays, and the next Log In signs in.
TEST_F(YouTubeInTheStudio, ARefusalOnThePlatformsPageEndsTheSignInAtOnceAndTheNextLogInSignsIn) {
    withYouTube([&](MainWindow& window, ViewController& controller, FakePlatform& platform, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        fake.authorizeRefusal = "access_denied";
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
    withYouTube([&](MainWindow& window, ViewController& controller, FakePlatform& platform, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        auto* main = window.findChild<HalvoVidaButton*>("loginLogoutButton");
        ASSERT_TRUE(main);
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(window, *youTube));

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
            QMessageBox* sheet = shownSheet(window);
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->text().toStdString(), c.title);
            EXPECT_NE(sheet->informativeText().toStdString().find(c.details), std::string::npos)
                << sheet->informativeText().toStdString();
            ASSERT_TRUE(clickSheetButton(sheet, c.button)) << c.button;
            ASSERT_TRUE(pumpUntil([&] { return !window.findChild<QMessageBox*>("sheet"); })) << [&] {
                std::string open;
                for (QMessageBox* box : window.findChildren<QMessageBox*>())
                    open += box->text().toStdString() + "|" + box->informativeText().toStdString() + "|" +
                            (box->isVisible() ? "shown" : "hidden") + "\n";
                return open;
            }();
            if (!c.opened.empty()) {
                EXPECT_TRUE(pumpUntil([&] { return browserLog() == openedBefore + c.opened + "\n"; }, 30))
                    << browserLog();
            }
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

// A recording sent to YouTube from the end message: the first Send To YouTube
// waits for the browser's sign-in with a sheet whose Cancel ends it; the next
// signs in through the browser and shows the details sheet, Upload sends the
// movie (one 503 mid-file, resumed) and "Go To YouTube" opens its watch page;
// a second upload cancelled halfway shows no alert, sends nothing more and
// leaves no video; a third, whose sign-in is refused, says "Please Log In
// Again" and signs out.
TEST_F(YouTubeInTheStudio, ARecordingGoesUpFromTheEndMessageAndACancelledUploadLeavesNothing) {
    if (!prepareHome({{"SHOW_LEVELS", false},
                      {"last_dest", "NOWHERE"},
                      {"RECORD_FOLDER", (home / "Recordings").string()}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    std::filesystem::create_directories(home / "Recordings");
    constexpr qint64 kChunk = 4096;  // an empty scene's movie is small
    std::vector<std::string> secrets;
    withYouTube([&](MainWindow& window, ViewController& controller, FakePlatform& platform, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        youTube->youTube().setUploadChunkBytes(kChunk);
        fake.uploadTrouble = {{2, 503}};

        // Record a few seconds (Record Only), then end.
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
        pumpFor(5);
        // Enough of a movie to cut in pieces: a slow machine writes fewer frames a second.
        ASSERT_TRUE(pumpUntil([&] { return qint64(largestFileIn(home / "Recordings")) > 4 * kChunk; }, 120));
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return !controller.running() && window.endMessage()->showing(); }, 60));
        const std::string movie = controller.liveEngine().lastMP4File();
        ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(movie); }, 30)) << movie;
        std::uintmax_t size = 0;  // written to the end
        ASSERT_TRUE(pumpUntil([&] {
            const std::uintmax_t before = size;
            pumpFor(1);
            size = std::filesystem::file_size(movie);
            return size == before;
        }, 30));
        ASSERT_GT(qint64(std::filesystem::file_size(movie)), 3 * kChunk) << "too short to cut";
        auto* send = window.findChild<QWidget*>("endMessageYoutubeButton");
        ASSERT_TRUE(send);
        ASSERT_TRUE(pumpUntil([&] { return send->isVisible(); }));

        // The sign-in waits with its sheet while the user stays on the platform's page;
        // Cancel closes the loopback port and nothing is sent.
        setenv("HV_TEST_BROWSER_STAYS", "1", 1);
        clickWithThePointer(send);
        QMessageBox* waiting = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            waiting = window.findChild<QMessageBox*>("youTubeSignInSheet");
            return waiting && waiting->isVisible() && !browserLog().empty();
        }, 60)) << browserLog();
        unsetenv("HV_TEST_BROWSER_STAYS");
        const QUrl redirect(QString::fromStdString(youTube->youTube().account().pendingRedirectUri()));
        ASSERT_EQ(redirect.host(), "127.0.0.1");
        ASSERT_TRUE(portOpen(quint16(redirect.port())));
        keepScreenshot(waiting, "youtube-upload-sign-in-wait.png");
        ASSERT_TRUE(clickSheetButton(waiting, "Cancel"));
        ASSERT_TRUE(pumpUntil([&] { return !window.findChild<QMessageBox*>("youTubeSignInSheet"); }, 30));
        ASSERT_TRUE(pumpUntil([&] { return !portOpen(quint16(redirect.port())); }, 30)) << "the loopback port stays open";
        const size_t before = platform.requests().size();
        pumpFor(2);
        EXPECT_EQ(platform.requests().size(), before) << "a request after the cancel";
        EXPECT_EQ(platform.requestCount("POST", "/token"), 0);
        EXPECT_FALSE(window.findChild<YouTubeUploadSheet*>("youTubeUploadSheet"));
        EXPECT_FALSE(youTube->youTube().isSignedIn());
        std::filesystem::remove(home / "browser.log");

        // Details asked for once the browser has signed in.
        const auto detailsSheet = [&]() -> YouTubeUploadSheet* {
            YouTubeUploadSheet* sheet = nullptr;
            if (!pumpUntil([&] {
                    sheet = window.findChild<YouTubeUploadSheet*>("youTubeUploadSheet");
                    return sheet && sheet->isVisible() && sheet->isActiveWindow();
                }, 60))
                return nullptr;
            return sheet;
        };
        const auto fillAndUpload = [&](YouTubeUploadSheet* sheet) {
            clickWithThePointer(sheet->titleField());
            ASSERT_NO_FATAL_FAILURE(typeInto(sheet->titleField(), "the upload sheet's title", "Morning show",
                                             {.first = {"ctrl+a"}, .shows = "Morning show"}));
            ASSERT_TRUE(pumpUntil([&] { return sheet->titleField()->text() == "Morning show"; }))
                << sheet->titleField()->text().toStdString();
            clickWithThePointer(sheet->uploadButton());
        };
        clickWithThePointer(send);
        YouTubeUploadSheet* sheet = detailsSheet();
        ASSERT_TRUE(sheet) << browserLog();
        EXPECT_EQ(browserLog(), "https://" + platform.hostPort().toStdString() + youtube::kAuthorizePath + "\n");
        fillAndUpload(sheet);
        if (HasFatalFailure()) return;

        QMessageBox* alert = shownSheet(window, 120);
        ASSERT_TRUE(alert);
        keepScreenshot(&window, "youtube-upload-finished.png");
        EXPECT_EQ(alert->text().toStdString(), "Upload Finished");
        ASSERT_EQ(fake.videos().size(), 1u);
        const std::string videoID = fake.videos().begin()->first;
        const FakeYouTube::Upload& video = fake.videos().begin()->second;
        std::ifstream in(movie, std::ios::binary);
        const QByteArray bytes = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
        EXPECT_EQ(QCryptographicHash::hash(video.bytes, QCryptographicHash::Sha256).toHex(),
                  QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(video.contentType, "video/quicktime");
        EXPECT_EQ(video.resource["snippet"]["title"], "Morning show");
        int asked = 0;
        for (const FakeRequest& r : platform.requests())
            if (r.header("Content-Range").startsWith("bytes */")) ++asked;
        EXPECT_EQ(asked, 1) << "the 503 is resumed from what arrived";

        const std::string openedBefore = browserLog();
        ASSERT_TRUE(clickSheetButton(alert, "Go To YouTube"));
        EXPECT_TRUE(pumpUntil([&] {
            return browserLog() ==
                   openedBefore + "https://" + platform.hostPort().toStdString() + "/watch?v=" + videoID + "\n";
        }, 30)) << browserLog();
        ASSERT_TRUE(pumpUntil([&] { return !window.findChild<QMessageBox*>("sheet"); }));

        // A second upload, cancelled while its second chunk waits for an answer.
        const int chunksBefore = fake.chunksPut();
        fake.uploadTrouble = {{chunksBefore + 2, 0, false, 5000}};
        ASSERT_TRUE(pumpUntil([&] { return send->isVisible(); }));
        clickWithThePointer(send);
        sheet = detailsSheet();
        ASSERT_TRUE(sheet);
        fillAndUpload(sheet);
        if (HasFatalFailure()) return;
        auto* progress = dynamic_cast<QDialog*>(
            [&]() -> QWidget* {
                for (QWidget* w : QApplication::allWidgets())
                    if (w->objectName() == "youTubeUploadProgress") return w;
                return nullptr;
            }());
        ASSERT_TRUE(progress);
        ASSERT_TRUE(pumpUntil([&] { return fake.chunksPut() == chunksBefore + 2 && progress->isVisible(); }, 60));
        QPushButton* cancel = nullptr;
        for (QPushButton* button : progress->findChildren<QPushButton*>())
            if (button->text() == "Cancel") cancel = button;
        ASSERT_TRUE(cancel);
        ASSERT_TRUE(pumpUntil([&] {
            return QApplication::widgetAt(cancel->mapToGlobal(cancel->rect().center())) == cancel;
        }, 30));
        keepScreenshot(&window, "youtube-upload-progress.png");
        clickWithThePointer(cancel);
        ASSERT_TRUE(pumpUntil([&] { return !progress->isVisible() && !youTube->youTube().uploading(); }, 30));
        const size_t requests = platform.requests().size();
        pumpFor(7);  // past the late answer
        EXPECT_EQ(platform.requests().size(), requests) << "a request after the cancel";
        EXPECT_FALSE(window.findChild<QMessageBox*>("sheet")) << "an alert after the cancel";
        EXPECT_EQ(fake.videos().size(), 1u);

        // A third upload whose sign-in the platform no longer takes: "Please Log In Again", signed out.
        fake.expireAccessTokens();
        fake.refuseRefresh = true;
        clickWithThePointer(send);
        sheet = detailsSheet();
        ASSERT_TRUE(sheet);
        fillAndUpload(sheet);
        if (HasFatalFailure()) return;
        QMessageBox* again = shownSheet(window);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->text().toStdString(), "Please Log In Again");
        EXPECT_EQ(again->informativeText().toStdString(), "Halvo Vida couldn't connect to YouTube. Please try again.");
        EXPECT_FALSE(youTube->youTube().isSignedIn());
        EXPECT_FALSE(Keystash::passwordForService(Keystash::kAccountService, ViewController::accountID()));
        EXPECT_EQ(fake.videos().size(), 1u);
        secrets = fake.secrets();
    });
    if (HasFatalFailure()) return;
    expectNoSecretsInLogs(home / ".local/state", secrets);
}

// Scheduled from the sheet a minute or two ahead with a cover: the insert
// waits for its time, the thumbnail follows the insert after the wait; Go Vida
// at once asks first, then previews that broadcast (auto-start set), which the
// platform moves to testing; an End during that move stops once it is seen.
// Started early again it previews in testing and goes live at its time.
TEST_F(YouTubeInTheStudio, AScheduledBroadcastStartedEarlyPreviewsInTestingAndGoesLiveAtItsTime) {
    PrivateNginx nginx;
    ASSERT_TRUE(nginx.start());
    std::vector<std::string> secrets;
    withYouTube([&](MainWindow& window, ViewController& controller, FakePlatform& platform, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        fake.ingestionAddress = nginx.url().substr(0, nginx.url().size() - 1);
        fake.streamActive = [&](const std::string& name) { return nginx.publishes(name) > 0; };
        const std::string written = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 900, Qt::UTC)
                                        .toString(Qt::ISODate)
                                        .toStdString();
        fake.chatPages[""] = {{"items",
                               {{{"id", "m1"},
                                 {"snippet",
                                  {{"type", "textMessageEvent"},
                                   {"displayMessage", "hello"},
                                   {"authorChannelId", "UCBo"},
                                   {"publishedAt", written}}},
                                 {"authorDetails", {{"displayName", "Bo"}}}}}},
                              {"pollingIntervalMillis", 10000}};
        using Clock = std::chrono::steady_clock;
        std::map<std::string, Clock::time_point> seen;  // the first time of each call
        platform.onRequest([&](const FakeRequest& r) {
            seen.emplace((r.method + " " + r.path).toStdString(), Clock::now());
        });
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(window, *youTube));

        HVSchedulingWindowController* sheet = openSchedulingSheet(window);
        ASSERT_TRUE(sheet) << "no scheduling sheet";
        ASSERT_TRUE(pumpUntil([&] { return sheet->isActiveWindow(); }, 30));
        clickWithThePointer(sheet->titleField());
        ASSERT_NO_FATAL_FAILURE(typeInto(sheet->titleField(), "the sheet's title", "Evening show", {.shows = "Evening show"}));
        ASSERT_TRUE(pumpUntil([&] { return sheet->titleField()->text() == "Evening show"; }));
        // Time enough to preview twice before it. The earliest time allowed
        // moves on with each minute and a picked time below it is raised to
        // it: a whole minute above it stays where it is until the sheet's OK.
        sheet->datePicker()->setDateTime(sheet->datePicker()->minimumDateTime().addSecs(60));
        const qint64 startsAt = sheet->datePicker()->dateTime().toSecsSinceEpoch();
        QImage cover(2048, 1024, QImage::Format_RGB32);
        cover.fill(QColor(40, 160, 200));
        const std::string coverFile = (home / "cover.png").string();
        ASSERT_TRUE(cover.save(QString::fromStdString(coverFile)));
        sheet->setCoverFile(coverFile);
        clickWithThePointer(sheet->okButton());

        // The broadcast for later, then its thumbnail after the wait.
        ASSERT_TRUE(pumpUntil([&] { return !fake.thumbnails().empty(); }, 90));
        ASSERT_TRUE(pumpUntil([&] { return !sheet->isVisible(); }, 30)) << "the sheet stays up";
        const std::string id = fake.thumbnails().begin()->first;
        const Value insert = Value::parse(fake.lastRequest("POST", "/youtube/v3/liveBroadcasts")->body.toStdString());
        EXPECT_EQ(insert["snippet"]["title"], "Evening show");
        EXPECT_EQ(insert["contentDetails"]["enableAutoStart"], false);
        EXPECT_EQ(QDateTime::fromString(QString::fromStdString(insert["snippet"]["scheduledStartTime"].get<std::string>()),
                                        Qt::ISODate)
                      .toSecsSinceEpoch(),
                  startsAt);
        EXPECT_GE(seen["POST /upload/youtube/v3/thumbnails/set"] - seen["POST /youtube/v3/liveBroadcasts"],
                  std::chrono::seconds(11));
        const QImage thumbnail = QImage::fromData(fake.thumbnails().begin()->second, "JPEG");
        EXPECT_EQ(thumbnail.size(), QSize(1024, 512));
        const QRgb centre = thumbnail.pixel(512, 256);
        EXPECT_TRUE(std::abs(qRed(centre) - 40) < 12 && std::abs(qGreen(centre) - 160) < 12 &&
                    std::abs(qBlue(centre) - 200) < 12)
            << std::hex << centre;
        ASSERT_TRUE(pumpUntil([&] { return youTube->scheduledPicked(); }, 60)) << "the new broadcast is picked";

        // Go Vida before its time asks first; "Go Vida Now" streams to the scheduled broadcast
        // (auto-start set, no second broadcast) as a preview, which the platform moves to
        // testing once the stream is active. An End during that move waits for it.
        fake.testStartingReads = 2;
        const auto goVidaNow = [&] {
            pressMainButton(window);
            QMessageBox* ask = shownSheet(window);
            ASSERT_TRUE(ask);
            EXPECT_EQ(ask->text().toStdString(), "Go Vida Early?");
            ASSERT_TRUE(clickSheetButton(ask, "Go Vida Now"));
            ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
            EXPECT_TRUE(controller.isPreviewing()) << "a broadcast started before its time previews";
        };
        goVidaNow();
        if (HasFatalFailure()) return;
        EXPECT_EQ(fake.broadcasts().at(id).resource["contentDetails"]["enableAutoStart"], true);
        EXPECT_EQ(platform.requestCount("PUT", "/youtube/v3/liveBroadcasts"), 1) << "auto-start";
        const auto inserts = std::count_if(platform.requests().begin(), platform.requests().end(),
                                           [](const FakeRequest& r) { return r.path == "/youtube/v3/liveBroadcasts" && r.method == "POST"; });
        EXPECT_EQ(inserts, 1) << "no second broadcast";
        const std::string streamName =
            fake.streams().at(fake.broadcasts().at(id).streamID)["cdn"]["ingestionInfo"]["streamName"].get<std::string>();
        ASSERT_TRUE(pumpUntil([&] { return nginx.publishes(streamName) > 0; }, 60));
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf(id) == "testStarting" && controller.waitingForYouTube(); }, 60))
            << fake.statusOf(id);
        pressMainButton(window);  // End, while the platform moves the broadcast to testing
        pumpFor(0.5);
        EXPECT_TRUE(controller.running()) << "the End waits for the move";
        EXPECT_TRUE(controller.stopAfterWaitingForYouTube());
        ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 60));
        EXPECT_NE(loggedText().find("status testing achieved"), std::string::npos) << "it stopped before the wait ended";
        EXPECT_EQ(fake.statusOf(id), "testing");
        EXPECT_EQ(platform.requestCount("POST", "/youtube/v3/liveBroadcasts/transition"), 1) << "the preview stays in testing";
        ASSERT_LT(QDateTime::currentSecsSinceEpoch() + 10, startsAt) << "too slow to preview again";

        // Started again before its time, it previews in testing; at its time it goes live.
        pumpUntil([&] { return !controller.startingOrStopping(); }, 30);
        goVidaNow();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf(id) == "live"; }, 240)) << fake.statusOf(id);
        EXPECT_GE(QDateTime::currentSecsSinceEpoch(), startsAt);
        EXPECT_NE(loggedText().find("And we're live!"), std::string::npos);
        EXPECT_FALSE(controller.isPreviewing());
        ASSERT_TRUE(pumpUntil([&] { return youTube->commentCount() == 1; }, 60)) << "the chat once live";
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf(id) == "complete"; }, 60));
        secrets = fake.secrets();
    });
    if (HasFatalFailure()) return;
    expectNoSecretsInLogs(home / ".local/state", secrets);
}

// A broadcast the account scheduled earlier is listed in the schedule pop-up.
// One scheduled from the sheet by the pointer and the keyboard is picked, and
// its row shows beside the main button: View Post opens its watch page,
// Settings its edit page in the platform's studio; Delete asks first and
// deletes it at the platform, which takes it out of the menu and the row
// away. The earlier one stays listed.
TEST_F(YouTubeInTheStudio, AScheduledBroadcastsRowOpensItsPagesAndItsDeleteButtonDeletesIt) {
    withYouTube([&](MainWindow& window, ViewController&, FakePlatform& platform, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        const std::string starts = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 7200, Qt::UTC)
                                       .toString(Qt::ISODate)
                                       .toStdString();
        fake.broadcasts()["b-later"] = {
            {{"id", "b-later"},
             {"snippet", {{"title", "Evening show"}, {"scheduledStartTime", starts}, {"liveChatId", "chat-b-later"}}},
             {"status", {{"lifeCycleStatus", "ready"}, {"privacyStatus", "public"}}},
             {"contentDetails", {{"enableAutoStart", false}}}},
            ""};
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(window, *youTube));

        HVPopupButtonWidget* popUp = window.controls()->schedulePopUp();
        const auto listed = [&](const std::string& id) {
            for (size_t i = 0; i < popUp->themenu().numberOfItems(); ++i)
                if (popUp->themenu().itemAtIndex(i)->representedObject == Value(id)) return true;
            return false;
        };
        ASSERT_TRUE(pumpUntil([&] { return popUp->isVisible() && listed("b-later"); }, 60))
            << "the broadcast scheduled earlier listed";
        const auto button = [&](const char* name) {
            auto* found = window.findChild<HalvoVidaButton*>(name);
            EXPECT_TRUE(found) << name;
            return found;
        };
        HalvoVidaButton *view = button("scheduledButton"), *remove = button("cancelButton"),
                        *settings = button("settingsButton"), *controlRoom = button("controlRoomButton");
        ASSERT_TRUE(view && remove && settings && controlRoom);
        EXPECT_FALSE(view->isVisible() || remove->isVisible() || settings->isVisible())
            << "nothing scheduled is picked yet";

        // Schedule pop-up ▸ "New Scheduled Vida...", a title typed, OK.
        HVSchedulingWindowController* sheet = openSchedulingSheet(window);
        ASSERT_TRUE(sheet) << "no scheduling sheet";
        ASSERT_TRUE(pumpUntil([&] { return sheet->isActiveWindow(); }, 30));
        clickWithThePointer(sheet->titleField());
        ASSERT_NO_FATAL_FAILURE(typeInto(sheet->titleField(), "the sheet's title", "Morning show", {.shows = "Morning show"}));
        ASSERT_TRUE(pumpUntil([&] { return sheet->titleField()->text() == "Morning show"; }));
        sheet->datePicker()->setDateTime(sheet->datePicker()->minimumDateTime().addSecs(3600));
        clickOnceReachable(sheet->okButton(), "the sheet's OK");
        ASSERT_TRUE(pumpUntil([&] { return fake.broadcasts().size() == 2; }, 90)) << "no broadcast made";
        std::string made;
        for (const auto& [id, broadcast] : fake.broadcasts())
            if (id != "b-later") made = id;
        EXPECT_EQ(fake.broadcasts().at(made).resource["snippet"]["title"], "Morning show");
        ASSERT_TRUE(pumpUntil([&] { return listed(made) && youTube->scheduledPicked(); }, 60))
            << "the new broadcast is listed and picked";
        EXPECT_TRUE(pumpUntil([&] {
            return view->isVisible() && remove->isVisible() && settings->isVisible() && controlRoom->isVisible();
        })) << "the schedule row";

        // View Post and Settings open its pages in the browser.
        setenv("HV_TEST_BROWSER_STAYS", "1", 1);
        const std::shared_ptr<void> unset(nullptr, [](void*) { unsetenv("HV_TEST_BROWSER_STAYS"); });
        const std::string studio = "https://" + platform.hostPort().toStdString();
        const struct {
            HalvoVidaButton* button;
            const char* what;
            std::string page;
        } opens[] = {{view, "View Post", studio + "/watch?v=" + made},
                     {settings, "Settings", studio + "/video/" + made + "/edit"}};
        for (const auto& o : opens) {
            const std::string before = browserLog();
            clickOnceReachable(o.button, o.what);
            EXPECT_TRUE(pumpUntil([&] { return browserLog() == before + o.page + "\n"; }, 30))
                << o.what << " opened:\n" << browserLog();
        }

        // Delete asks first, then deletes it at the platform.
        clickOnceReachable(remove, "the Delete button");
        QMessageBox* ask = shownSheet(window);
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->text().toStdString(), "Delete This Scheduled Vida?");
        EXPECT_EQ(ask->informativeText().toStdString(),
                  "Do you want to delete this scheduled live and remove the announcement from YouTube?");
        ASSERT_TRUE(clickSheetButton(ask, "Delete"));
        ASSERT_TRUE(pumpUntil([&] { return !fake.broadcasts().count(made); }, 60)) << "deleted at the platform";
        EXPECT_TRUE(pumpUntil([&] { return !listed(made) && !remove->isVisible() && !view->isVisible(); }, 60))
            << "the broadcast leaves the menu and its row goes";
        EXPECT_FALSE(youTube->scheduledPicked());
        EXPECT_TRUE(listed("b-later")) << "the other scheduled broadcast stays";
        EXPECT_TRUE(fake.broadcasts().count("b-later"));
    });
}

// The schedule row driven as the user does, with the studio tests' pointer
// (never made; its functions are the tests').
struct EveningShow : YouTubeInTheStudio {
    // A broadcast of the platform's schedule "b-later" named "Evening show",
    // starting `secondsAhead` from now.
    static void seedEveningShow(FakeYouTube& fake, long secondsAhead) {
        const std::string starts =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + secondsAhead, Qt::UTC)
                .toString(Qt::ISODate)
                .toStdString();
        fake.broadcasts()["b-later"] = {
            {{"id", "b-later"},
             {"snippet", {{"title", "Evening show"}, {"scheduledStartTime", starts}, {"liveChatId", "chat-b-later"}}},
             {"status", {{"lifeCycleStatus", "ready"}, {"privacyStatus", "public"}}},
             {"contentDetails", {{"enableAutoStart", false}}}},
            ""};
    }

    static bool eveningShowListed(HVPopupButtonWidget* popUp) {
        for (size_t i = 0; i < popUp->themenu().numberOfItems(); ++i)
            if (popUp->themenu().itemAtIndex(i)->representedObject == Value("b-later")) return true;
        return false;
    }

    // Schedule pop-up ▸ "… (Evening show)" by the pointer (again when a refresh
    // of the list rebuilt the menu under the pointer).
    static void pickEveningShow(MainWindow& window, HLYoutubeDestination* youTube) {
        HVPopupButtonWidget* popUp = window.controls()->schedulePopUp();
        ASSERT_TRUE(pumpUntil([&] { return popUp->isVisible() && EveningShow::eveningShowListed(popUp); }, 60))
            << "the scheduled broadcast listed";
        for (int attempt = 0; attempt < 3 && !youTube->scheduledPicked(); ++attempt) {
            clickWithThePointer(popUp);
            QMenu* menu = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            }));
            QAction* later = nullptr;
            for (QAction* action : menu->actions())
                if (action->text().endsWith("(Evening show)")) later = action;
            ASSERT_TRUE(later) << "no item for the scheduled broadcast";
            clickAtWithThePointer(menu->mapToGlobal(menu->actionGeometry(later).center()));
            pumpUntil([&] { return youTube->scheduledPicked(); }, 5);
        }
        ASSERT_TRUE(youTube->scheduledPicked());
    }
};

// A scheduled broadcast picked two hours ahead: the main button counts down
// to its start (hours, minutes, seconds, ticking), grey while more than 20
// minutes are left, and its tool tip tells when it is scheduled for.
TEST_F(YouTubeInTheStudio, APickedScheduledBroadcastCountsDownOnTheMainButton) {
    withYouTube([&](MainWindow& window, ViewController&, FakePlatform&, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        EveningShow::seedEveningShow(fake, 7200);
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(window, *youTube));
        HalvoVidaButton* main = window.controls()->mainButton();
        ASSERT_TRUE(pumpUntil([&] { return main->isVisible() && main->title() == "Go Vida"; }, 60))
            << "main button: " << main->title().toStdString();
        const auto centreLeft = [&] {
            const QImage shot = main->grab().toImage();
            return shot.pixelColor(std::min(10, shot.width() / 4), shot.height() / 2);
        };
        const QColor blue = centreLeft();
        EXPECT_GT(blue.blue(), blue.red() + 60) << "Go Vida is blue: " << blue.name().toStdString();
        ASSERT_NO_FATAL_FAILURE(EveningShow::pickEveningShow(window, youTube));

        const QRegularExpression countdown("^1:59:[0-5][0-9]$");
        ASSERT_TRUE(pumpUntil([&] { return countdown.match(main->title()).hasMatch(); }, 30))
            << "main button: " << main->title().toStdString();
        const QString first = main->title();
        EXPECT_TRUE(pumpUntil([&] { return main->title() != first && countdown.match(main->title()).hasMatch(); }, 30))
            << "the countdown does not tick: " << main->title().toStdString();
        EXPECT_TRUE(main->toolTip().startsWith("Vida scheduled for ")) << main->toolTip().toStdString();
        const QColor grey = centreLeft();
        EXPECT_LT(std::abs(grey.blue() - grey.red()), 30)
            << "more than 20 minutes ahead is grey: " << grey.name().toStdString();
        const std::filesystem::path shot = home / "scheduled-countdown.png";
        window.grab().toImage().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
    });
}

}  // namespace
}  // namespace hv::test
