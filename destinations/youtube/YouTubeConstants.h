#pragma once
// YouTube's constants: hosts (user defaults), the installed application's
// OAuth client (settings too), the Data API paths and the broadcast statuses
// the destination reads.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::youtube {

inline constexpr HostDefault HOST_YOUTUBE_API{"HOST_YOUTUBE_API", "www.googleapis.com"};
inline constexpr HostDefault HOST_GOOGLE_ACCOUNTS{"HOST_GOOGLE_ACCOUNTS", "accounts.google.com"};
inline constexpr HostDefault HOST_GOOGLE_TOKEN{"HOST_GOOGLE_TOKEN", "oauth2.googleapis.com"};
inline constexpr HostDefault HOST_YOUTUBE_WEB{"HOST_YOUTUBE_WEB", "www.youtube.com"};
inline constexpr HostDefault HOST_YOUTUBE_STUDIO{"HOST_YOUTUBE_STUDIO", "studio.youtube.com"};
inline constexpr std::array kHosts{HOST_YOUTUBE_API, HOST_GOOGLE_ACCOUNTS, HOST_GOOGLE_TOKEN, HOST_YOUTUBE_WEB,
                                   HOST_YOUTUBE_STUDIO};

// The installed application's client. Its secret protects nothing (every copy
// of the studio carries it); the sign-in's PKCE verifier does. Both are
// settings so a build for another client needs no code change, and both go
// only in the token request's body.
inline constexpr const char* YOUTUBE_CLIENT_ID = "YOUTUBE_CLIENT_ID";
inline constexpr const char* YOUTUBE_CLIENT_SECRET = "YOUTUBE_CLIENT_SECRET";
inline constexpr const char* kDefaultClientID =
    "480257016394-qh3xz8wmd0kcy2nre5jb7tau9fplgsiv.apps.googleusercontent.com";
inline constexpr const char* kDefaultClientSecret = "Wv7bT3nQyE9pLc4RaXs1Hk6J";
// Full access to the account's YouTube data, and the e-mail address in the id token.
inline constexpr const char* kScope = "https://www.googleapis.com/auth/youtube openid email";
// Either of these lets the studio manage the channel's broadcasts and videos.
inline constexpr std::array<const char*, 2> kYouTubeScopes{"https://www.googleapis.com/auth/youtube",
                                                           "https://www.googleapis.com/auth/youtube.force-ssl"};
// The sign-in's failure when the user left the YouTube permission unticked
// on Google's consent screen (the other permissions granted).
inline constexpr const char* kMissingYouTubeScope = "youtube permission not granted";
inline constexpr const char* kMissingScopeTitle = "YouTube Permission Missing";
inline constexpr const char* kMissingScopeText =
    "Google signed you in without the permission \"Manage your YouTube account\". Halvo Vida needs it to create "
    "broadcasts and upload recordings. Sign in again and leave that permission ticked.";
inline constexpr const char* kSignInAgainButton = "Sign In Again";

inline constexpr const char* kAuthorizePath = "/o/oauth2/v2/auth";
inline constexpr const char* kTokenPath = "/token";
inline constexpr const char* kRevokePath = "/revoke";
inline constexpr const char* kCallbackPath = "/oauth2callback";
inline constexpr const char* kDataAPIPath = "/youtube/v3";
inline constexpr const char* kLegacyKeychainItem = "Halvo Vida: YouTube";
inline constexpr const char* kMigrationName = "youtube";

inline constexpr const char* kStatusCreated = "created";
inline constexpr const char* kStatusReady = "ready";
inline constexpr const char* kStatusTestStarting = "testStarting";
inline constexpr const char* kStatusTesting = "testing";
inline constexpr const char* kStatusLiveStarting = "liveStarting";
inline constexpr const char* kStatusLive = "live";
inline constexpr const char* kStatusComplete = "complete";

inline constexpr const char* kWelcomeText = "You're now ready to go live on YouTube!";

}  // namespace hv::youtube
