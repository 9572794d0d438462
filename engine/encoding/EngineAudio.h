#pragma once
// What the output engine needs of the audio side: the audio engine's sample
// clock and output volume, and the stream's AAC encoder. The application binds
// these to AudioController and HVAACEncoder; tests use
// tests/support/EngineFakes.h.
#include <memory>

namespace hv {

// The stream's AAC encoder as the render clock and the rate rules read it.
class EngineAACEncoder {
public:
    virtual ~EngineAACEncoder() = default;
    // The encoder has been handed audio since it was made.
    virtual bool receivedAudio() const = 0;
    // Bytes per second of the encoded audio.
    virtual double dataRate() const = 0;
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
    static EngineAudio* shared();
    static void setShared(EngineAudio* audio);
};

}  // namespace hv
