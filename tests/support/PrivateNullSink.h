// A null sink of the test's own on the shared PulseAudio peer: what a test plays
// into it and hears from its monitor is not mixed with other tests' sound (the
// system-audio tests loop their device into the server's default output, and
// the peer's fixed sinks are shared by every test running at the same time).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/AudioDevices.h"

namespace hv::test {

class PrivateNullSink {
public:
    explicit PrivateNullSink(const std::string& label) {
        static std::atomic<int> counter{0};
        mName = "hv_private_" + label + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        auto& system = audio::AudioSystem::shared();
        mModule = system.loadModule("module-null-sink", "sink_name=" + mName + " rate=48000 channels=2");
        // The server lists the sink and its monitor a moment after the load answers.
        for (int i = 0; i < 500 && mModule && !listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PrivateNullSink() {
        if (mModule) audio::AudioSystem::shared().unloadModule(*mModule);
    }
    PrivateNullSink(const PrivateNullSink&) = delete;
    PrivateNullSink& operator=(const PrivateNullSink&) = delete;

    bool ready() const { return mModule && listed(); }
    const std::string& name() const { return mName; }
    std::string monitor() const { return mName + ".monitor"; }

private:
    bool listed() const {
        auto& system = audio::AudioSystem::shared();
        return system.outputDeviceForUID(mName) && system.deviceIDForUID(monitor()) != 0;
    }

    std::string mName;
    std::optional<std::uint32_t> mModule;
};

// The loudest sample heard on `monitor` while it is open.
class PeakListener {
public:
    explicit PeakListener(const std::string& monitor) {
        std::int32_t status = 0;
        mStream = audio::AudioCaptureStream::open(
            monitor, 48000, 1,
            [this](const float* data, std::uint32_t frames, const audio::AudioTimeStamp&) {
                float peak = mPeak.load();
                for (std::uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(data[i]));
                mPeak = peak;
            },
            [] {}, &status);
    }
    bool open() const { return bool(mStream); }
    float peak() const { return mPeak; }
    void reset() { mPeak = 0; }

private:
    std::atomic<float> mPeak{0};
    std::unique_ptr<audio::AudioCaptureStream> mStream;
};

}  // namespace hv::test
