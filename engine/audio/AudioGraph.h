#pragma once
// The audio engine's processing graph: per bus a format converter, a channel
// matrix, an optional delay and a recording tap, all feeding a main matrix mixer
// whose output is 44,100 Hz interleaved stereo float. Everything renders on the
// engine's render thread; parameters may be set from other threads.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/AudioNode.h"
#include "platform/audio/AudioTypes.h"

namespace hv {

// Pulls a bus's source audio (the converter's input callback).
using BusPullFunction = std::int32_t (*)(void* context, int bus, AudioUnitRenderActionFlags* flags,
                                         const AudioTimeStamp* timestamp, std::uint32_t frames,
                                         AudioBufferList* ioData);

constexpr std::uint32_t kGraphMaxFrames = 4096;
constexpr std::uint32_t kMaxBusChannels = 32;

// Converts any linear PCM (float or signed integer, interleaved or not, any rate)
// into non-interleaved float at the output rate. Rate changes interpolate linearly.
class FormatConverter {
public:
    // False for a format it cannot read.
    bool configure(const AudioStreamBasicDescription& input, double outputRate);
    const AudioStreamBasicDescription& inputFormat() const { return mInput; }
    std::uint32_t channels() const { return mInput.mChannelsPerFrame; }
    // Fills `out` (channels() planes of `frames` floats); pulls through `pull`.
    std::int32_t render(std::uint32_t frames, float* const* out, AudioUnitRenderActionFlags* flags,
                        const AudioTimeStamp* timestamp, BusPullFunction pull, void* context, int bus);

private:
    std::int32_t pullInput(std::uint32_t frames, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timestamp,
                           BusPullFunction pull, void* context, int bus);
    AudioStreamBasicDescription mInput{};
    double mStep = 1.0;  // input frames per output frame
    double mPosition = 0;
    std::vector<std::uint8_t> mRaw;            // the pulled input, as the source wrote it
    std::vector<std::vector<float>> mDecoded;  // per channel, float
    std::uint32_t mDecodedFrames = 0;
};

// A delay line of up to two seconds, fully wet, no feedback.
class DelayLine {
public:
    DelayLine();
    void setDelayTime(double seconds);
    double delayTime() const { return mDelaySeconds.load(); }
    void process(float* const* planes, std::uint32_t channels, std::uint32_t frames);

private:
    static constexpr std::uint32_t kMaxDelay = 2 * 44100;
    std::atomic<double> mDelaySeconds{0};
    std::array<std::vector<float>, 2> mLines;
    std::uint32_t mWrite = 0;
};

class AudioGraph {
public:
    struct BusSetup {
        AudioStreamBasicDescription converterInput{};  // sample rate 0: the bus has no source
        bool hasDelay = false;
        double delaySeconds = 0;
        // Crosspoint (i, j) of the bus matrix: input channel i feeds output side j.
        bool sumAllChannels = false;  // mono sources and mono-mode microphones
    };

    AudioGraph(BusPullFunction pull, void* pullContext);
    ~AudioGraph();

    // Builds bus `bus`'s chain: 0 or a status (the tap refused its resources, a
    // format the converter cannot read).
    std::int32_t addBus(int bus, const BusSetup& setup);
    // Re-targets the live converter of a bus at a new input format.
    std::int32_t setConverterInputFormat(int bus, const AudioStreamBasicDescription& format);

    // Renders `frames` frames of the mix into `interleaved` (2 × frames floats).
    std::int32_t render(std::uint32_t frames, const AudioTimeStamp& timestamp, float* interleaved);

    void setBusInputVolume(int bus, float gain);  // main mixer input volume of the bus's two channels
    void setDelayTime(int bus, double seconds);
    bool hasDelay(int bus) const;
    double delayTime(int bus) const;
    void setOutputVolume(float gain);
    void setMasterVolume(float gain);
    // Average power of the last block on a main-mixer input channel (2·bus + c), in
    // dB after the bus volume; -infinity for silence.
    float inputPowerDB(int bus, int channel) const;

private:
    struct Bus;
    static std::int32_t tapPull(void* context, AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                std::uint32_t frames, std::int32_t inputBusNumber, AudioBufferList* ioData);
    std::int32_t renderUpstream(Bus& bus, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timestamp,
                                std::uint32_t frames);

    BusPullFunction mPull;
    void* mPullContext;
    std::array<std::unique_ptr<Bus>, 8> mBuses;
    std::atomic<float> mOutputVolume{1.0f};
    std::atomic<float> mMasterVolume{1.0f};
    std::array<std::vector<float>, 2> mMix;
};

}  // namespace hv
