#pragma once
// The studio's audio engine: eight track buses, each fed through a lock-free ring
// by its source, mixed on a dedicated render thread into 1024-frame blocks of
// 44,100 Hz 32-bit float interleaved stereo. The count of frames mixed is the
// studio's sample clock (`audioEngineTime`).
//
// Buses: 0 "Main Mic", 1 "Movie Audio", 2 "Device Mic", 3 "Skype Caller",
// 4 "System Audio", 5 "Secondary mic", 6 and 7 "Unknown" (sound effects, web-widget
// sounds). Each bus runs converter → channel matrix → delay (buses with a capture
// device, bus 0 with echo cancellation, bus 1) → recording tap (`AudioNode.h`) →
// its volume in the main mixer.
//
// The mixed blocks leave the engine in two ways:
//  - every block goes to the delegate's `outputAudioData` (render thread); the main
//    window controller hands it to the output engine, which feeds the AAC encoder;
//  - while a monitor output exists the block is also committed to the mixed-output
//    ring that `HVDirectAudioOut` plays (`startAudioMonitoring`).
//
// When bus 0 has no capture device (no microphone, or none found), a silent source
// paced by the monotonic clock stands in for it, so blocks keep coming at the
// real-time rate on a machine without a sound card.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/audio/AudioControllerDelegate.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/AudioRing.h"
#include "platform/audio/AudioTypes.h"
#include "platform/foundation/ConditionLock.h"

namespace hv {

class HVVideoInput;
class HVDirectAudioOut;
class AudioGraph;
class CaptureUnit;
class UserDefaults;

using audio::AudioDeviceID;
using audio::AudioRing;

// One bus's ring and formats. `graphFormat` is what the graph was built for,
// `inputFormat` what the source wrote last.
struct AudioBusBuffer {
    AudioRing ring{4096000};
    audio::AtomicStreamFormat graphFormat;
    audio::AtomicStreamFormat inputFormat;
    std::atomic<bool> primed{false};
};

// A capture device slot: the device UID, its format and its capture unit.
struct _audioDevice {
    std::optional<std::string> inputDevice;
    audio::AudioStreamBasicDescription format{};
    std::unique_ptr<CaptureUnit> HALUnit;
};

// The movie player's processing tap hands its source audio through this: pull
// `frames` frames into `ioData`, report the frames pulled and the time range
// (start and duration in seconds, `valid`). Answers 0 or a status.
struct MovieTapTimeRange {
    double start = 0;
    double duration = 0;
    bool valid = false;
};
using MovieTapSourcePull = std::function<std::int32_t(std::uint32_t frames, audio::AudioBufferList* ioData,
                                                      std::uint32_t* framesOut, MovieTapTimeRange* range)>;

class AudioController {
public:
    static constexpr int kBusSlots = 10;
    static constexpr int kNumTracks = 8;
    static constexpr std::uint32_t kFramesPerBlock = 1024;
    static constexpr std::size_t kRingBytes = 4096000;

    // Construction (`init`): registers the recording tap, builds the bus rings and
    // starts the render thread parked. `defaults` null means the standard defaults.
    explicit AudioController(AudioControllerDelegate* delegate, UserDefaults* defaults = nullptr);
    // Stops the render thread and every unit (the studio keeps its one instance for
    // the whole run; tests make and drop several).
    ~AudioController();
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    // The single controller (the latest constructed, none once its destruction
    // has begun). The reference keeps it from being destroyed while held: keep
    // it for the call, no longer.
    static std::shared_ptr<AudioController> sharedController();

    int numTracks() const { return kNumTracks; }
    static std::string trackName(int track);
    static const audio::AudioStreamBasicDescription& outputFormat();
    AudioControllerDelegate* delegate() const { return mDelegate; }
    UserDefaults* defaults() const { return mDefaults; }

    void startAudio();
    void stopAudio();
    // Started and the main microphone has handed over its first data.
    bool running() const;

    // Sources (any thread; one writer per bus).
    void inputAudioData(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription* format,
                        std::uint64_t hostTime, const std::shared_ptr<HVVideoInput>& input);
    void inputSkypeAudioData(const void* data, std::uint32_t numFrames,
                             const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime);
    void inputAppAudioData(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription* format);
    void inputDataForBus(int bus, const void* data, std::uint32_t numFrames,
                         const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime);

    // Bus assignment (main thread).
    bool setMicID(const std::optional<std::string>& uid, const std::shared_ptr<HVVideoInput>& aux, int index);
    bool auxMicSet() const;
    int auxMicSet(const HVVideoInput* input) const;
    bool auxMicSet(const HVVideoInput* input, int bus) const;
    bool auxMicSetFor(int bus) const;
    void setMicDelayAmountFrame(std::int32_t frames);

    // Volumes (linear gain 0…1).
    void setVolume(float gain, int bus);
    void setMicVolume(float gain);
    void setMovieVolume(float gain);
    void setSkypeVolume(float gain);
    void setAppVolume(float gain);
    void setMic2Volume(float gain);
    float movieVolume() const;
    float busVolume(int bus) const;  // the stored gain (`busVolumes` entry)
    void setIgnoreSkypeAudio(bool ignore);
    void setOutputVolume(float gain);
    void setMixerMasterVolume(float gain);

    // Level of one channel of a bus in dB: -120 with nothing to show, -1000 for a
    // channel the bus does not have.
    float getMeterLevel(int bus, int channel) const;

    // Program monitor to an output device.
    void startAudioMonitoring(AudioDeviceID device);
    void stopAudioMonitoring();
    AudioDeviceID monitorDevice() const;

    // Reports a failed graph build, render or capture set-up (first report only):
    // posts "AudioGraphFailure" with {"code": code} on the main queue.
    void setGraphFailure(std::int32_t code);

    // Microphone devices and echo cancellation.
    AudioDeviceID deviceIDForUID(const std::string& uid) const;
    bool isNotValidInputDevice(const std::optional<std::string>& uid) const;
    std::optional<std::string> defaultAudioInput() const;
    std::optional<std::string> defaultAudioOutput() const;
    bool usingVPIO() const;
    bool vpioStateChanging() const;
    void vpioStateChanged();
    void echoCancelationChanged();

    // For the processing tap of the movie and sound players (buses 1, 6, 7).
    std::int32_t processMovieTapAudio(const MovieTapSourcePull& getSourceAudio, std::uint32_t numberFrames,
                                      audio::AudioBufferList* bufferListInOut, std::uint32_t* numberFramesOut, int bus,
                                      const audio::AudioStreamBasicDescription& processingFormat);

    // Inspection for the mixer window and tests.
    std::uint32_t busSamplesPerChunk(int bus) const { return mBusSamplesPerChunk[bus].load(); }
    std::uint32_t overflowMultiplier(int bus) const;
    bool graphFailed() const { return mGraphFailed.load(); }
    bool resettingMixer() const { return mResettingMixer.load(); }
    std::size_t framesHeld(int bus) const;
    // The delay time of a bus's delay unit in seconds; nothing when it has none.
    std::optional<double> busDelayTime(int bus) const;
    // The bus captures from a device (or, bus 0, from the clock that stands in for one).
    bool busHasCaptureUnit(int bus) const;

private:
    friend struct AudioBusPull;

    void runRenderThread();
    bool renderPass();
    bool mixChunk();
    void killUnits();
    std::int32_t setupConverterGraph();
    void setupMic(int bus, const std::string& uid);
    // A device event came: when a device a bus waits for is now there, the
    // units are rebuilt (render thread, audioDevicesLock held).
    void retryMissingDevices();
    std::int32_t setupNormalUnit(int bus, const audio::AudioDeviceInfo& device);
    std::int32_t setupVoiceUnit(const std::string& uid);
    void startPacedClock();
    void fixBufferSizesForBus(int bus, std::uint32_t frames);
    void clearBuffers();
    void applyVolumes();
    // A capture unit's callback (device input thread): writes bus 0 or 5.
    void captured(int bus, bool voice, const audio::AudioStreamBasicDescription& format, const float* data,
                  std::uint32_t frames, const audio::AudioTimeStamp& timestamp);

    AudioControllerDelegate* mDelegate;
    UserDefaults* mDefaults;
    std::uint64_t mStereoObserver = 0;

    std::array<std::unique_ptr<AudioBusBuffer>, kBusSlots> mBuses;
    std::array<_audioDevice, kBusSlots> micDevice;
    // The bus's device was not found: it is not looked up again until the
    // sound server reports a device change (audioDevicesLock).
    std::array<bool, kBusSlots> mDeviceMissing{};
    // Set by the sound server's device events (its own thread); the render
    // thread takes it. Shared so that a late event never reaches a gone controller.
    std::shared_ptr<std::atomic<bool>> mDevicesChanged = std::make_shared<std::atomic<bool>>(false);
    audio::AudioSystem::ListenerToken mDeviceListener = 0;
    std::array<std::shared_ptr<HVVideoInput>, kBusSlots> muxedDevices;
    std::array<audio::AudioStreamBasicDescription, kBusSlots> mConverterInputFormats{};
    std::array<audio::AudioStreamBasicDescription, kBusSlots> mConverterOutputFormats{};
    std::array<std::atomic<std::uint32_t>, kBusSlots> mBusSamplesPerChunk{};
    std::array<std::atomic<std::uint32_t>, kBusSlots> mOverflowMultiplier{};
    std::array<std::atomic<float>, kBusSlots> busVolumes{};
    std::atomic<std::int32_t> micDelayAmountFrames{0};
    std::atomic<bool> mIgnoreSkypeAudio{false};

    std::unique_ptr<AudioGraph> mGraph;

    std::atomic<bool> mRunning{false};
    std::atomic<bool> mPrimed{false};
    std::atomic<bool> mResetUnits{false};
    std::atomic<bool> mGraphFailed{false};
    std::atomic<bool> mResettingMixer{false};
    std::atomic<bool> mVPStartingOrStopping{false};
    std::atomic<bool> mUsingVPIO{false};
    std::atomic<bool> mStereoMicMode{false};
    std::atomic<bool> muteAndDefaultMicJustForClock{false};
    std::atomic<bool> mQuit{false};
    // Bus 0 runs on the paced silent clock (no capture device).
    std::atomic<bool> mBus0OnPacedClock{false};

    ConditionLock mRenderCondLock{1};
    std::mutex voiceUnitLock;
    mutable std::recursive_mutex audioDevicesLock;

    // Mixed output: ring, produced count and the monitor, under its own lock.
    mutable std::mutex mMixedOutputLock;
    std::unique_ptr<AudioRing> mMixedOutput;
    std::uint64_t mMixedFramesProduced = 0;
    std::unique_ptr<HVDirectAudioOut> playthrough;
    // Where a block renders when the mixed ring has no room.
    std::array<float, 2 * kFramesPerBlock> mScratchBlock{};

    // Bus 1's expected next tap time (seconds), NaN when unknown.
    double mMovieExpectedNextTime;

    std::thread mRenderThread;
};

// Process-wide clock for the output engine.
double audioEngineTime();
bool audioEngineResettingClock();
// The sample counter (frames mixed); for tests and the output engine.
std::int64_t audioEngineSampleCounter();
// The output engine's audio fade sets the main mixer's output gain through this.
void setAudioEngineOutputVolume(float gain);
// The system default output device id.
AudioDeviceID defaultOutputDeviceID();

}  // namespace hv
