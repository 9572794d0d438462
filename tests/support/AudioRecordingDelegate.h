#pragma once
// Test double of the main window controller as the audio engine sees it: keeps
// every mixed block (or just counts them) and answers the engine's questions from
// plain fields.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/audio/AudioControllerDelegate.h"
#include "platform/foundation/Dispatch.h"

namespace hv::test {

class RecordingAudioDelegate : public AudioControllerDelegate {
public:
    struct Block {
        std::uint64_t hostTime;
        std::chrono::steady_clock::time_point arrived;
    };

    void outputAudioData(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription& format,
                         std::uint64_t hostTime) override {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* samples = static_cast<const float*>(data);
        if (keepSamples) samples_.insert(samples_.end(), samples, samples + numFrames * format.mChannelsPerFrame);
        blocks.push_back({hostTime, std::chrono::steady_clock::now()});
        frames += numFrames;
        lastFormat = format;
        changed.notify_all();
    }

    VideoClock videoClock() const override { return clock; }
    bool shouldMuteMic(int bus) const override { return bus == 0 ? muteMic : muteMic2; }
    bool echoCancelOutputAvailable() const override { return echoCancelAvailable; }
    bool echoCancelInputAvailable() const override { return echoCancelAvailable; }
    int currentSource() const override { return source; }
    bool playthroughEnabledForTrack(int) const override { return playthroughEnabled; }
    bool iPhonePlaythroughActive() const override { return playthroughActive; }
    void setIPhonePlaythroughActive(bool active) override { playthroughActive = active; }
    int transitionSource() const override { return -1; }
    bool fadingOutMovie() const override { return false; }
    std::optional<std::string> bmToUse() const override { return std::nullopt; }
    void updateEchoCancelUI() override { ++echoCancelUIUpdates; }
    void setupPlaythroughMenu() override { ++playthroughMenuUpdates; }

    // Waits until at least `count` blocks arrived; false on timeout.
    bool waitForBlocks(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return blocks.size() >= count; });
    }
    std::vector<float> samples() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples_;
    }
    std::vector<Block> blockList() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
    std::uint64_t frameCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        samples_.clear();
        blocks.clear();
        frames = 0;
    }
    // The mix over the next `seconds`, the main queue run meanwhile.
    std::vector<float> listen(double seconds) {
        reset();
        DispatchQueue::runMainQueueFor(seconds);
        return samples();
    }

    bool keepSamples = true;
    VideoClock clock;
    bool muteMic = false;
    bool muteMic2 = false;
    bool echoCancelAvailable = false;
    int source = -1;
    bool playthroughEnabled = false;
    std::atomic<bool> playthroughActive{false};
    std::atomic<int> echoCancelUIUpdates{0}, playthroughMenuUpdates{0};

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples_;
    std::vector<Block> blocks;
    std::uint64_t frames = 0;
    audio::AudioStreamBasicDescription lastFormat{};
};

// A paced clock's rate measured against the test's own clock over the same
// blocks. Block k ideally arrives k × framesPerBlock / rate seconds after the
// first; a late wake-up only delays blocks (the clock then catches up), so in
// each `window` seconds at the start and at the end the block that arrived
// closest to its time stands for the clock. Answers the seconds the clock
// gained on real time between the two windows per second between them (0 for
// a clock at the real-time rate, 0.088 for 48 kHz paced as 44.1 kHz), or NAN
// when the blocks span too little.
inline double pacedClockRateError(const std::vector<RecordingAudioDelegate::Block>& blocks,
                                  std::uint32_t framesPerBlock, double rate, double window = 1.0) {
    const double period = framesPerBlock / rate;
    const std::size_t perWindow = std::size_t(window / period);
    if (perWindow == 0 || blocks.size() < 3 * perWindow) return NAN;
    auto behind = [&](std::size_t k) {  // arrival minus ideal arrival, plus the first block's lateness
        return std::chrono::duration<double>(blocks[k].arrived - blocks[0].arrived).count() - double(k) * period;
    };
    double first = INFINITY, last = INFINITY;
    for (std::size_t k = 0; k < perWindow; ++k) first = std::min(first, behind(k));
    for (std::size_t k = blocks.size() - perWindow; k < blocks.size(); ++k) last = std::min(last, behind(k));
    const double between = double(blocks.size() - perWindow) * period;
    return (first - last) / between;
}

// Root mean square of the left channel of interleaved stereo audio.
inline double leftRms(const std::vector<float>& interleaved) {
    double sum = 0;
    for (std::size_t i = 0; i < interleaved.size(); i += 2) sum += double(interleaved[i]) * interleaved[i];
    return interleaved.empty() ? 0 : std::sqrt(sum / double(interleaved.size() / 2));
}

// Relative power of `frequency` in one channel of interleaved stereo audio
// (Goertzel), normalised by the channel's total power: near 0.5 for a pure tone
// of that frequency, near 0 otherwise.
inline double toneShare(const std::vector<float>& interleaved, int channel, double frequency, double rate = 44100) {
    const std::size_t n = interleaved.size() / 2;
    if (n == 0) return 0;
    const double w = 2 * M_PI * frequency / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = interleaved[2 * i + channel];
        energy += x * x;
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return energy > 0 ? power / (double(n) * energy) : 0;
}

// `toneShare` averaged over the 1024-frame blocks of the mix that carry sound
// (left RMS above `floor`): on a busy machine a source may leave part of the
// mix silent now and then, and one gap breaks the tone's phase across the
// whole stretch. 0 when no block carries sound.
inline double toneShareOfSoundingBlocks(const std::vector<float>& interleaved, int channel, double frequency,
                                        double floor = 0.01) {
    const std::size_t block = 2 * 1024;
    double sum = 0;
    int sounding = 0;
    for (std::size_t start = 0; start + block <= interleaved.size(); start += block) {
        const std::vector<float> part(interleaved.begin() + std::ptrdiff_t(start),
                                      interleaved.begin() + std::ptrdiff_t(start + block));
        if (leftRms(part) <= floor) continue;
        ++sounding;
        sum += toneShare(part, channel, frequency);
    }
    return sounding ? sum / sounding : 0;
}

}  // namespace hv::test
