#pragma once
// System-audio capture: the studio's client of the audio helper
// (halvovida-audio, helpers/audio), a per-user process installed with the
// studio's components. The helper makes its virtual device
// "HALVOLIVE_VIRTUAL_DEVICE" the default output and relays what other programs
// play there; this client hands each relayed block to its delegate (the main
// window controller feeds bus 4 with it) and plays the same sound through to
// the output that was the default before, so the user keeps hearing it.
//
// The connection is made only while the helper and its "driver" are
// installed in version 1.08 or later; when the helper does not answer, the
// client starts it (systemd --user starts it where it serves the socket). A
// lost connection stops capture, is retried every 2.0 s on the main queue and
// restarts the capture it stopped.
//
// Callbacks: `audio` on the connection's queue (it must not block),
// `deviceMuted` on the connection's queue, `outputDeviceChanged` on the main queue,
// `activeChanged` (capture started or stopped: the main window controller's
// observation of `active`) on the thread that changed it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/AudioRing.h"
#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

namespace ipc {
class XPCPeer;
class RetryTimer;
struct XPCMessage;
}  // namespace ipc
class HVDirectAudioOut;

class HVAppAudioController {
public:
    static constexpr const char* kVirtualDeviceUID = "HALVOLIVE_VIRTUAL_DEVICE";
    static constexpr const char* kServiceName = "com.halvo.HalvoVidaAudioXPCHelper";
    static constexpr double kComponentVersion = 1.08;
    // Answered by installComponents and uninstallComponents when nothing could be written.
    static constexpr int kInstallFailed = -1;

    struct Delegate {
        std::function<void(bool muted)> deviceMuted;
        std::function<void(const void* data, int frames, const audio::AudioStreamBasicDescription& format)> audio;
        std::function<void()> outputDeviceChanged;
        std::function<void(bool active)> activeChanged;
    };

    // Connects at once when current components are installed.
    explicit HVAppAudioController(Delegate delegate = {});
    // Without connecting (a double's base, or a test that connects itself).
    struct NoConnect {};
    explicit HVAppAudioController(NoConnect, Delegate delegate = {});
    virtual ~HVAppAudioController();
    HVAppAudioController(const HVAppAudioController&) = delete;
    HVAppAudioController& operator=(const HVAppAudioController&) = delete;

    // The launch record, the helper and the driver exist (with `checkVersion`,
    // both at 1.08 or later). Only the first call of a run logs what it found,
    // except "That's too old" for the driver.
    virtual bool latestComponentsInstalled(bool checkVersion);
    // The installer's "DoInstall" / "DoUninstall"; 0 on success.
    virtual int installComponents();
    virtual int uninstallComponents();
    virtual void connect();
    virtual bool connected() const { return mConnected; }
    virtual void start();
    virtual void stop();
    // stop, then the connection is closed and dropped.
    virtual void endXPC();
    bool active() const { return mActive; }
    bool activating() const { return mActivating; }
    // The object's own lock, which start and stop take.
    std::recursive_mutex& lock() { return mLock; }
    std::uint32_t getDeviceID(const std::string& uid) const;
    std::uint32_t originalDeviceID() const { return mOriginalDeviceID; }
    virtual std::string originalDeviceUID() const;

    // The relayed sound's format: float32, interleaved stereo at 44.1 kHz.
    static audio::AudioStreamBasicDescription relayFormat();

protected:
    // The output with that UID on the sound server; 0 when none (tests replace it).
    virtual std::uint32_t findDevice(const std::string& uid) const;
    // Logs between the lookups of the virtual device (tests shorten the 100 ms).
    std::chrono::milliseconds mLookupPause{100};

private:
    void connectionLost(const std::shared_ptr<ipc::XPCPeer>& peer);
    void tryReconnecting();
    void reconnect();
    void received(ipc::XPCMessage& message);
    void startPlaythrough(const std::optional<std::string>& previousUID, bool found);
    void sendAudioDataForTrack(const std::uint8_t* bytes, std::size_t size, int numPackets);
    std::shared_ptr<ipc::XPCPeer> connection() const;

    Delegate mDelegate;
    mutable std::recursive_mutex mLock;
    mutable std::mutex mConnectionLock;  // guards theConnection
    std::shared_ptr<ipc::XPCPeer> theConnection;
    audio::AudioStreamBasicDescription audioDesc{};
    std::unique_ptr<HVDirectAudioOut> playthrough;
    audio::AudioRing playthroughOutput{4096000};
    std::atomic<bool> prime{false}, running{false}, restart{false};
    std::unique_ptr<ipc::RetryTimer> retryTimer;
    std::atomic<std::uint32_t> mOriginalDeviceID{0xFFFFFFFF};
    std::atomic<bool> mActive{false}, mActivating{false}, mConnected{false};
    std::string mOriginalDeviceUID;  // guarded by mLock
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace hv
