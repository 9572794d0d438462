// The terms sheet and the support chat on the web engine (offscreen),
// against pages of a local HTTP server on 127.0.0.1: the maker's services are
// never contacted. Run as root, the engine's sandbox is off through
// QTWEBENGINE_DISABLE_SANDBOX, which tools/peers exports.
#include "ui/windows/HVWebSheets.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QWebEngineView>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/DestinationHttpServer.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WebEngineAsanOptions.h"

namespace hv::test {
namespace {

// Each test gets two servers of its own. The pages under test come from site, while elsewhere
// plays the foreign host, whose request log must stay empty when a navigation is turned away. The
// addresses the owner is asked to open in the browser collect in external.
class WebSheets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { webEngineQtApp(); }
    void SetUp() override {
        HV_REQUIRE_WEB_ENGINE();
        ASSERT_TRUE(site.listening() && elsewhere.listening());
    }
    // The other server under another host name.
    QByteArray elsewhereUrl(const QByteArray& path) const {
        // Both servers run on the same machine, so the name localhost is what makes this a
        // different host from 127.0.0.1. With the numeric address only the port would differ.
        return "http://localhost:" + QByteArray::number(elsewhere.port()) + path;
    }
    void shoot(QWidget& window, const char* name) {
        const std::filesystem::path shot = home / name;
        window.grab().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
    }
    TempDir home;
    UserDefaults defaults{home / "defaults.json"};
    DestinationHttpServer site, elsewhere;
    std::vector<QUrl> external;
};

// Two sheets share one owner, whose callbacks append to calls: the first is cancelled, the second
// agreed to. For the second the whole list is compared, so a repeated, missing or reordered
// callback fails the test.
TEST_F(WebSheets, TermsLinksGoToTheBrowserAndOKAcceptsOnce) {
    site.route("/terms.html",
               {200, "text/html",
                "<html><body><h1>Terms</h1><a id='l' href='" + elsewhereUrl("/other") + "'>more</a></body></html>"});
    std::vector<std::string> calls;
    HVEULAWindowController::Owner owner;
    owner.setDisplayingEULA = [&](bool on) { calls.push_back(on ? "displaying" : "gone"); };
    owner.setJustAgreed = [&](bool) { calls.push_back("justAgreed"); };
    owner.setupButtonUI = [&] { calls.push_back("setupButtonUI"); };
    owner.performHWCheck = [&](bool firstRun) { calls.push_back(firstRun ? "hwCheck first run" : "hwCheck"); };
    // Ending the process is only recorded, so the test goes on after Cancel.
    owner.exitProcess = [&](int status) { calls.push_back("exit " + std::to_string(status)); };
    owner.openExternal = [&](const QUrl& url) { external.push_back(url); };
    {
        HVEULAWindowController terms(defaults, owner, QUrl(QString::fromUtf8(site.url("/terms.html"))));
        terms.showEulaModalToWindow(nullptr);
        // The script below looks up the link by its id, so the page has to be loaded first.
        ASSERT_TRUE(pumpUntil([&] { return terms.initialLoad(); }, 60));
        shoot(terms, "terms-sheet.png");
        terms.webview()->page()->runJavaScript("document.getElementById('l').click();");
        ASSERT_TRUE(pumpUntil([&] { return !external.empty(); }, 30));
        EXPECT_EQ(external.front().toString().toUtf8(), elsewhereUrl("/other"));
        // The condition is never true, so this spends the full half second in the event loop. A
        // navigation that was wrongly let through gets time to show before the next two checks.
        pumpUntil([] { return false; }, 0.5);
        EXPECT_EQ(terms.webview()->url().path(), "/terms.html") << "the sheet keeps its page";
        // No request at all means the link was diverted before anything was fetched, not after a
        // load had begun.
        EXPECT_EQ(elsewhere.requestsFor("/other"), 0);
        // Cancel: nothing stored, the process ends with 0.
        terms.findChild<QPushButton*>("eulaCancel")->click();
        EXPECT_FALSE(defaults.hasStoredValue("EULA_AGREED"));
        EXPECT_EQ(calls.back(), "exit 0");
    }
    // The cancelled run has left its own entries, which would spoil the exact comparison below.
    calls.clear();
    HVEULAWindowController terms(defaults, owner, QUrl(QString::fromUtf8(site.url("/terms.html"))));
    terms.showEulaModalToWindow(nullptr);
    // OK is clicked without waiting for the page, so agreeing doesn't depend on a finished load.
    terms.findChild<QPushButton*>("eulaOk")->click();
    EXPECT_TRUE(defaults.boolForKey("EULA_AGREED"));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"displaying", "justAgreed", "gone", "setupButtonUI", "hwCheck first run"}));
}

// The callbacks push into vectors, and the checks compare whole histories: helpButton, levels and
// contactSupport must hold exactly the calls made so far, without extras.
TEST_F(WebSheets, ChatShowsAndHidesOnThePagesMessagesAndKeepsOtherHostsOut) {
    // A page of the support site: it reports 3 unread messages, and closes
    // the window when asked to show the chat.
    site.route("/intercom.html", {200, "text/html",
                                  "<html><body style='background:#fff'><p>Chat</p><script>"
                                  "window.Intercom = function (c) { if (c === 'show') setTimeout(function () {"
                                  "  window.webkit.messageHandlers.interOp.postMessage('close'); }, 500); };"
                                  "window.webkit.messageHandlers.interOp.postMessage('unread 3');"
                                  "</script></body></html>"});
    site.route("/blank.html", {200, "text/html", "<html><body></body></html>"});
    // The local server takes the place of the support site before the window is built, so that
    // loadIntercom finds its page there.
    defaults.setString("SUPPORT_SITE", site.url("").toStdString());
    std::vector<bool> helpButton, contactSupport;
    std::vector<int> levels;
    // Captured by reference, so the test can switch the network off and on between two calls.
    bool reachable = true;
    HVIntercomWindowController::Owner owner;
    owner.reachableWithMessage = [&] { return reachable; };
    owner.showHideIntercomMessage = [&](bool show) { helpButton.push_back(show); };
    owner.setHUDWindowLevels = [&](int level) { levels.push_back(level); };
    owner.enableContactSupport = [&](bool on) { contactSupport.push_back(on); };
    owner.openExternal = [&](const QUrl& url) { external.push_back(url); };
    HVIntercomWindowController chat(defaults, owner);
    // Building the window alone already reports once that contacting support is possible.
    EXPECT_EQ(contactSupport, std::vector<bool>{true});
    EXPECT_EQ(chat.webview()->size(), QSize(420, 700));

    chat.loadIntercom();
    // The page posts its unread count while it loads, so a message arriving here also proves that
    // the script bridge works before the window has ever been shown.
    ASSERT_TRUE(pumpUntil([&] { return !helpButton.empty(); }, 60)) << "no \"unread 3\" from the page";
    EXPECT_EQ(helpButton, std::vector<bool>{true});

    // Unreachable: nothing shows (the main window controller tells the user).
    reachable = false;
    chat.showIntercomScreen();
    EXPECT_FALSE(chat.isVisible());
    reachable = true;
    // Once asked to show the chat, the page waits 500 ms before it posts "close". That leaves time
    // to check and grab the visible window.
    chat.showIntercomScreen();
    EXPECT_TRUE(chat.isVisible());
    EXPECT_EQ(levels, std::vector<int>{0});
    shoot(chat, "support-chat.png");
    ASSERT_TRUE(pumpUntil([&] { return !chat.isVisible(); }, 30)) << "the page's \"close\" hides the window";
    EXPECT_EQ(levels, std::vector<int>{0}) << "hidden by the page: the floating windows stay where they are";

    // A link with "intercom" in its query, on another host, goes to the browser.
    const QByteArray other = elsewhereUrl("/page?from=intercom");
    // Setting the location from a script navigates the main frame without a click, so the host
    // check must not depend on how a navigation starts.
    chat.webview()->page()->runJavaScript("location.href = '" + QString::fromUtf8(other) + "';");
    ASSERT_TRUE(pumpUntil([&] { return !external.empty(); }, 30));
    EXPECT_EQ(external.front().toString().toUtf8(), other);
    EXPECT_EQ(elsewhere.requests().size(), 0u);
    EXPECT_EQ(chat.webview()->url().path(), "/intercom.html");

    // Muting twice loads the empty page once.
    chat.setMuted(true);
    chat.setMuted(true);
    ASSERT_TRUE(pumpUntil([&] { return site.requestsFor("/blank.html") > 0; }, 30));
    // One more second of event loop, so that a second load of the empty page would be counted too.
    pumpUntil([] { return false; }, 1);
    EXPECT_EQ(site.requestsFor("/blank.html"), 1);
    // The second setMuted adds no entry: the owner hears of the change once.
    EXPECT_EQ(contactSupport, (std::vector<bool>{true, false}));
}

TEST(ChatPolicy, TheHostDecidesNotTheText) {
    TempDir home;
    UserDefaults defaults{home / "defaults.json"};
    defaults.setString("SUPPORT_SITE", "https://support.example.org");
    defaults.setObject("SUPPORT_CHAT_HOSTS", Value::array({"chat-service.example.net"}));
    // This test has no fixture to start the application, and a widget can't be built without one.
    webEngineQtApp();
    // The owner has no callbacks set, so building the window and asking allowed must work without
    // them.
    HVIntercomWindowController chat(defaults, {});
    struct Case {
        const char* url;
        bool mainFrame, allowed;
    } cases[] = {
        {"https://support.example.org/intercom.html", true, true},
        {"https://support.example.org/blank.html", true, true},
        {"https://evil.example.com/?q=intercom", true, false},
        {"https://evil.example.com/blank.html", true, false},
        {"https://support.example.org.evil.example.com/intercom.html", true, false},
        {"https://widget.chat-service.example.net/frame", false, true},
        {"https://widget.chat-service.example.net/frame", true, false},  // never the whole window
        {"https://chat-service.example.net.evil.example.com/x", false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(chat.allowed(QUrl(c.url), c.mainFrame), c.allowed) << c.url;
}

}  // namespace
}  // namespace hv::test
