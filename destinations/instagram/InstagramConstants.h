#pragma once
// Instagram's constants: its broadcasts start and end through a start service
// of the user's choosing (HOST_INSTAGRAM_EXCHANGE) holding the private half of
// INSTAGRAM_PUBLIC_KEY; neither has a default.
#include "destinations/exchange/ExchangeConstants.h"

namespace hv::instagram {

using exchange::HOST_INSTAGRAM_EXCHANGE;
inline constexpr std::array kHosts{HOST_INSTAGRAM_EXCHANGE};
// The start service's RSA public key in PEM form; empty by default.
inline constexpr const char* INSTAGRAM_PUBLIC_KEY = "INSTAGRAM_PUBLIC_KEY";
// The page Copy Link and View on Web show for a broadcast (an https address);
// empty by default: neither is offered.
inline constexpr const char* INSTAGRAM_STREAM_PAGE = "INSTAGRAM_STREAM_PAGE";

}  // namespace hv::instagram
