#pragma once
// The sound server and the audio engine as the main window controller's
// microphone, level and system-audio concerns see them: capture devices with
// their classification, the output side (default output, its port, volume and
// mute, changes by subscription), and the engine's slot table, gains and
// source entry points. The application's forms sit on PulseAudio and the real
// AudioController (AudioHardware.cpp); tests put doubles in their place.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/AudioMenus.h"
#include "platform/audio/AudioTypes.h"

namespace hv {

class AudioController;
class HVVideoInput;

// An output device.
struct AudioOutputDeviceInfo {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    bool speakerPort = false;  // its active port is a loudspeaker
    std::optional<float> volume;
    std::optional<bool> muted;
};

class AudioHardware {
public:
    virtual ~AudioHardware() = default;
    virtual std::vector<AudioCaptureDeviceInfo> audioCaptureDevices() = 0;
    virtual std::vector<AudioOutputDeviceInfo> outputDevices() = 0;
    virtual std::optional<std::string> defaultOutputUID() = 0;
    // Called (any thread) after an output device or the default output changed.
    virtual void listenForOutputChanges(std::function<void()> changed) = 0;

    std::optional<AudioOutputDeviceInfo> outputDevice(const std::string& uid);
    std::optional<AudioOutputDeviceInfo> outputDeviceWithID(std::uint32_t id);
};

// The audio engine's calls the controller makes (AudioController's own names).
class AudioEngineCalls {
public:
    virtual ~AudioEngineCalls() = default;
    virtual bool setMicID(const std::optional<std::string>& uid, const std::shared_ptr<HVVideoInput>& aux,
                          int index) = 0;
    virtual bool auxMicSet() = 0;
    virtual int auxMicSet(const HVVideoInput* input) = 0;
    virtual bool auxMicSet(const HVVideoInput* input, int bus) = 0;
    virtual bool auxMicSetFor(int bus) = 0;
    virtual bool isNotValidInputDevice(const std::optional<std::string>& uid) = 0;
    virtual std::optional<std::string> defaultAudioInput() = 0;
    virtual void setVolume(float gain, int bus) = 0;
    virtual void setMicVolume(float gain) = 0;
    virtual void setMovieVolume(float gain) = 0;
    virtual void setSkypeVolume(float gain) = 0;
    virtual void setAppVolume(float gain) = 0;
    virtual void setMic2Volume(float gain) = 0;
    virtual bool running() = 0;
    virtual bool vpioStateChanging() = 0;
    virtual void echoCancelationChanged() = 0;
    virtual void inputAudioData(const void* data, std::uint32_t numFrames,
                                const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime,
                                const std::shared_ptr<HVVideoInput>& input) = 0;
    virtual void inputSkypeAudioData(const void* data, std::uint32_t numFrames,
                                     const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime) = 0;
    virtual void inputAppAudioData(const void* data, std::uint32_t numFrames,
                                   const audio::AudioStreamBasicDescription* format) = 0;
};

// The sound server through the platform layer (PulseAudio).
class ServerAudioHardware : public AudioHardware {
public:
    std::vector<AudioCaptureDeviceInfo> audioCaptureDevices() override;
    std::vector<AudioOutputDeviceInfo> outputDevices() override;
    std::optional<std::string> defaultOutputUID() override;
    void listenForOutputChanges(std::function<void()> changed) override;
};

// The real engine.
class AudioControllerCalls : public AudioEngineCalls {
public:
    explicit AudioControllerCalls(AudioController& engine) : mEngine(engine) {}
    bool setMicID(const std::optional<std::string>& uid, const std::shared_ptr<HVVideoInput>& aux, int index) override;
    bool auxMicSet() override;
    int auxMicSet(const HVVideoInput* input) override;
    bool auxMicSet(const HVVideoInput* input, int bus) override;
    bool auxMicSetFor(int bus) override;
    bool isNotValidInputDevice(const std::optional<std::string>& uid) override;
    std::optional<std::string> defaultAudioInput() override;
    void setVolume(float gain, int bus) override;
    void setMicVolume(float gain) override;
    void setMovieVolume(float gain) override;
    void setSkypeVolume(float gain) override;
    void setAppVolume(float gain) override;
    void setMic2Volume(float gain) override;
    bool running() override;
    bool vpioStateChanging() override;
    void echoCancelationChanged() override;
    void inputAudioData(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription* format,
                        std::uint64_t hostTime, const std::shared_ptr<HVVideoInput>& input) override;
    void inputSkypeAudioData(const void* data, std::uint32_t numFrames,
                             const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime) override;
    void inputAppAudioData(const void* data, std::uint32_t numFrames,
                           const audio::AudioStreamBasicDescription* format) override;

private:
    AudioController& mEngine;
};

}  // namespace hv
