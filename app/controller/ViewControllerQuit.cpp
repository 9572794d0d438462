// Bringing the application to rest before it ends.
#include "app/controller/ViewController.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"

namespace hv {

void ViewController::applicationWillTerminate() {
    HalvoLog("applicationWillTerminate");
    if (running()) HalvoLog("App terminating while streaming");
    services().saveHideSeconds();
    if (HVDestination* d = currentDestination()) d->setTimeoutForRequests(3.0, 3.0);
    mStopCallInProgress = true;
    services().stopFinishingBuffer([this] {
        stopDevices();
        services().unregisterForSleepNotifications();
        stopCompleted();
    });
    mStopCallInProgress = false;
    services().detachToolWindowDelegates();
    services().saveOverlays();
    services().resetAudioMixerWindow();
    services().saveSponsorID();
    services().requireLogin(false);
    services().maybeUnmuteMicAtQuit();
    killVirtualCamXPCProcess();
    stopCommentPolling();
}

void ViewController::stopDevices() { services().stopDevices(); }

}  // namespace hv
