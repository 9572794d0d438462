#pragma once
// The audio helper: the computer's own sound for the studio, on the user's
// sound server (PulseAudio, or PipeWire through pipewire-pulse).
//
// The helper is also its own "driver": showing the device loads a null sink
// "HALVOLIVE_VIRTUAL_DEVICE" ("Halvo Vida System Audio"); play-through makes
// it the default output (remembering the previous one in the preference
// "LastAudioDeviceUID" of the helper's own defaults file), moves the playing
// streams to it, gives it the previous output's volume and mute, and relays
// what its monitor records (float32 stereo at 44.1 kHz) to the studio as
// `sendAudioDataForTrack`. Volume and mute set on the null sink go on to the
// previous output, mute also to the studio (`setMuted`). Stopping puts the
// previous default back and unloads the null sink.
//
// Peers: only the user's own processes reach the helper (the listener closes
// the others); every connection is the application's, the newest one the
// relay's target. The end of any application connection (the studio quit or
// was killed) runs the stop. The default output is put back only while the
// null sink is still the default and the remembered output still exists, so a
// choice the user made meanwhile stands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ipc/XPCPeer.h"

namespace hv {

class HalvoVidaAudioXPCHelper {
public:
    static constexpr const char* kServiceName = "com.halvo.HalvoVidaAudioXPCHelper";
    static constexpr const char* kVirtualDeviceUID = "HALVOLIVE_VIRTUAL_DEVICE";
    static constexpr const char* kVirtualDeviceName = "Halvo Vida System Audio";
    static constexpr const char* kLastDeviceKey = "LastAudioDeviceUID";
    static constexpr double kRelayRate = 44100;
    static constexpr std::uint32_t kRelayChannels = 2;

    HalvoVidaAudioXPCHelper(UserDefaults& preferences, audio::AudioSystem& system);
    ~HalvoVidaAudioXPCHelper();
    HalvoVidaAudioXPCHelper(const HalvoVidaAudioXPCHelper&) = delete;
    HalvoVidaAudioXPCHelper& operator=(const HalvoVidaAudioXPCHelper&) = delete;

    // A null sink left over by a copy that ended without stopping: the default
    // output goes back to the remembered one (under the rule above) and the
    // sink is unloaded. Called once this copy holds the service, never before:
    // a second copy must not touch the first one's sink.
    void recoverLeftovers();

    // A new connection from the application: it becomes the relay's target.
    // `onEnd` runs after its end (and after the stop it causes).
    void acceptConnection(const std::shared_ptr<ipc::XPCPeer>& peer, std::function<void()> onEnd);

    // The service's operations (each on the calling connection's queue).
    std::string connect(const std::string& version);
    bool startUpDevice();
    struct Playthrough {
        std::optional<std::string> previousUID;
        bool found = false;
    };
    Playthrough startAudioPlaythrough(int exceptProcess = 0);
    void stopAudioPlaythrough();

    std::string appVersion() const;
    std::optional<std::string> originalDevice() const;

private:
    void handle(const std::shared_ptr<ipc::XPCPeer>& peer, ipc::XPCMessage& message);
    bool isCurrentConnection(const std::weak_ptr<ipc::XPCPeer>& peer) const;
    bool showDevice(bool visible);
    void followVirtualDevice();
    void relay(const float* data, std::uint32_t frames, const audio::AudioTimeStamp& time);
    void setAppMute(bool muted);
    // Puts the remembered output back when the rule allows; then unloads the sink.
    void restoreAndHide(const std::optional<std::string>& remembered);

    UserDefaults& mPreferences;
    audio::AudioSystem& mSystem;
    DispatchQueue mFollowQueue{"com.halvo.audiohelper.follow"};
    // Orders starting and stopping the playthrough; never taken on the audio
    // system's threads, so it may be held while calling into it.
    std::mutex mPlaythroughLock;
    mutable std::mutex mLock;  // guards the fields below
    std::string mAppVersion;
    std::optional<std::string> mOriginalDevice;
    std::weak_ptr<ipc::XPCPeer> mAppConnection;
    std::unique_ptr<audio::AudioCaptureStream> mCapture;
    audio::AudioSystem::ListenerToken mListener = 0;
    // This copy showed the device (only the copy holding the service does):
    // nothing else may hide it or put the output back.
    bool mShowing = false;
    std::optional<std::uint32_t> mModule;  // the null sink's module, when this copy loaded it
    float mLastVolume = -1;
    int mLastMute = -1;
};

}  // namespace hv
