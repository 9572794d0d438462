#pragma once
// HLSwitchboardDestination: streams to a Switchboard workflow. The service
// documents no public API, so its hosts are settings with no default and the
// destination answers not available until the user sets them. Until then it
// sends nothing.
#include "engine/destination/HVDestination.h"

namespace hv {

class HLSwitchboardDestination : public HVDestination {
public:
    explicit HLSwitchboardDestination(DestinationViewController* viewController,
                                      UserDefaults& defaults = UserDefaults::standard());

    bool available() override;
    std::string destinationName() override { return "Switchboard"; }
    bool hasLogin() override { return true; }
};

}  // namespace hv
