#pragma once
// The studio's Periscope, Switchboard and Instagram destinations. Their
// services cannot be reached as they stand, so each is built against hosts the
// user sets and answers not available until they are.
#include <memory>

#include "app/controller/ViewControllerServices.h"
#include "engine/destination/HVDestination.h"

namespace hv {

class MainWindow;

// Null for any other kind.
std::unique_ptr<HVDestination> makeStandInDestination(DestinationKind kind, DestinationViewController* controller,
                                                      MainWindow* window);

}  // namespace hv
