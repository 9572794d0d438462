#pragma once
// A bus's capture unit: a capture stream on an input device, or the paced silent
// clock that stands in for a missing main-microphone device. Its callback runs on
// the device's input thread (or the clock's thread) with interleaved float audio.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioDevices.h"
#include "platform/audio/PacedClock.h"

namespace hv {

class CaptureUnit {
public:
    using DataCallback = audio::AudioCaptureStream::DataCallback;
    using LostCallback = audio::AudioCaptureStream::LostCallback;

    // Null with `*status` set when the device cannot be opened.
    static std::unique_ptr<CaptureUnit> openDevice(const std::string& uid, std::uint32_t channels, DataCallback onData,
                                                   LostCallback onLost, std::int32_t* status) {
        auto stream =
            audio::AudioCaptureStream::open(uid, 44100.0, channels, std::move(onData), std::move(onLost), status);
        if (!stream) return nullptr;
        auto unit = std::unique_ptr<CaptureUnit>(new CaptureUnit());
        unit->mFormat = stream->format();
        unit->mStream = std::move(stream);
        return unit;
    }

    // Silence at 44,100 Hz, one channel, 441 frames every 10 ms.
    static std::unique_ptr<CaptureUnit> openPacedClock(DataCallback onData) {
        auto unit = std::unique_ptr<CaptureUnit>(new CaptureUnit());
        unit->mClock = std::make_unique<audio::PacedClock>(44100.0, 1, 441, std::move(onData));
        unit->mFormat = unit->mClock->format();
        return unit;
    }

    ~CaptureUnit() {
        // Stop the callbacks before the module under the stream goes.
        mStream.reset();
        mClock.reset();
        if (mModule) audio::AudioSystem::shared().unloadModule(*mModule);
    }

    const audio::AudioStreamBasicDescription& format() const { return mFormat; }
    bool isPacedClock() const { return mClock != nullptr; }
    // The server module this unit loaded (echo cancellation), unloaded with it.
    void setModule(std::uint32_t module) { mModule = module; }

private:
    CaptureUnit() = default;
    audio::AudioStreamBasicDescription mFormat{};
    std::unique_ptr<audio::AudioCaptureStream> mStream;
    std::unique_ptr<audio::PacedClock> mClock;
    std::optional<std::uint32_t> mModule;
};

}  // namespace hv
