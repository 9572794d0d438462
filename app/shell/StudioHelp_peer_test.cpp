// The help windows of the running studio under Xvfb, opened as a user opens
// them: the terms sheet at the first start and the Help menu's items, against
// pages of a local HTTP server on 127.0.0.1 (the maker's services are never
// contacted). Run as root, the web engine's sandbox is off through
// QTWEBENGINE_DISABLE_SANDBOX, which tools/peers exports.
#include "tests/support/RunningStudio.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <QWebEngineView>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/DestinationHttpServer.h"
#include "ui/windows/HVAboutBox.h"
#include "ui/windows/HVLogSubmitter.h"
#include "ui/windows/HVWebSheets.h"

namespace hv::test {
namespace {

// A socket listening on 127.0.0.1 at a port the system picks, opened before
// the studio's application exists so that its address can go into the
// settings the studio starts with; `close` leaves a port nobody answers on.
struct LoopbackPort {
    LoopbackPort() {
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
    ~LoopbackPort() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    int fd = -1;
    int port = 0;
};

class StudioHelp : public RunningStudio {
protected:
    // The background of the test's pages.
    static inline const QColor kPage{255, 238, 170};

    // The usual start without the accepted terms, with `extra` on top.
    bool prepareFirstStart(const Value& extra) {
        if (!usePrivateHome()) return false;
        Value defaults = {
            {"SCENES",
             Value::array({{{"UUID", kSceneUUID}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", kSceneUUID},
            // The audio mixer, shown at start by default, would cover the sheets.
            {"SHOW_LEVELS", false},
        };
        defaults.update(extra);
        writeSettings(defaults);
        return true;
    }
    // The screen as the X server shows it (a widget's own grab leaves web
    // pages blank), once the test pages' colour fills most of `page` when
    // given. Answers whether it did.
    bool shoot(const std::string& name, QWidget* page = nullptr) {
        QImage shot;
        auto grab = [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            if (!page) return true;
            const QRect area(page->mapToGlobal(QPoint(0, 0)), page->size());
            const int filled = countPixels(shot, area, [](QColor c) {
                return std::abs(c.red() - kPage.red()) + std::abs(c.green() - kPage.green()) +
                           std::abs(c.blue() - kPage.blue()) <
                       24;
            });
            return filled > area.width() * area.height() / 2;
        };
        pumpUntil([] { return false; }, 0.3);
        const bool ready = pumpUntil(grab);
        const std::filesystem::path file = home / name;
        shot.save(QString::fromStdString(file.string()));
        keepArtifact(file);
        return ready;
    }
    static QAction* helpItem(MainWindow& window, const QString& title) {
        auto* help = window.findChild<QMenu*>("helpMenu");
        if (!help) return nullptr;
        for (QAction* action : help->actions())
            if (action->text() == title) return action;
        return nullptr;
    }
    std::string log() const {
        const std::filesystem::path logs = home / ".local/state/HalvoVida/Logs";
        std::string text;
        if (std::filesystem::exists(logs))
            for (const auto& entry : std::filesystem::directory_iterator(logs)) text += readFileText(entry.path());
        return text;
    }
};

TEST_F(StudioHelp, TheTermsAcceptedAtTheFirstStartSurviveTheEncoderCheck) {
    LoopbackPort port;
    ASSERT_GT(port.port, 0);
    if (!prepareFirstStart({{"TERMS_PAGE", port.url("/terms.html")}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController& controller) {
        DestinationHttpServer site(port.fd);
        port.fd = -1;  // the server's now
        site.route(
            "/terms.html",
            {200, "text/html", "<html><body style='background:#ffeeaa'><h1>Terms of Use</h1></body></html>", {}});
        HVEULAWindowController* terms = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            // A window of its own that the main window holds.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == "eulaSheet") terms = dynamic_cast<HVEULAWindowController*>(top);
            return terms && terms->isVisible() && terms->windowHandle() &&
                   terms->windowHandle()->transientParent() == window.windowHandle();
        })) << "no terms sheet at the first start";
        EXPECT_TRUE(controller.displayingEULA());
        ASSERT_TRUE(pumpUntil([&] { return terms->initialLoad(); }, 60)) << "the terms page did not load";
        EXPECT_EQ(site.requestsFor("/terms.html"), 1);
        EXPECT_TRUE(shoot("terms-sheet-at-first-start.png", terms->webview())) << "the terms page shows no text";

        QTest::mouseClick(terms->findChild<QPushButton*>("eulaOk"), Qt::LeftButton);
        EXPECT_FALSE(terms->isVisible());
        EXPECT_FALSE(controller.displayingEULA());
        // The engine's encoder check ran on the acceptance (it reads and
        // clears "just agreed") and kept it: the software encoder counts.
        EXPECT_FALSE(controller.justAgreed());
        EXPECT_TRUE(pumpUntil([&] { return log().find("performHWCheck 1") != std::string::npos; }));
        EXPECT_EQ(log().find("Detected no HW encode"), std::string::npos);
        UserDefaults::standard().synchronize();
        EXPECT_TRUE(UserDefaults::standard().boolForKey("EULA_AGREED"));
        UserDefaults onDisk(home / ".config/HalvoVida/defaults.json");
        EXPECT_TRUE(onDisk.boolForKey("EULA_AGREED"));
    });
}

TEST_F(StudioHelp, TheHelpMenuOpensTheChatTheLogSenderAndTheAboutAndNoticesWindows) {
    LoopbackPort port;
    ASSERT_GT(port.port, 0);
    // The support site: its chat page reports 3 unread messages; asked to
    // show the chat it reports none and closes the window once the site says
    // the chat is over ("/chat-over" answers, after the test saw the page).
    const std::string site = port.url("");
    if (!prepareHome({{"SUPPORT_SITE", site}, {"SHOW_LEVELS", false}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        DestinationHttpServer server(port.fd);
        port.fd = -1;
        server.respond(404, "text/plain", "");
        server.route("/intercom.html", {200,
                                        "text/html",
                                        "<html><body style='background:#ffeeaa'><p>Chat</p><script>"
                                        "function over() { fetch('/chat-over').then(function (r) {"
                                        "  if (!r.ok) { setTimeout(over, 250); return; }"
                                        "  window.webkit.messageHandlers.interOp.postMessage('unread 0');"
                                        "  window.webkit.messageHandlers.interOp.postMessage('close'); },"
                                        "  function () { setTimeout(over, 250); }); }"
                                        "window.Intercom = function (c) { if (c === 'show') over(); };"
                                        "window.webkit.messageHandlers.interOp.postMessage('unread 3');"
                                        "</script></body></html>",
                                        {}});
        auto* help = window.findChild<QMenu*>("helpMenu");
        ASSERT_TRUE(help);
        QStringList titles;
        for (QAction* action : help->actions())
            if (!action->isSeparator()) titles << action->text();
        EXPECT_EQ(titles, QStringList({"Contact Support", "&Reveal Log File", "Send Logs...", "Open-Source Notices",
                                       "About Halvo Vida"}));

        // The chat loads once set-up is complete; its unread count shows the help button.
        auto* button = window.findChild<QToolButton*>("intercomButton");
        ASSERT_TRUE(button);
        EXPECT_TRUE(pumpUntil([&] { return button->isVisible(); }, 60)) << "\"unread 3\" showed no help button";
        EXPECT_EQ(server.requestsFor("/intercom.html"), 1);
        QAction* contact = helpItem(window, "Contact Support");
        ASSERT_TRUE(contact && contact->isEnabled());
        contact->trigger();
        auto* chat = topLevel<HVIntercomWindowController>();
        ASSERT_TRUE(chat && chat->isVisible());
        EXPECT_TRUE(shoot("support-chat-from-the-help-menu.png", chat->webview())) << "the chat page shows no text";
        server.route("/chat-over", {200, "text/plain", "over", {}});
        EXPECT_TRUE(pumpUntil([&] { return !chat->isVisible() && !button->isVisible(); }))
            << "the page's \"unread 0\" and \"close\" left the window or the button up";

        // The log sender lists the studio's own log and where it would go:
        // nowhere, as no report address is set, so Send stays off.
        helpItem(window, "Send Logs...")->trigger();
        auto* logs = window.findChild<HVLogSubmitter*>("logSender");
        ASSERT_TRUE(pumpUntil([&] { return logs && logs->isVisible(); }));
        EXPECT_TRUE(logs->endpointLine()->text().startsWith("No report address is set"));
        ASSERT_GE(logs->fileList()->count(), 1);
        EXPECT_TRUE(logs->fileList()->item(0)->text().startsWith("HalvoVida"))
            << logs->fileList()->item(0)->text().toStdString();
        ASSERT_NO_FATAL_FAILURE(typeInto(logs->nameField(), "the log sender's name", "Ada"));
        ASSERT_NO_FATAL_FAILURE(typeInto(logs->emailField(), "the log sender's address", "ada@example.org"));
        EXPECT_FALSE(logs->sendButton()->isEnabled());
        shoot("log-sender-from-the-help-menu.png");
        logs->debugCancelClicked();
        EXPECT_FALSE(logs->isVisible());

        // About: the version; asked again, the same window.
        helpItem(window, "About Halvo Vida")->trigger();
        auto* about = topLevel<HVAboutBox>();
        ASSERT_TRUE(about && about->isVisible());
        EXPECT_EQ(about->versField()->text(), HVAboutBox::versionText());
        EXPECT_TRUE(about->versField()->text().startsWith("v0."));
        shoot("about-from-the-help-menu.png");
        about->close();
        helpItem(window, "About Halvo Vida")->trigger();
        EXPECT_EQ(topLevel<HVAboutBox>(), about);
        EXPECT_TRUE(about->isVisible());

        helpItem(window, "Open-Source Notices")->trigger();
        auto* notices = topLevel<HVOpenSourceLicensesWindowController>();
        ASSERT_TRUE(notices && notices->isVisible());
        EXPECT_EQ(notices->windowTitle(), "Open-Source Notices");
        // The about window's link, clicked, opens the same notices window again.
        notices->close();
        about->showWindow();
        ASSERT_TRUE(pumpUntil([&] { return about->isActiveWindow(); }));
        clickWithThePointer(about->licensesLink());
        ASSERT_TRUE(pumpUntil([&] { return notices->isVisible(); })) << "a click on the link opens the notices";
        EXPECT_EQ(topLevel<HVOpenSourceLicensesWindowController>(), notices);
        shoot("notices-from-the-help-menu.png");
        // Menus made after it (the Overlays menu) come before it.
        EXPECT_EQ(window.menuBar()->actions().back()->menu(), help) << "Help is the last menu";
    });
}

TEST_F(StudioHelp, TheChatOfAnUnreachableSupportSiteSaysUnableToConnect) {
    LoopbackPort port;
    ASSERT_GT(port.port, 0);
    port.close();  // nobody answers there
    if (!prepareHome({{"SUPPORT_SITE", port.url("")}, {"SHOW_LEVELS", false}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        QAction* contact = helpItem(window, "Contact Support");
        ASSERT_TRUE(contact && contact->isEnabled());
        contact->trigger();
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) != nullptr; }));
        EXPECT_EQ(sheet->text(), "Unable To Connect");
        EXPECT_EQ(sheet->informativeText(), "The internet connection appears to be offline.");
        auto* chat = topLevel<HVIntercomWindowController>();
        EXPECT_TRUE(!chat || !chat->isVisible()) << "the chat showed without its site";
        shoot("support-chat-unable-to-connect.png");
        sheet->accept();
    });
}

}  // namespace
}  // namespace hv::test
