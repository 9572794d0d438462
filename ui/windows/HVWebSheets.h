#pragma once
// The two windows of the studio that show the maker's web pages: the terms
// of use, shown as a sheet on a launch before they were accepted, and the
// support chat. Links that lead elsewhere open in the user's browser.
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

class QWebEngineView;
class QWebChannel;

namespace hv {

class UserDefaults;

// A page that hands its navigation decisions to a policy.
class HVPolicyPage : public QWebEnginePage {
public:
    using Policy = std::function<bool(const QUrl& url, bool isMainFrame)>;
    HVPolicyPage(QWebEngineProfile* profile, QObject* parent, Policy policy);
    // The files a page's file input asks for (none: cancelled).
    std::function<QStringList()> chooseFilesHook;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    Policy mPolicy;
};

class HVEULAWindowController : public QDialog {
public:
    struct Owner {
        std::function<void(bool)> setDisplayingEULA;
        std::function<void(bool)> setJustAgreed;
        std::function<void()> setupButtonUI;
        std::function<void(bool firstRun)> performHWCheck;
        std::function<void(int status)> exitProcess;
        std::function<void(const QUrl&)> openExternal;
    };
    HVEULAWindowController(UserDefaults& defaults, Owner owner, QUrl termsPage);

    void showEulaModalToWindow(QWidget* window);
    void eulaOkClicked();
    void eulaCancelClicked();
    bool initialLoad() const { return mInitialLoad; }
    QWebEngineView* webview() const { return mWebview; }
    // Escape and the window's close button answer as Cancel does: the sheet
    // never goes without an answer.
    void reject() override;

private:
    bool decide(const QUrl& url);
    void sheetDidEnd(int code);

    UserDefaults& mDefaults;
    Owner mOwner;
    QUrl mTermsPage;
    bool mInitialLoad = false;
    QWebEngineView* mWebview = nullptr;
};

// The script channel the chat page posts its messages through.
class HVInterOp : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString&)> received;
public slots:
    void postMessage(const QString& message) {
        if (received) received(message);
    }
};

class HVIntercomWindowController : public QWidget {
public:
    struct Owner {
        std::function<bool()> reachableWithMessage;
        std::function<void(bool)> showHideIntercomMessage;
        std::function<void(int level)> setHUDWindowLevels;
        std::function<void(bool)> enableContactSupport;
        std::function<void(const QUrl&)> openExternal;
        std::function<void()> activateMainWindow;
    };
    // The support site and the chat service's hosts are settings
    // ("SUPPORT_SITE", "SUPPORT_CHAT_HOSTS"), empty by default.
    HVIntercomWindowController(UserDefaults& defaults, Owner owner);

    void loadIntercom();
    void unloadIntercom();
    void load(const QString& url);
    void setMuted(bool muted);
    bool disabled() const { return mDisabled; }
    void showIntercomScreen();
    void hideIntercomScreen();
    void messageReceived(const QString& message);
    // Whether the page may go to `url` inside the chat window.
    bool allowed(const QUrl& url, bool isMainFrame) const;
    QWebEngineView* webview() const { return mWebview; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString site() const;

    UserDefaults& mDefaults;
    Owner mOwner;
    bool mDisabled = false;
    QWebEngineView* mWebview = nullptr;
    QWebChannel* mChannel = nullptr;
    HVInterOp mInterOp;
};

}  // namespace hv
