#include "destinations/periscope/HLPeriscopeDestination.h"

#include "destinations/periscope/PeriscopeConstants.h"

namespace hv {

HLPeriscopeDestination::HLPeriscopeDestination(DestinationViewController* viewController, UserDefaults& defaults)
    : HVDestination(viewController, defaults) {}

bool HLPeriscopeDestination::available() { return allHostsSet(periscope::kHosts, defaults()); }

}  // namespace hv
