#pragma once
// The rules of the Facebook sign-in that need no window: the authorize
// address, which page the sheet shows (by parsed address: https, a host that
// is exactly one of the Facebook web hosts, a path prefix), the request
// rewrites, the sheet's resize arithmetic, the redirect's code and state, and
// what the maker's exchange replies mean.
#include <optional>
#include <string>

#include <QUrl>

#include "destinations/exchange/HVExchangeService.h"
#include "platform/foundation/UserDefaults.h"

namespace hv::facebook {

// "www." / "web." / "m." + the web host setting; none when it is not available.
std::optional<std::string> webHost(const UserDefaults& defaults, const std::string& subdomain);
// A person's page, "https://www.<web host>/<id>", and a group's member list,
// "https://www.<web host>/groups/<id>/members/": the id is one percent-encoded
// path segment. None without a web host or an id.
std::optional<QUrl> profilePageURL(const UserDefaults& defaults, const std::string& id);
std::optional<QUrl> groupMembersURL(const UserDefaults& defaults, const std::string& groupID);
// "https://<subdomain web host>/connect/login_success.html".
std::optional<std::string> loginSuccessURL(const UserDefaults& defaults, const std::string& subdomain);

// The dialog: https://<subdomain web host>/<version>/dialog/oauth with
// response_type=code, client_id, scope, display, redirect_uri and state, every
// value percent-encoded.
std::optional<QUrl> authURL(const UserDefaults& defaults, const std::string& subdomain,
                            const std::string& redirectURI, const std::string& display, const std::string& state);

enum class LoginPage {
    LoginSuccess,  // the redirect with the code: close with 0 and exchange
    SignIn,        // a sign-in or dialog page: shown, no scrolling
    Checkpoint,    // a checkpoint page: shown, scrolling allowed
    Help,          // help or registration: to the browser, close with 932
    Blank,         // about:...: nothing
    Other,         // anything else: close with 789
};
LoginPage classifyLoginPage(const QUrl& url, const UserDefaults& defaults);
// The subdomain ("www", "web", "m") of a Facebook web address; empty for others.
std::string webSubdomain(const QUrl& url, const UserDefaults& defaults);
// Whether a server-supplied address may open: https on a Facebook web host.
bool isFacebookWebURL(const QUrl& url, const UserDefaults& defaults);
// Whether a cookie of that domain is sent to Facebook's www or web host (the
// cookies a sign-out deletes): the host itself or a parent domain of it.
bool cookieForWebHosts(const std::string& cookieDomain, const UserDefaults& defaults);

// What the sheet does with a request before it is sent.
struct LoginRewrite {
    std::optional<QUrl> replacement;  // sent instead
    int width = 0, height = 0;        // resize first when not 0
};
// `state` is the pending sign-in's, kept when the web dialog is asked for afresh.
LoginRewrite rewriteLoginRequest(const QUrl& url, const UserDefaults& defaults, const std::string& state);

// resizeLoginWindow: the top edge and the horizontal centre stay.
struct LoginWindowFrame {
    int x = 0, y = 0, width = 0, height = 0;  // y grows upwards, as the original's screen coordinates
};
LoginWindowFrame resizeLoginWindow(const LoginWindowFrame& old, int width, int height);

inline constexpr int kDialogWidth = 520, kDialogHeight = 487;
inline constexpr int kTwoFactorWidth = 800, kTwoFactorHeight = 600;

// The redirect to the login-success page: its code and state, read from the query.
struct LoginRedirect {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::string subdomain = "www";
};
std::optional<LoginRedirect> readLoginRedirect(const QUrl& url, const UserDefaults& defaults);

// What an answer of the maker's Facebook exchange means for the sign-in.
struct ExchangeStep {
    int closeCode = -1;  // -1: go on
    std::string title, details;
    bool stop = false;   // also ask the controller to stop
    std::string challenge;  // step 1
    // step 2
    std::string userID, userName, token;
};
ExchangeStep challengeStep(const HVExchangeService::Reply& reply);
ExchangeStep exchangeStep(const HVExchangeService::Reply& reply);
// The user's own service exchanges the code in one request ("userID",
// "userName", "token"); its refusal is a text that says what failed.
ExchangeStep ownServiceStep(const HVExchangeService::Reply& reply);

inline constexpr const char* kWelcomeText =
    "You're now ready to go live on Facebook!\n\nAs a reminder, don't put third-party video ads in your live video. "
    "Also, clearly distinguish any pre-recorded content from live content.";
inline constexpr const char* kWelcomeButton = "Get Started";
inline constexpr const char* kLoginUnsuccessful = "Login Unsuccessful";
inline constexpr const char* kTryAgainDetails = "Please try again and contact support if the problem continues.";

}  // namespace hv::facebook
