#pragma once
// A recording double of the desktop session for the main window controller:
// the sleep-delay lock, idle inhibition, battery estimate, capturing cameras
// and the power-saver veil, as states and counts a test reads.
#include "app/controller/SessionServices.h"

namespace hv::test {

class RecordingSessionServices : public SessionServices {
public:
    void holdSleepDelay() override { delayHeld = true; }
    void releaseSleepDelay() override {
        if (delayHeld) ++delayReleases;
        delayHeld = false;
    }
    void inhibitIdleSleep() override { ++inhibits, idleInhibited = true; }
    void uninhibitIdleSleep() override { ++uninhibits, idleInhibited = false; }
    void reportActivity() override { ++activityReports; }
    double batteryTimeRemaining() override { return battery; }
    bool camerasCapturing() override { return capturing; }
    void showPowerSaver(bool on) override { veil = on; }

    bool delayHeld = true;  // taken at start-up
    int delayReleases = 0;
    int inhibits = 0, uninhibits = 0, activityReports = 0;
    bool idleInhibited = false;
    double battery = -2;
    bool capturing = false;
    bool veil = false;
};

}  // namespace hv::test
