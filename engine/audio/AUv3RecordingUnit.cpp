/*
 * Taps the audio of one track on its way through the graph: render pulls a block from upstream,
 * feeds it to the playthrough output, hands it on as it is and then gives it to the multi-track
 * recorder. The constructor reads which bus is being built, so a unit has to be made during the
 * graph's build. A table of units lets other threads find a track's output. The table and the two
 * hooks have separate locks, and neither is held while a hook runs.
 */
#include "engine/audio/AUv3RecordingUnit.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/audio/AudioController.h"
#include "engine/audio/HVMultitrackRecording.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"

namespace hv {
namespace {

constexpr double kSampleRate = 44100;

// The units by track number. The lock also guards each registered unit's
// playthrough output against a lookup from another thread while the render
// thread replaces it or destroys the unit.
std::array<AUv3RecordingUnit*, AUv3RecordingUnit::kMaxUnits> gUnits{};
std::mutex& unitsLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& hooksLock() {
    static std::mutex lock;
    return lock;
}
std::function<std::unique_ptr<TrackPlaythroughOutput>()>& playthroughFactory() {
    static std::function<std::unique_ptr<TrackPlaythroughOutput>()> factory;
    return factory;
}
std::function<bool(int)>& playthroughEnabledQuery() {
    static std::function<bool(int)> query;
    return query;
}

// Host time of a block in nanoseconds: the time stamp's host time when it has one,
// else its sample time on the 44,100 Hz clock.
std::uint64_t hostTimeOf(const AudioTimeStamp* timestamp) {
    if (!timestamp) return 0;
    // A host time of 0 counts as missing even when its flag is set. From the sample time, 88,200
    // becomes 88,200 / 44,100 * 1e9 = 2,000,000,000 ns, and a negative sample time becomes 0.
    if ((timestamp->mFlags & audio::kAudioTimeStampHostTimeValid) && timestamp->mHostTime != 0) {
        return timestamp->mHostTime;
    }
    if (timestamp->mFlags & audio::kAudioTimeStampSampleTimeValid) {
        return std::uint64_t(std::max(0.0, timestamp->mSampleTime) / kSampleRate * 1e9);
    }
    return 0;
}

}  // namespace

AUv3RecordingUnit::AUv3RecordingUnit(const AudioComponentDescription& description) {
    (void)description;
    mTrackID = audioGraphBusBeingBuilt();
    mPlayThrough = audioGraphBusIsPlaythrough();
    asbd = audio::floatFormat(kSampleRate, 2, false);
    // A track number outside the table leaves the unit usable but not found by
    // outputQueueForTrack. A later unit with the same number takes over the slot.
    if (mTrackID >= 0 && mTrackID < kMaxUnits) {
        std::lock_guard<std::mutex> lock(unitsLock());
        gUnits[std::size_t(mTrackID)] = this;
    }
}

AUv3RecordingUnit::~AUv3RecordingUnit() {
    if (mTrackID >= 0 && mTrackID < kMaxUnits) {
        std::lock_guard<std::mutex> lock(unitsLock());
        // A newer unit may hold the slot by now, and its entry must stay.
        if (gUnits[std::size_t(mTrackID)] == this) gUnits[std::size_t(mTrackID)] = nullptr;
    }
    // Called after the lock is released: it takes the same non-recursive lock through
    // setOutputAudioQueue and would deadlock inside the block above.
    deallocateRenderResources();
}

void AUv3RecordingUnit::registerRecordingUnit() {
    registerAudioNode(kRecordingTapDescription, "Recorder", 1, [](const AudioComponentDescription& d) {
        return std::unique_ptr<AudioNode>(new AUv3RecordingUnit(d));
    });
}

void AUv3RecordingUnit::setPlaythroughOutputFactory(std::function<std::unique_ptr<TrackPlaythroughOutput>()> factory) {
    std::lock_guard<std::mutex> lock(hooksLock());
    playthroughFactory() = std::move(factory);
}

void AUv3RecordingUnit::setPlaythroughEnabledQuery(std::function<bool(int)> query) {
    std::lock_guard<std::mutex> lock(hooksLock());
    playthroughEnabledQuery() = std::move(query);
}

std::shared_ptr<TrackPlaythroughOutput> AUv3RecordingUnit::outputQueueForTrack(int track) {
    if (track < 0 || track >= kMaxUnits) return nullptr;
    std::lock_guard<std::mutex> lock(unitsLock());
    AUv3RecordingUnit* unit = gUnits[std::size_t(track)];
    return unit ? unit->outputAudioQueue : nullptr;
}

void AUv3RecordingUnit::setOutputAudioQueue(std::shared_ptr<TrackPlaythroughOutput> output) {
    {
        std::lock_guard<std::mutex> lock(unitsLock());
        outputAudioQueue.swap(output);
    }
    // The old output (if any) ends here, outside the lock.
}

std::int32_t AUv3RecordingUnit::allocateRenderResources(const AudioStreamBasicDescription& inputFormat,
                                                        const AudioStreamBasicDescription& outputFormat,
                                                        std::uint32_t maxFramesToRender) {
    asbd = outputFormat;
    maximumFramesToRender = maxFramesToRender;
    // An output made by an earlier allocation is kept, so allocating again without a release in
    // between does not make a second one.
    if (mPlayThrough && !outputAudioQueue) {
        std::function<std::unique_ptr<TrackPlaythroughOutput>()> factory;
        std::function<bool(int)> enabled;
        {
            std::lock_guard<std::mutex> lock(hooksLock());
            // The hooks are copied so that they can run without the lock; a hook that itself set
            // one of the hooks would otherwise deadlock.
            factory = playthroughFactory();
            enabled = playthroughEnabledQuery();
        }
        if (factory) setOutputAudioQueue(factory());
        if (outputAudioQueue && enabled) {
            // A weak pointer keeps the waiting task from holding the output alive after the unit
            // lets it go.
            std::weak_ptr<TrackPlaythroughOutput> weakOutput = outputAudioQueue;
            const int track = mTrackID;
            DispatchQueue::main().async([weakOutput, track, enabled] {
                // The unit may have released its output by now.
                if (auto output = weakOutput.lock(); output && enabled(track)) output->enablePlaythroughFor(track);
            });
        }
    }
    // The block is passed on channel for channel, so both sides need the same count, within the
    // limit of the input channels.
    if (outputFormat.mChannelsPerFrame != inputFormat.mChannelsPerFrame ||
        inputFormat.mChannelsPerFrame > kMaxInputChannels || inputFormat.mChannelsPerFrame == 0) {
        mAllocated = false;
        return kAudioUnitErr_FailedInitialization;
    }
    _inputBus.maxFrames = maxFramesToRender;
    // Non-interleaved stereo with 4,096 frames gives two vectors of 4,096 floats, 16,384 bytes
    // each. The list filled below points into these vectors, so they must not be resized while it
    // is in use.
    _inputBus.pcmBuffer.assign(inputFormat.bufferCount(),
                               std::vector<float>(std::size_t(maxFramesToRender) * inputFormat.channelsPerBuffer()));
    _inputBus.originalAudioBufferList.mNumberBuffers = std::uint32_t(_inputBus.pcmBuffer.size());
    for (std::size_t i = 0; i < _inputBus.pcmBuffer.size(); ++i) {
        AudioBuffer& b = _inputBus.originalAudioBufferList.mBuffers[i];
        b.mNumberChannels = inputFormat.channelsPerBuffer();
        b.mData = _inputBus.pcmBuffer[i].data();
        b.mDataByteSize = std::uint32_t(_inputBus.pcmBuffer[i].size() * sizeof(float));
    }
    mAllocated = true;
    return 0;
}

void AUv3RecordingUnit::deallocateRenderResources() {
    _inputBus.pcmBuffer.clear();
    _inputBus.originalAudioBufferList.mNumberBuffers = 0;
    _inputBus.mutableAudioBufferList.mNumberBuffers = 0;
    setOutputAudioQueue(nullptr);
    mAllocated = false;
}

// Restores the list from the original before a pull, because the upstream side may replace its
// pointers or shrink its sizes. Sizes go back to full capacity: 4,096 frames of one channel are
// 4,096 * 4 * 1 = 16,384 bytes.
void AUv3RecordingUnit::prepareInputBufferList() {
    const AudioBufferList& original = _inputBus.originalAudioBufferList;
    AudioBufferList& list = _inputBus.mutableAudioBufferList;
    list.mNumberBuffers = original.mNumberBuffers;
    for (std::uint32_t i = 0; i < original.mNumberBuffers; ++i) {
        list.mBuffers[i].mNumberChannels = original.mBuffers[i].mNumberChannels;
        list.mBuffers[i].mData = original.mBuffers[i].mData;
        list.mBuffers[i].mDataByteSize = _inputBus.maxFrames * 4 * original.mBuffers[i].mNumberChannels;
    }
}

std::int32_t AUv3RecordingUnit::render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                       std::uint32_t frames, AudioBufferList* outData, const AudioPullBlock& pull) {
    if (!pull) return kAudioUnitErr_NoConnection;
    // More frames than were allocated for would overrun the pull buffers. The same code is
    // returned while no resources are allocated.
    if (!mAllocated || frames > _inputBus.maxFrames) return kAudioUnitErr_TooManyFramesToProcess;
    prepareInputBufferList();
    AudioBufferList* pulled = &_inputBus.mutableAudioBufferList;
    AudioUnitRenderActionFlags pullFlags = audio::kAudioUnitRenderAction_None;
    const std::int32_t status = pull(&pullFlags, timestamp, frames, 0, pulled);
    // On a failed pull outData stays untouched and nothing reaches the recorder or the
    // playthrough.
    if (status != 0) return status;
    if (actionFlags) *actionFlags = AudioUnitRenderActionFlags(*actionFlags | pullFlags);

    if (mPlayThrough && outputAudioQueue) outputAudioQueue->addAudioBufferList(*pulled, frames);

    // Pass through.
    for (std::uint32_t i = 0; i < outData->mNumberBuffers && i < pulled->mNumberBuffers; ++i) {
        AudioBuffer& out = outData->mBuffers[i];
        const AudioBuffer& in = pulled->mBuffers[i];
        // An output without memory of its own is pointed at the pull buffer, which the next render
        // overwrites. Equal pointers mean the audio is already in place.
        if (!out.mData) {
            out.mData = in.mData;
        } else if (out.mData != in.mData) {
            std::memcpy(out.mData, in.mData, std::min(out.mDataByteSize, in.mDataByteSize));
        }
        out.mDataByteSize = in.mDataByteSize;
    }

    const bool isSilence = (pullFlags & audio::kAudioUnitRenderAction_OutputIsSilence) != 0;
    recordBlock(*pulled, frames, timestamp, isSilence);
    return 0;
}

void AUv3RecordingUnit::recordBlock(const AudioBufferList& pulled, std::uint32_t frames,
                                    const AudioTimeStamp* timestamp, bool isSilence) {
    const auto recorder = HVMultitrackRecording::mainRecorder();
    // Once beginTapBlock has returned true, endTapBlock must follow, so the code below has to
    // reach its last line and not return early.
    if (!recorder || !recorder->beginTapBlock()) return;
    const float* channel0 = nullptr;
    const float* channel1 = nullptr;
    AudioStreamBasicDescription format = asbd;
    // Two buffers are taken as the two channels; a single one is described as mono and the second
    // channel stays null. With another number of buffers channel0 stays null and the block is not
    // recorded.
    if (pulled.mNumberBuffers == 2) {
        channel0 = static_cast<const float*>(pulled.mBuffers[0].mData);
        channel1 = static_cast<const float*>(pulled.mBuffers[1].mData);
    } else if (pulled.mNumberBuffers == 1) {
        channel0 = static_cast<const float*>(pulled.mBuffers[0].mData);
        format = audio::floatFormat(asbd.mSampleRate, 1, false);
    }
    if (channel0) {
        // The audio is tapped ahead of the mixer's volume, so the bus's gain goes along as a
        // separate number. Without a controller it is 1.
        const float volume = [this] {
            auto engine = AudioController::sharedController();
            return engine ? engine->busVolume(mTrackID) : 1.0f;
        }();
        auto block =
            recorder->sampleBufferFromData(channel0, channel1, frames, format, hostTimeOf(timestamp), mTrackID, volume);
        if (block) recorder->captureAudio(*block, mTrackID, isSilence);
    }
    recorder->endTapBlock();
}

}  // namespace hv
