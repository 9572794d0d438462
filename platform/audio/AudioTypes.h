#pragma once
// Plain audio records shared by the audio devices, the rings and the graph:
// stream descriptions, time stamps and buffer lists. Layouts are fixed so a
// description can be compared byte-wise (the first 36 bytes describe the format).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hv::audio {

constexpr std::uint32_t fourCC(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

constexpr std::uint32_t kAudioFormatLinearPCM = fourCC("lpcm");

enum : std::uint32_t {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
};

// Describes linear PCM audio. For non-interleaved audio the byte and frame
// sizes are those of one channel's buffer.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;

    bool isNonInterleaved() const { return (mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0; }
    bool isFloat() const { return (mFormatFlags & kAudioFormatFlagIsFloat) != 0; }
    // Buffers a buffer list of this format carries.
    std::uint32_t bufferCount() const { return isNonInterleaved() ? mChannelsPerFrame : 1; }
    // Channels in each of those buffers.
    std::uint32_t channelsPerBuffer() const { return isNonInterleaved() ? 1 : mChannelsPerFrame; }
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// True when the first 36 bytes (everything but the reserved word) are equal.
inline bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    return std::memcmp(&a, &b, 36) == 0;
}

// A stream description one thread writes and others read, without a lock and
// without torn reads (a sequence counter around the words).
class AtomicStreamFormat {
public:
    AudioStreamBasicDescription load() const {
        AudioStreamBasicDescription d;
        std::uint32_t words[10];
        for (;;) {
            const std::uint32_t before = mSequence.load(std::memory_order_acquire);
            if (before & 1u) continue;
            for (int i = 0; i < 10; ++i) words[i] = mWords[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (mSequence.load(std::memory_order_relaxed) == before) break;
        }
        std::memcpy(&d, words, sizeof d);
        return d;
    }
    // One writer at a time.
    void store(const AudioStreamBasicDescription& d) {
        std::uint32_t words[10];
        std::memcpy(words, &d, sizeof d);
        mSequence.fetch_add(1, std::memory_order_acq_rel);
        for (int i = 0; i < 10; ++i) mWords[i].store(words[i], std::memory_order_relaxed);
        mSequence.fetch_add(1, std::memory_order_release);
    }
    AtomicStreamFormat& operator=(const AudioStreamBasicDescription& d) {
        store(d);
        return *this;
    }

private:
    std::atomic<std::uint32_t> mSequence{0};
    std::atomic<std::uint32_t> mWords[10]{};
};

// 32-bit float linear PCM at `rate` with `channels` channels.
inline AudioStreamBasicDescription floatFormat(double rate, std::uint32_t channels, bool interleaved) {
    AudioStreamBasicDescription d;
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | (interleaved ? 0u : kAudioFormatFlagIsNonInterleaved);
    d.mBytesPerFrame = interleaved ? 4 * channels : 4;
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    return d;
}

enum : std::uint32_t {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
};

struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0;  // nanoseconds
    std::uint32_t mFlags = 0;
};

struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A fixed-capacity buffer list: no allocation on the audio threads.
constexpr std::uint32_t kMaxAudioBuffers = 32;
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[kMaxAudioBuffers];
};

enum AudioUnitRenderActionFlags : std::uint32_t {
    kAudioUnitRenderAction_None = 0,
    kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
};

// Monotonic host time in nanoseconds.
std::uint64_t hostTimeNow();

}  // namespace hv::audio
