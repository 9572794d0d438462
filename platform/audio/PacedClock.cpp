/*
 * Hands zero-filled buffers to a callback at the sample rate without adding up timer error. The
 * constructor starts a thread that counts the frames handed over, compares them with the frames
 * due since its start time, and sleeps until an absolute deadline worked out from that count. The
 * stop flag and the frame count are atomics shared with other threads. A separate helper raises
 * the calling thread's priority.
 */
#include "platform/audio/PacedClock.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/PlatformLog.h"

namespace hv::audio {

std::uint64_t hostTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

PacedClock::PacedClock(double sampleRate, std::uint32_t channels, std::uint32_t framesPerTick, Tick tick)
    : mFormat(floatFormat(sampleRate, channels, true)),
      mFramesPerTick(framesPerTick),
      mTick(std::move(tick)),
      mSilence(std::size_t(framesPerTick) * channels, 0.0f) {
    // Started last, because run() reads the format, the tick and the silence buffer straight away.
    mThread = std::thread([this] { run(); });
}

PacedClock::~PacedClock() {
    mStop = true;
    // Blocks until the current sleep or tick ends, so the tick itself must not destroy the clock.
    if (mThread.joinable()) mThread.join();
}

void PacedClock::run() {
    pthread_setname_np(pthread_self(), "hv-paced-clock");
    const std::uint64_t start = hostTimeNow();
    std::uint64_t delivered = 0;
    while (!mStop.load()) {
        // Deliver every tick that is due by now (after a late wake-up, several).
        const std::uint64_t now = hostTimeNow();
        // At 48000 Hz with 480 frames per tick, waking 35 ms after the start gives 1680 frames
        // due: the ticks stamped 0, 480 and 960 go out, and the next deadline is 40 ms.
        const std::uint64_t due = static_cast<std::uint64_t>(double(now - start) * 1e-9 * mFormat.mSampleRate);
        while (delivered + mFramesPerTick <= due && !mStop.load()) {
            AudioTimeStamp ts;
            ts.mSampleTime = double(delivered);
            ts.mHostTime = start + static_cast<std::uint64_t>(double(delivered) / mFormat.mSampleRate * 1e9);
            ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
            mTick(mSilence.data(), mFramesPerTick, ts);
            delivered += mFramesPerTick;
            mFrames.store(delivered);
        }
        const std::uint64_t next =
            start + static_cast<std::uint64_t>(double(delivered + mFramesPerTick) / mFormat.mSampleRate * 1e9);
        timespec wake{};
        wake.tv_sec = static_cast<time_t>(next / 1000000000ull);
        wake.tv_nsec = static_cast<long>(next % 1000000000ull);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {}
    }
}

bool requestRealtimeScheduling(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    const int err = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    if (err != 0) {
        platformLog("real-time scheduling refused (%s); running with normal priority", strerror(err));
        return false;
    }
    return true;
}

}  // namespace hv::audio
