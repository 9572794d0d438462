#pragma once
// The processing steps of the audio engine's graph.
//
// Each track bus of `AudioController` runs, in this order: format converter →
// bus channel matrix → delay (some buses) → recording tap → main mixer input.
// The recording tap is an `AudioNode` made through the registry below (type
// 'aufx', subtype 'RECr', manufacturer 'HALV'), one instance per bus. The graph
// instantiates a bus's nodes while `audioGraphBusBeingBuilt()` names that bus.
//
// Rendering is pull-based, on the engine's render thread (real time: no locks, no
// allocation): the graph calls `render` with the frame count and an output list;
// the node pulls its upstream audio through `pull` into a list of its own, does
// its work and fills the output list. Audio between nodes is 44,100 Hz 32-bit float,
// non-interleaved, 2 channels (one buffer per channel). The graph always passes an
// output list with data pointers and byte sizes of frames × 4; a node that
// processes in place may instead point those buffers at its own data.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioTypes.h"

namespace hv {

using audio::AudioBuffer;
using audio::AudioBufferList;
using audio::AudioStreamBasicDescription;
using audio::AudioTimeStamp;
using audio::AudioUnitRenderActionFlags;

// Status codes of the graph and its nodes.
constexpr std::int32_t kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr std::int32_t kAudioUnitErr_FailedInitialization = -10875;
constexpr std::int32_t kAudioUnitErr_NoConnection = -10876;
constexpr std::int32_t kAudioUnitErr_TooManyFramesToProcess = -10874;

struct AudioComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
};

// The recording tap's description.
constexpr AudioComponentDescription kRecordingTapDescription{audio::fourCC("aufx"), audio::fourCC("RECr"),
                                                             audio::fourCC("HALV"), 0, 0};

// Pulls `frames` frames of upstream audio (input bus `inputBusNumber`, always 0
// here) into `ioData`. Answers 0 or a status. When `ioData` buffers have no data
// pointers the upstream points them at its own memory.
struct AudioPullBlock {
    using Function = std::int32_t (*)(void* context, AudioUnitRenderActionFlags* actionFlags,
                                      const AudioTimeStamp* timestamp, std::uint32_t frames,
                                      std::int32_t inputBusNumber, AudioBufferList* ioData);
    Function function = nullptr;
    void* context = nullptr;

    explicit operator bool() const { return function != nullptr; }
    std::int32_t operator()(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                            std::uint32_t frames, std::int32_t inputBusNumber, AudioBufferList* ioData) const {
        return function(context, actionFlags, timestamp, frames, inputBusNumber, ioData);
    }
};

class AudioNode {
public:
    virtual ~AudioNode() = default;

    // Called by the graph on the render thread before the first render, with the
    // node's input and output formats and the largest frame count it will be asked
    // for (4096). A non-zero status fails the graph build.
    virtual std::int32_t allocateRenderResources(const AudioStreamBasicDescription& inputFormat,
                                                 const AudioStreamBasicDescription& outputFormat,
                                                 std::uint32_t maxFramesToRender) = 0;
    // Called when the graph is torn down (render thread) and before destruction.
    virtual void deallocateRenderResources() = 0;

    // Renders `frames` frames into `outData` (see the file comment). `actionFlags`
    // comes in cleared; the node sets kAudioUnitRenderAction_OutputIsSilence when
    // its output is silence (as the upstream pull reported). Answers 0 or a status;
    // a non-zero status fails the block.
    virtual std::int32_t render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                std::uint32_t frames, AudioBufferList* outData, const AudioPullBlock& pull) = 0;
};

using AudioNodeFactory = std::function<std::unique_ptr<AudioNode>(const AudioComponentDescription&)>;

// Registers a node class under its description (a later registration of the same
// description replaces the earlier). Thread-safe.
void registerAudioNode(const AudioComponentDescription& description, const std::string& name, std::uint32_t version,
                       AudioNodeFactory factory);
// A new node of the registered class, or null when none is registered.
std::unique_ptr<AudioNode> instantiateAudioNode(const AudioComponentDescription& description);
// The registered name, or "" when none.
std::string registeredAudioNodeName(const AudioComponentDescription& description);

// While the graph builds a bus's chain (render thread): the bus number, and
// whether it is bus 5, the second microphone. Read by node constructors.
int audioGraphBusBeingBuilt();
bool audioGraphBusIsPlaythrough();
void setAudioGraphBusBeingBuilt(int bus);

}  // namespace hv
