#include "helpers/exchange/ExchangeRoutes.h"

#include "destinations/exchange/ExchangeConstants.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Value.h"

namespace hv::exchange {

Routed errorAnswer(int status, const std::string& message) {
    return {status, "application/json", Value{{"error", message}}.dump(), std::nullopt};
}

namespace {

struct UriParts {
    std::string scheme, host, rest;  // rest: the port, path and query after the host
};
std::optional<UriParts> uriParts(const std::string& uri) {
    const auto schemeEnd = uri.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    const auto hostEnd = uri.find_first_of(":/?#", schemeEnd + 3);
    UriParts parts{uri.substr(0, schemeEnd), uri.substr(schemeEnd + 3, hostEnd - schemeEnd - 3),
                   hostEnd == std::string::npos ? "" : uri.substr(hostEnd)};
    if (parts.host.empty() || parts.host.find_first_of("@\\") != std::string::npos) return std::nullopt;
    return parts;
}
std::string parentOf(const std::string& host) {
    const auto dot = host.find('.');
    return dot == std::string::npos || dot == 0 ? "" : host.substr(dot + 1);
}

}  // namespace

bool siblingRedirectUri(const std::string& registered, const std::string& used) {
    if (used == registered) return true;
    const auto a = uriParts(registered);
    const auto b = uriParts(used);
    if (!a || !b || a->scheme != "https" || b->scheme != "https" || a->rest != b->rest) return false;
    const std::string parent = parentOf(a->host);
    return !parent.empty() && parentOf(b->host) == parent;
}

Routed routeRequest(const ExchangeRequest& request, const ipc::LoopbackAccess& access, const std::string& hostName,
                    const ExchangeConfig& config) {
    if (!access.tokenMatches(request.header("x-halvo-token")) || request.header("host") != hostName) {
        platformLog("exchange: a request without the caller token or for another host was refused");
        return errorAnswer(403, "this caller is not allowed to use the exchange service");
    }
    const std::string prefix = kScriptsPath;
    const std::string name = request.path.rfind(prefix, 0) == 0 ? request.path.substr(prefix.size()) : std::string();
    const std::optional<Script> script = scriptNamed(name);
    if (!script) {
        platformLog("exchange: no script at the requested path");
        return errorAnswer(404, "no such script");
    }
    if (script->grant == Grant::NotSupported) {
        platformLog("exchange: %s asked for; not supported", name.c_str());
        if (script->textReply) return {200, "text/plain; charset=utf-8", "M:" + notSupportedMessage(script->service), {}};
        return errorAnswer(200, notSupportedMessage(script->service));
    }
    const auto fields = requestFields(request);
    std::string value;
    if (fields)
        if (const auto code = fields->find(kCode); code != fields->end()) value = code->second;
    if (value.empty()) {
        platformLog("exchange: %s without a code; refused", name.c_str());
        return errorAnswer(400, "the request carries no code");
    }
    ExchangeConfig::Found found = config.app(script->platform);
    if (!found.app) {
        platformLog("exchange: %s not configured: %s", script->platform.c_str(), found.error.c_str());
        return errorAnswer(400, found.error);
    }
    // A code exchange without the sign-in's redirect URI is refused by the
    // platform with a bare "invalid request": say what is missing instead.
    if (script->grant == Grant::AuthorizationCode && found.app->redirectUri.empty() &&
        redirectUriRequired(script->platform)) {
        const std::string error = "no redirect URI is set for " + platformTitle(script->platform);
        platformLog("exchange: %s not configured: %s", script->platform.c_str(), error.c_str());
        return errorAnswer(400, error);
    }
    // The sign-in page may have used a sibling host of the registered
    // redirect URI (Facebook's dialog moved from www. to web.): the code is
    // bound to that one. Any other redirect URI is refused.
    const auto used = fields->find(kRedirectUri);
    if (used != fields->end() && script->grant == Grant::AuthorizationCode) {
        if (!siblingRedirectUri(found.app->redirectUri, used->second)) {
            platformLog("exchange: %s with a redirect URI other than the registered one; refused", name.c_str());
            return errorAnswer(400, "the sign-in used a redirect URI other than the registered one");
        }
        found.app->redirectUri = used->second;
    }
    return {200, "application/json", {}, TokenJob{script->platform, std::move(*found.app), script->grant, value}};
}

}  // namespace hv::exchange
