#pragma once
// Periscope's constants. The service was shut down in 2021: its hosts have no
// default, so the destination says it is not available unless the user sets them.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::periscope {

// The API ("/v1/...") and the main web site (the sign-in page "/oauth").
inline constexpr HostDefault HOST_PERISCOPE_API{"HOST_PERISCOPE_API", ""};
inline constexpr HostDefault HOST_PERISCOPE_WEB{"HOST_PERISCOPE_WEB", ""};
// The short web site: a broadcast's public page "/w/<id>".
inline constexpr HostDefault HOST_PERISCOPE_SHORT{"HOST_PERISCOPE_SHORT", ""};
// The chat socket (wss) of a running broadcast.
inline constexpr HostDefault HOST_PERISCOPE_CHAT{"HOST_PERISCOPE_CHAT", ""};
inline constexpr std::array kHosts{HOST_PERISCOPE_API, HOST_PERISCOPE_WEB, HOST_PERISCOPE_SHORT, HOST_PERISCOPE_CHAT};
// The Twitter site a sign-in may pass through: not needed to go live, only
// so that signing out also deletes the sign-in sheet's cookies of it.
inline constexpr HostDefault HOST_PERISCOPE_TWITTER{"HOST_PERISCOPE_TWITTER", ""};

// The application's Periscope registration, a user default of its own.
inline constexpr const char* PERISCOPE_CLIENT_ID = "PERISCOPE_CLIENT_ID";
inline constexpr const char* kDefaultClientID = "Ht3Zr9NeLw2QxPm7JcVs4KdG8yTnBf5RuXa1MhWq6EjSpY0oCz";
inline constexpr const char* kAuthorizePath = "/oauth";
// The sign-in's redirect: the maker's web pages with this path.
inline constexpr const char* kRedirectPath = "/cgi-bin/oauth/periscope";

inline constexpr const char* kMePath = "/v1/me";
inline constexpr const char* kRegionPath = "/v1/region";
inline constexpr const char* kCreatePath = "/v1/broadcast/create";
inline constexpr const char* kPublishPath = "/v1/broadcast/publish";
inline constexpr const char* kStopPath = "/v1/broadcast/stop";
inline constexpr const char* kDeletePath = "/v1/broadcast/delete";
// The chat socket's path; the broadcast id follows, percent-encoded.
inline constexpr const char* kChatConnectPath = "/v1/chat/connect?broadcast_id=";

// Keychain accounts (service "HalvoVida"), account preferences and user defaults.
inline constexpr const char* kTokenAccount = "periscopelogin";
inline constexpr const char* kLastStreamIDAccount = "last_periscope_streamid";
inline constexpr const char* kLastStreamURLAccount = "last_periscope_streamurl";
inline constexpr const char* kUserNamePref = "periscope_user_name";
inline constexpr const char* kUserIDPref = "periscope_user_id";
inline constexpr const char* kCurrentBroadcast = "current_periscope_broadcast";
inline constexpr const char* kCurrentBroadcastAspect = "current_periscope_broadcast_aspect";
inline constexpr const char* USE_SSL_PERISCOPE = "USE_SSL_PERISCOPE";

}  // namespace hv::periscope
