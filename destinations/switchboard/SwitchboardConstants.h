#pragma once
// Switchboard's constants. No public API is documented: its hosts have no
// default, so the destination says it is not available unless the user sets them.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::switchboard {

inline constexpr HostDefault HOST_SWITCHBOARD_API{"HOST_SWITCHBOARD_API", ""};
inline constexpr HostDefault HOST_SWITCHBOARD_WEB{"HOST_SWITCHBOARD_WEB", ""};
inline constexpr std::array kHosts{HOST_SWITCHBOARD_API, HOST_SWITCHBOARD_WEB};

inline constexpr const char* kAPIPath = "/api/1.0";

}  // namespace hv::switchboard
