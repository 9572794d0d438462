#pragma once
// What the exchange service does with each script the studio calls under
// "/cgi-bin/": the code exchanges and refreshes of the platforms whose token
// endpoints are public (Twitch, Restream) or set by the user (Switchboard)
// go to that platform's token endpoint, and Facebook's code goes to Graph's
// (a code exchange, then a long-lived token); every other script answers that
// the service does not offer it (Periscope is gone, Facebook's groups and
// token check belong to the studio's maker alone, Instagram has no public way
// to start a live video).
#include <optional>
#include <string>
#include <string_view>

namespace hv::exchange {

enum class Grant { AuthorizationCode, RefreshToken, NotSupported };

struct Script {
    Grant grant = Grant::NotSupported;
    std::string platform;  // the configuration's name ("twitch") for a grant
    std::string service;   // the name the refusal gives ("Periscope")
    bool textReply = false;  // the caller reads text, not JSON ("instdownloadreg")
};

// The script of that name (the last part of the path), nothing when the
// studio has no such script.
std::optional<Script> scriptNamed(std::string_view name);

// "<service> is not supported by this exchange service"
std::string notSupportedMessage(const std::string& service);

// The platform's name for people ("Twitch") from its configuration name.
std::string platformTitle(const std::string& platform);

}  // namespace hv::exchange
