#pragma once
// Switchboard's constants. No public API is documented: its hosts have no
// default, so the destination says it is not available unless the user sets them.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::switchboard {

// The accounts site (the authorize page and its sign-in pages).
inline constexpr HostDefault HOST_SWITCHBOARD_ACCOUNTS{"HOST_SWITCHBOARD_ACCOUNTS", ""};
// The API host, whose "/finished.html" ends the sign-in.
inline constexpr HostDefault HOST_SWITCHBOARD_API{"HOST_SWITCHBOARD_API", ""};
// The Cloud API (customers, streams, stream keys) and the streams' pages.
inline constexpr HostDefault HOST_SWITCHBOARD_CLOUD{"HOST_SWITCHBOARD_CLOUD", ""};
// The web site, opened in the user's browser.
inline constexpr HostDefault HOST_SWITCHBOARD_WEB{"HOST_SWITCHBOARD_WEB", ""};
inline constexpr std::array kHosts{HOST_SWITCHBOARD_ACCOUNTS, HOST_SWITCHBOARD_API, HOST_SWITCHBOARD_CLOUD,
                                   HOST_SWITCHBOARD_WEB};

// The application's Switchboard registration, a user default of its own.
inline constexpr const char* SWITCHBOARD_CLIENT_ID = "SWITCHBOARD_CLIENT_ID";
// The name of the user's own Switchboard application in their exchange service's settings.
inline constexpr const char* kOwnApplication = "switchboard";
inline constexpr const char* kDefaultClientID = "Kt4bRw9NcLe2YpVd8sQa";
inline constexpr const char* kAuthorizePath = "/connect/authorize";
inline constexpr const char* kRedirectPath = "/finished.html";
inline constexpr const char* kScopes = "publish offline_access write read";
inline constexpr const char* kCustomersPath = "/1.0/customers";

// Keychain accounts (service "HalvoVida") and account preferences.
inline constexpr const char* kTokenAccount = "switchboardlogin";
inline constexpr const char* kRefreshAccount = "switchboardrefresh";
inline constexpr const char* kUserNamePref = "switchboard_user_name";
inline constexpr const char* kUserIDPref = "switchboard_user_id";
inline constexpr const char* kLastStreamPref = "last_sw";

}  // namespace hv::switchboard
