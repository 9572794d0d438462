#pragma once
// What the main window controller asks of the desktop session: the delay lock
// that holds a system sleep until a running broadcast has ended, keeping the
// display awake while streaming, the battery, whether cameras capture, and
// the power-saver veil over the preview. The neutral form holds nothing and
// reports mains power; the application's form (app/shell) speaks to the login
// manager, the screen saver and the power service. Main thread only.
namespace hv {

class SessionServices {
public:
    virtual ~SessionServices() = default;

    // The sleep-delay lock: held while the studio runs, released to let a
    // pending sleep go ahead.
    virtual void holdSleepDelay() {}
    virtual void releaseSleepDelay() {}

    // Idle display sleep.
    virtual void inhibitIdleSleep() {}
    virtual void uninhibitIdleSleep() {}
    virtual void reportActivity() {}

    // Seconds of battery left: -2 on mains power (unlimited), -1 without an estimate.
    virtual double batteryTimeRemaining() { return -2; }

    // The cameras deliver frames.
    virtual bool camerasCapturing() { return false; }

    // The power saver's blurred veil and notice over the preview.
    virtual void showPowerSaver(bool on) { (void)on; }
};

}  // namespace hv
