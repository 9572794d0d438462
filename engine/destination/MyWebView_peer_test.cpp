// The login web sheet on QtWebEngine (offscreen): pages from a local HTTP
// server, the user agents, the storage folder and every way the sheet closes.
#include "engine/destination/MyWebView.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QPushButton>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "engine/destination/HVDestination.h"
#include "tests/support/DestinationHttpServer.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestEnv.h"
#include "tests/support/DestinationViewControllerRecorder.h"

namespace hv {
namespace {

struct RecordingDelegate : MyWebViewDelegate {
    void hideWebViewWithError(int code) override { codes.push_back(code); }
    void webView(const HVWebLoadError& error) override { errors.push_back(error); }
    std::vector<int> codes;
    std::vector<HVWebLoadError> errors;
};

// The user agent of the first request for `path`, or "".
std::string userAgentOf(const test::DestinationHttpServer& server, const QByteArray& path) {
    for (const auto& request : server.requests())
        if (request.path == path) return request.userAgent.toStdString();
    return "";
}

class LoginWebSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::webEngineQtApp(); }

    void SetUp() override {
        HV_REQUIRE_WEB_ENGINE();
        mainWindow.resize(800, 600);
        mainWindow.move(100, 100);
        mainWindow.show();
        viewController.mainWindowAnswer = &mainWindow;
        view = std::make_unique<MyWebView>(&viewController);
        view->setupDelegate(&delegate);
    }

    void setTransparentMode(bool transparent) {
        view->doneButton()->setHidden(!transparent);
        view->setDrawsBackground(!transparent);
    }
    bool sendKey(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        press.setTimestamp(++timestamp);
        return QCoreApplication::sendEvent(target, &press);
    }
    void sendMouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, buttons,
                          Qt::NoModifier);
        event.setTimestamp(++timestamp);
        QCoreApplication::sendEvent(target, &event);
    }

    QWidget mainWindow;
    test::DestinationViewControllerRecorder viewController;
    RecordingDelegate delegate;
    std::unique_ptr<MyWebView> view;
    quint64 timestamp = 1000;
};

TEST_F(LoginWebSheet, LoadsThePageWithTheChosenUserAgent) {
    test::DestinationHttpServer server;
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(MyWebView::loginWebView(), view.get());

    view->setUserAgentMobile(true);
    view->show();
    EXPECT_TRUE(view->sheet()->isVisible());
    EXPECT_TRUE(view->pleaseWaitShown());
    view->webView()->load(QUrl(QString::fromLatin1(server.url("/login"))));
    ASSERT_TRUE(test::pumpUntil([&] { return !view->pleaseWaitShown(); }, 30)) << "the page never loaded";
    EXPECT_EQ(userAgentOf(server, "/login"), MyWebView::kTabletUserAgent);

    view->setUserAgentMobile(false);
    view->webView()->load(QUrl(QString::fromLatin1(server.url("/desktop"))));
    ASSERT_TRUE(test::pumpUntil([&] { return !userAgentOf(server, "/desktop").empty(); }, 30));
    EXPECT_EQ(userAgentOf(server, "/desktop"), MyWebView::kDesktopUserAgent);
    EXPECT_TRUE(delegate.errors.empty());

    // The pages' storage: in the user's data folder, for the user alone.
    const std::filesystem::path storage = MyWebView::localStorageFolder();
    EXPECT_EQ(storage.filename(), "Local Storage");
    EXPECT_EQ(storage.parent_path().filename(), "HalvoVida");
    EXPECT_EQ(view->webView()->page()->profile()->persistentStoragePath().toStdString(), storage.string());
    struct stat info {};
    ASSERT_EQ(stat(storage.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LoginWebSheet, ThePagesConsoleMessagesAreLoggedWithoutTheirSecrets) {
    test::LogLines log;
    rememberSecret("EAAconsoleTok");
    view->show();
    view->webView()->setHtml(QStringLiteral(
        "<script>console.log('loaded https://graph.localhost/me?access_token=EAAother&x=1');"
        "console.error('kept EAAconsoleTok');</script>"));
    ASSERT_TRUE(test::pumpUntil([&] { return log.contains("webView: kept"); }, 30));
    EXPECT_TRUE(log.contains("webView: loaded https://graph.localhost/me?access_token=****&x=1"));
    for (const std::string& line : log.messages()) {
        EXPECT_EQ(line.find("EAAconsoleTok"), std::string::npos) << line;
        EXPECT_EQ(line.find("EAAother"), std::string::npos) << line;
    }
}

TEST_F(LoginWebSheet, RequiringALoginSetsTheSignInCookiesAsideUntilItEnds) {
    test::DestinationHttpServer server;
    ASSERT_TRUE(server.listening());
    QNetworkCookie session("session", "signed-in");
    session.setDomain("127.0.0.1");
    session.setPath("/");
    session.setExpirationDate(QDateTime::currentDateTime().addDays(1));
    view->webView()->page()->profile()->cookieStore()->setCookie(session, QUrl(QString::fromLatin1(server.url("/"))));
    auto cookieOf = [&](const QByteArray& path) {
        view->webView()->load(QUrl(QString::fromLatin1(server.url(path))));
        std::string cookie;
        test::pumpUntil(
            [&] {
                for (const auto& request : server.requests())
                    if (request.path == path)
                        cookie = request.cookie.isEmpty() ? "(none)" : request.cookie.toStdString();
                return !cookie.empty();
            },
            30);
        return cookie;
    };
    EXPECT_EQ(cookieOf("/before"), "session=signed-in");

    view->requireLogin(true);
    EXPECT_TRUE(view->loginRequired());
    EXPECT_EQ(cookieOf("/required"), "(none)");

    view->requireLogin(false);
    EXPECT_FALSE(view->loginRequired());
    EXPECT_EQ(cookieOf("/after"), "session=signed-in");
}

TEST_F(LoginWebSheet, ShowsOnceAndDoCancelLeavesABlankPage) {
    test::DestinationHttpServer server;
    view->show();
    view->show();
    EXPECT_TRUE(view->showing());
    EXPECT_TRUE(view->canDraw());
    view->webView()->load(QUrl(QString::fromLatin1(server.url("/signin"))));
    ASSERT_TRUE(test::pumpUntil([&] { return !view->pleaseWaitShown(); }, 30));

    view->doCancel();
    EXPECT_FALSE(view->showing());
    EXPECT_FALSE(view->canDraw());
    EXPECT_FALSE(view->sheet()->isVisible());
    EXPECT_TRUE(test::pumpUntil([&] { return view->webView()->url() == QUrl("about:blank"); }, 30));
    EXPECT_TRUE(delegate.codes.empty()) << "closing from the destination's side reports nothing";

    view->show();
    EXPECT_TRUE(view->sheet()->isVisible());
    EXPECT_TRUE(view->pleaseWaitShown());
}

TEST_F(LoginWebSheet, EveryWayTheUserClosesTheSheetReportsCodeTwo) {
    view->show();

    // Transparent mode: Done, Escape and the close box close; cancel does nothing.
    setTransparentMode(true);
    view->doneButton()->click();
    EXPECT_EQ(delegate.codes, (std::vector<int>{2}));
    view->cancel();
    EXPECT_EQ(delegate.codes.size(), 1u) << "cancel: does nothing in the transparent mode";
    EXPECT_TRUE(sendKey(view->webView(), Qt::Key_Escape)) << "Escape is consumed";
    EXPECT_EQ(delegate.codes, (std::vector<int>{2, 2}));
    view->sheet()->close();
    EXPECT_EQ(delegate.codes, (std::vector<int>{2, 2, 2}));
    EXPECT_TRUE(view->sheet()->isVisible()) << "the destination closes the sheet, not the sheet itself";

    // Opaque mode: cancel closes; Escape goes to the page.
    delegate.codes.clear();
    setTransparentMode(false);
    view->cancel();
    EXPECT_EQ(delegate.codes, (std::vector<int>{2}));
    sendKey(view->webView(), Qt::Key_Escape);
    EXPECT_EQ(delegate.codes.size(), 1u);
    EXPECT_TRUE(view->sheet()->isVisible());

    view->terminate();
    EXPECT_EQ(delegate.codes, (std::vector<int>{2, 2}));
}

TEST_F(LoginWebSheet, ClicksOutsideTheSheet) {
    view->show();
    setTransparentMode(true);
    const QPoint inside = mainWindow.mapToGlobal(QPoint(50, 50));

    // While this program has been frontmost, a click outside only is swallowed.
    viewController.hasBeenActiveAnswer = true;
    sendMouse(&mainWindow, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    EXPECT_TRUE(delegate.codes.empty());

    // Dragging outside moves the main window and keeps the sheet.
    viewController.hasBeenActiveAnswer = false;
    const QPoint before = mainWindow.pos();
    sendMouse(&mainWindow, QEvent::MouseMove, inside, Qt::LeftButton);
    sendMouse(&mainWindow, QEvent::MouseMove, inside + QPoint(30, 10), Qt::LeftButton);
    EXPECT_EQ(mainWindow.pos(), before + QPoint(30, 10));
    sendMouse(&mainWindow, QEvent::MouseButtonRelease, inside + QPoint(30, 10), Qt::NoButton);
    EXPECT_TRUE(delegate.codes.empty()) << "the event that ends a drag passes";
    EXPECT_TRUE(view->showing());

    // Not frontmost for long: a click outside closes the transparent sheet...
    sendMouse(&mainWindow, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    EXPECT_EQ(delegate.codes, (std::vector<int>{2}));
    // ...but not the opaque one.
    setTransparentMode(false);
    sendMouse(&mainWindow, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    EXPECT_EQ(delegate.codes.size(), 1u);

    // Once the sheet has ended, the monitor is gone.
    view->doCancel();
    setTransparentMode(true);
    sendMouse(&mainWindow, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    EXPECT_EQ(delegate.codes.size(), 1u);
}

TEST_F(LoginWebSheet, APageThatCannotLoadShowsAnError) {
    struct Twitch : HVDestination {
        using HVDestination::HVDestination;
        std::string destinationName() override { return "Twitch"; }
    };
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    Twitch destination(&viewController, defaults);
    view->setupDelegate(&destination);

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    view->show();
    view->webView()->load(QUrl(QStringLiteral("http://127.0.0.1:%1/login?token=secret").arg(port)));
    ASSERT_TRUE(test::pumpUntil([&] { return viewController.called("loginDoneOrAborted"); }, 30));
    ASSERT_GE(viewController.recordedCalls().size(), 3u);
    EXPECT_EQ(viewController.recordedCalls()[0].rfind("generalErrorHappened Unable To Connect To Twitch|", 0), 0u)
        << viewController.recordedCalls()[0];
    EXPECT_EQ(viewController.recordedCalls()[2], "setupButtonUI");
}

}  // namespace
}  // namespace hv
