#pragma once
// The token-exchange service of the studio's maker: its hosts (user defaults,
// none set by default: the service is not available until the user sets one),
// the scripts it serves and the setting that tags Facebook's signature.
#include <array>

#include "destinations/common/HostSettings.h"

namespace hv::exchange {

inline constexpr HostDefault HOST_EXCHANGE{"HOST_EXCHANGE", ""};
inline constexpr HostDefault HOST_EXCHANGE_FALLBACK{"HOST_EXCHANGE_FALLBACK", ""};
// The host of Instagram's broadcast registration: never the fallback.
inline constexpr HostDefault HOST_INSTAGRAM_EXCHANGE{"HOST_INSTAGRAM_EXCHANGE", ""};
// The maker's web pages (group-code pages and the like).
inline constexpr HostDefault HOST_MAKER_WEB{"HOST_MAKER_WEB", ""};
inline constexpr std::array kHosts{HOST_EXCHANGE, HOST_EXCHANGE_FALLBACK, HOST_INSTAGRAM_EXCHANGE, HOST_MAKER_WEB};

// HOST_EXCHANGE "local": the user's own service (halvovida-exchange), started
// by the studio on 127.0.0.1 and trusted through its access file.
inline constexpr const char* kLocalService = "local";
// The SHA-256 (hex) of the one certificate the primary host may show, for a
// service of the user's own with a certificate of its own; empty: the
// system's authorities decide, as for any host.
inline constexpr const char* HOST_EXCHANGE_SHA256 = "HOST_EXCHANGE_SHA256";
// A loopback service's access file name and the header its caller token travels in.
inline constexpr const char* kLocalAccessName = "exchange";
inline constexpr const char* kCallerTokenHeader = "X-Halvo-Token";

// The version tag that starts the text Facebook's exchange signs; agreed with
// the service, so it is a setting (empty by default).
inline constexpr const char* EXCHANGE_SIGNING_TAG = "EXCHANGE_SIGNING_TAG";

inline constexpr const char* kScriptsPath = "/cgi-bin/";

// Code exchanges of the login destinations.
inline constexpr const char* kTwitchCodeScript = "chhojombux67";
inline constexpr const char* kPeriscopeCodeScript = "modts52";
inline constexpr const char* kSwitchboardCodeScript = "ixwaoi40";
inline constexpr const char* kRestreamCodeScript = "qaouoi92";
// Token refreshes.
inline constexpr const char* kTwitchRefreshScript = "cyndwxacasvf";
inline constexpr const char* kSwitchboardRefreshScript = "vreyeqvs";
inline constexpr const char* kRestreamRefreshScript = "rauhmagd";
// Facebook's two-step exchange; the user default "vida.file" may name another script.
inline constexpr const char* kFacebookScript = "fpsn27";
inline constexpr const char* kExpCheckScript = "exp_check";
inline constexpr const char* kOptedInScript = "optedin";
inline constexpr const char* kGroupCodeScript = "groupcode";
inline constexpr const char* kInstagramScript = "instdownloadreg";

// What a reply holds.
inline constexpr const char* kToken = "token";
inline constexpr const char* kRefresh = "refresh";
inline constexpr const char* kError = "error";
inline constexpr const char* kUserID = "userID";
inline constexpr const char* kUserName = "userName";
inline constexpr const char* kExpiry = "val";
inline constexpr const char* kCode = "code";
// The redirect URI the platform's sign-in page used, when it may differ from
// the registered one (Facebook moves its dialog to another of its hosts).
inline constexpr const char* kRedirectUri = "redirect_uri";

// The sign-in sheet's close code when the service cannot be reached.
inline constexpr int kUnreachableCloseCode = 892;

}  // namespace hv::exchange
