#pragma once
// The running studio's help windows and the Help menu that opens them: the
// terms sheet shown at start-up until the terms are accepted, the support
// chat, the log sender, the about window and the open-source notices. Each is
// made when first needed and kept for the run. Main thread.
#include <functional>
#include <memory>

#include <QPointer>
#include <QUrl>

class QAction;
class QMenu;
class QToolButton;

namespace hv {

class AppServices;
class HVAboutBox;
class HVEULAWindowController;
class HVIntercomWindowController;
class HVLogSubmitter;
class HVOpenSourceLicensesWindowController;
class MainWindow;
class ViewController;

class StudioHelpWindows {
public:
    // The settings of the pages these windows show.

    // `exitProcess` ends the studio at once with the status (Cancel on the terms).
    StudioHelpWindows(ViewController& controller, AppServices& services, MainWindow& window,
                      std::function<void(int status)> exitProcess);
    ~StudioHelpWindows();

    // ---- What the main window controller asks for ----
    // Shows the terms sheet on the main window; false when it cannot.
    bool showEULA();
    void createLogSubmitter();
    // Set-up is complete: the chat loads its page (when there is a support site).
    void completeSetup();
    void setSupportChatMuted(bool muted);

    // ---- The Help menu's commands ----
    void intercomPicked();
    void sendLogClicked();
    void showAboutBox();
    void showLicenses();

    // Whether the support site answers; otherwise "Unable To Connect" is shown.
    bool reachableWithMessage();
    // The terms page: the setting, else the notices page beside the program.
    QUrl termsPage() const;

    QMenu* helpMenu() const { return mHelp; }
    QAction* contactSupportItem() const { return mContactSupport; }
    // The help-messenger button at the main window's top right (unread messages).
    QToolButton* intercomButton() const;
    HVEULAWindowController* terms() const;
    HVIntercomWindowController* chat() const { return mChat.get(); }
    HVLogSubmitter* logSubmitter() const;

private:
    void buildMenu();
    HVIntercomWindowController& makeChat();
    bool hasSupportSite() const;
    void showHideIntercomMessage(bool show);

    ViewController& mController;
    AppServices& mServices;
    MainWindow& mWindow;
    std::function<void(int)> mExitProcess;
    QMenu* mHelp = nullptr;
    QAction* mContactSupport = nullptr;
    QPointer<QToolButton> mIntercomButton;
    bool mChatMuted = false;  // a broadcast runs
    // The sheets hang on the main window, which owns them once shown.
    QPointer<HVEULAWindowController> mTerms;
    QPointer<HVLogSubmitter> mLogs;
    std::unique_ptr<HVIntercomWindowController> mChat;
    std::unique_ptr<HVAboutBox> mAbout;
    std::unique_ptr<HVOpenSourceLicensesWindowController> mLicenses;
};

}  // namespace hv
