#pragma once
// Twitch's constants: hosts (user defaults), the application's registration,
// the Helix paths, the sign-in's scopes, the chat server's name.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::twitch {

inline constexpr HostDefault HOST_TWITCH_API{"HOST_TWITCH_API", "api.twitch.tv"};
inline constexpr HostDefault HOST_TWITCH_AUTH{"HOST_TWITCH_AUTH", "id.twitch.tv"};
inline constexpr HostDefault HOST_TWITCH_CHAT{"HOST_TWITCH_CHAT", "irc-ws.chat.twitch.tv"};
inline constexpr HostDefault HOST_TWITCH_WEB{"HOST_TWITCH_WEB", "www.twitch.tv"};
// The list of ingest servers (no credentials) and emote pictures.
inline constexpr HostDefault HOST_TWITCH_INGEST{"HOST_TWITCH_INGEST", "ingest.twitch.tv"};
inline constexpr HostDefault HOST_TWITCH_STATIC{"HOST_TWITCH_STATIC", "static-cdn.jtvnw.net"};
inline constexpr std::array kHosts{HOST_TWITCH_API,    HOST_TWITCH_AUTH,  HOST_TWITCH_CHAT,
                                   HOST_TWITCH_WEB,    HOST_TWITCH_INGEST, HOST_TWITCH_STATIC};

// The application's Twitch registration, a user default of its own.
inline constexpr const char* TWITCH_CLIENT_ID = "TWITCH_CLIENT_ID";
inline constexpr const char* kDefaultClientID = "kq4wm8rtc2hvg7sbe3zpa6nud1xjlf";
// The name of the user's own Twitch application in their exchange service's settings.
inline constexpr const char* kOwnApplication = "twitch";
// The sign-in's redirect: the maker's web pages with this path.
inline constexpr const char* kRedirectPath = "/twitch";
inline constexpr const char* kAuthorizePath = "/oauth2/authorize";
// Where a token is checked (on the identity host): at sign-in, when a stored
// account is restored and every hour while signed in.
inline constexpr const char* kValidatePath = "/oauth2/validate";
// Where a signed-out account's token is revoked (on the identity host).
inline constexpr const char* kRevokePath = "/oauth2/revoke";
inline constexpr double kValidationIntervalSeconds = 3600;
inline constexpr const char* kScopes = "channel:read:stream_key channel:manage:broadcast chat:read chat:edit";

inline constexpr const char* kHelixPath = "/helix";
inline constexpr const char* kUsersPath = "/helix/users";
inline constexpr const char* kStreamKeyPath = "/helix/streams/key";
inline constexpr const char* kStreamsPath = "/helix/streams";
inline constexpr const char* kChannelsPath = "/helix/channels";
inline constexpr const char* kIngestsPath = "/ingests";
inline constexpr const char* kStreamKeySuffix = "{stream_key}";

// The chat server's name as it writes it in its lines.
inline constexpr const char* kChatServer = "tmi.twitch.tv";

// Keychain accounts (service "HalvoVida") and account preferences.
inline constexpr const char* kTokenAccount = "twitchlogin";
inline constexpr const char* kRefreshAccount = "twitchrefresh";
inline constexpr const char* kUserNamePref = "twitch_user_name";
inline constexpr const char* kUserIDPref = "twitch_user_id";

}  // namespace hv::twitch
