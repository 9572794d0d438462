#include "helpers/exchange/ExchangeScripts.h"

#include <array>

#include "destinations/exchange/ExchangeConstants.h"

namespace hv::exchange {
namespace {

struct Entry {
    const char* name;
    Grant grant;
    const char* platform;
    const char* service;
    bool textReply;
};

constexpr std::array kScripts{
    Entry{kTwitchCodeScript, Grant::AuthorizationCode, "twitch", "Twitch", false},
    Entry{kTwitchRefreshScript, Grant::RefreshToken, "twitch", "Twitch", false},
    Entry{kRestreamCodeScript, Grant::AuthorizationCode, "restream", "Restream", false},
    Entry{kRestreamRefreshScript, Grant::RefreshToken, "restream", "Restream", false},
    Entry{kSwitchboardCodeScript, Grant::AuthorizationCode, "switchboard", "Switchboard", false},
    Entry{kSwitchboardRefreshScript, Grant::RefreshToken, "switchboard", "Switchboard", false},
    Entry{kPeriscopeCodeScript, Grant::NotSupported, "", "Periscope", false},
    Entry{kFacebookScript, Grant::AuthorizationCode, "facebook", "Facebook", false},
    Entry{kExpCheckScript, Grant::NotSupported, "", "Facebook's token check", false},
    Entry{kOptedInScript, Grant::NotSupported, "", "Facebook groups", false},
    Entry{kGroupCodeScript, Grant::NotSupported, "", "Facebook groups", false},
    Entry{kInstagramScript, Grant::NotSupported, "", "Instagram", true},
};

}  // namespace

std::optional<Script> scriptNamed(std::string_view name) {
    for (const Entry& entry : kScripts)
        if (name == entry.name) return Script{entry.grant, entry.platform, entry.service, entry.textReply};
    return std::nullopt;
}

std::string notSupportedMessage(const std::string& service) {
    return service + " is not supported by this exchange service";
}

std::string platformTitle(const std::string& platform) {
    for (const Entry& entry : kScripts)
        if (platform == entry.platform) return entry.service;
    return platform;
}

}  // namespace hv::exchange
