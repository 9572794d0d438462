#pragma once
// Facebook's constants: hosts (user defaults), the Graph API version, paths,
// fields and the statuses the destination reads.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::facebook {

inline constexpr HostDefault HOST_FACEBOOK_GRAPH{"HOST_FACEBOOK_GRAPH", "graph.facebook.com"};
// The web host; "www.", "web." and "m." are put in front of it for the pages that need them.
inline constexpr HostDefault HOST_FACEBOOK_WEB{"HOST_FACEBOOK_WEB", "facebook.com"};
// The live-comment and live-reaction event streams.
inline constexpr HostDefault HOST_FACEBOOK_STREAMING{"HOST_FACEBOOK_STREAMING", "streaming-graph.facebook.com"};
inline constexpr std::array kHosts{HOST_FACEBOOK_GRAPH, HOST_FACEBOOK_WEB, HOST_FACEBOOK_STREAMING};

// The Graph API version, a user default of its own.
inline constexpr const char* FACEBOOK_GRAPH_VERSION = "FACEBOOK_GRAPH_VERSION";
inline constexpr const char* kDefaultGraphVersion = "v26.0";

inline constexpr const char* kWebPrefixes[] = {"www.", "web.", "m."};
inline constexpr const char* kLoginSuccessPath = "/connect/login_success.html";

// Live video statuses the destination reads.
inline constexpr const char* kStatusLive = "LIVE";
inline constexpr const char* kStatusUnpublished = "UNPUBLISHED";
inline constexpr const char* kStatusScheduledUnpublished = "SCHEDULED_UNPUBLISHED";
inline constexpr const char* kStatusLiveStopped = "LIVE_STOPPED";

}  // namespace hv::facebook
