#pragma once
// A source of silence paced by the monotonic clock: on its own thread it hands
// `framesPerTick` frames of zeros every framesPerTick / sampleRate seconds,
// catching up after a late wake-up, so a consumer sees the real-time rate. It
// stands in for a capture device where there is none.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/audio/AudioTypes.h"

namespace hv::audio {

class PacedClock {
public:
    using Tick = std::function<void(const float* data, std::uint32_t frames, const AudioTimeStamp& timestamp)>;

    PacedClock(double sampleRate, std::uint32_t channels, std::uint32_t framesPerTick, Tick tick);
    ~PacedClock();  // stops the thread
    PacedClock(const PacedClock&) = delete;
    PacedClock& operator=(const PacedClock&) = delete;

    const AudioStreamBasicDescription& format() const { return mFormat; }
    std::uint64_t framesDelivered() const { return mFrames.load(); }

private:
    void run();
    AudioStreamBasicDescription mFormat;
    std::uint32_t mFramesPerTick;
    Tick mTick;
    std::vector<float> mSilence;
    std::atomic<bool> mStop{false};
    std::atomic<std::uint64_t> mFrames{0};
    std::thread mThread;
};

// Asks for real-time (round-robin) scheduling of the calling thread at `priority`
// (1…99). False, with a log line, when the system refuses.
bool requestRealtimeScheduling(int priority);

}  // namespace hv::audio
