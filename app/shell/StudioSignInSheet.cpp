/*
 * Puts a sign-in page on the one shared login view and watches that page's requests until the
 * sign-in's redirect turns up. The redirect is stopped before it loads, and its address travels
 * through the main queue to the caller's callback. A separate pair of functions builds the
 * sign-out, whose cookie filter decides by host which cookies go.
 */
#include "app/shell/StudioSignInSheet.h"

#include <QNetworkCookie>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/controller/ViewController.h"
#include "engine/destination/MyWebView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/NetworkAccess.h"

namespace hv {
namespace {

class SignInRedirectInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    SignInRedirectInterceptor(StudioSignInSheet::Redirect redirect, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), mRedirect(std::move(redirect)) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        // The guard covers subresources too and comes first, so a redirect it refuses is blocked
        // without reaching the callback.
        if (!net::guardAllows(url)) {
            info.block(true);
            return;
        }
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame || !mRedirect.matches(url)) return;
        info.block(true);
        const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
        // The task holds its own copies of callback and address, so it still works if a later
        // show() has deleted this interceptor.
        DispatchQueue::main().async([caught = mRedirect.caught, address] { caught(address); });
    }

private:
    StudioSignInSheet::Redirect mRedirect;
};

}  // namespace

std::function<void()> StudioSignInSheet::signOutDeleting(std::vector<HostDefault> hosts) {
    MyWebView::followLoginCookies();
    return [hosts = std::move(hosts)] { MyWebView::deleteLoginCookies(cookiesOf(hosts)); };
}

std::function<bool(const QNetworkCookie&)> StudioSignInSheet::cookiesOf(std::vector<HostDefault> hosts) {
    return [hosts = std::move(hosts)](const QNetworkCookie& cookie) {
        QString domain = cookie.domain();
        if (domain.startsWith('.')) domain.remove(0, 1);
        for (const HostDefault& host : hosts) {
            // Settings are read for each cookie tested, so a change after the filter was made
            // still counts.
            const auto setting = hostSetting(host);
            if (!setting) continue;
            const QString name = QString::fromStdString(*setting).section(':', 0, 0);
            // A cookie set for a parent domain matches too: the setting "id.example.com:8080"
            // gives "id.example.com", which accepts cookies of "id.example.com" and
            // ".example.com".
            if (domain == name || name.endsWith("." + domain)) return true;
        }
        return false;
    };
}

StudioSignInSheet::StudioSignInSheet() = default;
StudioSignInSheet::~StudioSignInSheet() = default;

void StudioSignInSheet::show(ViewController* controller, MyWebViewDelegate* delegate, const QUrl& page,
                             Redirect redirect) {
    if (!MyWebView::loginWebView()) mLoginWebView = std::make_unique<MyWebView>(controller);
    MyWebView* web = MyWebView::loginWebView();
    web->setupDelegate(delegate);
    web->setUserAgentMobile(true);
    if (QWebEnginePage* sheetPage = web->webView()->page()) {
        delete mInterceptor.data();
        auto* interceptor = new SignInRedirectInterceptor(std::move(redirect), sheetPage);
        mInterceptor = interceptor;
        sheetPage->setUrlRequestInterceptor(interceptor);
    }
    if (QDialog* sheet = web->sheet()) sheet->resize(520, 700);
    // Loading comes after the interceptor is installed, so that even the first request is watched.
    web->webView()->load(page);
    web->show();
}

}  // namespace hv
