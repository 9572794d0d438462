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
    // What runs ends as End ends it: the engine drains on the "asyncStop"
    // queue (and is stopped at once after its wait), the recording is
    // finished, and stopCompleted answers a pending quit. When nothing runs the
    // stop completes within this call, and the caller answers.
    mStopCallInProgress = true;
    stopFinishingBufferWithAsyncCompletionHandler([this](bool) {
        stopDevices();
        services().unregisterForSleepNotifications();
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

// The sound stops and the inputs pause (the cameras are released).
void ViewController::stopDevices() {
    services().stopDevices();
    capture().pauseInputs();
}

}  // namespace hv
