/*
 * Collects audio from microphones, movies and other sources in one ring per bus, and mixes them in
 * fixed blocks on a render thread. Bus 0 sets the pace: its captured frames, or those of a paced
 * clock, decide when a block is due. Settings and device changes mostly just raise a reset flag;
 * the next pass closes the units, reopens them and rebuilds the graph. Finished blocks go to the
 * delegate and, while monitoring, to a second ring. Locks are taken in the order voiceUnitLock,
 * audioDevicesLock, mMixedOutputLock.
 */
#include "engine/audio/AudioController.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/audio/AudioGraph.h"
#include "engine/audio/AudioNode.h"
#include "engine/audio/CaptureUnit.h"
#include "engine/audio/HVDirectAudioOut.h"
#include "foundation/HalvoLogger.h"
#include "platform/audio/PacedClock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SharedInstance.h"
#include "platform/foundation/UserDefaults.h"

#include "engine/audio/AUv3RecordingUnit.h"
#include "engine/audio/HVDirectOutputAudioQueueController.h"
#include "engine/SettingsKeys.h"

namespace hv {

using audio::AudioBufferList;
using audio::AudioStreamBasicDescription;
using audio::AudioTimeStamp;

namespace {

constexpr double kSampleRate = 44100.0;

SharedInstance<AudioController>& controllerSlot() { return appWideInstance<AudioController>(); }
// Frames mixed so far, which is the audio clock of the process. It lives outside the controller,
// so it can be read without one, and a reset sets it anew from the video clock.
std::atomic<std::int64_t> gSampleCounter{0};

const AudioStreamBasicDescription& intermediateFormat() {
    static const AudioStreamBasicDescription format = audio::floatFormat(kSampleRate, 2, false);
    return format;
}

const AudioStreamBasicDescription& micDefaultFormat() {
    static const AudioStreamBasicDescription format = audio::floatFormat(kSampleRate, 1, true);
    return format;
}

const char* text(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

// Names handed to the sound server as module arguments must not be able to add
// arguments of their own.
bool safeServerName(const std::string& name) {
    // Spaces and equals signs fail the test, since they separate the arguments in the string
    // setupVoiceUnit builds. An empty name fails too, as all_of would accept it.
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-' || c == ':';
    });
}

}  // namespace

// ---- process-wide functions ---------------------------------------------------

double audioEngineTime() { return double(gSampleCounter.load()) / kSampleRate; }

// True from the moment a pass takes up a reset until mixChunk has set the sample counter from the
// video clock. Without a controller it is false.
bool audioEngineResettingClock() {
    auto controller = AudioController::sharedController();
    return controller && controller->resettingMixer();
}

std::int64_t audioEngineSampleCounter() { return gSampleCounter.load(); }

void setAudioEngineOutputVolume(float gain) {
    if (auto controller = AudioController::sharedController()) controller->setOutputVolume(gain);
}

// Returns 0 when the sound server names no default output.
AudioDeviceID defaultOutputDeviceID() {
    auto& system = audio::AudioSystem::shared();
    const auto uid = system.defaultOutputUID();
    return uid ? system.deviceIDForUID(*uid) : 0;
}

std::shared_ptr<AudioController> AudioController::sharedController() { return controllerSlot().get(); }

std::string AudioController::trackName(int track) {
    switch (track) {
    case 0:
        return "Main Mic";
    case 1:
        return "Movie Audio";
    case 2:
        return "Device Mic";
    case 3:
        return "Skype Caller";
    case 4:
        return "System Audio";
    case 5:
        return "Secondary mic";
    default:
        return "Unknown";
    }
}

// Interleaved stereo float, so a frame takes 8 bytes. mixChunk relies on that size when it
// reserves a block in the mixed ring.
const AudioStreamBasicDescription& AudioController::outputFormat() {
    static const AudioStreamBasicDescription format = audio::floatFormat(kSampleRate, 2, true);
    return format;
}

// ---- construction -------------------------------------------------------------

AudioController::AudioController(AudioControllerDelegate* delegate, UserDefaults* defaults)
    : mDelegate(delegate), mDefaults(defaults ? defaults : &UserDefaults::standard()) {
    micDelayAmountFrames = 0;
    mIgnoreSkypeAudio = false;
    // The node class and its hooks are registered before the render thread starts, because that
    // thread builds the graph that creates the taps.
    AUv3RecordingUnit::registerRecordingUnit();
    // Bus 5's tap plays the second microphone through to a device when enabled.
    AUv3RecordingUnit::setPlaythroughOutputFactory(
        [] { return std::make_unique<HVDirectOutputAudioQueueController>(); });
    AUv3RecordingUnit::setPlaythroughEnabledQuery([](int track) {
        // Asks through the shared slot and not through a captured pointer, so a query that runs
        // late finds no controller instead of a destroyed one.
        auto controller = sharedController();
        return controller && controller->delegate() && controller->delegate()->playthroughEnabledForTrack(track);
    });
    mStereoMicMode = mDefaults->boolForKey(kStereoMicKey);
    mStereoObserver = mDefaults->addObserver(kStereoMicKey, [this](const std::string&, const Value& value) {
        // The stored value may be a boolean or a number, where nonzero means true; another type
        // counts as false.
        const bool stereo = value.is_boolean() ? value.get<bool>() : (value.is_number() && value.get<double>() != 0);
        if (stereo != mStereoMicMode.load()) {
            // The mode is stored before the reset is requested, so the pass that sees the request
            // builds the graph with the new mode.
            mStereoMicMode = stereo;
            mResetUnits = true;
        }
    });
    for (int i = 0; i < kBusSlots; ++i) {
        busVolumes[i] = 1.0f;
        mOverflowMultiplier[i] = 3;
        mBusSamplesPerChunk[i] = 0;
    }
    micDevice[0].format = micDefaultFormat();
    micDevice[5].format = micDefaultFormat();
    for (int b = 0; b < kNumTracks; ++b) mBuses[b] = std::make_unique<AudioBusBuffer>();
    {
        std::lock_guard<std::mutex> lock(mMixedOutputLock);
        mMixedOutput = std::make_unique<AudioRing>(kRingBytes);
        mMixedFramesProduced = 0;
    }
    mMovieExpectedNextTime = std::numeric_limits<double>::quiet_NaN();
    // The listener holds the shared flag and not the controller. It just raises the flag; the
    // render thread does the work on its next pass. Changes of output devices are ignored unless
    // the defaults changed.
    mDeviceListener = audio::AudioSystem::shared().addListener(
        [changed = mDevicesChanged](audio::AudioDeviceEvent event, bool isInput, const std::string&) {
            if (isInput || event == audio::AudioDeviceEvent::DefaultsChanged) changed->store(true);
        });
    // Started after the buses, the mixed ring and the device formats exist, since the thread uses
    // them without checking.
    mRenderThread = std::thread([this] { runRenderThread(); });
    controllerSlot().set(this);
}

AudioController::~AudioController() {
    // Nobody finds the controller any more, and whoever still holds it (the
    // output engine reading the clock flag, a tap asking for a volume) is done
    // with it before anything goes.
    controllerSlot().resign(this);
    // The quit flag is raised before the condition is set to 0. A thread waiting in its pause then
    // wakes, sees the flag and leaves the loop; in the other order it could go back to waiting and
    // the join would hang.
    mQuit = true;
    mRunning = false;
    mRenderCondLock.lock();
    mRenderCondLock.unlockWithCondition(0);
    if (mRenderThread.joinable()) mRenderThread.join();
    // The monitor goes after the join, when no pass can write to the mixed ring any longer.
    stopAudioMonitoring();
    audio::AudioSystem::shared().removeListener(mDeviceListener);
    mDefaults->removeObserver(mStereoObserver);
}

// ---- running ------------------------------------------------------------------

void AudioController::startAudio() {
    HalvoLog("startAudio");
    if (!mRunning) {
        // The flag is set before the condition, so the woken render thread finds it set and does
        // not pause again.
        mRunning = true;
        mRenderCondLock.lock();
        mRenderCondLock.unlockWithCondition(0);
    }
}

void AudioController::stopAudio() {
    if (mRunning) {
        HalvoLog("stopAudio");
        mRenderCondLock.lock();
        // Condition 1 is what makes the render thread block in its pause. It is set before the
        // flag drops, otherwise the thread could pass the pause at once and close its units over
        // and over.
        mRenderCondLock.unlockWithCondition(1);
        mRunning = false;
        // The next start then begins with a reset, which opens the devices again and lines the
        // sample counter up with the video clock.
        mResetUnits = true;
    }
    // A pass under way ends before the stop returns: whatever it hands its
    // block to may go as soon as the caller is back. A pass taking the lock
    // after this one sees the stop and mixes nothing. (Not from the render
    // thread itself, which would wait for its own pass.)
    if (std::this_thread::get_id() != mRenderThread.get_id()) {
        std::lock_guard<std::mutex> passEnded(voiceUnitLock);
    }
}

// Started alone is not enough: this becomes true after bus 0 has captured its first block.
bool AudioController::running() const { return mRunning && mPrimed; }

// Loops until the controller quits. While stopped it closes the units and sleeps on the condition
// lock; while running it calls renderPass back to back as long as blocks come out, which lets it
// catch up after a delay, and rests 5 ms when there was nothing to mix.
void AudioController::runRenderThread() {
    pthread_setname_np(pthread_self(), "hv-audio-render");
    audio::requestRealtimeScheduling(40);
    while (!mQuit) {
        if (!mRunning) {
            HalvoLog("pausing audio loop");
            killUnits();
            mRenderCondLock.lockWhenCondition(0);
            mRenderCondLock.unlock();
            // The destructor wakes the pause as well, so the quit flag is tested again before
            // going on.
            if (mQuit) break;
            HalvoLog("resuming audio loop");
            continue;
        }
        if (!renderPass()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    killUnits();
}

// One turn of the render thread: carry out a requested reset, open missing capture units, adopt
// new input formats, rebuild the graph if needed and mix one block. The result is false when no
// block came out, which makes the loop rest. voiceUnitLock is held throughout, so taking that lock
// elsewhere waits for the pass to end.
bool AudioController::renderPass() {
    std::lock_guard<std::mutex> passLock(voiceUnitLock);
    if (!mRunning) return true;  // stopped while this pass waited for the lock
    bool reset = false;
    {
        std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
        reset = mResetUnits;
        if (reset) HalvoLog("resetting units. inputDevice is %s", text(micDevice[0].inputDevice));
    }
    if (reset) {
        // Raised before the units close, so a reader of the clock already knows that the counter
        // is about to jump.
        mResettingMixer = true;
        killUnits();
        std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
        // Cleared after the units are gone. A request that arrives while they close is covered by
        // this reset, because the set-up below reads the device choices afresh.
        mResetUnits = false;
    }

    bool rebuild = false;
    {
        std::unique_lock<std::recursive_mutex> lock(audioDevicesLock);
        if (mDevicesChanged->exchange(false)) retryMissingDevices();
        for (int b = 0; b < kNumTracks; ++b) {
            // A missing device is skipped until the sound server reports a change, and after a
            // graph failure nothing is opened before the next reset.
            if (micDevice[b].HALUnit || mGraphFailed || mDeviceMissing[b]) continue;
            if (micDevice[b].inputDevice) {
                // A device chosen for both microphones is opened once, for bus 0. When bus 0 runs
                // muted as a mere clock, bus 5 does open it, since its sound would otherwise be
                // heard nowhere.
                if (b == 5 && micDevice[0].inputDevice && *micDevice[5].inputDevice == *micDevice[0].inputDevice &&
                    !muteAndDefaultMicJustForClock)
                    continue;
                setupMic(b, *micDevice[b].inputDevice);
            } else if (b == 0) {
                startPacedClock();
            }
        }
        if (!mGraph && !mGraphFailed) {
            // The converter formats start from the open capture units. A bus without one starts
            // empty, and the loop below fills it in once a writer has announced a format.
            rebuild = true;
            for (int b = 0; b < kBusSlots; ++b)
                mConverterInputFormats[b] = micDevice[b].HALUnit ? micDevice[b].format : AudioStreamBasicDescription{};
        }
        for (int b = 0; b < kNumTracks; ++b) {
            AudioBusBuffer& bus = *mBuses[b];
            const AudioStreamBasicDescription input = bus.inputFormat.load();
            // Handles buses fed from outside. A rate of 0 means nothing was written yet; buses
            // with a capture unit got their formats in setupMic.
            if (input.mSampleRate == 0 || micDevice[b].HALUnit) continue;
            if (audio::sameFormat(input, mConverterInputFormats[b])) continue;
            if (mGraph) HalvoLog("mix format changed for bus %d", b);
            bus.graphFormat = input;
            mConverterInputFormats[b] = input;
            // A chunk is a twentieth of a second: 2,400 frames at 48,000 Hz.
            mBusSamplesPerChunk[b] = static_cast<std::uint32_t>(input.mSampleRate * 0.05);
            // Bus 6 can change its format in the running graph, without the interruption a rebuild
            // brings to the other buses. Its ring is emptied because what it holds is still in the
            // old format.
            if (b == 6 && mGraph) {
                const std::int32_t err = mGraph->setConverterInputFormat(6, input);
                if (err) HalvoLog("AudioUnitSetProperty kAudioUnitProperty_StreamFormat for bus %d error %d", b, err);
                bus.ring.clear();
                bus.primed = false;
            } else {
                rebuild = true;
            }
        }
    }
    if (rebuild) {
        mPrimed = false;
        const std::int32_t status = setupConverterGraph();
        // This runs on the render thread with voiceUnitLock held; setGraphFailure recognises the
        // thread and does not wait for that lock.
        if (status != 0) setGraphFailure(status);
    }
    // A failed graph gives false, so the loop rests between passes until a reset clears the
    // failure.
    return !mGraphFailed && mixChunk();
}

// Closes the graph and the capture units and clears the failure and missing-device marks, so the
// next set-up tries everything again. Called on the render thread, when pausing, resetting or
// leaving the loop.
void AudioController::killUnits() {
    HalvoLog("kill audio units");
    std::array<std::unique_ptr<CaptureUnit>, kBusSlots> units;
    {
        std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
        mGraphFailed = false;
        mVPStartingOrStopping = true;
        // Dropped under the lock, so a volume or meter call from another thread sees either the
        // whole graph or none.
        mGraph.reset();
        for (int b = 0; b < kBusSlots; ++b) units[b] = std::move(micDevice[b].HALUnit);
        mDeviceMissing.fill(false);  // the set-up after this looks for them once more
    }
    // Stopping a capture stream waits for its callbacks: outside the lock.
    for (auto& unit : units) unit.reset();
    mBus0OnPacedClock = false;
    mVPStartingOrStopping = false;
}

// ---- graph --------------------------------------------------------------------

struct AudioBusPull {
    // The converter's input callback: hands the bus ring's audio to the graph.
    static std::int32_t pull(AudioController& c, int bus, AudioUnitRenderActionFlags* flags, std::uint32_t frames,
                             AudioBufferList* ioData) {
        if (bus >= AudioController::kNumTracks) return 0;
        AudioBusBuffer& buffer = *c.mBuses[bus];
        const AudioStreamBasicDescription& format = c.mConverterInputFormats[bus];
        // Zeroes the buffers as well as setting the flag, so a reader that ignores the flag still
        // gets silence.
        auto markSilence = [&] {
            *flags = static_cast<AudioUnitRenderActionFlags>(*flags | audio::kAudioUnitRenderAction_OutputIsSilence);
            for (std::uint32_t i = 0; i < ioData->mNumberBuffers; ++i)
                std::memset(ioData->mBuffers[i].mData, 0, ioData->mBuffers[i].mDataByteSize);
        };
        if (format.mSampleRate < 1) {
            markSilence();
            return 0;
        }
        const AudioStreamBasicDescription graphFormat = buffer.graphFormat.load();
        // The bus may have taken on a format the converter does not have yet. Its bytes would be
        // misread, so the bus stays silent until both agree.
        if (!audio::sameFormat(format, graphFormat)) {
            HalvoLog("format changed in render proc");
            markSilence();
            return 0;
        }
        const std::uint32_t count = std::min<std::uint32_t>(ioData->mNumberBuffers, 32);
        // While unprimed, the ring is left unread so that it can fill up; the bus plays zeros in
        // the meantime.
        if (!buffer.primed) {
            for (std::uint32_t i = 0; i < count; ++i)
                std::memset(ioData->mBuffers[i].mData, 0, std::size_t(frames) * format.mBytesPerFrame);
            return 0;
        }
        const std::uint32_t bpf = format.mBytesPerFrame;
        std::uint32_t done = 0;
        // Gathers the request from as many queued lists as it takes. For 1,024 frames from lists
        // of 600, the first gives 600 and the second 424, and its remaining 176 wait for the next
        // pull.
        while (done < frames) {
            AudioBufferList* queued = buffer.ring.nextBufferList(nullptr);
            if (!queued) break;
            std::uint32_t framesCopied = 0;
            for (std::uint32_t i = 0; i < count && i < queued->mNumberBuffers; ++i) {
                // The copy is limited by what the list holds, by what the request still lacks and
                // by the room left in the output buffer. The inner min keeps that last subtraction
                // from wrapping below zero.
                const std::uint32_t bytes = std::min(
                    {queued->mBuffers[i].mDataByteSize, (frames - done) * bpf,
                     ioData->mBuffers[i].mDataByteSize - std::min(ioData->mBuffers[i].mDataByteSize, done * bpf)});
                std::memcpy(static_cast<std::uint8_t*>(ioData->mBuffers[i].mData) + std::size_t(done) * bpf,
                            queued->mBuffers[i].mData, bytes);
                ioData->mBuffers[i].mNumberChannels = format.isNonInterleaved() ? 1 : format.mChannelsPerFrame;
                framesCopied = std::max(framesCopied, bytes / bpf);
            }
            // A list that yields no whole frame is dropped; keeping it would make this loop run
            // forever.
            if (framesCopied == 0) {
                buffer.ring.consumeNextBufferList();
                continue;
            }
            buffer.ring.consumeNextBufferListPartial(framesCopied, format);
            done += framesCopied;
        }
        // The ring ran dry. The rest is zeroed and the bus is unprimed, so it waits for a reserve
        // to build up again instead of stuttering on small pieces.
        if (done < frames) {
            buffer.primed = false;
            for (std::uint32_t i = 0; i < count; ++i)
                std::memset(static_cast<std::uint8_t*>(ioData->mBuffers[i].mData) + std::size_t(done) * bpf, 0,
                            std::size_t(frames - done) * bpf);
            *flags = static_cast<AudioUnitRenderActionFlags>(*flags | audio::kAudioUnitRenderAction_OutputIsSilence);
        }
        return 0;
    }
};

namespace {
// Gives the graph a plain function to call; the context is the controller that setupConverterGraph
// passed along.
std::int32_t busPull(void* context, int bus, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                     std::uint32_t frames, AudioBufferList* ioData) {
    return AudioBusPull::pull(*static_cast<AudioController*>(context), bus, flags, frames, ioData);
}
}  // namespace

// A ring and its primed flag are reset together: a primed but empty bus would count as running dry
// at its next pull.
void AudioController::clearBuffers() {
    for (int b = 0; b < kNumTracks; ++b) {
        mBuses[b]->ring.clear();
        mBuses[b]->primed = false;
    }
}

// Builds a new graph from mConverterInputFormats, which renderPass has to fill first. The graph is
// put into mGraph after the last bus was added, so a failure on one bus leaves mGraph null and
// returns that bus's status. Queued audio is discarded first, as it may be in an old format.
std::int32_t AudioController::setupConverterGraph() {
    HalvoLog("setupConverterGraph");
    clearBuffers();
    mPrimed = false;
    HalvoLog("initializeAUGraph");
    mGraphFailed = false;
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    mGraph.reset();
    auto graph = std::make_unique<AudioGraph>(&busPull, this);
    for (int b = 0; b < kNumTracks; ++b) {
        AudioStreamBasicDescription out = intermediateFormat();
        // A bus with no format yet is built as stereo. Otherwise the channel count is kept, and
        // the rate becomes 44,100 Hz.
        out.mChannelsPerFrame =
            mConverterInputFormats[b].mChannelsPerFrame ? mConverterInputFormats[b].mChannelsPerFrame : 2;
        mConverterOutputFormats[b] = out;
        AudioGraph::BusSetup setup;
        setup.converterInput = mConverterInputFormats[b];
        const bool hasUnit = micDevice[b].HALUnit != nullptr;
        setup.hasDelay = hasUnit || (b == 0 && mUsingVPIO) || b == 1;
        // Bus 1 has a fixed delay of 0.09 s. The microphones use the setting at 0.033 s a frame,
        // so 3 frames give 0.099 s. setMicDelayAmountFrame applies the same rule to a running
        // graph.
        setup.delaySeconds = b == 1 ? 0.09 : double(micDelayAmountFrames.load()) * 0.033;
        // A device's channels are summed unless stereo mode is on, so a microphone plugged into
        // one input of a many-channel device is heard.
        setup.sumAllChannels = hasUnit && !mStereoMicMode;
        const std::int32_t status = graph->addBus(b, setup);
        if (status != 0) {
            HalvoLog("AudioUnitSetProperty 3 result %ld %08X %4.4s\n", long(status), unsigned(status), "fmt?");
            return status;
        }
    }
    HalvoLog("mixer AUGraphInitialize\n");
    mGraph = std::move(graph);
    HalvoLog("mixer after AUGraphInitialize\n");
    mGraph->setOutputVolume(1.0f);
    mGraph->setMasterVolume(1.0f);
    // A new graph does not know the earlier gains; they are taken again from busVolumes.
    applyVolumes();
    return 0;
}

void AudioController::applyVolumes() {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (!mGraph) return;
    for (int b = 0; b < kNumTracks; ++b) {
        // Muting bus 3 leaves its entry in busVolumes alone, so the old gain returns when the mute
        // ends.
        const float gain = (b == 3 && mIgnoreSkypeAudio) ? 0.0f : busVolumes[b].load();
        mGraph->setBusInputVolume(b, gain);
    }
}

// ---- capture units ------------------------------------------------------------

bool AudioController::busHasCaptureUnit(int bus) const {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    return micDevice[bus].HALUnit != nullptr;
}

// Gives bus 0 a unit that delivers silence in real time. mixChunk waits for frames on bus 0, so
// without them the other buses would not be mixed either. The caller holds audioDevicesLock. The
// chunk is 44,100 * 0.05 = 2,205 frames.
void AudioController::startPacedClock() {
    // No main-microphone device: silence paced by the monotonic clock keeps the
    // blocks coming at the real-time rate.
    auto unit = CaptureUnit::openPacedClock([this](const float* data, std::uint32_t frames, const AudioTimeStamp& ts) {
        captured(0, false, micDefaultFormat(), data, frames, ts);
    });
    micDevice[0].format = unit->format();
    micDevice[0].HALUnit = std::move(unit);
    mBusSamplesPerChunk[0] = static_cast<std::uint32_t>(kSampleRate * 0.05);
    mBuses[0]->inputFormat = micDevice[0].format;
    mBuses[0]->graphFormat = micDevice[0].format;
    if (!mBus0OnPacedClock.exchange(true))
        HalvoLog("AudioController: no main microphone device; pacing bus 0 by the clock");
}

void AudioController::retryMissingDevices() {
    std::vector<int> waiting;
    for (int b = 0; b < kBusSlots; ++b)
        if (mDeviceMissing[b] && micDevice[b].inputDevice) waiting.push_back(b);
    // Leaves before asking the sound server for its device list when no bus is waiting.
    if (waiting.empty()) return;
    const auto devices = audio::AudioSystem::shared().inputDevices();
    for (int b : waiting) {
        const std::string& uid = *micDevice[b].inputDevice;
        const bool arrived =
            std::any_of(devices.begin(), devices.end(), [&](const audio::AudioDeviceInfo& d) { return d.uid == uid; });
        if (!arrived) continue;
        HalvoLog("AudioController: input device %s of bus %d has arrived", uid.c_str(), b);
        // Requests a reset and opens nothing here: the next pass clears the missing marks and then
        // opens the device with the others.
        mResetUnits = true;
    }
}

// Opens the device of a bus and publishes its format. Bus 0 goes down a ladder: echo-cancelling
// unit, normal unit, paced clock, so it has a source even when a device fails. Another bus whose
// device is missing or fails stays without a unit.
void AudioController::setupMic(int bus, const std::string& uid) {
    const auto device = audio::AudioSystem::shared().inputDeviceForUID(uid);
    mUsingVPIO = usingVPIO();
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (!device) {
        // Looked up again when the sound server reports a device change, not on every pass.
        HalvoLog("AudioController: input device %s of bus %d not found", uid.c_str(), bus);
        mDeviceMissing[bus] = true;
        // Nothing to cancel the echo of: the clock stands in on the normal path,
        // and the user's echo cancellation setting stays as it is.
        if (bus == 0) mUsingVPIO = false;
    }
    if (bus == 0 && mUsingVPIO && device) {
        HalvoLog("AudioController setupMic mUsingVPIO");
        micDevice[0].format = micDefaultFormat();
        // The chunk with echo cancellation is 1,024 frames, about 23 ms at 44,100 Hz, instead of a
        // twentieth of a second.
        mBusSamplesPerChunk[0] = 1024;
        if (setupVoiceUnit(uid) == 0) {
            mBuses[0]->inputFormat = micDevice[0].format;
            mBuses[0]->graphFormat = micDevice[0].format;
            return;
        }
        // Without echo cancellation the microphone takes the normal path at once.
        mUsingVPIO = false;
    }
    if (device) {
        HalvoLog("AudioController setupMic normal %d", bus);
        const std::int32_t status = setupNormalUnit(bus, *device);
        if (status != 0) {
            HalvoLog("ERROR SETTING UP AUHAL UNIT %d: %d\n", bus, status);
            // The status decides what follows: a vanished device waits for a device change,
            // kAudioUnitErr_InvalidPropertyValue just leaves this device out, and another error
            // counts as a failure of the graph.
            if (status == audio::kAudioDeviceErrNoDevice) {
                mDeviceMissing[bus] = true;  // gone between the look-up and the opening
            } else if (status != kAudioUnitErr_InvalidPropertyValue) {
                setGraphFailure(status);
            }
            if (bus == 0) startPacedClock();
            return;
        }
        mBusSamplesPerChunk[bus] = static_cast<std::uint32_t>(micDevice[bus].format.mSampleRate * 0.05);
    } else {
        mBusSamplesPerChunk[bus] = 0;
        if (bus == 0) {
            startPacedClock();
            return;
        }
    }
    // Both formats are set together, so renderPass does not take the device's own format for a
    // change made by a writer.
    mBuses[bus]->inputFormat = micDevice[bus].format;
    mBuses[bus]->graphFormat = micDevice[bus].format;
}

std::int32_t AudioController::setupNormalUnit(int bus, const audio::AudioDeviceInfo& device) {
    HalvoLog("setupNormalUnit %d input device %d", bus, int(device.id));
    // The count is held between 1 and 32: a device that reports 0 channels is opened with 1, one
    // with 64 with 32.
    std::uint32_t channels = std::max<std::uint32_t>(1, device.channels);
    if (channels > 32) {
        HalvoLog("device has %d channels. Only going to use first %d channels", int(channels), 32);
        channels = 32;
    }
    std::int32_t status = 0;
    const AudioStreamBasicDescription format = audio::floatFormat(kSampleRate, channels, true);
    auto unit = CaptureUnit::openDevice(
        device.uid, channels,
        [this, bus, format](const float* data, std::uint32_t frames, const AudioTimeStamp& ts) {
            captured(bus, false, format, data, frames, ts);
        },
        [this] {
            // Runs when the open stream fails. It asks for a reset, because the unit cannot be
            // destroyed from within its own callback.
            HalvoLog("inputProc2: error %d\n", int(kAudioUnitErr_NoConnection));
            mResetUnits = true;
        },
        &status);
    if (!unit) {
        HalvoLog("couldn't open the audio input unit: %d", status);
        return status;
    }
    micDevice[bus].format = unit->format();
    micDevice[bus].HALUnit = std::move(unit);
    return 0;
}

// Opens the microphone through an echo-cancelling source and returns 0 on success. The status
// starts at -1, so a refused name or a module that does not load counts as failure without further
// code. Each failure also switches the user's setting off.
std::int32_t AudioController::setupVoiceUnit(const std::string& uid) {
    const AudioDeviceID device = audio::AudioSystem::shared().deviceIDForUID(uid);
    HalvoLog("AudioControllerVPIO setupVPIOUnit for %s (%d)", uid.c_str(), int(device));
    mVPStartingOrStopping = true;
    std::int32_t status = -1;
    if (safeServerName(uid)) {
        // The sound server's echo canceller: a source that is the microphone with
        // the sound of the output taken out.
        const std::string source = "hv_echo_cancel_" + std::to_string(getpid());
        // One channel at 44,100 Hz is what micDefaultFormat describes, and the callback below
        // labels the audio with that format.
        const auto module = audio::AudioSystem::shared().loadModule(
            "module-echo-cancel", "source_master=" + uid + " source_name=" + source + " sink_name=" + source +
                                      "_ref use_master_format=0 rate=44100 channels=1");
        if (module) {
            auto unit = CaptureUnit::openDevice(
                source, 1,
                [this](const float* data, std::uint32_t frames, const AudioTimeStamp& ts) {
                    captured(0, true, micDefaultFormat(), data, frames, ts);
                },
                [this] {
                    HalvoLog("inputProc: error %d\n", int(kAudioUnitErr_NoConnection));
                    mResetUnits = true;
                },
                &status);
            if (unit) {
                // The module's number goes to the unit that uses it. When no unit could be opened,
                // the branch below unloads the module, or it would stay in the sound server.
                unit->setModule(*module);
                micDevice[0].format = unit->format();
                micDevice[0].HALUnit = std::move(unit);
                status = 0;
            } else {
                audio::AudioSystem::shared().unloadModule(*module);
            }
        }
    }
    mVPStartingOrStopping = false;
    if (status != 0) {
        HalvoLog("AudioControllerVPIO: ERROR SETTING UP VOICE UNIT: %d\n", status);
        HalvoLog("echo cancellation is not available from the sound server; turning it off");
        UserDefaults* defaults = mDefaults;
        AudioControllerDelegate* delegate = mDelegate;
        // Runs later on the main queue with copies of the two pointers, so the task does not touch
        // the controller itself.
        DispatchQueue::main().async([defaults, delegate] {
            defaults->setBool(kEchoCancelationKey, false);
            if (delegate) delegate->updateEchoCancelUI();
        });
    }
    return status;
}

// Takes a block from a capture callback into the bus's ring. While echo cancellation is in use,
// bus 0 accepts just the voice unit's blocks, so the plain microphone cannot mix in. A full ring
// drops the new block and keeps what is queued.
void AudioController::captured(int bus, bool voice, const AudioStreamBasicDescription& format, const float* data,
                               std::uint32_t frames, const AudioTimeStamp& timestamp) {
    if ((bus == 0 && mUsingVPIO && !voice) || !mRunning) return;
    fixBufferSizesForBus(bus, frames);
    AudioBusBuffer& buffer = *mBuses[bus];
    const std::uint32_t bytes = frames * format.mBytesPerFrame;
    AudioBufferList* list = buffer.ring.prepareEmptyAudioBufferList(1, bytes, &timestamp);
    if (!list) {
        HalvoLog("subtractedVoice buffer full!");
        return;
    }
    list->mBuffers[0].mNumberChannels = format.mChannelsPerFrame;
    // A muted microphone still writes its frames, as zeros. Dropping them on bus 0 would stop the
    // mix, since those frames set its pace.
    const bool mute = (mDelegate && mDelegate->shouldMuteMic(bus)) || (bus == 0 && muteAndDefaultMicJustForClock);
    if (mute)
        std::memset(list->mBuffers[0].mData, 0, bytes);
    else
        std::memcpy(list->mBuffers[0].mData, data, bytes);
    buffer.ring.produceAudioBufferList(&timestamp);
    if (!buffer.primed) {
        const AudioStreamBasicDescription graphFormat = buffer.graphFormat.load();
        // Primed at a twentieth of a second: 2,205 frames at 44,100 Hz.
        if (buffer.ring.framesAvailable(graphFormat) >= graphFormat.mSampleRate / 20) buffer.primed = true;
    }
    if (bus == 0 && !mPrimed.exchange(true)) HalvoLog("mPrimed YES");
}

// ---- writing buses ------------------------------------------------------------

void AudioController::fixBufferSizesForBus(int bus, std::uint32_t frames) {
    // Raises the overflow multiplier when blocks are large for the chunk. With a chunk of 1,024, a
    // multiplier of 3 and a block of 2,048 frames, wanted is 4,096 and 3 * 1,024 falls short, so
    // the multiplier becomes 4,096 / 1,024 + 1 = 5. It does not go down again here. A chunk of 0
    // means the format is not adopted yet and would divide by zero.
    const std::uint32_t chunk = mBusSamplesPerChunk[bus];
    if (chunk == 0) return;
    const std::uint32_t wanted = std::max(2 * chunk, 2 * frames);
    const std::uint32_t multiplier = mOverflowMultiplier[bus];
    if (chunk * multiplier < wanted) {
        mOverflowMultiplier[bus] = wanted / chunk + 1;
        HalvoLog("Bus %d: raising overflow max to %d", bus, int(wanted / chunk + 1));
    }
}

std::uint32_t AudioController::overflowMultiplier(int bus) const { return mOverflowMultiplier[bus]; }

// The common entry for audio written from outside. The data must be interleaved, as it is stored
// as one buffer of numFrames * mBytesPerFrame bytes. The format is published before the audio is
// queued, which lets the next render pass set up the converter for it.
void AudioController::inputDataForBus(int bus, const void* data, std::uint32_t numFrames,
                                      const AudioStreamBasicDescription* format, std::uint64_t hostTime) {
    if (!format || !mRunning || bus < 0 || bus >= kNumTracks) return;
    AudioBusBuffer& buffer = *mBuses[bus];
    buffer.inputFormat = *format;
    if (format->mBytesPerFrame == 0) return;
    fixBufferSizesForBus(bus, numFrames);
    AudioTimeStamp ts;
    ts.mHostTime = hostTime;
    ts.mSampleTime = double(hostTime) / 1e9;
    ts.mFlags = audio::kAudioTimeStampHostTimeValid | audio::kAudioTimeStampSampleTimeValid;
    const std::uint32_t bytes = numFrames * format->mBytesPerFrame;
    AudioBufferList* list = buffer.ring.prepareEmptyAudioBufferList(1, bytes, &ts);
    if (!list) {
        HalvoLog("buf %d buffer full!", bus);
        return;
    }
    list->mBuffers[0].mNumberChannels = format->mChannelsPerFrame;
    std::memcpy(list->mBuffers[0].mData, data, bytes);
    buffer.ring.produceAudioBufferList(&ts);
    // Written buses wait for a tenth of a second, twice the reserve of a captured one: 4,800
    // frames at 48,000 Hz.
    if (!buffer.primed && buffer.ring.framesAvailable(*format) >= format->mSampleRate / 10) buffer.primed = true;
}

void AudioController::inputAudioData(const void* data, std::uint32_t numFrames,
                                     const AudioStreamBasicDescription* format, std::uint64_t hostTime,
                                     const std::shared_ptr<HVVideoInput>& input) {
    if (!format || !input || !mRunning) return;
    const int bus = auxMicSet(input.get());
    // Accepts an input assigned to a bus above 0. The lookup gives -1 for an unassigned one, whose
    // audio is dropped.
    if (bus > 0) inputDataForBus(bus, data, numFrames, format, hostTime);
}

void AudioController::inputSkypeAudioData(const void* data, std::uint32_t numFrames,
                                          const AudioStreamBasicDescription* format, std::uint64_t hostTime) {
    inputDataForBus(3, data, numFrames, format, hostTime);
}

void AudioController::inputAppAudioData(const void* data, std::uint32_t numFrames,
                                        const AudioStreamBasicDescription* format) {
    inputDataForBus(4, data, numFrames, format, 0);
}

// Runs inside the movie player's tap. The source is pulled first in every case, because the
// player's own output depends on it; what follows decides whether a copy goes to the bus. For the
// same reason a dropped copy still returns 0, and just an error of the pull itself is passed back.
std::int32_t AudioController::processMovieTapAudio(const MovieTapSourcePull& getSourceAudio, std::uint32_t numberFrames,
                                                   AudioBufferList* bufferListInOut, std::uint32_t* numberFramesOut,
                                                   int bus, const AudioStreamBasicDescription& processingFormat) {
    MovieTapTimeRange range;
    const std::int32_t err = getSourceAudio(numberFrames, bufferListInOut, numberFramesOut, &range);
    if (err != 0) {
        HalvoLog("MTAudioProcessingTapGetSourceAudio: %d", err);
        return err;
    }
    if (!mRunning || bus < 0 || bus >= kNumTracks) return 0;
    if (bus == 1 && mDelegate) {
        // Movie sound enters the mix while the movie is the current source, takes part in a
        // transition or is fading out.
        const bool movieShown =
            mDelegate->currentSource() == 2 || mDelegate->transitionSource() == 2 || mDelegate->fadingOutMovie();
        if (!movieShown) return 0;
    }
    // Written as a negated comparison so that a duration that is not a number is refused too.
    if (!range.valid || !(range.duration > 0) || range.start < 0) return 0;
    if (bus == 1) {
        // A block from 2.0 s lasting 0.5 s makes 2.5 the expected next start. Another start is
        // logged as a jump, and the audio is queued all the same.
        if (!std::isnan(mMovieExpectedNextTime) && mMovieExpectedNextTime != range.start) {
            HalvoLog("discontinuity!");
            mMovieExpectedNextTime = std::numeric_limits<double>::quiet_NaN();
        }
        mMovieExpectedNextTime = range.start + range.duration;
    }
    const std::uint32_t frames = *numberFramesOut;
    fixBufferSizesForBus(bus, frames);
    AudioBusBuffer& buffer = *mBuses[bus];
    buffer.inputFormat = processingFormat;
    const std::uint32_t count = std::min(bufferListInOut->mNumberBuffers, audio::kMaxAudioBuffers);
    if (count == 0) return 0;
    // The reservation takes the first buffer's size for all of them; the loop below limits each
    // copy to the smaller of the two sizes.
    AudioBufferList* list =
        buffer.ring.prepareEmptyAudioBufferList(count, bufferListInOut->mBuffers[0].mDataByteSize, nullptr);
    if (!list) {
        HalvoLog("rawDataFromTap buffer full!");
        return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t bytes =
            std::min(list->mBuffers[i].mDataByteSize, bufferListInOut->mBuffers[i].mDataByteSize);
        std::memcpy(list->mBuffers[i].mData, bufferListInOut->mBuffers[i].mData, bytes);
        list->mBuffers[i].mDataByteSize = bytes;
        list->mBuffers[i].mNumberChannels = bufferListInOut->mBuffers[i].mNumberChannels;
    }
    buffer.ring.produceAudioBufferList(nullptr);
    if (!buffer.primed) {
        const std::size_t held = buffer.ring.framesAvailable(buffer.graphFormat.load());
        const auto threshold = static_cast<long long>(processingFormat.mSampleRate / 10);
        if (static_cast<long long>(held) >= threshold) {
            HalvoLog("primed: %d %lld %lld", bus, static_cast<long long>(held), threshold);
            buffer.primed = true;
        } else {
            HalvoLog("not primed: %d %lld %lld", bus, static_cast<long long>(held), threshold);
        }
    }
    return 0;
}

// ---- mixing -------------------------------------------------------------------

std::size_t AudioController::framesHeld(int bus) const {
    // Counted in the graph's format, the one in which the pull reads the ring.
    return mBuses[bus]->ring.framesAvailable(mBuses[bus]->graphFormat.load());
}

std::optional<double> AudioController::busDelayTime(int bus) const {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (!mGraph || !mGraph->hasDelay(bus)) return std::nullopt;
    return mGraph->delayTime(bus);
}

// Mixes one block if bus 0 is ready: check the supply, clear overfull rings, set the clock after a
// reset, render, then hand the block on. False means nothing was mixed. The mixed-output lock is
// held until the delegate returns, so the delegate must not start or stop monitoring from within
// outputAudioData.
bool AudioController::mixChunk() {
    std::unique_lock<std::recursive_mutex> devices(audioDevicesLock);
    const std::size_t available = framesHeld(0);
    const bool hasMainMic = micDevice[0].inputDevice.has_value() || mBus0OnPacedClock;
    // With a main microphone or the paced clock, a full chunk must be waiting on bus 0. Without
    // either, this first test just asks whether bus 2 has a chunk size.
    if (hasMainMic ? available < mBusSamplesPerChunk[0] : mBusSamplesPerChunk[2] == 0) return false;
    // An unprimed bus 0 is not read by the graph: mixing then would make silent
    // blocks as fast as the thread runs (with echo cancellation the chunk, 1024
    // frames, is below the priming level of a twentieth of a second).
    if (!mBuses[0]->primed) return false;

    for (int b = 0; b < kNumTracks; ++b) {
        AudioBusBuffer& buffer = *mBuses[b];
        if (buffer.graphFormat.load().mSampleRate == 0) continue;
        // With a multiplier of 3 and a chunk of 2,205 the limit is 6,615 frames. A bus is cleared
        // above three times that, 19,845. Bus 0 sets the pace, so it is left to catch up until it
        // holds ten times the limit, 66,150.
        const std::size_t limit = std::size_t(mOverflowMultiplier[b]) * mBusSamplesPerChunk[b];
        const std::size_t held = framesHeld(b);
        if (held <= 3 * limit) continue;
        if (b != 0) {
            HalvoLog("buffer %d filling up (has %d). clearing it", b, int(held));
            HalvoLog("subtractedVoiceDataBuffered: %lld aux %lld app %lld skype: %lld 2nd: %lld",
                     (long long)framesHeld(0), (long long)framesHeld(2), (long long)framesHeld(4),
                     (long long)framesHeld(3), (long long)framesHeld(5));
        } else if (held < 10 * limit) {
            HalvoLog("buffer %d filling up (has %d samples). not clearing it", b, int(held));
            continue;
        } else {
            HalvoLog("buffer %d filling up (has %d samples). clearing it", b, int(held));
        }
        buffer.ring.clear();
        buffer.primed = false;
    }
    // Checked again, because the loop above may have emptied bus 0.
    if (framesHeld(0) < mBusSamplesPerChunk[0]) return false;

    if (mResettingMixer) {
        const auto clock = mDelegate ? mDelegate->videoClock() : AudioControllerDelegate::VideoClock{};
        HalvoLog("video lastVideoTimeStamped: %lld", static_cast<long long>(clock.lastVideoTime));
        // Restarts the audio clock at the video's position. A last video time of 2,000,000 (2 s),
        // an origin of 10 s and 1 s of pause give 11 s, or 485,100 frames.
        gSampleCounter = static_cast<std::int64_t>(
            (double(clock.lastVideoTime) / 1e6 + clock.clockOrigin - clock.pausedOffset) * kSampleRate);
        mResettingMixer = false;
    }
    AudioTimeStamp ts;
    ts.mSampleTime = double(gSampleCounter.load());
    ts.mHostTime = static_cast<std::uint64_t>(std::max(0.0, ts.mSampleTime) / kSampleRate * 1e9);
    ts.mFlags = audio::kAudioTimeStampSampleTimeValid | audio::kAudioTimeStampHostTimeValid;
    // The stamp above holds the block's start; from here on the counter stands at its end.
    gSampleCounter += kFramesPerBlock;

    std::lock_guard<std::mutex> mixedLock(mMixedOutputLock);
    AudioBufferList* reserved = mMixedOutput->prepareEmptyAudioBufferList(1, kFramesPerBlock * 8, &ts);
    if (!reserved) HalvoLog("mixedOutput buffer full");
    // Rendering runs without the device lock, so volume and meter calls need not wait for it. The
    // graph stays in place meanwhile, because it is replaced on this same thread.
    devices.unlock();
    // A full mixed ring (a monitor that stopped reading) costs the monitor this
    // block, never the program audio.
    float* block = reserved ? static_cast<float*>(reserved->mBuffers[0].mData) : mScratchBlock.data();
    const std::int32_t err = mGraph->render(kFramesPerBlock, ts, block);
    if (err != 0) {
        HalvoLog("AudioUnitRender: %d", err);
        setGraphFailure(err);
        // Takes the frames back, so a failed block leaves no gap in the clock.
        gSampleCounter -= kFramesPerBlock;
        return false;
    }
    // Without a monitor the reserved space is not published, so the ring does not fill up with
    // blocks nobody reads.
    if (playthrough && reserved) {
        reserved->mBuffers[0].mNumberChannels = 2;
        mMixedOutput->produceAudioBufferList(&ts);
        mMixedFramesProduced += kFramesPerBlock;
    }
    if (mDelegate) {
        // Computed from the advanced counter, so the delegate gets the time of the block's end,
        // one block later than the stamp in ts.
        const auto hostTime = static_cast<std::uint64_t>(double(gSampleCounter.load()) / kSampleRate * 1e9);
        mDelegate->outputAudioData(block, kFramesPerBlock, outputFormat(), hostTime);
    }
    return true;
}

// ---- assignment ---------------------------------------------------------------

bool AudioController::setMicID(const std::optional<std::string>& uid, const std::shared_ptr<HVVideoInput>& aux,
                               int index) {
    // Assigns a device or an auxiliary input to a bus and returns whether that changed anything.
    // It stores the choice and requests a reset; the render thread opens the device.
    HalvoLog("setMic (%d): %s %p", index, text(uid), static_cast<void*>(aux.get()));
    AudioDeviceID device = 0;
    if (uid) {
        device = deviceIDForUID(*uid);
        if (device == 0) {
            HalvoLog("setMic (%d): %s %p didn't find ID", index, text(uid), static_cast<void*>(aux.get()));
            std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
            // An unknown device on bus 0 ends the call here. On another bus the name is stored
            // further down all the same, and emptying the slot first makes that count as a change.
            micDevice[index].inputDevice.reset();
            if (index == 0) return false;
        }
    }
    HalvoLog("setMic (%d): %s %p %d", index, text(uid), static_cast<void*>(aux.get()), int(device));
    bool result = false;
    {
        std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
        // An auxiliary input for the main microphone plays on bus 2, since bus 0 has to keep
        // delivering the pace.
        const int slot = index == 0 ? 2 : index;
        if (aux != muxedDevices[slot]) {
            muxedDevices[slot] = aux;
            result = true;
        }
        // Alongside an auxiliary input, a new device name alone is not reported as a change.
        if (!aux && uid != micDevice[index].inputDevice) result = true;
        micDevice[index].inputDevice = uid;
        mDeviceMissing[index] = false;
    }
    if (index == 0) {
        if (aux) {
            // Bus 0 still needs a device to pace the mix, so one is opened and its sound zeroed in
            // captured. The delegate's choice comes first, then the default input.
            muteAndDefaultMicJustForClock = true;
            std::optional<std::string> clockDevice = mDelegate ? mDelegate->bmToUse() : std::nullopt;
            if (!clockDevice) clockDevice = defaultAudioInput();
            std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
            micDevice[0].inputDevice = clockDevice;
            mDeviceMissing[0] = false;
        } else {
            muteAndDefaultMicJustForClock = false;
        }
    }
    // While stopped no request is needed, because stopAudio has already left one for the next
    // start.
    if (result && mRunning) mResetUnits = true;
    return result;
}

bool AudioController::auxMicSet() const {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    return muxedDevices[2] != nullptr;
}

int AudioController::auxMicSet(const HVVideoInput* input) const {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    // Without this test a null input would match the first empty slot.
    if (!input) return -1;
    for (int b = 0; b < kNumTracks; ++b)
        if (muxedDevices[b].get() == input) return b;
    return -1;
}

bool AudioController::auxMicSet(const HVVideoInput* input, int bus) const {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    return bus >= 0 && bus < kBusSlots && input && muxedDevices[bus].get() == input;
}

bool AudioController::auxMicSetFor(int bus) const {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    // Follows the mapping in setMicID, where the auxiliary input of bus 0 is kept in slot 2.
    if (bus == 0) bus = 2;
    return bus >= 0 && bus < kBusSlots && muxedDevices[bus] != nullptr;
}

void AudioController::setMicDelayAmountFrame(std::int32_t frames) {
    // The value is stored even without a graph, and the next build reads it.
    if (micDelayAmountFrames.exchange(frames) != frames) HalvoLog("setMicDelayAmountFrame: %d", frames);
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (!mGraph) return;
    for (int b = 0; b < kNumTracks; ++b) {
        const bool eligible = (micDevice[b].HALUnit != nullptr) || b == 1 || (b == 0 && mUsingVPIO);
        // Changes the delay in the running graph without a rebuild. Two frames give 0.066 s, while
        // bus 1 keeps its 0.09 s.
        if (eligible && mGraph->hasDelay(b)) mGraph->setDelayTime(b, b == 1 ? 0.09 : double(frames) * 0.033);
    }
}

// ---- volumes and meters -------------------------------------------------------

void AudioController::setVolume(float gain, int bus) {
    if (bus < 0 || bus >= kBusSlots) return;
    // The gain asked for is stored before the mute of bus 3 is applied, so it can be restored
    // later.
    busVolumes[bus] = gain;
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (mGraph) mGraph->setBusInputVolume(bus, (bus == 3 && mIgnoreSkypeAudio) ? 0.0f : gain);
}

void AudioController::setMicVolume(float gain) {
    busVolumes[0] = gain;
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (mGraph) {
        mGraph->setBusInputVolume(0, gain);
        mGraph->setBusInputVolume(2, gain);
    }
}

void AudioController::setMovieVolume(float gain) { setVolume(gain, 1); }
void AudioController::setSkypeVolume(float gain) { setVolume(gain, 3); }
void AudioController::setAppVolume(float gain) { setVolume(gain, 4); }
void AudioController::setMic2Volume(float gain) { setVolume(gain, 5); }
float AudioController::movieVolume() const { return busVolumes[1]; }
float AudioController::busVolume(int bus) const { return bus >= 0 && bus < kBusSlots ? busVolumes[bus].load() : 0.0f; }

void AudioController::setIgnoreSkypeAudio(bool ignore) {
    mIgnoreSkypeAudio = ignore;
    // Sends the stored gain through setVolume again, which turns it into 0 or back according to
    // the new flag.
    setVolume(busVolumes[3], 3);
}

void AudioController::setOutputVolume(float gain) {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (mGraph) mGraph->setOutputVolume(gain);
}

void AudioController::setMixerMasterVolume(float gain) {
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (mGraph) mGraph->setMasterVolume(gain);
}

// Gives the level in decibels with two special values: -1000 for a channel the bus does not have,
// and -120 for one that exists but has no reading.
float AudioController::getMeterLevel(int bus, int channel) const {
    if (bus < 0 || bus >= kNumTracks || channel < 0 || channel > 1) return -1000.0f;
    if (bus == 3 && channel == 1) return -1000.0f;
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    if (channel == 1 && (bus == 0 || bus == 2 || bus == 5)) {
        const std::uint32_t converted = mConverterOutputFormats[bus].mChannelsPerFrame;
        if (bus == 0 && (converted == 3 || mUsingVPIO)) return -1000.0f;
        // A microphone with a single channel, or summed because stereo mode is off, has no
        // separate second channel to show.
        if (micDevice[bus].HALUnit && (converted == 1 || !mStereoMicMode)) return -1000.0f;
    }
    if (!mGraph || !mPrimed) return -120.0f;
    // One channel of the bus is read: its level is the mixer's reading.
    const float reading = mGraphFailed ? -120.0f : mGraph->inputPowerDB(bus, channel);
    // The logarithm of complete silence is minus infinity, which is turned into -120 here.
    return std::isfinite(reading) ? reading : -120.0f;
}

// ---- monitoring ---------------------------------------------------------------

void AudioController::startAudioMonitoring(AudioDeviceID device) {
    std::lock_guard<std::mutex> lock(mMixedOutputLock);
    // A monitor already running stays on its device; changing the device takes a stop first.
    if (playthrough) return;
    HalvoLog("AudioController startAudioMonitoring: %d", int(device));
    // Old blocks are removed, so the monitor begins with current sound.
    mMixedOutput->clear();
    playthrough = std::make_unique<HVDirectAudioOut>(mMixedOutput.get(), outputFormat(), device);
}

void AudioController::stopAudioMonitoring() {
    std::lock_guard<std::mutex> lock(mMixedOutputLock);
    if (!playthrough) return;
    HalvoLog("AudioController stopAudioMonitoring");
    // Destroyed under the lock mixChunk holds for a whole block, so the monitor does not disappear
    // between its test and its use.
    playthrough.reset();
}

AudioDeviceID AudioController::monitorDevice() const {
    std::lock_guard<std::mutex> lock(mMixedOutputLock);
    return playthrough ? playthrough->monitorDevice() : 0;
}

// ---- failures -----------------------------------------------------------------

void AudioController::setGraphFailure(std::int32_t code) {
    // The first failure is reported and later ones are ignored until killUnits clears the flag. A
    // caller on another thread must not hold audioDevicesLock: the pass it waits for below may
    // need that lock.
    if (mGraphFailed.exchange(true)) return;
    HalvoLog("setGraphFailure: %d", code);
    // From another thread, a pass under way ends first: its block is handed on
    // before the failure is reported, and no block follows the report.
    if (std::this_thread::get_id() != mRenderThread.get_id()) {
        std::lock_guard<std::mutex> passEnded(voiceUnitLock);
    }
    // Posted on the main queue, so the observers do not run on the render thread or under its
    // locks.
    DispatchQueue::main().async([code] {
        NotificationCenter::defaultCenter().post("AudioGraphFailure", nullptr, Value{{"code", code}});
    });
}

// ---- devices ------------------------------------------------------------------

AudioDeviceID AudioController::deviceIDForUID(const std::string& uid) const {
    // An id of 0 stands for a device that was not found, and setMicID relies on that.
    const AudioDeviceID id = audio::AudioSystem::shared().deviceIDForUID(uid);
    if (id == 0) HalvoLog("deviceIDForUID: kAudioHardwarePropertyDeviceForUID err for %s", uid.c_str());
    return id;
}

bool AudioController::isNotValidInputDevice(const std::optional<std::string>& uid) const {
    if (!uid) return true;
    // A monitor of an output is a tap of the studio's own sound, not a microphone.
    const auto device = audio::AudioSystem::shared().inputDeviceForUID(*uid);
    // A name the sound server does not know gives false here: just a missing name and a monitor
    // source count as not valid.
    return device && device->isMonitor;
}

std::optional<std::string> AudioController::defaultAudioInput() const {
    return audio::AudioSystem::shared().defaultInputUID();
}

std::optional<std::string> AudioController::defaultAudioOutput() const {
    return audio::AudioSystem::shared().defaultOutputUID();
}

// The state that is wanted, from the setting and the delegate's two answers. mUsingVPIO holds the
// state in use, which can differ when the voice unit failed or the microphone is missing.
bool AudioController::usingVPIO() const {
    return mDefaults->boolForKey(kEchoCancelationKey) && mDelegate && mDelegate->echoCancelOutputAvailable() &&
           mDelegate->echoCancelInputAvailable();
}

bool AudioController::vpioStateChanging() const { return mUsingVPIO != usingVPIO(); }

void AudioController::vpioStateChanged() {
    HalvoLog("vpioStateChanged to %s", usingVPIO() ? "vpio" : "normal");
    std::lock_guard<std::recursive_mutex> lock(audioDevicesLock);
    // Changes nothing at once: the next pass closes the units, and setupMic then reads the wanted
    // state again.
    mResetUnits = true;
}

void AudioController::echoCancelationChanged() {
    HalvoLog("echoCancelationChanged");
    vpioStateChanged();
}

}  // namespace hv
