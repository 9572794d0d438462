#include "engine/destination/MyWebView.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QNetworkCookie>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"
#include "platform/net/WebPageGuard.h"

namespace hv {

namespace {

MyWebView* gLoginWebView = nullptr;

// Chromium's code for a load that was aborted (a newer load replaced it).
constexpr int kChromiumAborted = -3;

// The profile every login sheet shares: its storage survives the run.
QWebEngineProfile* loginProfile() {
    static QWebEngineProfile* profile = [] {
        auto* made = new QWebEngineProfile(QStringLiteral("HalvoVida"));  // lives for the whole run
        const std::filesystem::path storage = MyWebView::localStorageFolder();
        made->setPersistentStoragePath(QString::fromStdString(storage.string()));
        // Pages and redirects of a sign-in carry codes in their addresses:
        // the HTTP cache stays in memory, so none of them reaches the disk.
        made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        made->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        return made;
    }();
    return profile;
}

// A sheet's page whose console messages reach the log as "webView: <message>"
// (through the redactor: a page may print its address with a token in it).
// The source's address and line are left out.
class ConsoleLoggingPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        HalvoLog("webView: %s", message.toStdString().c_str());
    }
};

// The cookies of the login profile as its store reports them, and those set
// aside while a sign-in is required.
struct LoginCookies {
    QList<QNetworkCookie> current;
    QList<QNetworkCookie> setAside;
    bool required = false;
};

LoginCookies& loginCookies() {
    static LoginCookies* cookies = [] {
        auto* made = new LoginCookies;  // lives for the whole run, as the profile does
        QWebEngineCookieStore* store = loginProfile()->cookieStore();
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, [made](const QNetworkCookie& cookie) {
            made->current.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
            made->current.append(cookie);
        });
        QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, [made](const QNetworkCookie& cookie) {
            made->current.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
        });
        store->loadAllCookies();
        return made;
    }();
    return *cookies;
}

// The sheet window: Escape and the close box never end it by themselves; the
// web view reports them and the destination decides.
class LoginSheet : public QDialog {
public:
    std::function<void()> onCloseBox;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (onCloseBox) onCloseBox();
    }
};

}  // namespace

// Watches the application's events while the sheet is up.
class MyWebView::EventMonitor : public QObject {
public:
    explicit EventMonitor(MyWebView& owner) : mOwner(owner) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // Only input events are looked at; the object is not touched for any
        // other event (some arrive while their receiver is being destroyed).
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove) return false;
        if (!object->isWidgetType()) return false;
        MonitorEvent monitored{MonitorEventType::KeyDown, false, 0, QPoint()};
        switch (type) {
        case QEvent::KeyPress:
            monitored.key = static_cast<QKeyEvent*>(event)->key();
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            monitored.type = MonitorEventType::LeftMouseUp;
            monitored.globalPos = mouse->globalPosition().toPoint();
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!(mouse->buttons() & Qt::LeftButton)) return false;
            monitored.type = MonitorEventType::LeftMouseDragged;
            monitored.globalPos = mouse->globalPosition().toPoint();
            break;
        }
        default:
            return false;
        }
        // An event that a child did not take travels on to its parents: judge it once.
        auto* input = static_cast<QInputEvent*>(event);
        if (event == mLastEvent && input->timestamp() == mLastTimestamp) return mLastAnswer;
        mLastEvent = event;
        mLastTimestamp = input->timestamp();
        monitored.inSheet = static_cast<QWidget*>(object)->window() == mOwner.sheet();
        mLastAnswer = mOwner.monitorEvent(monitored);
        return mLastAnswer;
    }

private:
    MyWebView& mOwner;
    const QEvent* mLastEvent = nullptr;
    quint64 mLastTimestamp = 0;
    bool mLastAnswer = false;
};

std::filesystem::path MyWebView::localStorageFolder() {
    const std::filesystem::path folder = paths::applicationSupportDir("HalvoVida") / "Local Storage";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Sign-in sessions live here: only the user may look in.
    if (::chmod(folder.c_str(), 0700) != 0) HalvoLog("could not restrict the web storage folder");
    return folder;
}

MyWebView* MyWebView::loginWebView() { return gLoginWebView; }

QDialog* MyWebView::loginSheet() { return gLoginWebView ? gLoginWebView->sheet() : nullptr; }

MyWebView::MyWebView(DestinationViewController* viewController) : mViewController(viewController) {
    auto* sheet = new LoginSheet;
    sheet->onCloseBox = [this] { closeRequested(); };
    sheet->setObjectName(QStringLiteral("MyWebViewSheet"));
    sheet->resize(480, 640);

    mView = new QWebEngineView;
    mPage = new ConsoleLoggingPage(loginProfile(), mView);
    net::guardWebPage(mPage);
    // A certificate that does not verify ends the load: never accepted, only logged.
    QObject::connect(mPage, &QWebEnginePage::certificateError, mView, [](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError refused = error;
        refused.rejectCertificate();
        HalvoLog("login sheet: the certificate of %s was refused: %s", error.url().host().toStdString().c_str(),
                 error.description().toStdString().c_str());
    });
    mView->setPage(mPage);

    auto* wait = new QLabel(QStringLiteral("Please wait..."));
    wait->setAlignment(Qt::AlignCenter);
    mPleaseWait = wait;

    auto* pages = new QWidget;
    mStack = new QStackedLayout(pages);
    mStack->addWidget(mPleaseWait);
    mStack->addWidget(mView);

    mDoneButton = new QPushButton(QStringLiteral("Done"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mDoneButton);

    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(pages, 1);
    layout->addLayout(buttons);

    QObject::connect(mDoneButton, &QPushButton::clicked, sheet, [this] { done(); });
    QObject::connect(sheet, &QDialog::finished, sheet, [this] { _windowClosed(); });
    QObject::connect(mPage, &QWebEnginePage::loadingChanged, sheet, [this](const QWebEngineLoadingInfo& info) {
        loadingChanged(info.status(), info.errorDomain(), info.errorCode(), info.errorString(), info.url());
    });
    mSheet = sheet;
    mEventMonitor = std::make_unique<EventMonitor>(*this);
    loginCookies();  // the cookie store is followed from the first sheet on
    awakeFromNib();
}

void MyWebView::requireLogin(bool require) {
    LoginCookies& cookies = loginCookies();
    QWebEngineCookieStore* store = loginProfile()->cookieStore();
    if (require) {
        if (cookies.required) return;
        cookies.setAside = cookies.current;
        cookies.required = true;
        store->deleteAllCookies();
        HalvoLog("MyWebView: sign-in required; %d cookies set aside", int(cookies.setAside.size()));
        return;
    }
    if (!cookies.required) return;
    for (const QNetworkCookie& cookie : cookies.setAside) store->setCookie(cookie);
    HalvoLog("MyWebView: %d sign-in cookies restored", int(cookies.setAside.size()));
    cookies.setAside.clear();
    cookies.required = false;
}

void MyWebView::followLoginCookies() { loginCookies(); }

void MyWebView::deleteLoginCookies(const std::function<bool(const QNetworkCookie&)>& shouldDelete) {
    LoginCookies& cookies = loginCookies();
    QWebEngineCookieStore* store = loginProfile()->cookieStore();
    const QList<QNetworkCookie> known = cookies.current;
    for (const QNetworkCookie& cookie : known)
        if (shouldDelete(cookie)) store->deleteCookie(cookie);
    cookies.setAside.removeIf([&](const QNetworkCookie& cookie) { return shouldDelete(cookie); });
}

bool MyWebView::loginRequired() const { return loginCookies().required; }

MyWebView::~MyWebView() {
    if (qApp) qApp->removeEventFilter(mEventMonitor.get());
    if (gLoginWebView == this) gLoginWebView = nullptr;
    delete mSheet.data();
}

void MyWebView::awakeFromNib() {
    mShowing = false;
    gLoginWebView = this;
    mPage->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    mPage->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
}

void MyWebView::setUserAgentMobile(bool mobile) {
    HalvoLog(mobile ? "will use mobile webview" : "will use regular webview");
    MyWebView* view = gLoginWebView ? gLoginWebView : this;
    if (!view->mSheet) return;
    view->mPage->profile()->setHttpUserAgent(QString::fromLatin1(mobile ? kTabletUserAgent : kDesktopUserAgent));
}

void MyWebView::show() {
    if (mShowing || !mSheet) return;
    mShowing = true;
    qApp->installEventFilter(mEventMonitor.get());
    mMouseDragged = false;
    mHaveDragPos = false;
    mStack->setCurrentWidget(mPleaseWait);  // the page fades in once loaded

    if (QWidget* parent = mViewController ? mViewController->mainWindow() : nullptr) holdOver(parent->window());
    // The monitor does the blocking, so that clicks outside can be seen.
    mSheet->setWindowModality(Qt::NonModal);
    mSheet->show();
    mSheet->raise();
}

void MyWebView::holdOver(QWidget* mainWindow) {
    // A window of its own that the main window holds (its transient window),
    // never a widget parented to the main window: the web view would turn the
    // main window's painting over to its compositing for good, and what the
    // window manager uncovers there (a moved window, a closed menu) would stay
    // unpainted.
    mSheet->winId();
    mainWindow->winId();
    mSheet->windowHandle()->setTransientParent(mainWindow->windowHandle());
    if (!mSheet->isVisible()) mSheet->move(mainWindow->frameGeometry().center() - mSheet->rect().center());
}

bool MyWebView::pleaseWaitShown() const { return mSheet && mStack->currentWidget() == mPleaseWait; }

void MyWebView::pageLoaded() {
    if (mSheet) mStack->setCurrentWidget(mView);
}

void MyWebView::done() { closeRequested(); }

void MyWebView::cancel() {
    if (mSheet && mDoneButton->isHidden() && drawsBackground()) closeRequested();
}

void MyWebView::doCancel() {
    mShowing = false;
    if (!mSheet) return;
    mSheet->done(0);
    // A stale sign-in page must never flash at the next show.
    mPage->load(QUrl(QStringLiteral("about:blank")));
    mShowing = false;
}

void MyWebView::_windowClosed() {
    if (qApp) qApp->removeEventFilter(mEventMonitor.get());
    mShowing = false;
}

void MyWebView::terminate() {
    closeRequested();
    DispatchQueue::main().async([] { QCoreApplication::quit(); });
}

bool MyWebView::drawsBackground() const { return mSheet && mPage->backgroundColor().alpha() != 0; }

void MyWebView::setDrawsBackground(bool draws) {
    if (mSheet) mPage->setBackgroundColor(draws ? QColor(Qt::white) : QColor(Qt::transparent));
}

bool MyWebView::transparentMode() const { return mSheet && !mDoneButton->isHidden() && !drawsBackground(); }

void MyWebView::closeRequested() {
    if (mDelegate) mDelegate->hideWebViewWithError(2);
}

bool MyWebView::monitorEvent(const MonitorEvent& event) {
    if (event.inSheet) {
        if (event.type == MonitorEventType::KeyDown && event.key == kEscapeKey && transparentMode()) {
            closeRequested();
            return true;
        }
        return false;
    }
    if (event.type == MonitorEventType::LeftMouseDragged) {
        // A drag outside the sheet moves the main window along.
        mMouseDragged = true;
        QWidget* main = mViewController ? mViewController->mainWindow() : nullptr;
        if (main && mHaveDragPos) main->move(main->pos() + (event.globalPos - mLastDragPos));
        mLastDragPos = event.globalPos;
        mHaveDragPos = true;
        return false;
    }
    if (mMouseDragged) {
        mMouseDragged = false;
        mHaveDragPos = false;
        return false;
    }
    if (mViewController && !mViewController->hasBeenActive() && transparentMode()) closeRequested();
    return true;
}

void MyWebView::loadingChanged(int status, int errorDomain, int errorCode, const QString& errorString,
                               const QUrl& url) {
    const std::string where =
        url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString();
    switch (status) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        pageLoaded();
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        if (mDelegate) mDelegate->webView(HVWebLoadError{HVWebLoadError::kCancelled, "cancelled", where});
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus: {
        // An error page the server sent is still a page the user can read.
        if (errorDomain == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            pageLoaded();
            break;
        }
        const int code = errorCode == kChromiumAborted ? HVWebLoadError::kCancelled : errorCode;
        if (mDelegate) mDelegate->webView(HVWebLoadError{code, errorString.toStdString(), where});
        break;
    }
    default:
        break;
    }
}

}  // namespace hv
