#include "engine/encoding/AudioControllerEngineAudio.h"

#include "engine/audio/AACSampleBuffers.h"
#include "engine/audio/AudioController.h"
#include "engine/encoding/RTMPEngine.h"

namespace hv {

HVAACEncoderForEngine::HVAACEncoderForEngine(std::function<bool()> destinationUsesHQAudio, UserDefaults* defaults)
    : mEncoder(std::move(destinationUsesHQAudio), defaults) {}

int HVAACEncoderForEngine::channelCount() const {
    // Before the first block the encoder knows no channel count; the program mix is stereo.
    const int channels = mEncoder.channelCount();
    return channels > 0 ? channels : 2;
}

AudioControllerEngineAudio::AudioControllerEngineAudio(std::function<bool()> destinationUsesHQAudio,
                                                       UserDefaults* defaults)
    : mDestinationUsesHQAudio(std::move(destinationUsesHQAudio)), mDefaults(defaults) {}

double AudioControllerEngineAudio::audioTime() { return audioEngineTime(); }

bool AudioControllerEngineAudio::resettingClock() { return audioEngineResettingClock(); }

void AudioControllerEngineAudio::setOutputVolume(float gain) { setAudioEngineOutputVolume(gain); }

std::shared_ptr<EngineAACEncoder> AudioControllerEngineAudio::makeAACEncoder() {
    return std::make_shared<HVAACEncoderForEngine>(mDestinationUsesHQAudio, mDefaults);
}

std::shared_ptr<RTMPEngine> EngineAudioForwarder::engine() const {
    // An engine given at construction is its owner's to keep alive.
    if (mEngine) return std::shared_ptr<RTMPEngine>(std::shared_ptr<RTMPEngine>(), mEngine);
    return RTMPEngine::mainEngine();
}

void EngineAudioForwarder::outputAudioData(const void* data, std::uint32_t numFrames,
                                           const audio::AudioStreamBasicDescription& format, std::uint64_t hostTime) {
    if (!data || numFrames == 0) return;
    const auto target = engine();
    if (!target) return;
    // The audio engine stamps a block with the sample clock after it.
    const double rate = format.mSampleRate > 0 ? format.mSampleRate : 44100.0;
    const std::int64_t start = std::int64_t(hostTime) - std::int64_t(double(numFrames) * 1e9 / rate);
    auto block = makePCMSampleBuffer(data, numFrames, format, media::MediaTime::make(start, 1000000000));
    if (!block) return;
    ++mBlocks;
    if (mSilence)
        target->audioSampleBufferOfSilence(block);
    else
        target->audioSampleBuffer(block);
}

AudioControllerDelegate::VideoClock EngineAudioForwarder::videoClock() const {
    VideoClock clock;
    clock.lastVideoTime = RTMPEngine::lastVideoTime();
    clock.clockOrigin = RTMPEngine::clockOrigin();
    clock.pausedOffset = RTMPEngine::pausedOffset();
    return clock;
}

}  // namespace hv
