#pragma once
// What the exchange service answers to one request, decided without sockets:
// the caller's access first (the run's token in "X-Halvo-Token" and the
// service's own address in "Host"; else 403), then the script under
// "/cgi-bin/" (404 for one the studio does not have), then its handling: an
// answer at once (not supported, a configuration or request error), or a
// grant to send to the platform's token endpoint.
#include <optional>
#include <string>

#include "helpers/exchange/ExchangeConfig.h"
#include "helpers/exchange/ExchangeHttp.h"
#include "helpers/exchange/ExchangeScripts.h"
#include "platform/ipc/LoopbackAccess.h"

namespace hv::exchange {

struct TokenJob {
    std::string platform;
    PlatformApp app;
    Grant grant = Grant::AuthorizationCode;
    std::string value;  // the code or the refresh token
};

struct Routed {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::optional<TokenJob> job;  // when set, the answer comes from the token endpoint
};

// `hostName` is how the caller must name the service ("127.0.0.1:<port>").
Routed routeRequest(const ExchangeRequest& request, const ipc::LoopbackAccess& access, const std::string& hostName,
                    const ExchangeConfig& config);

// Whether `used` is the registered redirect URI, or the same https address
// on a sibling host (web.example.com for www.example.com).
bool siblingRedirectUri(const std::string& registered, const std::string& used);

// {"error": message} as an answer of that status.
Routed errorAnswer(int status, const std::string& message);

}  // namespace hv::exchange
