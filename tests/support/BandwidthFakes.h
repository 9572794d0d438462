#pragma once
// Test doubles for the bandwidth monitor's neighbours: an output engine whose
// data rates a test sets and whose adjustments it records, and a bandwidth
// window that counts its starts and stops.
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/rtmp/BandwidthControlledEngine.h"
#include "engine/rtmp/BandwidthWindowUpdates.h"

namespace hv::test {

class FakeBandwidthEngine : public BandwidthControlledEngine {
public:
    std::atomic<int> current{0};
    std::atomic<int> target{0};
    std::atomic<int> newEncoders{0};

    int streamDataRate() override { return current; }
    int targetStreamDataRate() override { return target; }
    void setDataRateForStream(double factor) override {
        std::lock_guard lock(mLock);
        mFactors.push_back(factor);
    }
    void makeNewEncoder() override { ++newEncoders; }

    std::vector<double> factors() const {
        std::lock_guard lock(mLock);
        return mFactors;
    }

private:
    mutable std::mutex mLock;
    std::vector<double> mFactors;
};

class FakeBandwidthWindow : public BandwidthWindowUpdates {
public:
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    void startUpdating() override { ++starts; }
    void stopUpdating() override { ++stops; }
};

}  // namespace hv::test
