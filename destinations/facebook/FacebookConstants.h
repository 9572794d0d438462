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

// The application's Facebook registration, a user default of its own.
inline constexpr const char* FACEBOOK_APP_ID = "FACEBOOK_APP_ID";
inline constexpr const char* kDefaultAppID = "726048193570612";
// The user's own Facebook application in their own exchange service's file.
inline constexpr const char* kOwnApplication = "facebook";
// What the sign-in dialog asks for, in this order.
// Commenting and liking as a Page need pages_manage_engagement, reading
// other people's comments on a Page's video pages_read_user_engagement.
inline constexpr const char* kScopes =
    "pages_show_list,pages_read_engagement,pages_manage_posts,pages_manage_engagement,pages_read_user_engagement,"
    "user_videos,publish_video";
inline constexpr const char* kPublishVideo = "publish_video";
inline constexpr const char* kUserVideos = "user_videos";

// Graph paths (behind "/" + the version).
inline constexpr const char* kLiveVideosPath = "/live_videos";  // behind "/{id}"
inline constexpr const char* kDialogPath = "/dialog/oauth";
inline constexpr const char* kEndLiveVideo = "end_live_video";

// Live video statuses the destination reads.
inline constexpr const char* kStatusLive = "LIVE";
// The status a new live video is created with: published once the stream arrives.
inline constexpr const char* kStatusLiveNow = "LIVE_NOW";
inline constexpr const char* kStatusLivePrefix = "LIVE";
inline constexpr const char* kStatusScheduledPrefix = "SCHEDULED";
inline constexpr const char* kStatusUnpublished = "UNPUBLISHED";
inline constexpr const char* kStatusScheduledUnpublished = "SCHEDULED_UNPUBLISHED";
inline constexpr const char* kStatusScheduledLive = "SCHEDULED_LIVE";
inline constexpr const char* kStatusScheduledCanceled = "SCHEDULED_CANCELED";
inline constexpr const char* kStatusLiveStopped = "LIVE_STOPPED";

// The date format of Graph's replies.
inline constexpr const char* kGraphDateFormat = "yyyy-MM-dd'T'HH:mm:ssZZZZZ";

}  // namespace hv::facebook
