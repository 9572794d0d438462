#include "app/controller/SpectrumMeter.h"

#include <cmath>
#include <cstring>

#include "foundation/HalvoLogger.h"

namespace hv {

SpectrumMeter::SpectrumMeter() {
    for (int n = 0; n < kFrameSize; ++n) {
        mTwiddles[2 * n] = float(std::cos(2 * M_PI * n / kFrameSize));
        mTwiddles[2 * n + 1] = float(std::sin(2 * M_PI * n / kFrameSize));
    }
    resetLevels();
}

void SpectrumMeter::resetLevels() {
    mTempBytesReceived = 0;
    for (int i = 0; i < kBands; ++i) mBandLevels[i] = mHeldLevels[i] = mHoldAges[i] = 0;
}

std::array<int, SpectrumMeter::kBands> SpectrumMeter::bandLevels() const {
    std::array<int, kBands> levels{};
    for (int i = 0; i < kBands; ++i) levels[i] = mBandLevels[i];
    return levels;
}

bool SpectrumMeter::analyse(const void* data, std::uint32_t numFrames,
                            const audio::AudioStreamBasicDescription& format) {
    const bool isFloat = (format.mFormatFlags & 1) != 0;
    const std::size_t sampleSize = isFloat ? 4 : 2;
    const std::uint64_t bytes =
        std::uint64_t(numFrames) * std::max<std::uint32_t>(format.mChannelsPerFrame, 1) * sampleSize;
    mTempBytesReceived = bytes;
    if (bytes < 2 * std::uint64_t(kFrameSize) || !data) return false;
    if (mScratch.size() < bytes) mScratch.resize(bytes);
    std::memcpy(mScratch.data(), data, bytes);
    if (format.mSampleRate <= 0) {
        HalvoLog("VTCompressionSession: Format Description error");
        return false;
    }
    mTempBytesReceived = 0;

    // The first 256 interleaved values: even ones as real parts, odd ones as imaginary parts.
    float values[kFrameSize];
    for (int n = 0; n < kFrameSize; ++n) {
        if (isFloat) {
            float v;
            std::memcpy(&v, mScratch.data() + 4 * n, 4);
            values[n] = v;
        } else {
            std::int16_t v;
            std::memcpy(&v, mScratch.data() + 2 * n, 2);
            values[n] = float(v) / 32767.0f;
        }
    }
    // The forward real transform in the packed form (bin 0 holds the DC term in
    // its real part and the Nyquist term in its imaginary part, every term
    // doubled), scaled by 1 / (2 × 256).
    const float scale = 1.0f / (2.0f * kFrameSize);
    for (int k = 0; k < kFrameSize / 2; ++k) {
        double re = 0, im = 0;
        if (k == 0) {
            double nyquist = 0;
            for (int n = 0; n < kFrameSize; ++n) {
                re += values[n];
                nyquist += (n % 2 ? -1.0 : 1.0) * values[n];
            }
            im = nyquist;
        } else {
            for (int n = 0; n < kFrameSize; ++n) {
                const int t = (k * n) % kFrameSize;
                re += values[n] * mTwiddles[2 * t];
                im -= values[n] * mTwiddles[2 * t + 1];
            }
        }
        mRealp[k] = float(2 * re) * scale;
        mImagp[k] = float(2 * im) * scale;
        mFrequency[k] = std::sqrt(mRealp[k] * mRealp[k] + mImagp[k] * mImagp[k]);
    }

    const int w = kFrameSize / 100;
    int bands[kBands];
    int loudest = -1;
    float loudestValue = 0;
    for (int i = 0; i < kBands; ++i) {
        float sum = 0;
        for (int k = 0; k < w; ++k) sum += (2.0f * std::sqrt(float(i * w + k)) + 1.0f) * mFrequency[i * w + k];
        const float value = std::fabs(sum / float(w)) * 100.0f + 1.0f;
        bands[i] = std::min(int(value), 15);
        if (loudest < 0 || value > float(int(loudestValue))) {
            loudest = i;
            loudestValue = value;
        }
    }
    const int L = loudest;
    if (L - 1 >= 0) bands[L - 1] = (bands[L - 1] + bands[L]) / 2;
    if (L + 1 < kBands) bands[L + 1] = (bands[L + 1] + bands[L]) / 2;
    if (L - 2 >= 0) bands[L - 2] = (bands[L - 2] + bands[L - 1]) / 2;
    if (L + 2 < kBands) bands[L + 2] = (bands[L + 2] + bands[L + 1]) / 2;
    for (int i = 0; i < kBands; ++i) mBandLevels[i] = bands[i];
    return true;
}

std::array<int, SpectrumMeter::kBands> SpectrumMeter::drawBars() {
    std::array<int, kBands> heights{};
    for (int i = 0; i < kBands; ++i) {
        const int level = mBandLevels[i];
        const int decayed = int(double(mHeldLevels[i]) - 0.5 * double(mHoldAges[i]));
        int shown;
        if (mHoldAges[i] > kHoldLimit || level > decayed) {
            mHeldLevels[i] = level;
            mHoldAges[i] = 0;
            shown = level;
        } else {
            shown = decayed;
        }
        mHoldAges[i] += 1;
        heights[i] = shown + 2 >= 16 ? 15 : shown + 2;
    }
    return heights;
}

}  // namespace hv
