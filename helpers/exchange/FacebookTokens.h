#pragma once
// Facebook's sign-in on behalf of the studio, with the user's own Facebook
// application: the code from the login dialog is exchanged at Graph's
// "oauth/access_token" (client id, secret, the redirect URI the dialog was
// opened with, the code), the short-lived token for a long-lived one
// ("grant_type=fb_exchange_token"), and the long-lived token's user read
// ("/me", id and name). The studio gets {"token", "userID", "userName"} or
// {"error"} with a text that says which step failed; the platform's own
// words are not passed on, and nothing secret reaches the log. Every value
// travels in a form body or a header, never in a URL.
#include <functional>
#include <optional>
#include <string>

#include "helpers/exchange/ExchangeConfig.h"
#include "helpers/exchange/TokenEndpoint.h"

class QNetworkAccessManager;

namespace hv::exchange {

inline constexpr const char* kFacebook = "facebook";

// Graph's base ("https://host/v26.0") from the token endpoint ("…/oauth/access_token"); none otherwise.
std::optional<std::string> facebookGraphBase(const std::string& tokenEndpoint);

// What a Graph reply of one step means: the value read (the access token, or
// the user as {"id", "name"}), or the answer to give the studio.
struct FacebookStep {
    std::optional<Value> value;
    TokenAnswer failure;
};
enum class FacebookCall { Code, LongLived, User };
FacebookStep readFacebookReply(FacebookCall call, int httpStatus, const std::string& body);

// `done` runs on the calling thread's event loop.
void exchangeFacebookCode(QNetworkAccessManager& network, int timeoutMs, const PlatformApp& app,
                          const std::string& code, std::function<void(TokenAnswer)> done);

}  // namespace hv::exchange
