#pragma once
// The output engine's audio side over the real audio engine: the sample clock,
// the re-seed flag and the output gain of AudioController, and an HVAACEncoder
// for every stream. The application registers one instance as the shared
// EngineAudio.
//
// EngineAudioForwarder is the audio engine's delegate half that belongs to the
// main window controller: every mixed block is wrapped in a sample buffer and
// handed to the output engine (which feeds the stream's AAC encoder), and the
// audio engine reads the output engine's clock through it when it re-seeds its
// sample clock. The main window controller derives from it (or forwards to one)
// and adds its other delegate duties.
#include <atomic>
#include <functional>
#include <memory>

#include "engine/audio/AudioControllerDelegate.h"
#include "engine/audio/HVAACEncoder.h"
#include "engine/encoding/EngineAudio.h"

namespace hv {

class RTMPEngine;
class UserDefaults;

// One stream's HVAACEncoder as the engine uses it.
class HVAACEncoderForEngine : public EngineAACEncoder {
public:
    HVAACEncoderForEngine(std::function<bool()> destinationUsesHQAudio, UserDefaults* defaults);

    bool receivedAudio() const override { return mEncoder.receivedAudio(); }
    std::optional<double> audioStartTime() const override { return mEncoder.startTime(); }
    double dataRate() const override { return mEncoder.dataRate(); }
    double sampleRate() const override { return mEncoder.sampleRate(); }
    int channelCount() const override;
    void addSampleBuffer(const media::SampleBufferRef& block) override { mEncoder.addSampleBuffer(block); }
    void addSampleBufferSilence(const media::SampleBufferRef& block) override {
        mEncoder.addSampleBufferSilence(block);
    }
    media::SampleBufferRef getNextAACSample() override { return mEncoder.getNextAACSample(); }
    void finishInput() override { mEncoder.finishInput(); }
    bool finished() const override { return mEncoder.finished(); }
    void audioDeviceChanged() override { mEncoder.audioDeviceChanged(); }

    HVAACEncoder& encoder() { return mEncoder; }

private:
    HVAACEncoder mEncoder;
};

class AudioControllerEngineAudio : public EngineAudio {
public:
    // `destinationUsesHQAudio` answers the current destination's `useHQAudio`;
    // `defaults` null means the standard user defaults.
    explicit AudioControllerEngineAudio(std::function<bool()> destinationUsesHQAudio = {},
                                        UserDefaults* defaults = nullptr);

    double audioTime() override;
    bool resettingClock() override;
    void setOutputVolume(float gain) override;
    std::shared_ptr<EngineAACEncoder> makeAACEncoder() override;

private:
    std::function<bool()> mDestinationUsesHQAudio;
    UserDefaults* mDefaults;
};

class EngineAudioForwarder : public AudioControllerDelegate {
public:
    // `engine` null means the app-wide engine at the time of each block (held
    // for the hand-over, so it cannot go away during it).
    explicit EngineAudioForwarder(RTMPEngine* engine = nullptr) : mEngine(engine) {}

    // Every mixed block (render thread): wrapped with the time of its first
    // frame and handed to the engine's `audioSampleBuffer` (or, while `silence`
    // is set, its `audioSampleBufferOfSilence`).
    void outputAudioData(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription& format,
                         std::uint64_t hostTime) override;
    // The output engine's last video time, clock origin and paused offset.
    VideoClock videoClock() const override;

    // The rest is the main window controller's: a studio without one (the
    // engine's own tests and benchmarks) has no program source, no mutes, no
    // capture-card clock, no echo cancellation and no playthrough.
    int currentSource() const override { return -1; }
    int transitionSource() const override { return -1; }
    bool fadingOutMovie() const override { return false; }
    bool shouldMuteMic(int) const override { return false; }
    std::optional<std::string> bmToUse() const override { return std::nullopt; }
    bool echoCancelOutputAvailable() const override { return false; }
    bool echoCancelInputAvailable() const override { return false; }
    void updateEchoCancelUI() override {}
    bool playthroughEnabledForTrack(int) const override { return false; }
    bool iPhonePlaythroughActive() const override { return false; }
    void setIPhonePlaythroughActive(bool) override {}
    void setupPlaythroughMenu() override {}

    void setSilence(bool silence) { mSilence = silence; }
    std::uint64_t blocksForwarded() const { return mBlocks; }

private:
    std::shared_ptr<RTMPEngine> engine() const;

    RTMPEngine* mEngine;
    std::atomic<bool> mSilence{false};
    std::atomic<std::uint64_t> mBlocks{0};
};

}  // namespace hv
