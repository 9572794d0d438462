#pragma once
// The shared sign-in sheet as a platform destination shows it: made when no
// other destination made it, the destination its delegate, the mobile user
// agent, 520 x 700, and a watcher on its page's requests (redirects included)
// that applies the loopback guard of test builds and catches the sign-in's
// redirect before it loads, handing the whole address to the destination on
// the main queue.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "destinations/common/HostSettings.h"

class QNetworkCookie;

namespace hv {

class MyWebView;
class MyWebViewDelegate;
class ViewController;

class StudioSignInSheet {
public:
    struct Redirect {
        std::function<bool(const QUrl&)> matches;
        std::function<void(const std::string& address)> caught;  // on the main queue
    };
    StudioSignInSheet();
    ~StudioSignInSheet();
    void show(ViewController* controller, MyWebViewDelegate* delegate, const QUrl& page, Redirect redirect);
    // A destination's showLoginSheet hook: the sheet on `page`, the redirect
    // (the destination's isSignInRedirect) closing it and going to its handleAuthToken.
    template <typename Destination>
    std::function<void(const QUrl&)> showerFor(ViewController* controller, Destination* made) {
        return [this, controller, made](const QUrl& page) {
            show(controller, made, page,
                 {[made](const QUrl& url) { return made->isSignInRedirect(url); },
                  [made](const std::string& address) {
                      made->hideWebViewWithError(0);
                      made->handleAuthToken(address);
                  }});
        };
    }
    // A destination's sheet hooks: showLoginSheet as above, and with a window
    // a sign-out that deletes the sheet's cookies of `cookieHosts`.
    template <typename Hooks, typename Destination>
    void fillHooks(Hooks& hooks, ViewController* controller, Destination* made, bool withWindow,
                   std::vector<HostDefault> cookieHosts) {
        hooks.showLoginSheet = showerFor(controller, made);
        if (withWindow) hooks.deleteSignInCookies = signOutDeleting(std::move(cookieHosts));
    }
    // Whether a cookie belongs to one of these hosts (or their subdomains): a platform's sign-out.
    static std::function<bool(const QNetworkCookie&)> cookiesOf(std::vector<HostDefault> hosts);
    // A sign-out that deletes the sheet's cookies of these hosts; the sheet
    // keeps track of its cookies from now on.
    static std::function<void()> signOutDeleting(std::vector<HostDefault> hosts);

private:
    std::unique_ptr<MyWebView> mLoginWebView;  // the shared sign-in sheet when no other destination made it
    QPointer<QObject> mInterceptor;            // the sheet page's request watcher of the current sign-in
};

}  // namespace hv
