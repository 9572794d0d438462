#pragma once
// Instagram's constants: its broadcasts start and end through the studio
// maker's own host (HOST_INSTAGRAM_EXCHANGE), which has no default.
#include "destinations/exchange/ExchangeConstants.h"

namespace hv::instagram {

using exchange::HOST_INSTAGRAM_EXCHANGE;
inline constexpr std::array kHosts{HOST_INSTAGRAM_EXCHANGE};

}  // namespace hv::instagram
