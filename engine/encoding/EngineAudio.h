#pragma once
// What the output engine needs of the audio side: the audio engine's sample
// clock and output volume, and the stream's AAC encoder. The application binds
// these to AudioController and HVAACEncoder; tests use
// tests/support/EngineFakes.h.
#include <memory>
#include <optional>

#include "platform/media/SampleBuffer.h"

namespace hv {

// The stream's AAC encoder as the engine uses it: the render clock and the rate
// rules read it, the thread that hands over the mixed audio feeds it and the
// engine's audio thread takes its packets.
class EngineAACEncoder {
public:
    virtual ~EngineAACEncoder() = default;
    // The encoder has been handed audio since it was made.
    virtual bool receivedAudio() const = 0;
    // Where the encoder's time line starts on the audio engine's sample clock
    // (seconds): the time of the first block it was handed; none before.
    virtual std::optional<double> audioStartTime() const { return std::nullopt; }
    // Bytes per second of the encoded audio.
    virtual double dataRate() const = 0;
    // Output sample rate and channel count.
    virtual double sampleRate() const { return 44100; }
    virtual int channelCount() const { return 2; }
    // One block of mixed program audio (linear PCM), or a block to be encoded as silence.
    virtual void addSampleBuffer(const media::SampleBufferRef& block) { (void)block; }
    virtual void addSampleBufferSilence(const media::SampleBufferRef& block) { (void)block; }
    // One AAC packet (its format description carries the magic cookie), or none.
    virtual media::SampleBufferRef getNextAACSample() { return nullptr; }
    // The stream stops: no more blocks come, and what the encoder holds is
    // given out. `finished` answers YES once all of it has been.
    virtual void finishInput() = 0;
    virtual bool finished() const = 0;
    virtual void audioDeviceChanged() {}
};

class EngineAudio {
public:
    virtual ~EngineAudio() = default;
    // The audio engine's sample clock in seconds: frames mixed / 44,100.
    virtual double audioTime() = 0;
    // The audio engine is about to re-seed its clock from the last video time.
    virtual bool resettingClock() = 0;
    // Gain of the program audio, 0…1.
    virtual void setOutputVolume(float gain) = 0;
    // A new encoder for a stream.
    virtual std::shared_ptr<EngineAACEncoder> makeAACEncoder() = 0;

    // The app-wide audio side (not owned); null until the application sets it.
    // The reference pins it; setShared(nullptr) waits until none is held.
    static std::shared_ptr<EngineAudio> shared();
    static void setShared(EngineAudio* audio);
};

}  // namespace hv
