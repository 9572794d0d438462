#pragma once
// What the main window controller asks of the desktop session: the delay lock
// that holds a system sleep until a running broadcast has ended, keeping the
// display awake while streaming, the battery, whether cameras capture, and
// the power-saver veil over the preview. The application's form (app/shell)
// speaks to the login manager, the screen saver and the power service; tests
// use the double of tests/support/SessionFakes.h. Main thread only.
namespace hv {

class SessionServices {
public:
    virtual ~SessionServices() = default;

    // The sleep-delay lock: held while the studio runs, released to let a
    // pending sleep go ahead.
    virtual void holdSleepDelay() = 0;
    virtual void releaseSleepDelay() = 0;

    // Idle display sleep.
    virtual void inhibitIdleSleep() = 0;
    virtual void uninhibitIdleSleep() = 0;
    virtual void reportActivity() = 0;

    // Seconds of battery left: -2 on mains power (unlimited), -1 without an estimate.
    virtual double batteryTimeRemaining() = 0;

    // The cameras deliver frames.
    virtual bool camerasCapturing() = 0;

    // The power saver's blurred veil and notice over the preview.
    virtual void showPowerSaver(bool on) = 0;
};

}  // namespace hv
