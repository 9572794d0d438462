#include "app/shell/StudioStandIns.h"

#include "destinations/instagram/HLInstagramDestination.h"
#include "destinations/periscope/HLPeriscopeDestination.h"
#include "destinations/switchboard/HLSwitchboardDestination.h"

namespace hv {

std::unique_ptr<HVDestination> makeStandInDestination(DestinationKind kind, DestinationViewController* controller,
                                                      MainWindow* /*window*/) {
    switch (kind) {
    case DestinationKind::Periscope:
        return std::make_unique<HLPeriscopeDestination>(controller);
    case DestinationKind::Switchboard:
        return std::make_unique<HLSwitchboardDestination>(controller);
    case DestinationKind::Instagram:
        return std::make_unique<HLInstagramDestination>(controller);
    default:
        return nullptr;
    }
}

}  // namespace hv
