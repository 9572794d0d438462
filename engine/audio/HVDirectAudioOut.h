#pragma once
// Plays the audio of one lock-free ring to one output device: the program monitor
// (the audio engine's mixed-output ring) and the system-audio playthrough. The
// device pulls; an under-run plays silence and keeps the ring; more than 4096
// frames left after a pull are dropped, so the output never lags far behind.
#include <cstdint>
#include <memory>

#include "platform/audio/AudioDevices.h"
#include "platform/audio/AudioRing.h"
#include "platform/audio/AudioTypes.h"

namespace hv {

class HVDirectAudioOut {
public:
    static constexpr std::size_t kMaxBacklogFrames = 4096;

    // `initWith:format:deviceID:`: plays `ring` (not owned; this player is its only
    // reader) in `format` to `deviceID`, starting at once.
    HVDirectAudioOut(audio::AudioRing* ring, const audio::AudioStreamBasicDescription& format,
                     audio::AudioDeviceID deviceID);
    ~HVDirectAudioOut();
    HVDirectAudioOut(const HVDirectAudioOut&) = delete;
    HVDirectAudioOut& operator=(const HVDirectAudioOut&) = delete;

    void startAudioMonitoring();
    void stopAudioMonitoring();
    audio::AudioDeviceID monitorDevice() const { return mMonitorDevice; }
    bool isPlaying() const { return playthroughUnit != nullptr; }

    // The render callback (device output thread): fills the first buffer of `list`
    // with `frames` frames.
    void outputProc(audio::AudioBufferList* list, std::uint32_t frames);

private:
    std::unique_ptr<audio::AudioPlaybackStream> playthroughUnit;
    audio::AudioDeviceID mMonitorDevice;
    audio::AudioDeviceID mDevice;
    audio::AudioStreamBasicDescription mOutputFormat;
    audio::AudioRing* inputBuffer;
};

}  // namespace hv
