/*
 * Builds the Help menu and the unread-messages button on the main window, and behind them creates
 * each help window the first time something asks for it. The terms sheet and the chat receive an
 * Owner full of callbacks, through which their results flow back to the view controller, the
 * engine, the menu item and the button. Menu, button and set-up all reach the chat through
 * makeChat, so they share one instance and one mute state. The AppServices methods at the end
 * forward to the same object.
 */
#include "app/controller/ViewController.h"

#include "app/shell/StudioHelpWindows.h"

#include <QActionEvent>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QResizeEvent>
#include <QToolButton>

#include "app/controller/LiveNetwork.h"
#include "app/shell/AppServices.h"
#include "app/shell/MainWindow.h"
#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/controls/ControlsServices.h"
#include "ui/keys/SettingsKeys.h"
#include "ui/windows/HVAboutBox.h"
#include "ui/windows/HVLogSubmitter.h"
#include "ui/windows/HVWebSheets.h"

namespace hv {

namespace {

// Keeps the help-messenger button at the main window's top right.
class TopRightCorner : public QObject {
public:
    // The button is the parent, so the filter goes away with it. The first placement is done by
    // hand because a resize event may not come before the window is seen.
    TopRightCorner(QWidget* window, QWidget* button) : QObject(button), mButton(button) {
        window->installEventFilter(this);
        place(window->size());
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Takes the size from the event, and the false below lets the window handle the resize as
        // usual.
        if (event->type() == QEvent::Resize) place(static_cast<QResizeEvent*>(event)->size());
        return false;
    }

private:
    // Leaves 8 pixels to the top and right: in a window 1280 wide, a button 70 wide lands at x =
    // 1280 - 70 - 8 = 1202, y = 8.
    void place(QSize size) { mButton->move(size.width() - mButton->width() - 8, 8); }
    QWidget* mButton;
};

// Keeps a menu the last of its menu bar as other menus are added.
class LastMenu : public QObject {
public:
    LastMenu(QMenuBar* bar, QMenu* menu) : QObject(menu), mBar(bar), mMenu(menu) { bar->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // moveLast adds the Help action again, which raises ActionAdded itself; the flag stops
        // that from queuing another move.
        if (event->type() != QEvent::ActionAdded || mMoving) return false;
        if (static_cast<QActionEvent*>(event)->action() == mMenu->menuAction()) return false;
        // After the event: the bar lists the new menu only then.
        QMetaObject::invokeMethod(
            this, [this] { moveLast(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void moveLast() {
        // Several menus added in a row queue one call each. The first call moves the menu and the
        // others end here.
        if (!mBar->actions().isEmpty() && mBar->actions().back() == mMenu->menuAction()) return;
        mMoving = true;
        // Taking the action out only detaches it, and adding it appends it at the end: File, Help,
        // Overlays becomes File, Overlays, Help.
        mBar->removeAction(mMenu->menuAction());
        mBar->addAction(mMenu->menuAction());
        mMoving = false;
    }
    QMenuBar* mBar;
    QMenu* mMenu;
    bool mMoving = false;
};

}  // namespace

// The menu and button handlers capture this object, so it must live for as long as either can be
// clicked.
StudioHelpWindows::StudioHelpWindows(ViewController& controller, AppServices& services, MainWindow& window,
                                     std::function<void(int)> exitProcess)
    : mController(controller), mServices(services), mWindow(window), mExitProcess(std::move(exitProcess)) {
    buildMenu();
    // The help-messenger button: shown while the chat has unread messages.
    mIntercomButton = new QToolButton(&mWindow);
    mIntercomButton->setObjectName(QStringLiteral("intercomButton"));
    mIntercomButton->setText(QStringLiteral("Support"));
    mIntercomButton->setToolTip(QStringLiteral("New messages from support"));
    // No layout sizes the button, and TopRightCorner below places it by its width, so the size has
    // to be settled first.
    mIntercomButton->adjustSize();
    // An explicit hide keeps the button from appearing together with its parent window.
    mIntercomButton->hide();
    QObject::connect(mIntercomButton, &QToolButton::clicked, [this] { intercomPicked(); });
    new TopRightCorner(&mWindow, mIntercomButton);
}

// The guarded pointers are null for a sheet the main window has already destroyed, so deleting
// them then does nothing.
StudioHelpWindows::~StudioHelpWindows() {
    // The sheets the main window did not take along go with this.
    delete mTerms.data();
    delete mLogs.data();
}

QToolButton* StudioHelpWindows::intercomButton() const { return mIntercomButton; }
HVEULAWindowController* StudioHelpWindows::terms() const { return mTerms; }
HVLogSubmitter* StudioHelpWindows::logSubmitter() const { return mLogs; }

void StudioHelpWindows::buildMenu() {
    mHelp = mWindow.menuBar()->addMenu(QStringLiteral("Help"));
    mHelp->setObjectName(QStringLiteral("helpMenu"));
    mContactSupport = mHelp->addAction(QStringLiteral("Contact Support"));
    mContactSupport->setObjectName(QStringLiteral("contactSupport"));
    // Without a support site there is no one to contact.
    mContactSupport->setEnabled(hasSupportSite());
    QObject::connect(mContactSupport, &QAction::triggered, [this] { intercomPicked(); });
    QAction* logs = mHelp->addAction(QStringLiteral("Send Logs..."));
    QObject::connect(logs, &QAction::triggered, [this] { sendLogClicked(); });
    mHelp->addSeparator();
    QAction* licenses = mHelp->addAction(QStringLiteral("Open-Source Notices"));
    QObject::connect(licenses, &QAction::triggered, [this] { showLicenses(); });
    QAction* about = mHelp->addAction(QStringLiteral("About Halvo Vida"));
    // On macOS this role lets Qt move the item into the application menu.
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, [this] { showAboutBox(); });
    new LastMenu(mWindow.menuBar(), mHelp);
}

bool StudioHelpWindows::hasSupportSite() const {
    return !UserDefaults::standard().stringForKey(kSupportSiteKey).empty();
}

QUrl StudioHelpWindows::termsPage() const {
    const std::string page = UserDefaults::standard().stringForKey(kTermsPageKey);
    if (!page.empty()) return QUrl(QString::fromStdString(page));
    // The setting is parsed as a URL, but the default is a file path and needs converting.
    return QUrl::fromLocalFile(QString::fromStdString(HVOpenSourceLicensesWindowController::defaultNoticesFile()));
}

// ---- Terms of use ----

bool StudioHelpWindows::showEULA() {
    // A sheet that still exists counts as shown and is not raised again. Once it is destroyed the
    // pointer is null and the next call makes a new one.
    if (mTerms) return true;
    HVEULAWindowController::Owner owner;
    owner.setDisplayingEULA = [this](bool showing) { mController.setDisplayingEULA(showing); };
    owner.setJustAgreed = [this](bool agreed) { mController.setJustAgreed(agreed); };
    owner.setupButtonUI = [this] { mController.setupButtonUI(); };
    // The engine's encoder check on its first run; it reads the acceptance
    // just made and takes it back only when no encoder at all is found.
    owner.performHWCheck = [this](bool firstRun) {
        // The engine is looked up when the check is due, not when the sheet is made; with no
        // engine the check is skipped.
        if (RTMPEngine* engine = mServices.engine()) engine->performHWCheck(firstRun);
    };
    owner.exitProcess = [this](int status) {
        HalvoLog("terms of use declined: quitting");
        if (mExitProcess) mExitProcess(status);
    };
    mTerms = new HVEULAWindowController(UserDefaults::standard(), owner, termsPage());
    mTerms->setObjectName(QStringLiteral("eulaSheet"));
    mTerms->showEulaModalToWindow(&mWindow);
    return true;
}

// ---- Support chat ----

HVIntercomWindowController& StudioHelpWindows::makeChat() {
    if (mChat) return *mChat;
    HVIntercomWindowController::Owner owner;
    owner.reachableWithMessage = [this] { return reachableWithMessage(); };
    owner.showHideIntercomMessage = [this](bool show) { showHideIntercomMessage(show); };
    owner.setHUDWindowLevels = [this](int level) { mController.setHUDWindowLevels(level); };
    owner.enableContactSupport = [this](bool on) {
        if (mContactSupport) mContactSupport->setEnabled(on);
    };
    owner.activateMainWindow = [this] { mWindow.activateApplication(); };
    mChat = std::make_unique<HVIntercomWindowController>(UserDefaults::standard(), owner);
    mChat->setObjectName(QStringLiteral("supportChat"));
    // Hands over a mute that was set before there was a chat to receive it.
    if (mChatMuted) mChat->setMuted(true);
    return *mChat;
}

bool StudioHelpWindows::reachableWithMessage() {
    // An empty setting gives an empty host, so nothing is probed and the error is shown.
    const QUrl site(QString::fromStdString(UserDefaults::standard().stringForKey(kSupportSiteKey)));
    const QString host = site.host();
    bool up = false;
    if (!host.isEmpty()) {
        const int port = site.port(site.scheme() == QLatin1String("http") ? 80 : 443);
        // A literal IPv6 address is probed on the default port.
        const QString probe = host.contains(':') ? host : host + ':' + QString::number(port);
        up = QtLiveNetwork::probeHost(probe.toStdString(), 2.0);
    }
    if (!up) mController.generalErrorHappened("Unable To Connect", "The internet connection appears to be offline.");
    return up;
}

void StudioHelpWindows::showHideIntercomMessage(bool show) {
    if (mIntercomButton) {
        mIntercomButton->setVisible(show);
        // Lifts the button above sibling widgets that would otherwise cover it.
        mIntercomButton->raise();
    }
}

void StudioHelpWindows::completeSetup() {
    // While muted no chat is made here, and unmuting does not make one either; it then waits for
    // intercomPicked or another call of this.
    if (hasSupportSite() && !mChatMuted) makeChat().loadIntercom();
}

void StudioHelpWindows::setSupportChatMuted(bool muted) {
    // A chat made later starts in this state.
    mChatMuted = muted;
    if (mChat) mChat->setMuted(muted);
}

void StudioHelpWindows::intercomPicked() {
    // The menu item's enabled state is not enough, since the button also leads here and the chat
    // can switch the item on.
    if (!hasSupportSite()) return;
    makeChat().showIntercomScreen();
}

// ---- Log sender, about and notices ----

void StudioHelpWindows::createLogSubmitter() {
    // Both AppServices and the menu command call this, so a second call must keep the existing
    // sender.
    if (mLogs) return;
    mLogs = new HVLogSubmitter(UserDefaults::standard(), paths::logsDir("HalvoVida"), [](const std::string& url) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    });
    mLogs->setObjectName(QStringLiteral("logSender"));
}

void StudioHelpWindows::sendLogClicked() {
    createLogSubmitter();
    // The sheet goes over the window the user is working in. Qt reports null when none of the
    // application's windows is active, and the main window then takes its place.
    QWidget* key = QApplication::activeWindow();
    mLogs->sendLogsModalForWindow(key ? key : &mWindow, nullptr);
}

void StudioHelpWindows::showAboutBox() {
    if (!mAbout) {
        // The notices link in the about window reaches showLicenses through this shared hook, so
        // both routes open the same window.
        controlsServices().showLicenses = [this] { showLicenses(); };
        mAbout = std::make_unique<HVAboutBox>();
    }
    mAbout->showWindow();
}

void StudioHelpWindows::showLicenses() {
    if (!mLicenses) mLicenses = std::make_unique<HVOpenSourceLicensesWindowController>();
    mLicenses->showWindow();
}

}  // namespace hv

namespace hv {

// ---- Help windows ----

bool AppServices::showEULA() { return mHelp && mHelp->showEULA(); }

// Without help windows this and the two forwards below do nothing, while showEULA above answers
// false.
void AppServices::createLogSubmitter() {
    if (mHelp) mHelp->createLogSubmitter();
}

void AppServices::completeSetup() {
    if (mHelp) mHelp->completeSetup();
}

void AppServices::setSupportChatMuted(bool muted) {
    if (mHelp) mHelp->setSupportChatMuted(muted);
}

}  // namespace hv
