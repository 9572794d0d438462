#pragma once
// HLPeriscopeDestination: the Periscope live destination. The service was shut
// down, so its hosts are settings with no default and the destination answers
// not available until the user points them at a service (a mirror or a test
// stand-in). Until then it sends nothing.
#include "engine/destination/HVDestination.h"

namespace hv {

class HLPeriscopeDestination : public HVDestination {
public:
    explicit HLPeriscopeDestination(DestinationViewController* viewController,
                                    UserDefaults& defaults = UserDefaults::standard());

    bool available() override;
    std::string destinationName() override { return "Periscope"; }
    bool hasLogin() override { return true; }
};

}  // namespace hv
