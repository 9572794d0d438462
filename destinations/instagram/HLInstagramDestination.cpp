#include "destinations/instagram/HLInstagramDestination.h"

#include "destinations/instagram/InstagramConstants.h"
#include "destinations/instagram/InstagramKey.h"

namespace hv {

HLInstagramDestination::HLInstagramDestination(DestinationViewController* viewController, UserDefaults& defaults)
    : HVDestination(viewController, defaults) {}

bool HLInstagramDestination::available() {
    const Value key = defaults().objectForKey(instagram::INSTAGRAM_PUBLIC_KEY);
    return allHostsSet(instagram::kHosts, defaults()) && key.is_string() &&
           instagram::publicKeyReadable(key.get<std::string>());
}

}  // namespace hv
