#pragma once
// One call to a platform's OAuth token endpoint on behalf of the studio: the
// authorization-code or refresh-token grant, form-encoded in a POST with the
// user's client id and secret, and the platform's answer turned into what
// the studio reads: {"token", "refresh"} or {"error"} with a status of the
// service's own. Nothing the platform sends back is passed on as it stands,
// and nothing secret reaches the log.
#include <functional>
#include <string>

#include "helpers/exchange/ExchangeConfig.h"
#include "helpers/exchange/ExchangeScripts.h"
#include "platform/foundation/Value.h"

class QNetworkAccessManager;

namespace hv::exchange {

struct TokenAnswer {
    int status = 200;  // 200; 400 refused; 502 the platform failed; 504 it did not answer in time
    Value body;        // {"token", "refresh"} or {"error"}
};

class TokenEndpoint {
public:
    explicit TokenEndpoint(QNetworkAccessManager& network, int timeoutMs = 15000)
        : mNetwork(network), mTimeoutMs(timeoutMs) {}

    // `value` is the code (AuthorizationCode) or the refresh token (RefreshToken).
    // `done` runs on the calling thread's event loop.
    void request(const std::string& platform, const PlatformApp& app, Grant grant, const std::string& value,
                 std::function<void(TokenAnswer)> done);

    // The platform's reply read (exposed for the table of replies).
    static TokenAnswer answerFor(const std::string& platform, Grant grant, const std::string& value, int httpStatus,
                                 const std::string& body);

private:
    QNetworkAccessManager& mNetwork;
    int mTimeoutMs;
};

}  // namespace hv::exchange
