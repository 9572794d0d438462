#pragma once
// Restream's constants: hosts (user defaults) and the API version path.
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

}  // namespace hv::restream
