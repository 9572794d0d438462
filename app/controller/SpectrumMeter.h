#pragma once
// The seven-bar spectrum meter of the main window: the analysis of each mixed
// block (render thread, no allocation once the scratch space has grown) and
// the peak hold of the drawing (main thread). The band and hold arrays are
// atomics: a bar may show a value of the previous or the next block.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audio/AudioTypes.h"

namespace hv {

class SpectrumMeter {
public:
    static constexpr int kBands = 7;
    static constexpr int kFrameSize = 256;  // samples analysed per block
    static constexpr int kHoldLimit = 16;   // frames a peak is held

    SpectrumMeter();
    // One mixed block (`levelSampleBuffer:`); false when it was not analysed.
    bool analyse(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription& format);
    // The 128 magnitudes of the last analysis.
    const std::array<float, kFrameSize / 2>& frequency() const { return mFrequency; }
    std::array<int, kBands> bandLevels() const;
    // One drawing: the height of each bar in layer points, with the peak hold.
    std::array<int, kBands> drawBars();
    void resetLevels();
    std::uint64_t tempBytesReceived() const { return mTempBytesReceived; }

private:
    std::array<float, 2 * kFrameSize> mTwiddles{};  // cos, sin of 2πn/256
    std::array<float, kFrameSize / 2> mRealp{}, mImagp{}, mFrequency{};
    std::vector<std::uint8_t> mScratch;
    std::atomic<std::uint64_t> mTempBytesReceived{0};
    std::array<std::atomic<int>, kBands> mBandLevels{};
    std::array<std::atomic<int>, kBands> mHeldLevels{};
    std::array<std::atomic<int>, kBands> mHoldAges{};
};

}  // namespace hv
