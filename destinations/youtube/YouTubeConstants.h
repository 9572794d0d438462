#pragma once
// YouTube's constants: hosts (user defaults), the Data API version and the
// broadcast statuses the destination reads.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::youtube {

inline constexpr HostDefault HOST_YOUTUBE_API{"HOST_YOUTUBE_API", "www.googleapis.com"};
inline constexpr HostDefault HOST_YOUTUBE_ACCOUNTS{"HOST_YOUTUBE_ACCOUNTS", "accounts.google.com"};
inline constexpr HostDefault HOST_YOUTUBE_TOKEN{"HOST_YOUTUBE_TOKEN", "oauth2.googleapis.com"};
inline constexpr HostDefault HOST_YOUTUBE_WEB{"HOST_YOUTUBE_WEB", "www.youtube.com"};
inline constexpr std::array kHosts{HOST_YOUTUBE_API, HOST_YOUTUBE_ACCOUNTS, HOST_YOUTUBE_TOKEN, HOST_YOUTUBE_WEB};

inline constexpr const char* kDataAPIPath = "/youtube/v3";

inline constexpr const char* kStatusReady = "ready";
inline constexpr const char* kStatusTesting = "testing";
inline constexpr const char* kStatusLive = "live";
inline constexpr const char* kStatusComplete = "complete";

}  // namespace hv::youtube
