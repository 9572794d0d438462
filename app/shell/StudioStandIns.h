#pragma once
// The studio's Periscope, Switchboard and Instagram destinations. Their
// services cannot be reached as they stand, so each is built against hosts the
// user sets and answers not available until they are.
#include <memory>

#include "app/controller/ViewControllerServices.h"
#include "engine/destination/HVDestination.h"

namespace hv {

class MainWindow;
class StudioSignInSheet;

// Null for any other kind. `sheet` shows their sign-in pages and outlives them.
std::unique_ptr<HVDestination> makeStandInDestination(DestinationKind kind, DestinationViewController* controller,
                                                      MainWindow* window, StudioSignInSheet& sheet);

}  // namespace hv
