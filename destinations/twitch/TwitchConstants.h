#pragma once
// Twitch's constants: hosts (user defaults) and the Helix API path.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::twitch {

inline constexpr HostDefault HOST_TWITCH_API{"HOST_TWITCH_API", "api.twitch.tv"};
inline constexpr HostDefault HOST_TWITCH_AUTH{"HOST_TWITCH_AUTH", "id.twitch.tv"};
inline constexpr HostDefault HOST_TWITCH_CHAT{"HOST_TWITCH_CHAT", "irc-ws.chat.twitch.tv"};
inline constexpr HostDefault HOST_TWITCH_WEB{"HOST_TWITCH_WEB", "www.twitch.tv"};
inline constexpr std::array kHosts{HOST_TWITCH_API, HOST_TWITCH_AUTH, HOST_TWITCH_CHAT, HOST_TWITCH_WEB};

inline constexpr const char* kHelixPath = "/helix";

}  // namespace hv::twitch
