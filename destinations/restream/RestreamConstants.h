#pragma once
// Restream's constants: hosts (user defaults), the application's registration,
// the API paths, the sign-in's redirect, and where the sign-in is kept.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::restream {

inline constexpr HostDefault HOST_RESTREAM_API{"HOST_RESTREAM_API", "api.restream.io"};
inline constexpr HostDefault HOST_RESTREAM_CHAT{"HOST_RESTREAM_CHAT", "chat.api.restream.io"};
inline constexpr HostDefault HOST_RESTREAM_STREAMING{"HOST_RESTREAM_STREAMING", "streaming.api.restream.io"};
inline constexpr HostDefault HOST_RESTREAM_WEB{"HOST_RESTREAM_WEB", "restream.io"};
inline constexpr std::array kHosts{HOST_RESTREAM_API, HOST_RESTREAM_CHAT, HOST_RESTREAM_STREAMING,
                                   HOST_RESTREAM_WEB};

inline constexpr const char* kAPIPath = "/v2";

// The application's registration and the name the service brands itself
// with, user defaults of their own.
inline constexpr const char* RESTREAM_CLIENT_ID = "RESTREAM_CLIENT_ID";
inline constexpr const char* kDefaultClientID = "b2d8e413-6c0a-47f9-a25b-9d3f71c08e4a";
// The name of the user's own Restream application in their exchange service's settings.
inline constexpr const char* kOwnApplication = "restream";
inline constexpr const char* RESTREAM_DISPLAY_NAME = "RESTREAM_DISPLAY_NAME";
inline constexpr const char* kDefaultDisplayName = "Restream";

// The sign-in: the authorize page on the API host; the redirect is the
// maker's web pages with this path, and the service comes back to exactly
// that address with "?code=…&scope=…&state=…".
inline constexpr const char* kLoginPath = "/login";
inline constexpr const char* kRedirectPath = "/mac/halvolive";

inline constexpr const char* kProfilePath = "/v2/user/profile";
inline constexpr const char* kPlatformsPath = "/v2/platform/all";
inline constexpr const char* kServersPath = "/v2/server/all";
inline constexpr const char* kIngestPath = "/v2/user/ingest";
inline constexpr const char* kStreamKeyPath = "/v2/user/streamKey";
inline constexpr const char* kChannelsPath = "/v2/user/channel/all";
// The two sockets' path (query "accessToken=").
inline constexpr const char* kSocketPath = "/ws";

// Keychain accounts (service "HalvoVida") and account preferences.
inline constexpr const char* kTokenAccount = "restreamlogin";
inline constexpr const char* kRefreshAccount = "restreamrefresh";
inline constexpr const char* kUserNamePref = "restream_user_name";
inline constexpr const char* kUserIDPref = "restream_user_id";

}  // namespace hv::restream
