#include "ui/windows/HVWebSheets.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineHttpRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "engine/SettingsKeys.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/WebPageGuard.h"
#include "ui/keys/SettingsKeys.h"

namespace hv {

namespace {

void openOutside(const std::function<void(const QUrl&)>& hook, const QUrl& url) {
    if (hook)
        hook(url);
    else
        QDesktopServices::openUrl(url);
}

// Never from a cache, 30 s at most.
void loadFresh(QWebEngineView* view, const QUrl& url) {
    QWebEngineHttpRequest request(url);
    request.setHeader("Cache-Control", "no-cache");
    request.setHeader("Pragma", "no-cache");
    view->load(request);
}

// Defines window.webkit.messageHandlers.interOp.postMessage on every page of
// the chat window, over the web channel's object "interOp"; messages posted
// before the channel is up are queued.
QString interOpScript() {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (channel.open(QIODevice::ReadOnly)) source = QString::fromUtf8(channel.readAll());
    source += QStringLiteral(R"JS(
(function () {
  var queue = [], target = null;
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = window.webkit.messageHandlers || {};
  window.webkit.messageHandlers.interOp = { postMessage: function (m) {
    if (target) target.postMessage(String(m)); else queue.push(String(m));
  } };
  new QWebChannel(qt.webChannelTransport, function (c) {
    target = c.objects.interOp;
    queue.forEach(function (m) { target.postMessage(m); });
    queue = [];
  });
})();
)JS");
    return source;
}

}  // namespace

HVPolicyPage::HVPolicyPage(QWebEngineProfile* profile, QObject* parent, Policy policy)
    : QWebEnginePage(profile, parent), mPolicy(std::move(policy)) {
    net::guardWebPage(this);
}

bool HVPolicyPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    return mPolicy(url, isMainFrame);
}

QStringList HVPolicyPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
    return chooseFilesHook ? chooseFilesHook() : QStringList();
}

// ---- Terms of use ----

HVEULAWindowController::HVEULAWindowController(UserDefaults& defaults, Owner owner, QUrl termsPage)
    : QDialog(nullptr), mDefaults(defaults), mOwner(std::move(owner)), mTermsPage(std::move(termsPage)) {
    setWindowTitle(QStringLiteral("Terms of Use"));
    if (mOwner.setDisplayingEULA) mOwner.setDisplayingEULA(true);
    mInitialLoad = false;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 45, 25, 20);
    mWebview = new QWebEngineView(this);
    auto* page = new HVPolicyPage(QWebEngineProfile::defaultProfile(), mWebview,
                                  [this](const QUrl& url, bool) { return decide(url); });
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    mWebview->setPage(page);
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        if (mWebview->url().scheme() != "about") mInitialLoad = true;
    });
    layout->addWidget(mWebview, 1);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("eulaOk"));
    ok->setDefault(true);
    cancel->setObjectName(QStringLiteral("eulaCancel"));
    connect(ok, &QPushButton::clicked, this, [this] { eulaOkClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { eulaCancelClicked(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    resize(640, 520);
}

bool HVEULAWindowController::decide(const QUrl& url) {
    if (url.scheme() == "about") return true;
    // The terms page loads with its redirects; afterwards links go to the browser.
    if (!mInitialLoad) return true;
    openOutside(mOwner.openExternal, url);
    return false;
}

void HVEULAWindowController::showEulaModalToWindow(QWidget* window) {
    if (mTermsPage.isValid()) loadFresh(mWebview, mTermsPage);
    if (window) {
        // A window of its own that the main window holds (its transient
        // window), not a child widget of the main window: a web view inside
        // the main window's widgets turns the main window's painting over to
        // the web view's compositing for good, which leaves what the window
        // manager uncovers (a moved window, a closed menu) unpainted.
        setWindowFlags(Qt::Dialog);
        winId();
        window->window()->winId();
        windowHandle()->setTransientParent(window->window()->windowHandle());
        setWindowModality(Qt::WindowModal);
        // Over the middle of the main window, as a sheet.
        move(window->window()->frameGeometry().center() - rect().center());
    }
    open();
    // The keys go to the buttons, not into the page.
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("eulaOk"))) ok->setFocus();
}

void HVEULAWindowController::eulaOkClicked() {
    mDefaults.setBool(kEULAAgreedKey, true);
    if (mOwner.setJustAgreed) mOwner.setJustAgreed(true);
    sheetDidEnd(0);
}

void HVEULAWindowController::eulaCancelClicked() {
    sheetDidEnd(0);
    if (mOwner.exitProcess) mOwner.exitProcess(0);
}

void HVEULAWindowController::reject() { eulaCancelClicked(); }

void HVEULAWindowController::sheetDidEnd(int code) {
    done(code);
    hide();
    if (mOwner.setDisplayingEULA) mOwner.setDisplayingEULA(false);
    if (mOwner.setupButtonUI) mOwner.setupButtonUI();
    if (code == 0 && mOwner.performHWCheck) mOwner.performHWCheck(true);
}

// ---- Support chat ----

HVIntercomWindowController::HVIntercomWindowController(UserDefaults& defaults, Owner owner)
    : QWidget(nullptr, Qt::Window), mDefaults(defaults), mOwner(std::move(owner)) {
    setWindowTitle(QStringLiteral("Support"));
    mInterOp.received = [this](const QString& message) { messageReceived(message); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mWebview = new QWebEngineView(this);
    auto* page =
        new HVPolicyPage(QWebEngineProfile::defaultProfile(), mWebview, [this](const QUrl& url, bool isMainFrame) {
            if (allowed(url, isMainFrame)) return true;
            if (url.scheme() != "about") openOutside(mOwner.openExternal, url);
            return false;
        });
    page->chooseFilesHook = [this] {
        QFileDialog dialog(this, QStringLiteral("Select a file to attach."));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Attach"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    mChannel = new QWebChannel(page);
    mChannel->registerObject(QStringLiteral("interOp"), &mInterOp);
    page->setWebChannel(mChannel);
    QWebEngineScript script;
    script.setName(QStringLiteral("interOp"));
    script.setSourceCode(interOpScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
    mWebview->setPage(page);
    mWebview->setFixedSize(420, 700);
    layout->addWidget(mWebview);
    // Without a support site there is no one to contact.
    if (mOwner.enableContactSupport) mOwner.enableContactSupport(!site().isEmpty());
}

QString HVIntercomWindowController::site() const {
    QString s = QString::fromStdString(mDefaults.stringForKey(kSupportSiteKey));
    while (s.endsWith('/')) s.chop(1);
    return s;
}

bool HVIntercomWindowController::allowed(const QUrl& url, bool isMainFrame) const {
    const QString host = url.host();
    if (host.isEmpty()) return false;
    // The support site's own pages load in the window.
    if (host == QUrl(site()).host()) return true;
    // The chat service's frames load inside its page, nowhere else.
    if (isMainFrame) return false;
    const Value hosts = mDefaults.objectForKey(kSupportChatHostsKey);
    if (!hosts.is_array()) return false;
    for (const Value& h : hosts) {
        if (!h.is_string()) continue;
        const QString allowedHost = QString::fromStdString(h.get<std::string>());
        if (host == allowedHost || host.endsWith("." + allowedHost)) return true;
    }
    return false;
}

void HVIntercomWindowController::load(const QString& url) {
    const QUrl address(url);
    if (!address.isValid() || address.scheme().isEmpty()) return;
    QPointer<QWebEngineView> view = mWebview;
    QMetaObject::invokeMethod(
        this,
        [view, address] {
            if (view) loadFresh(view, address);
        },
        Qt::QueuedConnection);
}

void HVIntercomWindowController::loadIntercom() {
    if (!site().isEmpty()) load(site() + "/intercom.html");
}

void HVIntercomWindowController::unloadIntercom() {
    hide();
    if (!site().isEmpty()) load(site() + "/blank.html");
}

void HVIntercomWindowController::setMuted(bool muted) {
    if (muted == mDisabled) return;
    mDisabled = muted;
    if (mOwner.enableContactSupport) mOwner.enableContactSupport(!muted && !site().isEmpty());
    if (muted)
        unloadIntercom();
    else
        loadIntercom();
}

void HVIntercomWindowController::messageReceived(const QString& message) {
    if (message == "close") {
        hideIntercomScreen();
        return;
    }
    if (!message.startsWith("unread ")) return;
    const int count = message.mid(message.lastIndexOf(' ') + 1).toInt();
    HalvoLog("Intercom unread count: %d", count);
    if (mOwner.showHideIntercomMessage) mOwner.showHideIntercomMessage(count != 0);
}

void HVIntercomWindowController::showIntercomScreen() {
    if (mOwner.reachableWithMessage && !mOwner.reachableWithMessage()) return;
    HalvoLog("going to show intercom");
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    mWebview->page()->runJavaScript(QStringLiteral("window.Intercom && window.Intercom('show');"));
    if (mOwner.setHUDWindowLevels) mOwner.setHUDWindowLevels(0);
    setWindowOpacity(0);
    show();
    raise();
    activateWindow();
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(250);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    HalvoLog("showing Intercom");
}

void HVIntercomWindowController::hideIntercomScreen() {
    hide();
    if (mOwner.activateMainWindow) mOwner.activateMainWindow();
}

void HVIntercomWindowController::closeEvent(QCloseEvent* event) {
    if (mOwner.setHUDWindowLevels) mOwner.setHUDWindowLevels(19);
    mWebview->page()->runJavaScript(QStringLiteral("window.Intercom && window.Intercom('hide');"));
    QWidget::closeEvent(event);
}

}  // namespace hv
