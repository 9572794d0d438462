#pragma once
// The shared sign-in sheet as a destination that signs in with a code sent
// back to the maker's pages opens it (SignInSheet), and what goes with it.
//
// SignInRedirectInterceptor watches the sheet's requests (redirects included) for a destination
// that signs in with a code sent back to the maker's pages: the loopback
// guard of test builds first, then the redirect itself, which is caught before
// it loads and handed on (the whole address) on the main queue. Also the
// matcher of the cookies a sign-out deletes: those of the given hosts and
// their subdomains.
#include <functional>
#include <initializer_list>
#include <string>

#include <memory>

#include <QNetworkCookie>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/controller/ViewController.h"
#include "destinations/common/HostSettings.h"
#include "engine/destination/MyWebView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/NetworkAccess.h"

namespace hv {

class SignInRedirectInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    SignInRedirectInterceptor(std::function<bool(const QUrl&)> isRedirect,
                              std::function<void(const std::string& address)> take, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), mIsRedirect(std::move(isRedirect)), mTake(std::move(take)) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (!net::guardAllows(url)) {
            info.block(true);
            return;
        }
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame || !mIsRedirect(url)) return;
        info.block(true);
        DispatchQueue::main().async([take = mTake, address = url.toString(QUrl::FullyEncoded).toStdString()] {
            take(address);
        });
    }

private:
    std::function<bool(const QUrl&)> mIsRedirect;
    std::function<void(const std::string&)> mTake;
};

inline bool cookieOfHosts(const QNetworkCookie& cookie, std::initializer_list<HostDefault> hosts) {
    QString domain = cookie.domain();
    if (domain.startsWith('.')) domain.remove(0, 1);
    for (const HostDefault& host : hosts) {
        const auto setting = hostSetting(host);
        if (!setting) continue;
        const QString name = QString::fromStdString(*setting).section(':', 0, 0);
        if (domain == name || name.endsWith("." + domain)) return true;
    }
    return false;
}

// Opens the shared sheet (made here when no other destination made it) on a
// destination's sign-in page, 520 × 700 with the mobile user agent, watching
// for that destination's redirect.
class SignInSheet {
public:
    template <typename Destination>
    void show(ViewController* controller, Destination* destination, const QUrl& page) {
        if (!MyWebView::loginWebView()) mLoginWebView = std::make_unique<MyWebView>(controller);
        MyWebView* web = MyWebView::loginWebView();
        web->setupDelegate(destination);
        web->setUserAgentMobile(true);
        if (QWebEnginePage* sheetPage = web->webView()->page()) {
            delete mInterceptor.data();
            auto* interceptor = new SignInRedirectInterceptor(
                [destination](const QUrl& url) { return destination->isSignInRedirect(url); },
                [destination](const std::string& address) {
                    destination->hideWebViewWithError(0);
                    destination->handleAuthToken(address);
                },
                sheetPage);
            mInterceptor = interceptor;
            sheetPage->setUrlRequestInterceptor(interceptor);
        }
        if (QDialog* sheet = web->sheet()) sheet->resize(520, 700);
        web->webView()->load(page);
        web->show();
    }

private:
    std::unique_ptr<MyWebView> mLoginWebView;  // the shared sheet when no other destination made it
    QPointer<QObject> mInterceptor;            // the sheet page's request watcher of the current sign-in
};

}  // namespace hv
