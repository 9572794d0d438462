/*
 * Holds the process's single ControlsServices, built on the first call, and chooses its defaults
 * store at each request.
 */
#include "ui/controls/ControlsServices.h"

#include "platform/foundation/UserDefaults.h"

namespace hv {

UserDefaults& ControlsServices::userDefaults() const { return defaults ? *defaults : UserDefaults::standard(); }

ControlsServices& controlsServices() {
    static ControlsServices services;
    return services;
}

}  // namespace hv
