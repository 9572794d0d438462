/*
 * Turns the transport's byte reports into upload rates and steers the engine's data rate by them.
 * Reports land in atomics and in two locked sample series; each timer tick condenses these into
 * rates and buffer times, which RTMPBufferCheck reads from another thread. The rule therefore
 * works on the values of the last tick, not on fresh samples. Its counters count calls, so its
 * thresholds in seconds hold only while it is called once a second.
 */
#include "engine/rtmp/BandwidthController.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <numeric>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

namespace hv {
namespace {

constexpr double kRollingWindowSeconds = 15.0;
constexpr size_t kMomentarySamples = 50;
constexpr float kMegabit = 125000.0f;  // bytes per second in one megabit per second

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

BandwidthController::BandwidthController(Clock clock) : mClock(clock ? std::move(clock) : Clock(steadySeconds)) {
    // Starts stopped: no timer, the counters and the buffer times at 0.
}

// Defined here because the header only forward-declares DispatchTimer, and destroying the
// unique_ptr needs the complete type.
BandwidthController::~BandwidthController() = default;

void BandwidthController::setEngine(std::weak_ptr<BandwidthControlledEngine> engine) {
    std::lock_guard lock(mPeersLock);
    mEngine = std::move(engine);
}

void BandwidthController::setWindowController(std::weak_ptr<BandwidthWindowUpdates> window) {
    std::lock_guard lock(mPeersLock);
    mWindow = std::move(window);
}

// Returns an owning pointer, or null once the engine is gone, so the caller can use the engine
// after the lock is released without it being destroyed meanwhile.
std::shared_ptr<BandwidthControlledEngine> BandwidthController::engine() const {
    std::lock_guard lock(mPeersLock);
    return mEngine.lock();
}

std::shared_ptr<BandwidthWindowUpdates> BandwidthController::window() const {
    std::lock_guard lock(mPeersLock);
    return mWindow.lock();
}

bool BandwidthController::isMonitoring() const { return mTimerRunning.load(); }

void BandwidthController::startUpdating() {
    HalvoLog("BandwidthController startUpdating");
    std::weak_ptr<BandwidthController> weak = weak_from_this();
    // The queued block must not keep the controller alive; if it is destroyed first, the block
    // does nothing.
    DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) self->startUpdatingOnMain();
    });
}

void BandwidthController::startUpdatingOnMain() {
    HalvoLog("BandwidthController startUpdating on main");
    startTiming();
    mBytesInBuffer = 0;
    mInitialDrop = false;
    for (auto* rate : {&mAverageBandwidthUsed, &mAverageBandwidthRequired, &mRollingBandwidthUsed,
                       &mRollingBandwidthRequired, &mMomentaryBandwidthUsed, &mMomentaryBandwidthRequired, &mDataRate})
        rate->store(0);
    // Transport threads may be appending at this moment, so each series is emptied under its own
    // lock, times and amounts together to keep their indexes paired.
    for (Samples* s : {&mSent, &mQueued}) {
        std::lock_guard lock(s->lock);
        s->times.clear();
        s->amounts.clear();
    }
    mSecondsTooHigh = 0;
    mSecondsKeepingUp = 0;
    mSecondsAfterSpiking = 0;
    std::weak_ptr<BandwidthController> weak = weak_from_this();
    mTimer = std::make_unique<DispatchTimer>(DispatchQueue::main(), std::chrono::milliseconds(100),
                                             std::chrono::milliseconds(10), [weak] {
                                                 if (auto self = weak.lock()) self->updateValues();
                                             });
    mTimer->start();
    mTimerRunning = true;
    if (auto w = window()) w->startUpdating();
}

void BandwidthController::stopUpdating() {
    std::weak_ptr<BandwidthController> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) self->stopUpdatingOnMain();
    });
}

// Clears the rule's counters and the buffer times only; the rates, totals and samples stay
// readable until the next start.
void BandwidthController::stopUpdatingOnMain() {
    if (mTimer) mTimer->cancel();
    mTimer.reset();
    mTimerRunning = false;
    mSecondsTooHigh = 0;
    mSecondsKeepingUp = 0;
    mSecondsAfterSpiking = 0;
    mTimeToEmpty = 0;
    mTimeBuffered = 0;
    if (auto w = window()) w->stopUpdating();
}

void BandwidthController::startTiming() {
    HalvoLog("BandwidthController startTiming");
    mStartTime = now();
    mHasStartTime = true;
    mTotalBytesSent = 0;
    mTotalBytesQueued = 0;
}

void BandwidthController::queuedBytes(int64_t count) {
    mTotalBytesQueued += count;
    std::lock_guard lock(mQueued.lock);
    // The clock is read under the lock so that times enter in ascending order, which measure
    // relies on when it trims from the front.
    mQueued.times.push_back(now());
    mQueued.amounts.push_back(count);
}

void BandwidthController::sentBytes(int64_t count) {
    mTotalBytesSent += count;
    std::lock_guard lock(mSent.lock);
    mSent.times.push_back(now());
    mSent.amounts.push_back(count);
}

void BandwidthController::measure(Samples& s, std::atomic<float>& rolling, std::atomic<float>& momentary) {
    std::lock_guard lock(s.lock);
    if (!s.times.empty()) {
        // Everything from the first sample more than 15 s older than the newest goes.
        const double newest = s.times.back();
        // Walks back from the newest sample to the first one that is too old. With times 0, 4, 10
        // and 20, the sample at 4 is 16 s old, so 0 and 4 go and the span becomes 10 s. Age counts
        // from the newest sample, not from the present, so the rolling rate holds its value when
        // reports stop.
        for (size_t i = s.times.size(); i-- > 0;) {
            if (newest - s.times[i] > kRollingWindowSeconds) {
                s.times.erase(s.times.begin(), s.times.begin() + static_cast<long>(i) + 1);
                s.amounts.erase(s.amounts.begin(), s.amounts.begin() + static_cast<long>(i) + 1);
                break;
            }
        }
        const double span = newest - s.times.front();
        if (span != 0) {
            const double sum = static_cast<double>(std::accumulate(s.amounts.begin(), s.amounts.end(), int64_t{0}));
            rolling = static_cast<float>(sum / span);
        }
    }
    const size_t m = std::min(s.times.size(), kMomentarySamples);
    // A single sample spans no time, so there is no rate to compute.
    if (m < 2) {
        momentary = 0;
        return;
    }
    const size_t first = s.times.size() - m;
    const double sum =
        static_cast<double>(std::accumulate(s.amounts.begin() + static_cast<long>(first), s.amounts.end(), int64_t{0}));
    momentary = static_cast<float>(sum / (s.times.back() - s.times[first]));
}

void BandwidthController::updateValues() {
    try {
        if (auto e = engine()) mDataRate = static_cast<float>(e->streamDataRate());
        const double t = now();
        // Skips the averages until time has passed since the start, which also avoids dividing by
        // zero.
        if (mHasStartTime && mStartTime < t) {
            const double seconds = t - mStartTime;
            mAverageBandwidthUsed = static_cast<float>(static_cast<double>(mTotalBytesSent.load()) / seconds);
            mAverageBandwidthRequired = static_cast<float>(static_cast<double>(mTotalBytesQueued.load()) / seconds);
        }
        measure(mSent, mRollingBandwidthUsed, mMomentaryBandwidthUsed);
        measure(mQueued, mRollingBandwidthRequired, mMomentaryBandwidthRequired);
        // A zero rate gives an infinite or not-a-number time, which the rule's comparisons handle.
        const float buffered = static_cast<float>(mBytesInBuffer.load());
        // With 250000 bytes waiting and 125000 bytes per second going out, the buffer needs 2 s to
        // drain. The next line divides by the queueing rate instead, giving how many seconds of
        // stream are waiting.
        mTimeToEmpty = buffered / mRollingBandwidthUsed.load();
        mTimeBuffered = buffered / mRollingBandwidthRequired.load();
    } catch (const std::exception& e) {
        HalvoLog("exception %s", e.what());
    }
}

void BandwidthController::RTMPBufferCheck(bool /*flag*/) {
    const double t = mHasStartTime ? now() - mStartTime.load() : 0.0;
    const float rollingUsed = mRollingBandwidthUsed;
    const float rollingRequired = mRollingBandwidthRequired;
    const float momentaryRequired = mMomentaryBandwidthRequired;
    const float timeToEmpty = mTimeToEmpty;
    HalvoLog(
        "%0.1f: ROLLING ACTUAL: %f ROLLING REQUIRED: %.2f MOMENT REQUIRED: %.2f  BUFFERED: %0.2f BUFFER DRAIN: %0.2f",
        t, rollingUsed / kMegabit, rollingRequired / kMegabit, momentaryRequired / kMegabit,
        static_cast<double>(mTimeBuffered.load()), static_cast<double>(timeToEmpty));

    auto e = engine();
    if (!e) return;
    // The margin of 32768 bytes per second counts a connection that barely keeps up as behind:
    // 200000 required against 230000 used still qualifies.
    const bool behind = timeToEmpty > 1.0f && rollingRequired + 32768 > rollingUsed;
    const int current = e->streamDataRate();
    const int target = e->targetStreamDataRate();

    // A spike: the encoder produces far more than asked for; a new one is made.
    if (timeToEmpty > 1.0f && rollingRequired > target * 1.5) {
        // Only a call that finds the counter at 0 asks for an encoder, so a lasting spike does not
        // replace it every second.
        if (mSecondsAfterSpiking == 0) {
            HalvoLog("spiking detected");
            e->makeNewEncoder();
        }
        mSecondsAfterSpiking = 1;
    }
    // A spiking call leaves the counter at 2. Once the spike ends, eight calls raise it to 10 and
    // the ninth returns it to 0; until then the ten-second drop below is held off.
    if (mSecondsAfterSpiking != 0) mSecondsAfterSpiking = mSecondsAfterSpiking <= 9 ? mSecondsAfterSpiking + 1 : 0;

    if (t > 7.0 && t < 9.0) {
        // The first seconds decide whether the preset fits the connection at all.
        if (timeToEmpty > 3.0f && !mInitialDrop) {
            HalvoLog("failing in first few seconds drop data rate by 75%%");
            e->setDataRateForStream(0.75);
            NotificationCenter::defaultCenter().post("QualityChanged");
            mInitialDrop = true;
        }
    } else if (behind && timeToEmpty > 5.0f && mSecondsAfterSpiking == 0) {
        // The old value is compared, so the tenth call in a row acts. The count then restarts,
        // giving the lower rate ten more calls to take effect before another drop.
        if (mSecondsTooHigh++ >= 9) {
            HalvoLog("buffered more than 5 seconds for 10 seconds, drop data rate by 75%%");
            e->setDataRateForStream(0.75);
            NotificationCenter::defaultCenter().post("QualityChanged");
            mSecondsTooHigh = 0;
        }
    } else {
        mSecondsTooHigh = 0;
    }

    if (timeToEmpty < 0.1f && mSecondsTooHigh <= 0) {
        // Acts from the fifth call in a row with a nearly empty buffer, and only if the rate is
        // below about three quarters of the preset. With a preset of 400000 the limit is about
        // 300075: a rate of 300000 is raised to 330000 and then left there. While the rate is too
        // high to raise, the counter keeps growing.
        if (mSecondsKeepingUp++ >= 4 && target / 1.333 > current &&
            static_cast<float>(target) >= static_cast<float>(current * 1.1)) {
            HalvoLog("in the black for 5 seconds, try raising data rate by 10%% to to %f", current * 1.1);
            e->setDataRateForStream(1.1);
            mSecondsKeepingUp = 0;
        }
    } else {
        // A not-a-number drain time also ends up here, since its comparison is false, so an idle
        // stream with nothing sent or waiting is never raised.
        mSecondsKeepingUp = 0;
    }
}

}  // namespace hv
