#pragma once
// Periscope's constants. The service was shut down in 2021: its hosts have no
// default, so the destination says it is not available unless the user sets them.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::periscope {

inline constexpr HostDefault HOST_PERISCOPE_API{"HOST_PERISCOPE_API", ""};
inline constexpr HostDefault HOST_PERISCOPE_WEB{"HOST_PERISCOPE_WEB", ""};
inline constexpr std::array kHosts{HOST_PERISCOPE_API, HOST_PERISCOPE_WEB};

inline constexpr const char* kAPIPath = "/api/v1";

}  // namespace hv::periscope
