#include "destinations/facebook/FacebookLogin.h"

#include <QUrlQuery>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/FacebookGraph.h"
#include "foundation/HalvoLogger.h"

namespace hv::facebook {
namespace {

std::string hostPortOf(const QUrl& url) {
    std::string host = url.host().toStdString();
    if (url.port() != -1) host += ":" + std::to_string(url.port());
    return host;
}

bool startsWith(const QString& text, const char* prefix) { return text.startsWith(QLatin1String(prefix)); }

}  // namespace

std::optional<std::string> webHost(const UserDefaults& defaults, const std::string& subdomain) {
    const auto host = hostSetting(HOST_FACEBOOK_WEB, defaults);
    if (!host) return std::nullopt;
    return subdomain + "." + *host;
}

namespace {

std::optional<QUrl> webPageURL(const UserDefaults& defaults, const std::string& id, const std::string& before,
                               const std::string& after) {
    const auto host = webHost(defaults, "www");
    if (!host || id.empty()) return std::nullopt;
    const std::string segment = QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
    return QUrl(QString::fromStdString(httpsURL(*host, before + segment + after)), QUrl::StrictMode);
}

}  // namespace

std::optional<QUrl> profilePageURL(const UserDefaults& defaults, const std::string& id) {
    return webPageURL(defaults, id, "/", "");
}

std::optional<QUrl> groupMembersURL(const UserDefaults& defaults, const std::string& groupID) {
    return webPageURL(defaults, groupID, "/groups/", "/members/");
}

std::optional<std::string> loginSuccessURL(const UserDefaults& defaults, const std::string& subdomain) {
    const auto host = webHost(defaults, subdomain);
    if (!host) return std::nullopt;
    return httpsURL(*host, kLoginSuccessPath);
}

std::optional<QUrl> authURL(const UserDefaults& defaults, const std::string& subdomain,
                            const std::string& redirectURI, const std::string& display, const std::string& state) {
    const auto host = webHost(defaults, subdomain);
    if (!host) return std::nullopt;
    QUrl url(QString::fromStdString(httpsURL(*host, "/" + graphVersion(defaults) + kDialogPath)));
    QUrlQuery query;
    const auto add = [&](const char* key, const std::string& value) {
        query.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(value))));
    };
    add("response_type", "code");
    add("client_id", appID(defaults));
    add("scope", kScopes);
    add("display", display);
    add("redirect_uri", redirectURI);
    add("state", state);
    url.setQuery(query);
    return url;
}

std::string webSubdomain(const QUrl& url, const UserDefaults& defaults) {
    if (url.scheme() != "https") return "";
    const std::string host = hostPortOf(url);
    for (const char* prefix : kWebPrefixes) {
        const std::string subdomain(prefix, std::char_traits<char>::length(prefix) - 1);
        if (webHost(defaults, subdomain) == host) return subdomain;
    }
    return "";
}

bool isFacebookWebURL(const QUrl& url, const UserDefaults& defaults) { return !webSubdomain(url, defaults).empty(); }

bool cookieForWebHosts(const std::string& cookieDomain, const UserDefaults& defaults) {
    std::string domain = QString::fromStdString(cookieDomain).toLower().toStdString();
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    if (domain.empty()) return false;
    for (const char* subdomain : {"www", "web"}) {
        const auto host = webHost(defaults, subdomain);
        if (!host) continue;
        const std::string name = host->substr(0, host->find(':'));
        if (name == domain) return true;
        if (name.size() > domain.size() && name.compare(name.size() - domain.size(), domain.size(), domain) == 0 &&
            name[name.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

LoginPage classifyLoginPage(const QUrl& url, const UserDefaults& defaults) {
    if (url.scheme() == "about") return LoginPage::Blank;
    if (!isFacebookWebURL(url, defaults)) return LoginPage::Other;
    const QString path = url.path();
    if (path == kLoginSuccessPath) return LoginPage::LoginSuccess;
    if (startsWith(path, "/checkpoint/") || startsWith(path, "/login/checkpoint/")) return LoginPage::Checkpoint;
    if (path == "/login.php" || path.contains("/dialog/") || path.endsWith("/dialog") ||
        startsWith(path, "/security/twofac/"))
        return LoginPage::SignIn;
    if (startsWith(path, "/help/") || startsWith(path, "/reg/") || startsWith(path, "/login/identify/"))
        return LoginPage::Help;
    return LoginPage::Other;
}

LoginRewrite rewriteLoginRequest(const QUrl& url, const UserDefaults& defaults, const std::string& state) {
    LoginRewrite rewrite;
    const std::string subdomain = webSubdomain(url, defaults);
    if (subdomain == "m" && startsWith(url.path(), "/security/twofac/intro")) {
        QUrl www = url;
        const std::string host = *webHost(defaults, "www");
        const auto colon = host.find(':');
        www.setHost(QString::fromStdString(host.substr(0, colon)));
        rewrite.replacement = www;
        rewrite.width = kTwoFactorWidth;
        rewrite.height = kTwoFactorHeight;
        return rewrite;
    }
    if (subdomain == "m" && url.path().endsWith(kDialogPath)) {
        rewrite.width = kDialogWidth;
        rewrite.height = kDialogHeight;
    }
    const auto webSuccess = loginSuccessURL(defaults, "web");
    const auto web = webSuccess ? authURL(defaults, "web", *webSuccess, "popup", state) : std::nullopt;
    if (web && url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) == web->adjusted(QUrl::RemoveQuery) &&
        url.query() != web->query()) {
        HalvoLog("going down under");
        rewrite.replacement = web;
        return rewrite;
    }
    if (url.scheme() == "http") {
        QUrl secure = url;
        secure.setScheme("https");
        rewrite.replacement = secure;
    }
    return rewrite;
}

LoginWindowFrame resizeLoginWindow(const LoginWindowFrame& old, int width, int height) {
    LoginWindowFrame frame;
    frame.width = width;
    frame.height = height;
    frame.y = old.y + (old.height - height);
    frame.x = old.x + (old.width - width) / 2;
    return frame;
}

std::optional<LoginRedirect> readLoginRedirect(const QUrl& url, const UserDefaults& defaults) {
    if (classifyLoginPage(url, defaults) != LoginPage::LoginSuccess) return std::nullopt;
    LoginRedirect redirect;
    redirect.subdomain = webSubdomain(url, defaults);
    const QUrlQuery query(url);
    if (query.hasQueryItem("code"))
        redirect.code = query.queryItemValue("code", QUrl::FullyDecoded).toStdString();
    if (query.hasQueryItem("state"))
        redirect.state = query.queryItemValue("state", QUrl::FullyDecoded).toStdString();
    return redirect;
}

ExchangeStep challengeStep(const HVExchangeService::Reply& reply) {
    ExchangeStep step;
    if (reply.status != HVExchangeService::Status::Answered) {
        step.closeCode = hv::exchange::kUnreachableCloseCode;  // the service has shown why
        return step;
    }
    if (!reply.json.is_object() || !reply.json.contains(hv::exchange::kError)) {
        HalvoLog("the exchange's first reply is not JSON");
        step.closeCode = 891;
        step.title = "Something Went Wrong";
        step.details =
            "An error occurred connecting to Halvo Vida. Ensure that your computer can access the internet and try "
            "again.";
        step.stop = true;
        return step;
    }
    const Value& challenge = reply.json[hv::exchange::kError];
    step.challenge = challenge.is_string() ? challenge.get<std::string>() : challenge.dump();
    return step;
}

ExchangeStep exchangeStep(const HVExchangeService::Reply& reply) {
    ExchangeStep step;
    if (reply.status != HVExchangeService::Status::Answered || reply.body.isEmpty()) {
        step.closeCode = 891;
        step.title = HVExchangeService::kUnableTitle;
        step.details = HVExchangeService::kUnableDetails;
        return step;
    }
    if (!reply.json.is_object()) {
        HalvoLog("the exchange's second reply is not JSON");
        step.closeCode = 891;
        step.title = "Something Went Wrong";
        step.details =
            "There was an issue connecting to Halvo Vida. Ensure that your computer can access the internet and try "
            "logging in again.";
        step.stop = true;
        return step;
    }
    if (reply.json.contains(hv::exchange::kError)) {
        const Value& e = reply.json[hv::exchange::kError];
        const int code = e.is_number() ? e.get<int>() : 0;
        HalvoLog("err code returned from server: %d", code);
        step.closeCode = 890;
        step.title = "Something Went Wrong";
        step.details = "Please try again and contact support if the problem continues. (Error code " +
                       std::to_string(code) + ")";
        return step;
    }
    const auto text = [&](const char* key) {
        return reply.json.contains(key) && reply.json[key].is_string() ? reply.json[key].get<std::string>()
                                                                       : std::string();
    };
    step.userID = text(hv::exchange::kUserID);
    step.userName = text(hv::exchange::kUserName);
    step.token = text(hv::exchange::kToken);
    if (step.userID.empty() || step.userName.empty()) {
        step.title = "Something Went Wrong";
        step.details = "There was an issue logging in.";
    }
    return step;
}

ExchangeStep ownServiceStep(const HVExchangeService::Reply& reply) {
    const bool refused = reply.status == HVExchangeService::Status::Answered && reply.json.is_object() &&
                         reply.json.contains(hv::exchange::kError) && reply.json[hv::exchange::kError].is_string();
    if (!refused) return exchangeStep(reply);
    ExchangeStep step;
    step.closeCode = 890;
    step.title = kLoginUnsuccessful;
    step.details = "Your exchange service could not sign in to Facebook: " +
                   reply.json[hv::exchange::kError].get<std::string>() + ".";
    return step;
}

}  // namespace hv::facebook
