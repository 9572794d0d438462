/*
 * Relays sound captured by a helper process to a delegate and plays it on the device that was the
 * default output before. connect() opens the peer and installs its handlers; start() then runs two
 * requests in turn, and the second answer goes to startPlaythrough(), which finds both devices and
 * sets up the output on the main queue. From then on received() passes audio blocks to the ring
 * and the delegate. Losing the peer stops capture and starts a timer that reconnects and, where
 * capture was on, starts it again. mLock covers capture state and mConnectionLock the peer
 * pointer; callbacks test mAlive before touching the object.
 */
#include "engine/audio/HVAppAudioController.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/audio/HVDirectAudioOut.h"
#include "engine/components/HVComponents.h"
#include "foundation/BundleVersion.h"
#include "foundation/HalvoLogger.h"
#include "platform/audio/AudioDevices.h"
#include "platform/ipc/HelperLaunch.h"
#include "platform/ipc/RetryTimer.h"
#include "platform/ipc/XPCPeer.h"

namespace hv {

namespace {

constexpr double kRetrySeconds = 2.0;
// With the default pause of 100 ms after a failed lookup, ten lookups take about one second, the
// time the final log message in startPlaythrough() names. Change the two together.
constexpr int kDeviceLookups = 10;

double versionOf(const char* bundle) { return GetBundleVersion(HVComponents::path(bundle).string()); }

}  // namespace

// Virtual calls made here run this class's versions even when a derived object is being built, so
// a subclass that overrides connect() or latestComponentsInstalled() has to use the NoConnect
// constructor and connect afterwards.
HVAppAudioController::HVAppAudioController(Delegate delegate) : HVAppAudioController(NoConnect{}, std::move(delegate)) {
    if (latestComponentsInstalled(true)) connect();
}

HVAppAudioController::HVAppAudioController(NoConnect, Delegate delegate)
    : mDelegate(std::move(delegate)),
      retryTimer(std::make_unique<ipc::RetryTimer>(DispatchQueue::main(), kRetrySeconds, [this] { reconnect(); })) {}

// Clearing mAlive first makes callbacks that arrive from now on return before they use a member.
// They hold their own reference to the flag, so it can still be read once the object is gone.
HVAppAudioController::~HVAppAudioController() {
    *mAlive = false;
    retryTimer->stop();
    std::shared_ptr<ipc::XPCPeer> peer;
    {
        std::lock_guard<std::mutex> hold(mConnectionLock);
        // Taking the peer out under the lock and closing it outside keeps the lock free for a
        // handler that needs it meanwhile.
        peer.swap(theConnection);
    }
    if (peer) {
        peer->invalidate();
        // The empty block waits for work already queued on the peer's queue, such as a handler
        // that passed its mAlive check just before the flag changed. When the destructor itself
        // runs on that queue, waiting would block on itself, so it is skipped.
        if (!peer->queue().isCurrent()) peer->queue().sync([] {});
    }
    // The output was given a pointer to playthroughOutput, which is declared after it and so would
    // be destroyed before it. The explicit reset makes the output go first.
    playthrough.reset();
}

audio::AudioStreamBasicDescription HVAppAudioController::relayFormat() { return audio::floatFormat(44100, 2, true); }

bool HVAppAudioController::latestComponentsInstalled(bool checkVersion) {
    static std::atomic<bool> logged{false};
    // exchange() returns the old value, so exactly one call in the process sees false and logs,
    // even when several threads arrive together.
    const bool first = !logged.exchange(true);
    const std::pair<const char*, const char*> components[] = {
        {HVComponents::kAudioLaunchRecord, "com.halvo.HalvoAudioXPCHelper.plist is missing"},
        {HVComponents::kAudioHelperBundle, "HalvoVidaAudioXPCHelper.xpc is missing"},
        {HVComponents::kAudioDriverBundle, "HalvoVidaAudio.driver is missing"},
    };
    for (const auto& [component, missing] : components) {
        std::error_code error;
        // The error_code overload does not throw; a path that cannot be examined counts as
        // missing.
        if (!std::filesystem::exists(HVComponents::path(component), error)) {
            if (first) HalvoLog("%s", missing);
            return false;
        }
    }
    if (!checkVersion) return true;
    const double helper = versionOf(HVComponents::kAudioHelperBundle);
    if (first) HalvoLog("HalvoVidaAudioXPCHelper.xpc is version %f", helper);
    // The margin absorbs rounding in the parsed number: anything from about 1.07995 passes as
    // 1.08, while 1.07 gives 1.07005 and is refused.
    if (helper + 0.00005 < kComponentVersion) {
        if (first) HalvoLog("That's too old");
        return false;
    }
    const double driver = versionOf(HVComponents::kAudioDriverBundle);
    if (first) HalvoLog("HalvoVidaAudio.driver is version %f", driver);
    if (driver + 0.00005 < kComponentVersion) {
        HalvoLog("That's too old");
        return false;
    }
    return true;
}

int HVAppAudioController::installComponents() { return HVComponents::runTool(HVComponents::kDoInstall); }

int HVAppAudioController::uninstallComponents() { return HVComponents::runTool(HVComponents::kDoUninstall); }

std::shared_ptr<ipc::XPCPeer> HVAppAudioController::connection() const {
    std::lock_guard<std::mutex> hold(mConnectionLock);
    return theConnection;
}

void HVAppAudioController::connect() {
    if (!latestComponentsInstalled(true)) return;
    // Stays false until the helper has answered "connect"; holding a peer is not enough to count
    // as connected.
    mConnected = false;
    const std::string program = HVComponents::installedProgram(HVComponents::kAudioHelperBundle);
    // Without an installed program the launch command is an empty list, not a list holding one
    // empty string.
    std::shared_ptr<ipc::XPCPeer> peer =
        ipc::connectOrLaunch(kServiceName, program.empty() ? std::vector<std::string>{} : std::vector{program});
    if (!peer) {
        HalvoLog("HVAppAudioController error connecting: %s", "the helper does not answer");
        tryReconnecting();
        return;
    }
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    // The handlers are stored in the peer, so a strong pointer inside them would keep the peer
    // alive through itself.
    std::weak_ptr<ipc::XPCPeer> weak = peer;
    peer->setMessageHandler([this, alive](ipc::XPCMessage& message) {
        if (*alive) received(message);
    });
    auto lost = [this, alive, weak] {
        if (*alive) connectionLost(weak.lock());
    };
    peer->setInterruptionHandler(lost);
    peer->setInvalidationHandler(lost);
    {
        std::lock_guard<std::mutex> hold(mConnectionLock);
        // Closes a peer left from an earlier connect(). Its late loss report is told apart in
        // connectionLost() by comparing pointers.
        if (theConnection) theConnection->invalidate();
        theConnection = peer;
    }
    // Comes after the handlers are set and theConnection is stored, because an event delivered at
    // once needs both.
    peer->resume();
    char version[16];
    std::snprintf(version, sizeof version, "%.2f", kComponentVersion);
    peer->sendWithReply("connect", {{"version", version}}, {}, [this, alive](std::optional<ipc::XPCReply> reply) {
        if (!*alive) return;
        if (!reply) {
            HalvoLog("HVAppAudioController error connecting: %s", "the connection ended");
            return;
        }
        HalvoLog("HVAppAudioController connect: %s", reply->value.is_string() ? reply->value.get<std::string>().c_str()
                                                                               : reply->value.dump().c_str());
        mConnected = true;
        // The timer keeps running until the helper has answered, and is handled on the main queue,
        // where it also fires. If it is not running, this was a first connection and capture is
        // left for the caller to start.
        DispatchQueue::main().async([this, alive] {
            if (!*alive) return;
            if (retryTimer->running()) {
                retryTimer->stop();
                if (restart) start();
            }
        });
    });
}

void HVAppAudioController::connectionLost(const std::shared_ptr<ipc::XPCPeer>& peer) {
    {
        std::lock_guard<std::mutex> hold(mConnectionLock);
        // endXPC() removes the peer from theConnection before closing it, so the loss report of
        // that peer, while it still exists, ends here and starts no retry.
        if (peer && theConnection != peer) return;  // an older connection, already replaced
        theConnection.reset();
    }
    if (running || mActive) {  // active: capture started, its play-through may not be set up yet
        // Set before stop(), which leaves it alone; start() clears it. The answer to a later
        // "connect" reads it to decide whether capture resumes. As theConnection is already empty,
        // stop() sends nothing to the lost helper.
        restart = true;
        stop();
    }
    if (latestComponentsInstalled(true)) tryReconnecting();
    mConnected = false;
}

void HVAppAudioController::tryReconnecting() {
    HalvoLog("HVAppAudioController tryReconnecting");
    retryTimer->start();
}

void HVAppAudioController::reconnect() {
    HalvoLog("HVAppAudioController reconnect");
    if (latestComponentsInstalled(true)) {
        // A peer may already be waiting for its "connect" answer when the timer fires again.
        // Connecting then would close it, so the tick does nothing.
        if (!connection()) connect();
    } else {
        // Components that were removed or are too old end the retries; after this, connecting
        // again takes a new call to connect().
        retryTimer->stop();
    }
}

void HVAppAudioController::start() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mActive || mActivating) return;
    // Covers the time between this call and the helper's last answer, when mActive is still false,
    // so a second start() sends nothing. Every path that gives up has to clear it, or capture
    // could not be started again.
    mActivating = true;
    HalvoLog("HVAppAudioController start");
    restart = false;
    std::shared_ptr<ipc::XPCPeer> peer = connection();
    if (!peer) {
        HalvoLog("HVAppAudioController start error connecting: %s", "not connected");
        mActivating = false;
        return;
    }
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    std::weak_ptr<ipc::XPCPeer> weak = peer;
    peer->sendWithReply("startUpDevice", Value::object(), {}, [this, alive, weak](std::optional<ipc::XPCReply> up) {
        if (!*alive) return;
        std::shared_ptr<ipc::XPCPeer> peer = weak.lock();
        if (!up || !peer) {
            HalvoLog("HVAppAudioController start error connecting: %s", "the connection ended");
            mActivating = false;
            return;
        }
        // The value is only logged; a missing answer ends the start, but false does not.
        HalvoLog("HVAppAudioController startUpDeviceWithReply: %d", int(up->value.is_boolean() && up->value.get<bool>()));
        peer->sendWithReply("startAudioPlaythrough", Value::object(), {},
                            [this, alive](std::optional<ipc::XPCReply> reply) {
                                if (!*alive) return;
                                if (!reply) {
                                    HalvoLog("HVAppAudioController start error connecting: %s", "the connection ended");
                                    mActivating = false;
                                    return;
                                }
                                // An answer that is no object, or whose uid is no string, becomes
                                // nullopt and is refused in startPlaythrough().
                                const Value& uid = reply->value.is_object() ? reply->value["uid"] : Value();
                                const bool found = reply->value.is_object() && reply->value.value("found", false);
                                startPlaythrough(uid.is_string() ? std::optional(uid.get<std::string>()) : std::nullopt,
                                                 found);
                            });
    });
}

// The helper's answer to play-through: checks it, waits for the virtual
// device, then plays the relay through to the previous output.
void HVAppAudioController::startPlaythrough(const std::optional<std::string>& previousUID, bool found) {
    HalvoLog("HVAppAudioController startAudioPlaythroughWithReply: %s foundHalvoDevice: %d",
             previousUID ? previousUID->c_str() : "(null)", int(found));
    if (!previousUID) {
        HalvoLog("HVAppAudioController start got nil for originalDeviceUID");
        mActivating = false;
        return;
    }
    if (!found) {
        HalvoLog("HVAppAudioController service did not find halvo device");
        mActivating = false;
        return;
    }
    const std::uint32_t previous = findDevice(*previousUID);
    if (previous == 0) {
        HalvoLog("HVAppAudioController failed to find deviceID of %s", previousUID->c_str());
        mActivating = false;
        return;
    }
    bool listed = false;
    // Sleeps on the thread that delivered the answer, without holding mLock, so start() and stop()
    // are not blocked by the wait.
    for (int attempt = 1; attempt <= kDeviceLookups && !listed; ++attempt) {
        listed = findDevice(kVirtualDeviceUID) != 0;
        if (!listed) {
            HalvoLog("HVAppAudioController failed to find deviceID of halvo device %d", attempt);
            std::this_thread::sleep_for(mLookupPause);
        }
    }
    if (!listed) {
        mActivating = false;
        HalvoLog("HVAppAudioController failed to find deviceID of halvo device after one second");
        return;
    }
    {
        // The device ID, its UID and the flags change under one lock, so stop() sees either none
        // or all of them.
        std::lock_guard<std::recursive_mutex> guard(mLock);
        mActive = true;
        mActivating = false;
        mOriginalDeviceID = previous;
        mOriginalDeviceUID = *previousUID;
    }
    if (mDelegate.activeChanged) mDelegate.activeChanged(true);
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    DispatchQueue::main().async([this, alive, previous] {
        // stop() may have run since this was queued; then no output is created.
        if (!*alive || !mActive) return;
        audioDesc = relayFormat();
        // The old output is destroyed before its ring is cleared, and running is set only after
        // the new output exists, since sendAudioDataForTrack() drops blocks until then.
        playthrough.reset();
        playthroughOutput.clear();
        playthrough = std::make_unique<HVDirectAudioOut>(&playthroughOutput, audioDesc, previous);
        running = true;
        prime = true;
        if (mDelegate.outputDeviceChanged) mDelegate.outputDeviceChanged();
    });
}

void HVAppAudioController::stop() {
    HalvoLog("HVAppAudioController: stop");
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mActive) return;
    HalvoLog("HVAppAudioController: stopping");
    if (std::shared_ptr<ipc::XPCPeer> peer = connection())
        if (!peer->send("stopAudioPlaythrough"))
            HalvoLog("HVAppAudioController stop error connecting: %s", "the connection ended");
    running = false;
    prime = false;
    mActive = false;
    mActivating = false;
    // Called with mLock held. The lock is recursive, so the delegate may call start() or stop()
    // from the same thread.
    if (mDelegate.activeChanged) mDelegate.activeChanged(false);
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    DispatchQueue::main().async([this, alive] {
        // If a new capture has set running by the time this executes, the output belongs to it and
        // must not be stopped.
        if (!*alive || running) return;
        if (playthrough) playthrough->stopAudioMonitoring();
        playthroughOutput.clear();
    });
}

void HVAppAudioController::endXPC() {
    stop();
    retryTimer->stop();
    std::shared_ptr<ipc::XPCPeer> peer;
    {
        std::lock_guard<std::mutex> hold(mConnectionLock);
        peer.swap(theConnection);
    }
    if (peer) peer->invalidate();
    mConnected = false;
}

void HVAppAudioController::received(ipc::XPCMessage& message) {
    if (message.method == "sendAudioDataForTrack") {
        const Value& data = message.arguments["data"];
        // A message without binary data is dropped; a missing numPackets reads as 0 and is dropped
        // by the callee.
        if (!data.is_binary()) return;
        const Value::binary_t& bytes = data.get_binary();
        sendAudioDataForTrack(bytes.data(), bytes.size(), message.arguments.value("numPackets", 0));
    } else if (message.method == "setMuted") {
        if (mDelegate.deviceMuted) mDelegate.deviceMuted(message.arguments.value("muted", false));
    }
}

void HVAppAudioController::sendAudioDataForTrack(const std::uint8_t* bytes, std::size_t size, int numPackets) {
    if (!mActive || !running || audioDesc.mChannelsPerFrame == 0 || numPackets <= 0) return;
    // A stereo float32 frame takes 8 bytes, so 512 packets reserve 4096 bytes. The copy below
    // takes no more than that, even from a longer block.
    const std::uint32_t wanted = std::uint32_t(numPackets) * audioDesc.mBytesPerFrame;
    // With no buffer from the ring, this block is missing from the play-through, but the delegate
    // still receives it.
    if (audio::AudioBufferList* list = playthroughOutput.prepareEmptyAudioBufferList(1, wanted, nullptr)) {
        list->mBuffers[0].mNumberChannels = audioDesc.mChannelsPerFrame;
        std::memcpy(list->mBuffers[0].mData, bytes, std::min<std::size_t>(size, wanted));
        playthroughOutput.produceAudioBufferList();
    }
    if (mDelegate.audio) mDelegate.audio(bytes, numPackets, audioDesc);
}

std::uint32_t HVAppAudioController::findDevice(const std::string& uid) const {
    // 0 stands for "no such device"; startPlaythrough() depends on this for both of its lookups.
    const std::optional<audio::AudioDeviceInfo> device = audio::AudioSystem::shared().outputDeviceForUID(uid);
    return device ? device->id : 0;
}

std::uint32_t HVAppAudioController::getDeviceID(const std::string& uid) const { return findDevice(uid); }

std::string HVAppAudioController::originalDeviceUID() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mOriginalDeviceUID;
}

}  // namespace hv
