/*
 * Turns requests from the application's connection into changes on the sound server, and streams
 * the virtual sink's sound back over the same connection. handle() dispatches each request by
 * name: startUpDevice() loads the sink, startAudioPlaythrough() makes it the default and opens a
 * recording of its monitor, and from then on the audio callbacks drive relay() and
 * followVirtualDevice(). stopAudioPlaythrough(), reached by request, by the current connection's
 * end or from the destructor, undoes this through restoreAndHide(). Starts and stops take turns on
 * mPlaythroughLock, while mLock is held only briefly to copy or swap the shared fields. The sink
 * has to be listed by the time play-through's retries run out, or the start reports found as false
 * and records nothing.
 */
#include "helpers/audio/HalvoVidaAudioXPCHelper.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/foundation/PlatformLog.h"

namespace hv {

namespace {

constexpr int kDeviceAttempts = 20;  // × 100 ms

void pause100ms() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

HalvoVidaAudioXPCHelper::HalvoVidaAudioXPCHelper(UserDefaults& preferences, audio::AudioSystem& system)
    : mPreferences(preferences), mSystem(system) {
    // getLastDevice: the output remembered by an earlier run, when it still exists.
    const std::string last = mPreferences.stringForKey(kLastDeviceKey);
    platformLog("init. last default was %s", last.empty() ? "(null)" : last.c_str());
    // A stored output that is no longer listed is not taken over, so mOriginalDevice stays empty
    // until a start fills it. The preference itself is left as it was.
    if (!last.empty() && mSystem.outputDeviceForUID(last)) {
        mOriginalDevice = last;
        platformLog("that is AudioDeviceID: [%u]", unsigned(mSystem.deviceIDForUID(last)));
    }
}

// Stopping first removes the listener that feeds mFollowQueue. The empty sync then waits behind
// blocks already queued, since each of them calls followVirtualDevice() on this object.
HalvoVidaAudioXPCHelper::~HalvoVidaAudioXPCHelper() {
    stopAudioPlaythrough();
    mFollowQueue.sync([] {});
}

void HalvoVidaAudioXPCHelper::recoverLeftovers() {
    if (!mSystem.outputDeviceForUID(kVirtualDeviceUID)) return;
    platformLog("found %s left over; putting the previous output back", kVirtualDeviceUID);
    // This goes to restoreAndHide() directly because stopAudioPlaythrough() would return early:
    // mShowing is false in a copy that has not shown the device itself. An empty preference is
    // passed as "nothing remembered", and then the sink is unloaded without changing the default.
    const std::string last = mPreferences.stringForKey(kLastDeviceKey);
    restoreAndHide(last.empty() ? std::nullopt : std::optional<std::string>(last));
}

void HalvoVidaAudioXPCHelper::acceptConnection(const std::shared_ptr<ipc::XPCPeer>& peer,
                                               std::function<void()> onEnd) {
    platformLog("new connection");
    platformLog("uid : %d", int(peer->uid()));
    platformLog("it's app");
    {
        std::lock_guard<std::mutex> hold(mLock);
        mAppConnection = peer;
    }
    // The handlers are stored in the peer, so they hold it weakly; a shared pointer here would
    // make the peer keep itself alive.
    std::weak_ptr<ipc::XPCPeer> weak = peer;
    peer->setMessageHandler([this, weak](ipc::XPCMessage& message) {
        if (auto peer = weak.lock()) handle(peer, message);
    });
    // Whatever ends the application's connection puts the user's output back;
    // the end of a connection it has already replaced (an earlier studio, a
    // probe) leaves the current studio's output as it is.
    auto ended = [this, weak, onEnd] {
        if (isCurrentConnection(weak)) stopAudioPlaythrough();
        if (onEnd) onEnd();
    };
    // Both handlers share one function. If both fire, the second stop finds the capture, listener
    // and mShowing already cleared and changes nothing.
    peer->setInterruptionHandler(ended);
    peer->setInvalidationHandler(ended);
    // Resumed last, once the connection is recorded as current and its handlers are set, so an
    // early message or end finds them in place.
    peer->resume();
}

bool HalvoVidaAudioXPCHelper::isCurrentConnection(const std::weak_ptr<ipc::XPCPeer>& peer) const {
    std::lock_guard<std::mutex> hold(mLock);
    // Compared by owner, so a connection already destroyed still answers.
    return !mAppConnection.owner_before(peer) && !peer.owner_before(mAppConnection);
}

void HalvoVidaAudioXPCHelper::handle(const std::shared_ptr<ipc::XPCPeer>& peer, ipc::XPCMessage& message) {
    const Value& arguments = message.arguments;
    if (message.method == "connect") {
        // A missing, non-object or non-string version becomes an empty string, for which connect()
        // stores its default.
        const Value version = arguments.is_object() ? arguments.value("version", Value()) : Value();
        peer->reply(message, connect(version.is_string() ? version.get<std::string>() : std::string()));
    } else if (message.method == "startUpDevice") {
        peer->reply(message, startUpDevice());
    } else if (message.method == "startAudioPlaythrough") {
        const Playthrough result = startAudioPlaythrough(int(peer->pid()));
        Value reply = {{"uid", result.previousUID ? Value(*result.previousUID) : Value()}, {"found", result.found}};
        peer->reply(message, reply);
    } else if (message.method == "stopAudioPlaythrough") {
        // Unlike the other branches, this one sends no reply.
        stopAudioPlaythrough();
    } else if (message.method == "setVisible") {
        const bool visible = arguments.is_object() && arguments.value("visible", false);
        platformLog("setVisible: %d", int(visible));
        showDevice(visible);
        peer->reply(message, "set");
    } else {
        platformLog("unknown call %s", message.method.c_str());
        peer->reply(message, Value());
    }
}

std::string HalvoVidaAudioXPCHelper::connect(const std::string& version) {
    platformLog("connect app: %s", version.c_str());
    std::lock_guard<std::mutex> hold(mLock);
    mAppVersion = version.empty() ? "1.04" : version;
    return "got it";
}

std::string HalvoVidaAudioXPCHelper::appVersion() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mAppVersion;
}

std::optional<std::string> HalvoVidaAudioXPCHelper::originalDevice() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mOriginalDevice;
}

bool HalvoVidaAudioXPCHelper::startUpDevice() {
    const bool shown = showDevice(true);
    std::lock_guard<std::mutex> hold(mLock);
    // Once set, this stays set until a stop clears it, so a later failed call does not take away
    // the duty to clean up a device shown before.
    mShowing = mShowing || shown;
    return shown;
}

// The device is the null sink: shown by loading it, hidden by unloading it.
// The server lists a change a moment after it answers: each waits until the
// list shows it. A sink this copy did not load is a leftover and is replaced.
bool HalvoVidaAudioXPCHelper::showDevice(bool visible) {
    auto listed = [this] { return mSystem.outputDeviceForUID(kVirtualDeviceUID).has_value(); };
    auto waitFor = [](const std::function<bool()>& done) {
        // Polls for at most 250 × 20 ms, about 5 seconds, and then asks once more so that the
        // answer reflects the final state.
        for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    const std::optional<audio::AudioDeviceInfo> sink = mSystem.outputDeviceForUID(kVirtualDeviceUID);
    std::optional<std::uint32_t> ours;
    {
        std::lock_guard<std::mutex> hold(mLock);
        ours = mModule;
        // When hiding, the module is forgotten before it is unloaded. A later show then cannot
        // mistake some other sink for the one this copy loaded.
        if (!visible) mModule.reset();
    }
    // Showing a device that is already shown keeps the sink, and with it the streams playing to
    // it. For example, with mModule 31 and a listed sink owned by module 31 nothing is reloaded;
    // if the owner is 28, that module is unloaded and a new one loaded.
    if (visible && sink && ours && sink->ownerModule == *ours) return true;
    if (sink && sink->ownerModule != 0xFFFFFFFF) {
        mSystem.unloadModule(sink->ownerModule);
        waitFor([&] { return !listed(); });
    }
    if (!visible) return true;
    const std::string version = appVersion();
    // The double quotes keep both properties together as the single sink_properties argument, and
    // the single quotes keep the spaces inside the description.
    const std::string arguments = std::string("sink_name=") + kVirtualDeviceUID +
                                  " rate=44100 channels=2 sink_properties=\"device.description='" +
                                  kVirtualDeviceName + "' halvovida.app.version=" +
                                  (version.empty() ? "1.04" : version) + "\"";
    const std::optional<std::uint32_t> module = mSystem.loadModule("module-null-sink", arguments);
    if (!module) {
        platformLog("could not load the virtual device");
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Stored before waiting for the list, so the sink is recognised as this copy's own even if
        // it is listed only after the wait has run out.
        mModule = module;
    }
    return waitFor(listed);
}

HalvoVidaAudioXPCHelper::Playthrough HalvoVidaAudioXPCHelper::startAudioPlaythrough(int exceptProcess) {
    std::lock_guard<std::mutex> playthrough(mPlaythroughLock);
    // Read once, before the loop changes the default; reading it after setDefaultOutput() would
    // give the virtual device as the output to put back.
    const std::optional<std::string> candidate = mSystem.defaultOutputUID();
    std::optional<std::string> remembered;
    bool found = false;
    // Each pass sleeps first, so a start takes at least 100 ms and gives up after about 2 seconds.
    // Setting found ends the loop, also through the continue below for a sink that is already the
    // default.
    for (int attempt = 0; attempt < kDeviceAttempts && !found; ++attempt) {
        pause100ms();
        platformLog("originalDevice: %s", candidate ? candidate->c_str() : "(none)");
        if (!mSystem.outputDeviceForUID(kVirtualDeviceUID)) {
            platformLog("didn't find Halvo device...");
            platformLog("try again");
            continue;
        }
        found = true;
        if (candidate && *candidate == kVirtualDeviceUID) {
            platformLog("was already Halvo device");
            continue;
        }
        remembered = candidate;
        {
            std::lock_guard<std::mutex> hold(mLock);
            mOriginalDevice = candidate;
        }
        platformLog("setting to Halvo device. was %s", candidate ? candidate->c_str() : "(none)");
        mSystem.setDefaultOutput(kVirtualDeviceUID);
        const int moved = mSystem.movePlaybackTo(kVirtualDeviceUID, exceptProcess);
        platformLog("moved %d playing streams to the Halvo device", moved);
    }
    Playthrough result;
    result.found = found;
    if (remembered) {
        mPreferences.setString(kLastDeviceKey, *remembered);
        mPreferences.synchronize();
        result.previousUID = remembered;
    } else {
        // Reached when the sink was already the default, when there was no default, or when the
        // sink never appeared. With "headphones" stored and the sink already the default, the
        // reply is uid "headphones" with found true, and the stored value is not overwritten.
        const std::string stored = mPreferences.stringForKey(kLastDeviceKey);
        if (!stored.empty()) result.previousUID = stored;
    }
    if (!found) return result;

    // The previous output's volume and mute become the virtual device's.
    const std::optional<std::string> original = originalDevice();
    const std::optional<audio::AudioDeviceInfo> previous =
        original ? mSystem.outputDeviceForUID(*original) : std::nullopt;
    const float volume = previous ? previous->volume : 1.0f;
    const bool muted = previous && previous->muted;
    platformLog("original device %s volume: %f", original ? original->c_str() : "(none)", double(volume));
    platformLog("original device mute: %d", int(muted));
    {
        // Recorded before the sink is changed, so the change events these calls cause compare as
        // equal in followVirtualDevice() and are not sent back to the previous output. At volume
        // 0.5, the event also reports 0.5 and the difference is 0.
        std::lock_guard<std::mutex> hold(mLock);
        mLastVolume = volume;
        mLastMute = muted ? 1 : 0;
    }
    mSystem.setOutputVolume(kVirtualDeviceUID, volume);
    mSystem.setOutputMute(kVirtualDeviceUID, muted);
    setAppMute(muted);

    // The audio system calls relay() holding its own lock, and relay() takes
    // mLock: the audio system is never called while mLock is held.
    bool listening = false, capturing = false;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Only start and stop write these two fields, both under mPlaythroughLock, so the answers
        // still hold when the results are stored below. A repeated start therefore adds no second
        // listener or recording.
        listening = mListener != 0;
        capturing = mCapture != nullptr;
    }
    if (!listening) {
        const audio::AudioSystem::ListenerToken listener =
            mSystem.addListener([this](audio::AudioDeviceEvent event, bool isInput, const std::string& uid) {
                if (!isInput && event == audio::AudioDeviceEvent::Changed && uid == kVirtualDeviceUID)
                    mFollowQueue.async([this] { followVirtualDevice(); });
            });
        std::lock_guard<std::mutex> hold(mLock);
        mListener = listener;
    }
    if (!capturing) {
        std::int32_t status = 0;
        std::unique_ptr<audio::AudioCaptureStream> capture = audio::AudioCaptureStream::open(
            std::string(kVirtualDeviceUID) + ".monitor", kRelayRate, kRelayChannels,
            [this](const float* data, std::uint32_t frames, const audio::AudioTimeStamp& time) {
                relay(data, frames, time);
            },
            {}, &status);
        if (!capture) platformLog("could not record the Halvo device (%d)", int(status));
        std::lock_guard<std::mutex> hold(mLock);
        // A failed open stores null here, so the next start tries again. The field was null
        // before, so no stream is destroyed while mLock is held.
        mCapture = std::move(capture);
    }
    return result;
}

void HalvoVidaAudioXPCHelper::relay(const float* data, std::uint32_t frames, const audio::AudioTimeStamp& time) {
    std::shared_ptr<ipc::XPCPeer> app;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // The shared pointer keeps the connection alive for the whole loop, and the sending
        // happens after mLock is released.
        app = mAppConnection.lock();
    }
    if (!app || frames == 0) return;
    // Blocks of at most 4096 frames, so each message stays well within a packet.
    constexpr std::uint32_t kMaxFrames = 4096;
    // For example, 10000 frames go out as blocks of 4096, 4096 and 1808. A full block is 4096 × 2
    // channels × 4 bytes, or 32768 bytes.
    for (std::uint32_t at = 0; at < frames; at += kMaxFrames) {
        const std::uint32_t count = std::min(kMaxFrames, frames - at);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data + std::size_t(at) * kRelayChannels);
        Value::binary_t block(std::vector<std::uint8_t>(bytes, bytes + std::size_t(count) * kRelayChannels * 4));
        app->send("sendAudioDataForTrack", {{"track", 0},
                                            {"data", Value::binary(std::move(block))},
                                            {"numPackets", count},
                                            {"startTime", time.mHostTime}});
    }
}

void HalvoVidaAudioXPCHelper::setAppMute(bool muted) {
    std::shared_ptr<ipc::XPCPeer> app;
    {
        std::lock_guard<std::mutex> hold(mLock);
        app = mAppConnection.lock();
    }
    if (app) app->send("setMuted", {{"muted", muted}});
}

// The user changed the virtual device's volume or mute (the desktop's sound
// settings show it as the output): the previous output follows.
void HalvoVidaAudioXPCHelper::followVirtualDevice() {
    const std::optional<audio::AudioDeviceInfo> sink = mSystem.outputDeviceForUID(kVirtualDeviceUID);
    const std::optional<std::string> original = originalDevice();
    if (!sink || !original) return;
    bool volumeChanged = false, muteChanged = false;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // An event still queued when a stop has taken the capture is dropped here, as is one that
        // arrives before the recording is open.
        if (!mCapture) return;
        // The tolerance keeps rounding in the server's volume from counting as a change: 0.5 to
        // 0.6 is passed on, 0.5 to 0.5004 is not.
        volumeChanged = std::fabs(sink->volume - mLastVolume) > 0.001f;
        muteChanged = (sink->muted ? 1 : 0) != mLastMute;
        mLastVolume = sink->volume;
        mLastMute = sink->muted ? 1 : 0;
    }
    if (volumeChanged) {
        platformLog("setVolume:%f", double(sink->volume));
        mSystem.setOutputVolume(*original, sink->volume);
    }
    if (muteChanged) {
        platformLog("setMute:%d", int(sink->muted));
        mSystem.setOutputMute(*original, sink->muted);
        setAppMute(sink->muted);
    }
}

void HalvoVidaAudioXPCHelper::stopAudioPlaythrough() {
    std::lock_guard<std::mutex> playthrough(mPlaythroughLock);
    std::unique_ptr<audio::AudioCaptureStream> capture;
    audio::AudioSystem::ListenerToken listener = 0;
    std::optional<std::string> original;
    bool showing = false;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Everything is taken out of the fields in one step under mLock, but released after it.
        // Closing the stream calls into the audio system, whose callback thread may be waiting for
        // mLock in relay().
        capture.swap(mCapture);
        listener = std::exchange(mListener, 0);
        original = mOriginalDevice;
        showing = std::exchange(mShowing, false);
    }
    if (listener) mSystem.removeListener(listener);
    capture.reset();
    // A copy that did not show the device through startUpDevice() leaves the default output and
    // the sink alone.
    if (!showing || !mSystem.outputDeviceForUID(kVirtualDeviceUID)) return;
    restoreAndHide(original);
}

void HalvoVidaAudioXPCHelper::restoreAndHide(const std::optional<std::string>& remembered) {
    const std::optional<std::string> current = mSystem.defaultOutputUID();
    const bool stillOurs = current && *current == kVirtualDeviceUID;
    if (!remembered) {
        platformLog("Didn't have an previous device");
    } else if (!stillOurs) {
        platformLog("the user chose %s meanwhile; leaving it", current ? current->c_str() : "(none)");
    } else if (!mSystem.outputDeviceForUID(*remembered)) {
        platformLog("the previous device %s is gone", remembered->c_str());
    } else {
        platformLog("setting back to %s", remembered->c_str());
        // The default and the playing streams move before showDevice(false) unloads the sink, so
        // the streams already have another output when it disappears.
        mSystem.setDefaultOutput(*remembered);
        mSystem.movePlaybackTo(*remembered);
    }
    // Reached from each branch above: the sink is removed even when the default output is left as
    // it is.
    showDevice(false);
}

}  // namespace hv
