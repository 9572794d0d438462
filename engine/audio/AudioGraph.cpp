/*
 * Mixes up to eight audio buses into one interleaved stereo float stream at 44.1 kHz. A render
 * call visits each bus in turn and asks its tap node for audio; the tap calls back into tapPull,
 * which runs the bus's upstream chain: pull from the source callback, decode to float, resample,
 * fold to two sides, delay. A bus without a tap runs that chain directly. Each bus's result is
 * scaled by its input gain, metered and added to the mix, and the output and master gains apply
 * last. Buses must be added before they can be rendered or adjusted, while gains, delay times and
 * meter levels are atomics.
 */
#include "engine/audio/AudioGraph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hv {

namespace {
constexpr double kGraphRate = 44100.0;
constexpr std::int32_t kAudioUnitErr_FormatNotSupported = -10868;
}  // namespace

// ---- FormatConverter ----------------------------------------------------------

bool FormatConverter::configure(const AudioStreamBasicDescription& input, double outputRate) {
    const bool isFloat = input.isFloat();
    const bool isInt = (input.mFormatFlags & audio::kAudioFormatFlagIsSignedInteger) != 0;
    // Every check comes before the first member is written, so a refused format leaves the
    // converter working with its previous one. The channel limit also bounds the fixed plane array
    // in AudioGraph::renderUpstream.
    if (input.mFormatID != audio::kAudioFormatLinearPCM || input.mSampleRate < 1 || input.mChannelsPerFrame == 0 ||
        input.mChannelsPerFrame > kMaxBusChannels || (input.mFormatFlags & audio::kAudioFormatFlagIsBigEndian))
        return false;
    if (!((isFloat && input.mBitsPerChannel == 32) ||
          (isInt && (input.mBitsPerChannel == 16 || input.mBitsPerChannel == 32))))
        return false;
    const std::uint32_t sampleBytes = input.mBitsPerChannel / 8;
    // Frames must be tightly packed because the decode loops step by channel count, not by bytes.
    // Interleaved stereo float needs 4 * 2 = 8 bytes per frame, planar stereo float needs 4 in
    // each buffer.
    if (input.mBytesPerFrame != sampleBytes * input.channelsPerBuffer()) return false;
    mInput = input;
    // Input frames consumed per output frame: 48000 Hz into 44100 Hz gives about 1.0884, and 22050
    // Hz gives 0.5.
    mStep = input.mSampleRate / outputRate;
    mPosition = 0;
    mDecodedFrames = 0;
    // Room for the input behind the largest render, plus a few frames for the interpolation
    // neighbour and the carried fraction. Sizing here means that rendering does not have to
    // allocate.
    const std::uint32_t capacity = static_cast<std::uint32_t>(std::ceil(kGraphMaxFrames * mStep)) + 8;
    mRaw.assign(std::size_t(capacity) * input.mBytesPerFrame * input.bufferCount(), 0);
    mDecoded.assign(input.mChannelsPerFrame, std::vector<float>(capacity, 0.0f));
    return true;
}

// Asks the source for exactly this many frames and appends them, decoded to float planes, after
// the mDecodedFrames already held. On an error the count is left alone, so the queued audio stays
// valid for a later attempt.
std::int32_t FormatConverter::pullInput(std::uint32_t frames, AudioUnitRenderActionFlags* flags,
                                        const AudioTimeStamp* timestamp, BusPullFunction pull, void* context, int bus) {
    const std::uint32_t buffers = mInput.bufferCount();
    const std::uint32_t perBuffer = frames * mInput.mBytesPerFrame;
    AudioBufferList list;
    list.mNumberBuffers = buffers;
    for (std::uint32_t i = 0; i < buffers; ++i) {
        list.mBuffers[i].mNumberChannels = mInput.channelsPerBuffer();
        list.mBuffers[i].mDataByteSize = perBuffer;
        // Planar buffers sit back to back in mRaw at a stride that depends on this request's frame
        // count, not on the full capacity.
        list.mBuffers[i].mData = mRaw.data() + std::size_t(i) * perBuffer;
    }
    AudioUnitRenderActionFlags pulled = audio::kAudioUnitRenderAction_None;
    const std::int32_t status = pull(context, bus, &pulled, timestamp, frames, &list);
    if (status != 0) return status;
    // A source that reports silence need not have filled its buffers, so zeros are queued without
    // reading them. The frames still count, which keeps the resampler's position in step.
    if (pulled & audio::kAudioUnitRenderAction_OutputIsSilence) {
        *flags = static_cast<AudioUnitRenderActionFlags>(*flags | audio::kAudioUnitRenderAction_OutputIsSilence);
        for (auto& plane : mDecoded) std::fill_n(plane.begin() + mDecodedFrames, frames, 0.0f);
        mDecodedFrames += frames;
        return 0;
    }
    const std::uint32_t channels = mInput.mChannelsPerFrame;
    const std::uint32_t perFrame = mInput.channelsPerBuffer();
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Planar input has one buffer per channel and no offset; interleaved input has a single
        // buffer in which channel c starts at sample c.
        const std::uint32_t b = mInput.isNonInterleaved() ? c : 0;
        const std::uint32_t offset = mInput.isNonInterleaved() ? 0 : c;
        // The pointer is read from the list again after the pull, so a source may have pointed the
        // buffer at its own memory instead of filling mRaw.
        const auto* base = static_cast<const std::uint8_t*>(list.mBuffers[b].mData);
        float* dst = mDecoded[c].data() + mDecodedFrames;
        if (mInput.isFloat()) {
            const auto* src = reinterpret_cast<const float*>(base);
            for (std::uint32_t f = 0; f < frames; ++f) dst[f] = src[f * perFrame + offset];
        } else if (mInput.mBitsPerChannel == 16) {
            const auto* src = reinterpret_cast<const std::int16_t*>(base);
            // Dividing by 32768 maps -32768 to exactly -1.0 and 16384 to 0.5, while the largest
            // positive value stays just under 1.0.
            for (std::uint32_t f = 0; f < frames; ++f) dst[f] = float(src[f * perFrame + offset]) / 32768.0f;
        } else {
            const auto* src = reinterpret_cast<const std::int32_t*>(base);
            for (std::uint32_t f = 0; f < frames; ++f)
                dst[f] = float(double(src[f * perFrame + offset]) / 2147483648.0);
        }
    }
    mDecodedFrames += frames;
    return 0;
}

std::int32_t FormatConverter::render(std::uint32_t frames, float* const* out, AudioUnitRenderActionFlags* flags,
                                     const AudioTimeStamp* timestamp, BusPullFunction pull, void* context, int bus) {
    const std::uint32_t channels = mInput.mChannelsPerFrame;
    // Equal rates need no interpolation, so nothing is carried between calls and the request
    // matches the output frame for frame.
    if (mStep == 1.0) {
        mDecodedFrames = 0;
        const std::int32_t status = pullInput(frames, flags, timestamp, pull, context, bus);
        if (status != 0) return status;
        for (std::uint32_t c = 0; c < channels; ++c) std::memcpy(out[c], mDecoded[c].data(), frames * sizeof(float));
        mDecodedFrames = 0;
        return 0;
    }
    // Linear interpolation at position p reads frames floor(p) and floor(p) + 1, so the last
    // output frame decides how much input is needed. At 48000 Hz with 1024 frames from position 0,
    // last is about 1113.47 and 1115 frames are required.
    const double last = mPosition + double(frames - 1) * mStep;
    const std::uint32_t required = static_cast<std::uint32_t>(std::floor(last)) + 2;
    if (mDecodedFrames < required) {
        // Only the shortfall is pulled, since frames left from the previous call are still at the
        // front of the planes. If this fails, neither the position nor the queue has moved.
        const std::int32_t status = pullInput(required - mDecodedFrames, flags, timestamp, pull, context, bus);
        if (status != 0) return status;
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* src = mDecoded[c].data();
        for (std::uint32_t k = 0; k < frames; ++k) {
            const double p = mPosition + double(k) * mStep;
            const auto i = static_cast<std::uint32_t>(p);
            const float frac = float(p - double(i));
            out[c][k] = src[i] + (src[i + 1] - src[i]) * frac;
        }
    }
    const double end = mPosition + double(frames) * mStep;
    // Whole frames that have been passed are dropped. In the 48000 Hz example end is about
    // 1114.56, so 1114 go, one stays and the position becomes 0.56. With a step above 2 the end
    // can lie beyond the queue; the minimum stops the remaining count from wrapping, and the
    // excess stays in mPosition.
    const std::uint32_t consumed = std::min(mDecodedFrames, static_cast<std::uint32_t>(std::floor(end)));
    // The regions can overlap, hence memmove. The frames kept must start at index 0, because the
    // next pull appends at mDecodedFrames.
    for (auto& plane : mDecoded)
        std::memmove(plane.data(), plane.data() + consumed, (mDecodedFrames - consumed) * sizeof(float));
    mDecodedFrames -= consumed;
    mPosition = end - double(consumed);
    return 0;
}

// ---- DelayLine ----------------------------------------------------------------

DelayLine::DelayLine() {
    for (auto& line : mLines) line.assign(kMaxDelay, 0.0f);
}

void DelayLine::setDelayTime(double seconds) { mDelaySeconds.store(std::clamp(seconds, 0.0, 2.0)); }

void DelayLine::process(float* const* planes, std::uint32_t channels, std::uint32_t frames) {
    // The delay is read once, so a change takes effect at the next block. A delay of 0.09 s is
    // 3969 frames. The cap is one below the ring size because a full turn would land on the write
    // index and give no delay at all.
    const auto delay = std::min<std::uint32_t>(
        kMaxDelay - 1, static_cast<std::uint32_t>(std::lround(mDelaySeconds.load() * kGraphRate)));
    channels = std::min<std::uint32_t>(channels, 2);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Adding the ring size before subtracting keeps the unsigned index from wrapping below
        // zero.
        const std::uint32_t read = (mWrite + kMaxDelay - delay) % kMaxDelay;
        for (std::uint32_t c = 0; c < channels; ++c) {
            // The write precedes the read so that a zero delay returns the current sample rather
            // than one from a full turn ago.
            mLines[c][mWrite] = planes[c][f];
            planes[c][f] = mLines[c][read];
        }
        // Both lines share one write index, so it moves once per frame, after all channels are
        // done.
        mWrite = (mWrite + 1) % kMaxDelay;
    }
}

// ---- AudioGraph ---------------------------------------------------------------

struct AudioGraph::Bus {
    // The tap callback receives only a Bus pointer, so this is its way back to the graph and the
    // source callback.
    AudioGraph* graph = nullptr;
    int index = 0;
    bool hasSource = false;
    FormatConverter converter;
    std::vector<std::vector<float>> converted;  // N planes
    bool sumAll = false;
    std::unique_ptr<DelayLine> delay;
    std::unique_ptr<AudioNode> tap;
    std::array<std::vector<float>, 2> upstream;  // bus matrix (and delay) output
    std::array<std::vector<float>, 2> tapOut;
    std::atomic<float> inputVolume{1.0f};
    // Mean square of each side in dB, taken after inputVolume; negative infinity stands for
    // silence.
    std::array<std::atomic<float>, 2> power{};
};

AudioGraph::AudioGraph(BusPullFunction pull, void* pullContext) : mPull(pull), mPullContext(pullContext) {
    for (auto& m : mMix) m.assign(kGraphMaxFrames, 0.0f);
}

AudioGraph::~AudioGraph() {
    // Taps give back their render resources while the buses and buffers they were rendering from
    // still exist.
    for (auto& bus : mBuses)
        if (bus && bus->tap) bus->tap->deallocateRenderResources();
}

std::int32_t AudioGraph::addBus(int index, const BusSetup& setup) {
    if (index < 0 || index >= 8) return kAudioUnitErr_InvalidPropertyValue;
    auto bus = std::make_unique<Bus>();
    bus->graph = this;
    bus->index = index;
    bus->sumAll = setup.sumAllChannels;
    // A sample rate below 1 means that the bus has no source yet. It renders silence until
    // setConverterInputFormat gives it a format.
    bus->hasSource = setup.converterInput.mSampleRate >= 1;
    if (bus->hasSource && !bus->converter.configure(setup.converterInput, kGraphRate))
        return kAudioUnitErr_FormatNotSupported;
    const std::uint32_t channels = bus->hasSource ? setup.converterInput.mChannelsPerFrame : 2;
    bus->converted.assign(channels, std::vector<float>(kGraphMaxFrames, 0.0f));
    for (auto& p : bus->upstream) p.assign(kGraphMaxFrames, 0.0f);
    for (auto& p : bus->tapOut) p.assign(kGraphMaxFrames, 0.0f);
    for (auto& p : bus->power) p.store(-std::numeric_limits<float>::infinity());
    if (setup.hasDelay) {
        bus->delay = std::make_unique<DelayLine>();
        bus->delay->setDelayTime(setup.delaySeconds);
    }
    // The bus index is set only around the node's creation, so code running inside it can tell
    // which bus it belongs to, and is put back to -1 straight after.
    setAudioGraphBusBeingBuilt(index);
    bus->tap = instantiateAudioNode(kRecordingTapDescription);
    setAudioGraphBusBeingBuilt(-1);
    // A missing tap is not an error: render then takes the upstream output directly.
    if (bus->tap) {
        const auto format = audio::floatFormat(kGraphRate, 2, false);
        const std::int32_t status = bus->tap->allocateRenderResources(format, format, kGraphMaxFrames);
        if (status != 0) return status;
    }
    // The slot is filled last, so any failure above leaves it as it was.
    mBuses[index] = std::move(bus);
    return 0;
}

std::int32_t AudioGraph::setConverterInputFormat(int index, const AudioStreamBasicDescription& format) {
    if (index < 0 || index >= 8 || !mBuses[index]) return kAudioUnitErr_InvalidPropertyValue;
    Bus& bus = *mBuses[index];
    // Configuring drops queued input and resizes the planes that renderUpstream writes to. Nothing
    // here locks, so this must not overlap a render of the same graph.
    if (!bus.converter.configure(format, kGraphRate)) return kAudioUnitErr_FormatNotSupported;
    bus.hasSource = true;
    bus.converted.assign(format.mChannelsPerFrame, std::vector<float>(kGraphMaxFrames, 0.0f));
    return 0;
}

std::int32_t AudioGraph::renderUpstream(Bus& bus, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timestamp,
                                        std::uint32_t frames) {
    float* sides[2] = {bus.upstream[0].data(), bus.upstream[1].data()};
    if (!bus.hasSource) {
        for (float* side : sides) std::fill_n(side, frames, 0.0f);
        *flags = static_cast<AudioUnitRenderActionFlags>(*flags | audio::kAudioUnitRenderAction_OutputIsSilence);
        return 0;
    }
    float* planes[kMaxBusChannels] = {};
    const std::uint32_t channels = bus.converter.channels();
    for (std::uint32_t c = 0; c < channels; ++c) planes[c] = bus.converted[c].data();
    const std::int32_t status = bus.converter.render(frames, planes, flags, timestamp, mPull, mPullContext, bus.index);
    if (status != 0) return status;
    // Channel matrix: one channel or mono mode feeds both sides with every input
    // channel; otherwise the first two channels go straight through.
    if (channels == 1 || bus.sumAll) {
        // Channels are added without scaling, so two channels at 0.5 give 1.0 on both sides. A
        // mono source simply appears on each side at its own level.
        std::fill_n(sides[0], frames, 0.0f);
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t f = 0; f < frames; ++f) sides[0][f] += planes[c][f];
        std::memcpy(sides[1], sides[0], frames * sizeof(float));
    } else {
        std::memcpy(sides[0], planes[0], frames * sizeof(float));
        std::memcpy(sides[1], planes[1], frames * sizeof(float));
    }
    // The delay comes after the channel matrix, so two lines are enough whatever the source's
    // channel count.
    if (bus.delay) bus.delay->process(sides, 2, frames);
    return 0;
}

std::int32_t AudioGraph::tapPull(void* context, AudioUnitRenderActionFlags* actionFlags,
                                 const AudioTimeStamp* timestamp, std::uint32_t frames, std::int32_t inputBusNumber,
                                 AudioBufferList* ioData) {
    auto* bus = static_cast<Bus*>(context);
    // The upstream buffers hold kGraphMaxFrames, so a larger request has to be refused before
    // anything is written.
    if (inputBusNumber != 0 || frames > kGraphMaxFrames) return kAudioUnitErr_InvalidPropertyValue;
    const std::int32_t status = bus->graph->renderUpstream(*bus, actionFlags, timestamp, frames);
    if (status != 0) return status;
    const std::uint32_t n = std::min<std::uint32_t>(ioData->mNumberBuffers, 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        AudioBuffer& b = ioData->mBuffers[i];
        if (b.mData == nullptr) {
            // A null buffer pointer asks for the callee's own memory. The tap gets the upstream
            // buffer without a copy, valid until this bus renders again.
            b.mData = bus->upstream[i].data();
        } else {
            std::memcpy(b.mData, bus->upstream[i].data(), frames * sizeof(float));
        }
        b.mDataByteSize = frames * sizeof(float);
        b.mNumberChannels = 1;
    }
    return 0;
}

std::int32_t AudioGraph::render(std::uint32_t frames, const AudioTimeStamp& timestamp, float* interleaved) {
    // Checked before any buffer is touched, as the mix, tap and upstream planes are all sized to
    // this limit.
    if (frames > kGraphMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
    for (auto& m : mMix) std::fill_n(m.begin(), frames, 0.0f);
    for (auto& busPtr : mBuses) {
        if (!busPtr) continue;
        Bus& bus = *busPtr;
        const float* sides[2];
        AudioUnitRenderActionFlags flags = audio::kAudioUnitRenderAction_None;
        if (bus.tap) {
            AudioBufferList list;
            list.mNumberBuffers = 2;
            for (int j = 0; j < 2; ++j) {
                list.mBuffers[j].mNumberChannels = 1;
                list.mBuffers[j].mDataByteSize = frames * sizeof(float);
                list.mBuffers[j].mData = bus.tapOut[j].data();
            }
            const std::int32_t status =
                bus.tap->render(&flags, &timestamp, frames, &list, AudioPullBlock{&AudioGraph::tapPull, &bus});
            // One failing bus ends the whole render. The caller's buffer has not been written at
            // that point, although buses handled earlier have already consumed input and updated
            // their meters.
            if (status != 0) return status;
            // The tap may have swapped the buffer pointers, so the sides come from the list and
            // not from tapOut. If it returns a single buffer, that one serves both sides.
            sides[0] = static_cast<const float*>(list.mBuffers[0].mData);
            sides[1] = static_cast<const float*>(list.mBuffers[list.mNumberBuffers > 1 ? 1 : 0].mData);
            if (!sides[0] || !sides[1]) return kAudioUnitErr_NoConnection;
        } else {
            const std::int32_t status = renderUpstream(bus, &flags, &timestamp, frames);
            if (status != 0) return status;
            sides[0] = bus.upstream[0].data();
            sides[1] = bus.upstream[1].data();
        }
        const float gain = bus.inputVolume.load(std::memory_order_relaxed);
        for (int j = 0; j < 2; ++j) {
            double sumSquares = 0;
            float* mix = mMix[j].data();
            for (std::uint32_t f = 0; f < frames; ++f) {
                // Gain is applied before metering, so a muted bus reads as silent. A constant 0.5
                // at gain 0.5 gives a mean square of 0.0625, or about -12.04 dB.
                const float v = sides[j][f] * gain;
                sumSquares += double(v) * v;
                mix[f] += v;
            }
            const double meanSquare = frames ? sumSquares / frames : 0;
            bus.power[j].store(
                meanSquare > 0 ? float(10.0 * std::log10(meanSquare)) : -std::numeric_limits<float>::infinity(),
                std::memory_order_relaxed);
        }
    }
    // These gains shape only the final output and do not affect the bus meters. The product is not
    // clipped, so loud buses can add up beyond 1.0.
    const float out = mOutputVolume.load(std::memory_order_relaxed) * mMasterVolume.load(std::memory_order_relaxed);
    for (std::uint32_t f = 0; f < frames; ++f) {
        interleaved[2 * f] = mMix[0][f] * out;
        interleaved[2 * f + 1] = mMix[1][f] * out;
    }
    return 0;
}

void AudioGraph::setBusInputVolume(int bus, float gain) {
    if (bus >= 0 && bus < 8 && mBuses[bus]) mBuses[bus]->inputVolume.store(gain);
}

void AudioGraph::setDelayTime(int bus, double seconds) {
    // Ignored for a bus that was built without a delay; one is created only in addBus.
    if (bus >= 0 && bus < 8 && mBuses[bus] && mBuses[bus]->delay) mBuses[bus]->delay->setDelayTime(seconds);
}

bool AudioGraph::hasDelay(int bus) const { return bus >= 0 && bus < 8 && mBuses[bus] && mBuses[bus]->delay; }

// Returns 0 both for a zero delay and for a bus without one; hasDelay tells them apart.
double AudioGraph::delayTime(int bus) const { return hasDelay(bus) ? mBuses[bus]->delay->delayTime() : 0; }

void AudioGraph::setOutputVolume(float gain) { mOutputVolume.store(gain); }
void AudioGraph::setMasterVolume(float gain) { mMasterVolume.store(gain); }

float AudioGraph::inputPowerDB(int bus, int channel) const {
    // An unknown bus or side reads the same as silence, so callers cannot tell the two apart from
    // this value.
    if (bus < 0 || bus >= 8 || !mBuses[bus] || channel < 0 || channel > 1)
        return -std::numeric_limits<float>::infinity();
    return mBuses[bus]->power[channel].load(std::memory_order_relaxed);
}

}  // namespace hv
