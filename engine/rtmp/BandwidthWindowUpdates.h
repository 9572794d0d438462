#pragma once
// The bandwidth window as the monitor sees it: its graph starts when a stream's
// monitoring starts and stops with it. The bandwidth window controller implements it.

namespace hv {

class BandwidthWindowUpdates {
public:
    virtual ~BandwidthWindowUpdates() = default;
    virtual void startUpdating() = 0;
    virtual void stopUpdating() = 0;
};

}  // namespace hv
