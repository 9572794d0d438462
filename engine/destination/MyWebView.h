#pragma once
// MyWebView: the web sheet in which the platform destinations show their
// sign-in pages (and other platform pages) over the main window.
//
// A destination makes itself the delegate (setupDelegate), picks the tablet or
// the desktop user agent, loads its page into webView() and calls show(). Every
// way the user closes the sheet reaches the delegate as hideWebViewWithError(2);
// the destination then closes the sheet with doCancel(). The last MyWebView
// made is the application-wide login web view.
//
// Pages keep their local storage and cookies between runs in
// <application support>/HalvoVida/Local Storage (mode 0700). Nothing of the
// pages, their addresses' queries or their cookies is logged.
//
// Modes: "transparent" = Done button shown and no page background (the user
// may press Escape or click outside to close); "opaque" = Done button hidden and
// the page draws its background (Escape goes to the page).
//
// Main thread only.
#include <filesystem>
#include <functional>
#include <memory>

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "engine/destination/MyWebViewDelegate.h"
#include "engine/destination/DestinationViewController.h"

class QPushButton;
class QStackedLayout;
class QWebEnginePage;
class QWebEngineProfile;
class QNetworkCookie;
class QWebEngineView;
class QWidget;

namespace hv {

class MyWebView {
public:
    static constexpr const char* kTabletUserAgent =
        "Mozilla/5.0 (iPad; CPU OS 10_0 like Mac OS X) AppleWebKit/602.1.38 (KHTML, like Gecko) Version/10.0 "
        "Mobile/14A300 Safari/602.1";
    static constexpr const char* kDesktopUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_11_6) AppleWebKit/601.7.8 (KHTML, like Gecko) Version/9.1.3 "
        "HalvoVida/601.7.8";
    static constexpr int kEscapeKey = 0x01000000;  // Qt::Key_Escape

    // Builds the sheet, its view, the Done button and the please-wait view, and
    // runs awakeFromNib.
    explicit MyWebView(DestinationViewController* viewController);
    ~MyWebView();
    MyWebView(const MyWebView&) = delete;
    MyWebView& operator=(const MyWebView&) = delete;

    // The application-wide login web view and its sheet (the last one made).
    static MyWebView* loginWebView();
    static QDialog* loginSheet();
    // The folder of the pages' storage, created with mode 0700 when missing.
    static std::filesystem::path localStorageFolder();
    // Starts following the login pages' cookie store (its cookies arrive
    // asynchronously); deleteLoginCookies acts on those it has reported.
    static void followLoginCookies();
    // Deletes the login pages' cookies `shouldDelete` picks. Main thread.
    static void deleteLoginCookies(const std::function<bool(const QNetworkCookie&)>& shouldDelete);

    void awakeFromNib();
    // With YES the sign-in cookies of the login pages are set aside (a sign-in
    // is then required); with NO those set aside are put back and the
    // requirement ends. Main thread.
    void requireLogin(bool require);
    bool loginRequired() const;
    void setupDelegate(MyWebViewDelegate* delegate) { mDelegate = delegate; }
    MyWebViewDelegate* delegate() const { return mDelegate; }
    // Tablet (YES) or desktop user agent for the application-wide view.
    void setUserAgentMobile(bool mobile);

    void show();
    bool showing() const { return mShowing; }
    bool canDraw() const { return mShowing; }
    void pageLoaded();
    void done();
    void cancel();
    void doCancel();
    void _windowClosed();
    void terminate();

    // The page background: off in the transparent mode.
    bool drawsBackground() const;
    void setDrawsBackground(bool draws);

    QWebEngineView* webView() const { return mView; }
    QDialog* sheet() const { return mSheet.data(); }
    QPushButton* doneButton() const { return mDoneButton; }
    void setDoneButton(QPushButton* button) { mDoneButton = button; }
    QWidget* pleaseWait() const { return mPleaseWait; }
    void setPleaseWait(QWidget* view) { mPleaseWait = view; }
    bool pleaseWaitShown() const;

    // The event monitor while the sheet is up: answers true when the event is
    // consumed.
    enum class MonitorEventType { LeftMouseUp, LeftMouseDragged, KeyDown };
    struct MonitorEvent {
        MonitorEventType type;
        bool inSheet = false;
        int key = 0;       // Qt key code of a key-down
        QPoint globalPos;  // pointer position of a mouse event
    };
    bool monitorEvent(const MonitorEvent& event);

private:
    class EventMonitor;
    bool transparentMode() const;
    void closeRequested();  // the user closed the sheet
    void holdOver(QWidget* mainWindow);
    void loadingChanged(int status, int errorDomain, int errorCode, const QString& errorString, const QUrl& url);

    DestinationViewController* mViewController;
    MyWebViewDelegate* mDelegate = nullptr;
    bool mShowing = false;
    bool mMouseDragged = false;
    QPoint mLastDragPos;
    bool mHaveDragPos = false;

    // Owned; once shown on the main window, Qt's parent owns it as well, and
    // whichever goes first takes it along.
    QPointer<QDialog> mSheet;
    QWebEngineView* mView = nullptr;
    QWebEnginePage* mPage = nullptr;
    QStackedLayout* mStack = nullptr;
    QPushButton* mDoneButton = nullptr;
    QWidget* mPleaseWait = nullptr;
    std::unique_ptr<EventMonitor> mEventMonitor;
};

}  // namespace hv
