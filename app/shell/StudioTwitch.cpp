#include "app/shell/StudioTwitch.h"

#include <QNetworkCookie>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/controller/ViewController.h"
#include "app/shell/StudioDestinationHooks.h"
#include "destinations/common/HostSettings.h"
#include "destinations/twitch/HLTwitchDestination.h"
#include "destinations/twitch/TwitchConstants.h"
#include "engine/destination/MyWebView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/NetworkAccess.h"

namespace hv {
namespace {

// Watches the sign-in sheet's requests (redirects included): the loopback
// guard of test builds first, then the redirect to the maker's pages, which
// is caught before it loads and handed to the destination on the main queue.
class TwitchLoginInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    TwitchLoginInterceptor(HLTwitchDestination* twitch, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), mTwitch(twitch) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (!net::guardAllows(url)) {
            info.block(true);
            return;
        }
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame || !mTwitch->isSignInRedirect(url))
            return;
        info.block(true);
        const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
        HLTwitchDestination* twitch = mTwitch;
        DispatchQueue::main().async([twitch, address] {
            twitch->hideWebViewWithError(0);
            twitch->handleAuthToken(address);
        });
    }

private:
    HLTwitchDestination* mTwitch;
};

// Cookies of Twitch's sign-in and web hosts (and their subdomains).
bool twitchCookie(const QNetworkCookie& cookie) {
    QString domain = cookie.domain();
    if (domain.startsWith('.')) domain.remove(0, 1);
    for (const HostDefault& host : {twitch::HOST_TWITCH_AUTH, twitch::HOST_TWITCH_WEB}) {
        const auto setting = hostSetting(host);
        if (!setting) continue;
        const QString name = QString::fromStdString(*setting).section(':', 0, 0);
        if (domain == name || name.endsWith("." + domain)) return true;
    }
    return false;
}

}  // namespace

StudioTwitch::StudioTwitch() = default;
StudioTwitch::~StudioTwitch() = default;

std::unique_ptr<HLTwitchDestination> StudioTwitch::make(ViewController* controller, bool withWindow) {
    auto twitch = std::make_unique<HLTwitchDestination>(controller, TwitchHooks{});
    HLTwitchDestination* made = twitch.get();
    TwitchHooks hooks;
    fillSharedDestinationHooks(hooks, controller);
    hooks.setViewsButtonValue = [controller](const Value& count) { controller->setViewsButtonValue(count); };
    hooks.showLoginSheet = [this, controller, made](const QUrl& page) {
        if (!MyWebView::loginWebView()) mLoginWebView = std::make_unique<MyWebView>(controller);
        MyWebView* web = MyWebView::loginWebView();
        web->setupDelegate(made);
        web->setUserAgentMobile(true);
        if (QWebEnginePage* sheetPage = web->webView()->page()) {
            delete mInterceptor.data();
            auto* interceptor = new TwitchLoginInterceptor(made, sheetPage);
            mInterceptor = interceptor;
            sheetPage->setUrlRequestInterceptor(interceptor);
        }
        if (QDialog* sheet = web->sheet()) sheet->resize(520, 700);
        web->webView()->load(page);
        web->show();
    };
    if (withWindow) {
        hooks.deleteSignInCookies = [] { MyWebView::deleteLoginCookies(twitchCookie); };
        MyWebView::followLoginCookies();
    }
    made->setHooks(std::move(hooks));
    return twitch;
}

}  // namespace hv
