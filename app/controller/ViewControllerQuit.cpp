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
    services().killVirtualCamXPCProcess();
}

void ViewController::stopDevices() { services().stopDevices(); }

// The stop has completed: when Quit asked for it, the reply to the pending
// quit request follows 0.1 s later.
void ViewController::stopCompleted() {
    if (!mFinishingBeforeQuitting.exchange(false)) return;
    // A stop that completed within the call is answered by the caller.
    if (mStopCallInProgress) return;
    if (onFinishedBeforeQuitting) {
        auto reply = onFinishedBeforeQuitting;
        after(0.1, reply);
    }
}

}  // namespace hv
