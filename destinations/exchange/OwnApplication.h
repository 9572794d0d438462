#pragma once
// The user's own application of a platform, registered with the platform for
// their own token-exchange service: its client id and the redirect URI it was
// registered with. The service and the preferences keep them (never the
// secret) in "exchange.json" beside the studio's settings, per platform
// ("twitch", "restream", "switchboard", "facebook").
//
// A code is only exchanged with the client id it was issued to, so while the
// studio signs in through the user's own service its authorize page and its
// requests name the user's application, not the maker's.
#include <filesystem>
#include <optional>
#include <string>

#include "destinations/common/HostSettings.h"
#include "platform/foundation/UserDefaults.h"

namespace hv::exchange {

// ${XDG_CONFIG_HOME:-~/.config}/HalvoVida/exchange.json, as the service writes it.
std::filesystem::path ownApplicationsFile();

struct OwnApplication {
    std::string clientId;
    std::string redirectUri;  // empty when none was registered
};

// The studio signs in through the user's own service: HOST_EXCHANGE "local",
// or a host whose certificate the user pinned.
bool usesOwnService(const UserDefaults& defaults);
// The platform's application while the studio uses the user's own service
// and one with a client id is stored; nothing otherwise.
std::optional<OwnApplication> ownApplication(const std::string& platform, const UserDefaults& defaults,
                                             const std::filesystem::path& file = ownApplicationsFile());

// The client id the platform's sign-in and requests name: the user's own
// application's (as above), else the stored setting `key`, else `fallback`,
// the maker's registration.
std::string clientIdFor(const std::string& platform, const char* key, const char* fallback,
                        const UserDefaults& defaults);
// The page the platform's sign-in returns to: the redirect URI the user's own
// application was registered with, else `path` on `host`; none while that
// host is not set.
std::optional<std::string> redirectPageFor(const std::string& platform, const HostDefault& host, const char* path,
                                           const UserDefaults& defaults);

}  // namespace hv::exchange
