#include "app/shell/StudioFacebook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/controller/ViewController.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "destinations/facebook/FacebookLogin.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "engine/destination/MyWebView.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/NetworkAccess.h"
#include "ui/controls/HVPopupButtonWidget.h"

namespace hv {
namespace {

// Watches the sign-in sheet's requests (redirects included): the loopback
// guard of test builds first, then the rewrites of the sign-in, and the
// redirect to the login-success page, which is caught before it loads and
// handed to the destination on the main queue.
class FacebookLoginInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    FacebookLoginInterceptor(HLFacebookDestination* facebook, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), mFacebook(facebook) {}
    void setState(std::string state) { mState = std::move(state); }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (!net::guardAllows(url)) {
            info.block(true);
            return;
        }
        const UserDefaults& defaults = UserDefaults::standard();
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
            facebook::classifyLoginPage(url, defaults) == facebook::LoginPage::LoginSuccess) {
            info.block(true);
            const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
            HLFacebookDestination* facebook = mFacebook;
            DispatchQueue::main().async([facebook, address] {
                facebook->hideWebViewWithError(0);
                facebook->handleAuthToken(address);
            });
            return;
        }
        const facebook::LoginRewrite rewrite = facebook::rewriteLoginRequest(url, defaults, mState);
        if (rewrite.replacement) info.redirect(*rewrite.replacement);
    }

private:
    HLFacebookDestination* mFacebook;
    std::string mState;
};

}  // namespace

StudioFacebook::StudioFacebook() = default;
StudioFacebook::~StudioFacebook() = default;

std::unique_ptr<HLFacebookDestination> StudioFacebook::make(ViewController* controller, MainWindow* window) {
    HVPopupButton* postWhere = &mPostWhere;
    HVPopupButton* privacy = &mPrivacy;
    HVPopupButton* schedule = &mSchedule;
    if (window) {
        postWhere = window->controls()->postWherePopUp();
        privacy = window->controls()->privacyPopUp();
        schedule = window->controls()->schedulePopUp();
    }
    facebook::FacebookHooks hooks;
    hooks.displayInlineWelcomeMessage = [controller](const std::string& text, const std::string& button) {
        controller->displayInlineWelcomeMessage(text, button);
    };
    hooks.linkErrorHappened = [controller](const std::string& title, const std::string& details,
                                           const std::string& button, const std::string& link) {
        controller->linkErrorHappened(title, details, button, link);
    };
    hooks.startStreamWithDict = [controller](const Value& dict, bool resuming, bool seamless) {
        controller->startStreamWithDict(dict, resuming, seamless);
    };
    hooks.running = [controller] { return controller->running(); };
    hooks.starting = [controller] { return controller->starting(); };
    hooks.earlyStart = [controller] { return controller->earlyStart(); };
    hooks.askAboutResuming = [controller](bool check, bool starting) {
        DispatchQueue::main().async([controller, check, starting] { controller->askAboutResuming(check, starting); });
    };
    hooks.updateCopyLinkMenus = [controller] { DispatchQueue::main().async([controller] { controller->updateCopyLinkMenus(); }); };
    hooks.setFinishingBeforeQuitting = [controller](bool v) { controller->setFinishingBeforeQuitting(v); };
    hooks.openURL = [controller](const std::string& url) {
        DispatchQueue::main().async([controller, url] { controller->view().openURL(url); });
    };
    hooks.copyToClipboard = [](const std::string& text) {
        DispatchQueue::main().async([text] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); });
    };
    hooks.altKeyHeld = [] { return bool(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier); };
    hooks.loginSheetShowing = [] { return MyWebView::loginWebView() && MyWebView::loginWebView()->showing(); };
    hooks.closeLoginSheet = [] {
        if (MyWebView* web = MyWebView::loginWebView()) web->doCancel();
    };

    auto facebook = std::make_unique<HLFacebookDestination>(controller, postWhere, &mPostAs, privacy, schedule,
                                                            facebook::FacebookHooks{});
    HLFacebookDestination* made = facebook.get();
    hooks.showLoginSheet = [this, controller, made](const QUrl& dialog) {
        if (!MyWebView::loginWebView()) mLoginWebView = std::make_unique<MyWebView>(controller);
        MyWebView* web = MyWebView::loginWebView();
        web->setupDelegate(made);
        web->setUserAgentMobile(true);
        if (QWebEnginePage* page = web->webView()->page()) {
            delete mInterceptor.data();
            auto* interceptor = new FacebookLoginInterceptor(made, page);
            mInterceptor = interceptor;
            interceptor->setState(QUrlQuery(dialog).queryItemValue("state", QUrl::FullyDecoded).toStdString());
            page->setUrlRequestInterceptor(interceptor);
            // Where the redirect was not caught as a request, the page's address still shows it.
            QObject::connect(page, &QWebEnginePage::urlChanged, interceptor, [made](const QUrl& url) {
                if (facebook::classifyLoginPage(url, UserDefaults::standard()) != facebook::LoginPage::LoginSuccess)
                    return;
                made->hideWebViewWithError(0);
                made->handleAuthToken(url.toString(QUrl::FullyEncoded).toStdString());
            });
        }
        if (QDialog* sheet = web->sheet()) sheet->resize(facebook::kDialogWidth, facebook::kDialogHeight);
        web->webView()->load(dialog);
        web->show();
    };
    // A permission re-request: the sign-in again, asking for what is missing.
    hooks.rerequest = [controller, made] {
        made->setRequesting();
        controller->setupButtonUI();
        controller->doLogin();
    };
    hooks.rerequestForSSE = [controller, made] {
        made->rerequestForSSE();
        made->setRequesting();
        controller->doLogin();
    };
    made->setHooks(std::move(hooks));
    return facebook;
}

}  // namespace hv
