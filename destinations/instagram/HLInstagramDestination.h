#pragma once
// HLInstagramDestination: goes live on Instagram through a start service of
// the user's choosing, which gets the user name and password encrypted with
// its public key. The service's host and key are settings with no default:
// until both are set (and the key reads as an RSA public key) the destination
// answers not available and sends nothing.
#include "engine/destination/HVDestination.h"

namespace hv {

class HLInstagramDestination : public HVDestination {
public:
    explicit HLInstagramDestination(DestinationViewController* viewController,
                                    UserDefaults& defaults = UserDefaults::standard());

    bool available() override;
    std::string destinationName() override { return "Instagram"; }
    bool hasLogin() override { return true; }
};

}  // namespace hv
