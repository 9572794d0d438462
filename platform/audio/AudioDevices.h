#pragma once
// Audio devices on the sound server (PulseAudio, or PipeWire through its PulseAudio
// service): listing inputs and outputs, defaults, arrival and removal, capture
// streams and playback streams.
//
// A device's UID is its server name (stable across runs); its id is a number this
// process gives each UID the first time it sees it (0 means no device). Names are
// the server's descriptions. A sink's monitor is an input device (`isMonitor`).
//
// The server connection runs on its own thread. Stream callbacks run there: they
// must not block and must not call back into AudioSystem.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioTypes.h"

namespace hv::audio {

using AudioDeviceID = std::uint32_t;

struct AudioDeviceInfo {
    AudioDeviceID id = 0;
    std::string uid;   // server name
    std::string name;  // description
    bool isInput = false;
    bool isMonitor = false;  // an output's monitor (inputs only)
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    // The server's form factor ("internal", "webcam", "headset" …; empty when unset).
    std::string formFactor;
    // The active port: its name and whether it is a speaker / a microphone built
    // into the machine.
    std::string activePort;
    bool activePortIsSpeaker = false;
    bool activePortIsInternalMic = false;
    // Volume (linear, the channels' average; 1.0 = full) and mute.
    float volume = 1.0f;
    bool muted = false;
    // The module that made the device (none: 0xFFFFFFFF).
    std::uint32_t ownerModule = 0xFFFFFFFF;
    // The server's own properties of the device (key → text).
    std::map<std::string, std::string> properties;
};

enum class AudioDeviceEvent { Added, Removed, Changed, DefaultsChanged };

class AudioSystem {
public:
    using Listener = std::function<void(AudioDeviceEvent event, bool isInput, const std::string& uid)>;
    using ListenerToken = std::uint64_t;

    // The process's connection; connects on first use (honours PULSE_SERVER, never
    // starts a server).
    static AudioSystem& shared();
    ~AudioSystem();

    // Connected to a server (tries again at most once a second when not).
    bool connected();

    std::vector<AudioDeviceInfo> inputDevices();
    std::vector<AudioDeviceInfo> outputDevices();
    std::optional<AudioDeviceInfo> inputDeviceForUID(const std::string& uid);
    std::optional<AudioDeviceInfo> outputDeviceForUID(const std::string& uid);
    // 0 when the server lists no such input or output.
    AudioDeviceID deviceIDForUID(const std::string& uid);
    std::optional<std::string> uidForDeviceID(AudioDeviceID id);
    std::optional<std::string> defaultInputUID();
    std::optional<std::string> defaultOutputUID();

    // Called on the server thread after a device came, went or changed, or the
    // defaults changed.
    ListenerToken addListener(Listener listener);
    void removeListener(ListenerToken token);

    // Requests this process has waited on the server for so far (device lists,
    // defaults, modules): what a code path costs the server, for tests.
    std::uint64_t serverRoundTrips() const;

    // Makes a sink the default output; false when the server refused.
    bool setDefaultOutput(const std::string& uid);

    // An output's volume (linear, every channel) and mute; false when the server refused.
    bool setOutputVolume(const std::string& uid, float volume);
    bool setOutputMute(const std::string& uid, bool muted);
    // Moves every playing stream to the output, except those of the process
    // `exceptProcess` (0: none); how many moved.
    int movePlaybackTo(const std::string& uid, int exceptProcess = 0);

    // Loads a server module; its index, or nothing (with a log line) when refused.
    std::optional<std::uint32_t> loadModule(const std::string& name, const std::string& arguments);
    void unloadModule(std::uint32_t index);

    struct Impl;
    Impl& impl() { return *mImpl; }

private:
    AudioSystem();
    std::unique_ptr<Impl> mImpl;
};

// Captures interleaved float audio from an input device (or a sink's monitor) at
// the given rate and channel count; the server converts.
class AudioCaptureStream {
public:
    // Data (interleaved float, `frames` frames) with the host time of its first frame.
    using DataCallback = std::function<void(const float* data, std::uint32_t frames, const AudioTimeStamp& timestamp)>;
    // The stream ended (device removed, server gone).
    using LostCallback = std::function<void()>;

    // Null with `*status` set (negative) when the device cannot be opened.
    static std::unique_ptr<AudioCaptureStream> open(const std::string& uid, double sampleRate, std::uint32_t channels,
                                                    DataCallback onData, LostCallback onLost, std::int32_t* status);
    ~AudioCaptureStream();
    AudioCaptureStream(const AudioCaptureStream&) = delete;
    AudioCaptureStream& operator=(const AudioCaptureStream&) = delete;

    const AudioStreamBasicDescription& format() const { return mFormat; }

    struct Impl;

private:
    explicit AudioCaptureStream(std::unique_ptr<Impl> impl, const AudioStreamBasicDescription& format);
    std::unique_ptr<Impl> mImpl;
    AudioStreamBasicDescription mFormat;
};

// Plays interleaved float audio to an output device; the server pulls through
// `fill`, which must write exactly `frames` frames.
class AudioPlaybackStream {
public:
    using FillCallback = std::function<void(float* data, std::uint32_t frames)>;

    // `latencyFrames`: the buffering asked of the server.
    static std::unique_ptr<AudioPlaybackStream> open(const std::string& uid, double sampleRate, std::uint32_t channels,
                                                     std::uint32_t latencyFrames, FillCallback fill,
                                                     std::int32_t* status);
    ~AudioPlaybackStream();
    AudioPlaybackStream(const AudioPlaybackStream&) = delete;
    AudioPlaybackStream& operator=(const AudioPlaybackStream&) = delete;

    struct Impl;

private:
    explicit AudioPlaybackStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

// Status codes of the device layer.
constexpr std::int32_t kAudioDeviceErrNoServer = -1;
constexpr std::int32_t kAudioDeviceErrNoDevice = -2;
constexpr std::int32_t kAudioDeviceErrStreamFailed = -3;

}  // namespace hv::audio
