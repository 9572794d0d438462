#pragma once
// The user's own platform applications, as the exchange service uses them:
// per platform ("twitch", "restream", "switchboard", "facebook") the client
// id (Facebook's app id), the redirect URI registered with the platform and
// the platform's token endpoint (Facebook's: Graph's oauth/access_token),
// kept in "exchange.json" beside the studio's settings; the client
// secret only in the user's keyring (service "Halvo Vida Exchange", the
// platform's name as account), never in a file.
//
// A token endpoint is written as a host with an optional port and a path
// ("id.twitch.tv/oauth2/token"); requests to it always use https.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/keychain/PasswordStore.h"

namespace hv::exchange {

inline constexpr const char* kSecretService = "Halvo Vida Exchange";
inline constexpr const char* kPlatforms[] = {"twitch", "restream", "switchboard", "facebook"};

struct PlatformApp {
    std::string clientId;
    std::string clientSecret;
    std::string redirectUri;
    std::string tokenEndpoint;  // "https://…", empty when none is known
};

// The platform's public token endpoint ("" for Switchboard: it documents none).
std::string defaultTokenEndpoint(const std::string& platform);
// "https://" + `setting` when it is a host, an optional port and a path; else empty.
std::string tokenEndpointURL(const std::string& setting);
// Whether the platform refuses a code exchange that does not repeat the
// redirect URI of the sign-in (Twitch, Restream, Facebook).
bool redirectUriRequired(const std::string& platform);

class ExchangeConfig {
public:
    ExchangeConfig(std::filesystem::path file, keychain::PasswordStore& keyring);
    // ${XDG_CONFIG_HOME:-~/.config}/HalvoVida/exchange.json
    static std::filesystem::path defaultFile();

    // The platform's application; an error text for people when a part is
    // missing (nothing secret in it).
    struct Found {
        std::optional<PlatformApp> app;
        std::string error;
    };
    Found app(const std::string& platform) const;

    // The stored settings of a platform (no secret): client_id, redirect_uri, token_endpoint.
    Value settings(const std::string& platform) const;
    // Stores the settings in the file and the secret in the keyring (an empty
    // secret leaves the stored one). An error text, empty on success.
    std::string store(const std::string& platform, const Value& settings, const std::string& clientSecret);

private:
    Value load() const;

    std::filesystem::path mFile;
    keychain::PasswordStore& mKeyring;
};

}  // namespace hv::exchange
