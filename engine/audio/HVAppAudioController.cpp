#include "engine/audio/HVAppAudioController.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/HalvoLogger.h"
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace {

std::optional<audio::AudioDeviceInfo> virtualSink() {
    return audio::AudioSystem::shared().outputDeviceForUID(HVAppAudioController::kVirtualDeviceUID);
}

double componentVersion(const audio::AudioDeviceInfo& sink) {
    auto found = sink.properties.find(HVAppAudioController::kVersionProperty);
    return found == sink.properties.end() ? 0.0 : std::atof(found->second.c_str());
}

// The sound server's thread must not ask the server itself: mute reads go here.
DispatchQueue& connectionQueue() {
    static DispatchQueue* queue = new DispatchQueue("com.halvo.appaudio");
    return *queue;
}

}  // namespace

HVAppAudioController::HVAppAudioController(Delegate delegate) : mDelegate(std::move(delegate)) {
    if (latestComponentsInstalled(true)) connect();
}

HVAppAudioController::HVAppAudioController(NoConnect) {}

HVAppAudioController::~HVAppAudioController() {
    endXPC();
    connectionQueue().sync([] {});
}

bool HVAppAudioController::latestComponentsInstalled(bool checkVersion) {
    static std::atomic<bool> logged{false};
    const bool first = !logged.exchange(true);
    const std::optional<audio::AudioDeviceInfo> sink = virtualSink();
    if (!sink) {
        if (first) HalvoLog("HalvoVidaAudio.driver is missing");
        return false;
    }
    const double version = componentVersion(*sink);
    if (first) HalvoLog("HalvoVidaAudio.driver is version %f", version);
    if (checkVersion && version + 0.00005 < kComponentVersion) {
        HalvoLog("That's too old");
        return false;
    }
    return true;
}

int HVAppAudioController::installComponents() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    audio::AudioSystem& system = audio::AudioSystem::shared();
    if (auto sink = virtualSink()) {
        if (componentVersion(*sink) + 0.00005 >= kComponentVersion) return 0;
        uninstallComponents();
    }
    char version[32];
    std::snprintf(version, sizeof version, "%.2f", kComponentVersion);
    mSinkModule =
        system.loadModule("module-null-sink", std::string("sink_name=") + kVirtualDeviceUID +
                                                  " sink_properties=\"device.description='Halvo Vida System Audio' " +
                                                  kVersionProperty + "=" + version + "\"");
    if (!mSinkModule) return kInstallFailed;
    const std::optional<std::string> output = system.defaultOutputUID();
    std::string arguments = std::string("source=") + kVirtualDeviceUID + ".monitor source_dont_move=true";
    if (output && *output != kVirtualDeviceUID) arguments += " sink=" + *output + " sink_dont_move=true";
    mLoopbackModule = system.loadModule("module-loopback", arguments);
    if (!mLoopbackModule) HalvoLog("HVAppAudioController: no loopback to the output; system audio will not be heard");
    return 0;
}

int HVAppAudioController::uninstallComponents() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    audio::AudioSystem& system = audio::AudioSystem::shared();
    const std::optional<audio::AudioDeviceInfo> sink = virtualSink();
    if (!sink) return 0;
    if (mLoopbackModule) system.unloadModule(*mLoopbackModule);
    mLoopbackModule.reset();
    const std::uint32_t module = mSinkModule ? *mSinkModule : sink->ownerModule;
    if (module == 0xFFFFFFFF) return kInstallFailed;
    system.unloadModule(module);
    mSinkModule.reset();
    // The unload is asynchronous: wait until the server no longer lists the sink.
    for (int i = 0; i < 200 && virtualSink(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return virtualSink() ? kInstallFailed : 0;
}

void HVAppAudioController::connect() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mConnected || !virtualSink()) return;
    std::shared_ptr<std::atomic<int>> lastMute = mLastMute;
    auto deviceMuted = mDelegate.deviceMuted;
    auto check = [lastMute, deviceMuted] {
        const std::optional<audio::AudioDeviceInfo> sink = virtualSink();
        if (!sink) return;
        const int muted = sink->muted ? 1 : 0;
        const int before = lastMute->exchange(muted);
        if (before != muted && before != -1 && deviceMuted) deviceMuted(muted != 0);
    };
    check();
    mListener = audio::AudioSystem::shared().addListener(
        [check](audio::AudioDeviceEvent event, bool isInput, const std::string& uid) {
            if (!isInput && event == audio::AudioDeviceEvent::Changed && uid == kVirtualDeviceUID)
                connectionQueue().async(check);
        });
    mConnected = true;
}

void HVAppAudioController::start() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mActive || !mConnected) return;
    audio::AudioSystem& system = audio::AudioSystem::shared();
    const std::optional<std::string> current = system.defaultOutputUID();
    if (current && *current != kVirtualDeviceUID) mOriginalDeviceUID = *current;
    if (!system.setDefaultOutput(kVirtualDeviceUID)) return;
    auto sendAudio = mDelegate.audio;
    std::int32_t status = 0;
    const audio::AudioStreamBasicDescription format = audio::floatFormat(44100, 2, true);
    mCapture = audio::AudioCaptureStream::open(
        std::string(kVirtualDeviceUID) + ".monitor", 44100, 2,
        [sendAudio, format](const float* data, std::uint32_t frames, const audio::AudioTimeStamp&) {
            if (sendAudio && frames > 0) sendAudio(data, int(frames), format);
        },
        {}, &status);
    if (!mCapture) {
        HalvoLog("HVAppAudioController: cannot capture system audio (%d)", int(status));
        if (!mOriginalDeviceUID.empty()) system.setDefaultOutput(mOriginalDeviceUID);
        return;
    }
    mActive = true;
    if (auto changed = mDelegate.outputDeviceChanged) DispatchQueue::main().async(changed);
}

void HVAppAudioController::stop() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mActive) return;
    mCapture.reset();
    audio::AudioSystem& system = audio::AudioSystem::shared();
    if (!mOriginalDeviceUID.empty() && system.outputDeviceForUID(mOriginalDeviceUID))
        system.setDefaultOutput(mOriginalDeviceUID);
    mActive = false;
    if (auto changed = mDelegate.outputDeviceChanged) DispatchQueue::main().async(changed);
}

void HVAppAudioController::endXPC() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    stop();
    if (mListener) audio::AudioSystem::shared().removeListener(mListener);
    mListener = 0;
    mConnected = false;
}

std::uint32_t HVAppAudioController::getDeviceID(const std::string& uid) const {
    if (auto d = audio::AudioSystem::shared().outputDeviceForUID(uid)) return d->id;
    return 0;
}

std::uint32_t HVAppAudioController::originalDeviceID() const {
    const std::string uid = originalDeviceUID();
    return uid.empty() ? 0 : getDeviceID(uid);
}

std::string HVAppAudioController::originalDeviceUID() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mOriginalDeviceUID;
}

}  // namespace hv
