#include "destinations/switchboard/HLSwitchboardDestination.h"

#include "destinations/switchboard/SwitchboardConstants.h"

namespace hv {

HLSwitchboardDestination::HLSwitchboardDestination(DestinationViewController* viewController, UserDefaults& defaults)
    : HVDestination(viewController, defaults) {}

bool HLSwitchboardDestination::available() { return allHostsSet(switchboard::kHosts, defaults()); }

}  // namespace hv
