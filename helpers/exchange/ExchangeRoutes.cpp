#include "helpers/exchange/ExchangeRoutes.h"

#include "destinations/exchange/ExchangeConstants.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Value.h"

namespace hv::exchange {

Routed errorAnswer(int status, const std::string& message) {
    return {status, "application/json", Value{{"error", message}}.dump(), std::nullopt};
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
    return {200, "application/json", {}, TokenJob{script->platform, std::move(*found.app), script->grant, value}};
}

}  // namespace hv::exchange
