#pragma once
// The recording tap ("Recorder", 'aufx' 'RECr' 'HALV'): one instance on every track
// bus of the audio engine, after the bus's converter, channel matrix and delay and
// before its volume in the main mixer. It passes the audio on unchanged and
//  - while the main window controller's multi-track recorder records, hands each
//    block to it (`HVMultitrackRecording`);
//  - on bus 5 (the second microphone) feeds the track's playthrough output.
//
// The graph makes the units while it builds a bus (`audioGraphBusBeingBuilt`); the
// audio engine registers the class once at construction (`registerRecordingUnit`).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/audio/AudioNode.h"

namespace hv {

// The playthrough output of a track (bus 5): takes every rendered block of the
// track on the render thread. The monitoring outputs provide it.
class TrackPlaythroughOutput {
public:
    virtual ~TrackPlaythroughOutput() = default;
    virtual void addAudioBufferList(const AudioBufferList& list, std::uint32_t frames) = 0;
    // Main queue: called when the main window controller has playthrough enabled for the track.
    virtual void enablePlaythroughFor(int track) = 0;
};

class AUv3RecordingUnit : public AudioNode {
public:
    static constexpr int kMaxUnits = 10;
    static constexpr std::uint32_t kMaxInputChannels = 8;

    // `initWithComponentDescription:options:error:`: takes the bus being built.
    explicit AUv3RecordingUnit(const AudioComponentDescription& description);
    ~AUv3RecordingUnit() override;

    // Registers the class under its description ("Recorder", version 1).
    static void registerRecordingUnit();

    // Makes the playthrough output of bus 5 (set by the monitoring outputs; none:
    // no playthrough), and asks whether playthrough is enabled for a track.
    static void setPlaythroughOutputFactory(std::function<std::unique_ptr<TrackPlaythroughOutput>()> factory);
    static void setPlaythroughEnabledQuery(std::function<bool(int track)> query);
    // The playthrough output of a track's unit, or none. Any thread: the output
    // stays valid while held, even when the render thread drops the unit.
    static std::shared_ptr<TrackPlaythroughOutput> outputQueueForTrack(int track);

    std::int32_t allocateRenderResources(const AudioStreamBasicDescription& inputFormat,
                                         const AudioStreamBasicDescription& outputFormat,
                                         std::uint32_t maxFramesToRender) override;
    void deallocateRenderResources() override;
    std::int32_t render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp, std::uint32_t frames,
                        AudioBufferList* outData, const AudioPullBlock& pull) override;
    bool canProcessInPlace() const { return true; }

    int trackID() const { return mTrackID; }
    bool playThrough() const { return mPlayThrough; }
    bool renderResourcesAllocated() const { return mAllocated; }

private:
    // The upstream pull's buffer: one float buffer per input channel.
    struct BufferedInputBus {
        std::uint32_t maxFrames = 0;
        std::vector<std::vector<float>> pcmBuffer;
        AudioBufferList originalAudioBufferList{};
        AudioBufferList mutableAudioBufferList{};
    };
    void prepareInputBufferList();
    void setOutputAudioQueue(std::shared_ptr<TrackPlaythroughOutput> output);
    void recordBlock(const AudioBufferList& pulled, std::uint32_t frames, const AudioTimeStamp* timestamp,
                     bool isSilence);

    int mTrackID = 0;
    AudioStreamBasicDescription asbd{};
    bool mPlayThrough = false;
    std::shared_ptr<TrackPlaythroughOutput> outputAudioQueue;
    BufferedInputBus _inputBus;
    std::uint32_t maximumFramesToRender = 4096;
    bool mAllocated = false;
};

}  // namespace hv
