#pragma once
// The upload monitor of a stream and the rule that adapts the stream's bit rate
// to the connection.
//
// The RTMP transport reports every block the library queues (queuedBytes), every
// socket write (sentBytes) and the send ring's fill (showBufferSize). While
// monitoring, a 0.1 s timer on the main queue turns the reports into average,
// rolling (last 15 s) and momentary (last 50 samples) rates; once a second the
// engine's bandwidth thread calls RTMPBufferCheck, which lowers the stream's data
// rate to 75 %, raises it by 10 % or asks for a new encoder after a spike.
//
// Create it with std::make_shared: work moved to the main queue holds only a weak
// reference.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/rtmp/BandwidthControlledEngine.h"
#include "engine/rtmp/BandwidthWindowUpdates.h"

namespace hv {

class DispatchTimer;

class BandwidthController : public std::enable_shared_from_this<BandwidthController> {
public:
    // Seconds on a monotonic clock; the default is the steady clock.
    using Clock = std::function<double()>;

    explicit BandwidthController(Clock clock = {});
    ~BandwidthController();
    BandwidthController(const BandwidthController&) = delete;
    BandwidthController& operator=(const BandwidthController&) = delete;

    // The output engine whose data rate is adapted, and the window that shows the
    // graph; neither is owned.
    void setEngine(std::weak_ptr<BandwidthControlledEngine> engine);
    void setWindowController(std::weak_ptr<BandwidthWindowUpdates> window);

    // ---- Monitoring (any thread; the work runs on the main queue) ----
    void startUpdating();
    void stopUpdating();
    void startTiming();

    // ---- Reports of the transport (its threads) ----
    void queuedBytes(int64_t count);
    void sentBytes(int64_t count);
    void showBufferSize(int64_t count) { mBytesInBuffer.store(count, std::memory_order_relaxed); }

    // ---- The periodic work ----
    // Recomputes the rates (every 0.1 s on the main queue while monitoring).
    void updateValues();
    // The bit-rate rule (once a second, the engine's bandwidth thread). The flag is ignored.
    void RTMPBufferCheck(bool flag);

    // ---- Observable values ----
    int64_t totalBytesSent() const { return mTotalBytesSent.load(); }
    int64_t totalBytesQueued() const { return mTotalBytesQueued.load(); }
    int64_t bytesInBuffer() const { return mBytesInBuffer.load(); }
    float averageBandwidthUsed() const { return mAverageBandwidthUsed.load(); }
    float averageBandwidthRequired() const { return mAverageBandwidthRequired.load(); }
    float rollingBandwidthUsed() const { return mRollingBandwidthUsed.load(); }
    float rollingBandwidthRequired() const { return mRollingBandwidthRequired.load(); }
    float momentaryBandwidthUsed() const { return mMomentaryBandwidthUsed.load(); }
    float momentaryBandwidthRequired() const { return mMomentaryBandwidthRequired.load(); }
    float dataRate() const { return mDataRate.load(); }
    float timeToEmpty() const { return mTimeToEmpty.load(); }
    float timeBuffered() const { return mTimeBuffered.load(); }
    int secondsTooHigh() const { return mSecondsTooHigh.load(); }
    int secondsKeepingUp() const { return mSecondsKeepingUp.load(); }
    int secondsAfterSpiking() const { return mSecondsAfterSpiking.load(); }
    bool initialDrop() const { return mInitialDrop.load(); }
    bool isMonitoring() const;

    // Setters for the values the rule reads; tests place the monitor in a state with them.
    void setTimeToEmpty(float seconds) { mTimeToEmpty.store(seconds); }
    void setRollingBandwidthUsed(float rate) { mRollingBandwidthUsed.store(rate); }
    void setRollingBandwidthRequired(float rate) { mRollingBandwidthRequired.store(rate); }

private:
    // One series of samples (sent or queued) and its lock.
    struct Samples {
        std::mutex lock;
        std::deque<double> times;
        std::deque<int64_t> amounts;
    };
    // Trims `s` to the last 15 s before its newest sample and computes its rolling
    // and momentary rates; `rolling` keeps its value when the window spans no time.
    static void measure(Samples& s, std::atomic<float>& rolling, std::atomic<float>& momentary);
    void startUpdatingOnMain();
    void stopUpdatingOnMain();
    std::shared_ptr<BandwidthControlledEngine> engine() const;
    std::shared_ptr<BandwidthWindowUpdates> window() const;
    double now() const { return mClock(); }

    Clock mClock;
    mutable std::mutex mPeersLock;
    std::weak_ptr<BandwidthControlledEngine> mEngine;
    std::weak_ptr<BandwidthWindowUpdates> mWindow;

    std::atomic<int64_t> mTotalBytesSent{0};
    std::atomic<int64_t> mTotalBytesQueued{0};
    Samples mSent;                          // times, amounts
    Samples mQueued;                        // qtimes, qamounts
    std::unique_ptr<DispatchTimer> mTimer;  // main queue only
    std::atomic<bool> mTimerRunning{false};
    std::atomic<int64_t> mBytesInBuffer{0};
    std::atomic<int> mSecondsTooHigh{0};
    std::atomic<int> mSecondsKeepingUp{0};
    std::atomic<int> mSecondsAfterSpiking{0};
    std::atomic<bool> mInitialDrop{false};
    std::atomic<float> mAverageBandwidthUsed{0};
    std::atomic<float> mAverageBandwidthRequired{0};
    std::atomic<float> mRollingBandwidthUsed{0};
    std::atomic<float> mRollingBandwidthRequired{0};
    std::atomic<float> mMomentaryBandwidthUsed{0};
    std::atomic<float> mMomentaryBandwidthRequired{0};
    std::atomic<float> mDataRate{0};
    std::atomic<float> mTimeToEmpty{0};
    std::atomic<float> mTimeBuffered{0};
    std::atomic<bool> mHasStartTime{false};
    std::atomic<double> mStartTime{0};
};

}  // namespace hv
