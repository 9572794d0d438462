#pragma once
// System-audio capture on the sound server, with no helper process and no
// privileges: the "components" are two modules of the user's own server, a
// null sink "HALVOLIVE_VIRTUAL_DEVICE" (the virtual device, carrying its
// component version) and a loopback from its monitor to the output that was
// the default when it was installed, so what other programs play there is
// still heard. `start` makes the virtual sink the default output (remembering
// the previous one) and captures its monitor; `stop` puts the previous default
// back. The virtual sink's mute is reported to the delegate.
//
// Callbacks: `deviceMuted` and `audio` on the sound server's thread (they must
// not block), `outputDeviceChanged` on the main queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/AudioTypes.h"

namespace hv {

namespace audio {
class AudioCaptureStream;
}

class HVAppAudioController {
public:
    static constexpr const char* kVirtualDeviceUID = "HALVOLIVE_VIRTUAL_DEVICE";
    static constexpr double kComponentVersion = 1.08;
    // The sink's property that holds its component version.
    static constexpr const char* kVersionProperty = "halvovida.component.version";
    // Answered by installComponents and uninstallComponents when the server refused.
    static constexpr int kInstallFailed = -1;

    struct Delegate {
        std::function<void(bool muted)> deviceMuted;
        std::function<void(const void* data, int frames, const audio::AudioStreamBasicDescription& format)> audio;
        std::function<void()> outputDeviceChanged;
    };

    // Connects at once when current components are installed.
    explicit HVAppAudioController(Delegate delegate = {});
    // Without looking for the components (a double's base).
    struct NoConnect {};
    explicit HVAppAudioController(NoConnect);
    virtual ~HVAppAudioController();
    HVAppAudioController(const HVAppAudioController&) = delete;
    HVAppAudioController& operator=(const HVAppAudioController&) = delete;

    // The virtual sink exists (with `checkVersion`, at version 1.08 or later).
    // Only the first call of a run logs what it found.
    virtual bool latestComponentsInstalled(bool checkVersion);
    // Loads (unloads) the modules; 0 on success.
    virtual int installComponents();
    virtual int uninstallComponents();
    // Connected: the virtual sink is known and its mute followed.
    virtual void connect();
    virtual bool connected() const { return mConnected; }
    virtual void start();
    virtual void stop();
    virtual void endXPC();
    bool active() const { return mActive; }
    bool activating() const { return false; }
    // The object's own lock, which start and stop take.
    std::recursive_mutex& lock() { return mLock; }
    std::uint32_t getDeviceID(const std::string& uid) const;
    std::uint32_t originalDeviceID() const;
    virtual std::string originalDeviceUID() const;

private:
    void followMute();

    Delegate mDelegate;
    mutable std::recursive_mutex mLock;
    std::atomic<bool> mConnected{false}, mActive{false};
    std::optional<std::uint32_t> mSinkModule, mLoopbackModule;
    std::string mOriginalDeviceUID;
    std::unique_ptr<audio::AudioCaptureStream> mCapture;
    std::uint64_t mListener = 0;
    std::shared_ptr<std::atomic<int>> mLastMute = std::make_shared<std::atomic<int>>(-1);
};

}  // namespace hv
