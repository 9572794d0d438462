#pragma once
// What the audio engine asks of the main window controller and of the output
// engine's clock. The main window controller implements it; tests use a fake.
// Calls come from the thread named on each operation.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/AudioTypes.h"

namespace hv {

class AudioControllerDelegate {
public:
    virtual ~AudioControllerDelegate() = default;

    // Every mixed block (render thread): `data` holds `numFrames` (1024) frames of
    // interleaved stereo float at 44,100 Hz (`format`); `hostTime` is the sample
    // clock after the block in nanoseconds. The main window controller wraps it and
    // hands it to the output engine (the AAC encoder), the NDI output and the meters.
    // The data is valid only during the call.
    virtual void outputAudioData(const void* data, std::uint32_t numFrames,
                                 const audio::AudioStreamBasicDescription& format, std::uint64_t hostTime) = 0;

    // Sources of the program and the transition target (2 = movie) and the movie
    // fade; read by the bus-1 feed on the player's tap thread.
    virtual int currentSource() const = 0;
    virtual int transitionSource() const = 0;
    virtual bool fadingOutMovie() const = 0;

    // Bus 0 (`muteMic`) or the second microphone (`muteMic2`) is muted; read on
    // every captured block (capture threads).
    virtual bool shouldMuteMic(int bus) const = 0;

    // The UID of a capture card's audio input to use as the clock of bus 0 when the
    // main microphone is a video input (main thread).
    virtual std::optional<std::string> bmToUse() const = 0;

    // Echo cancellation is possible with the current output and input (the audio
    // mixer window's `echoCancelOutputAvailable` and `echoCancelInputAvailable`).
    virtual bool echoCancelOutputAvailable() const = 0;
    virtual bool echoCancelInputAvailable() const = 0;
    // Refreshes the echo-cancellation menu item (main queue).
    virtual void updateEchoCancelUI() = 0;

    // Playthrough of a track (bus 5) to a chosen device (one of the monitoring
    // outputs): whether it is enabled, whether it is active, and the menu refresh.
    virtual bool playthroughEnabledForTrack(int track) const = 0;
    virtual bool iPhonePlaythroughActive() const = 0;
    virtual void setIPhonePlaythroughActive(bool active) = 0;
    virtual void setupPlaythroughMenu() = 0;

    // The output engine's clock, read when a block re-seeds the sample clock after
    // a units reset (render thread): the last video time in microseconds, the clock
    // origin and the paused offset in seconds.
    struct VideoClock {
        std::int64_t lastVideoTime = 0;
        double clockOrigin = 0;
        double pausedOffset = 0;
    };
    virtual VideoClock videoClock() const = 0;
};

}  // namespace hv
