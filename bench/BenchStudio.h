#pragma once
// What the streaming benchmarks share: the output engine with its own render
// clock and threads, the real audio engine on its paced clock (silence when
// no microphone is found), a program view taking every frame as the preview
// does, camera pictures from ffmpeg's test source, CPU and load figures, and
// pinning the process to given CPUs.
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioController.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "engine/encoding/RTMPEngine.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelFormat.h"

namespace hv::bench {

inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A test peer's address from tools/peers' exports, or nothing.
inline std::string peer(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Every thread of the process, and every thread it makes later, runs only on
// `cpus` (what `taskset -c` does). False when the kernel refuses.
inline bool pinToCpus(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    bool ok = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ok = sched_setaffinity(pid_t(std::stoi(task.path().filename().string())), sizeof set, &set) == 0 && ok;
    return ok;
}

// Threads of the process whose name starts with `prefix` ("llvmpipe-": the
// software rasteriser's).
inline int threadsNamed(const std::string& prefix) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

// `count` pictures of ffmpeg's moving test source, opaque BGRA as a camera
// hands them (marked so); `filter` is added to the source's filter chain.
inline std::vector<media::PixelBufferRef> testSourceFrames(int width, int height, int count,
                                                           const std::string& filter = "") {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const ProcessResult raw =
        runProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=" + size + ":rate=30" + (filter.empty() ? "" : "," + filter), "-frames:v",
                    std::to_string(count), "-pix_fmt", "bgra", "-f", "rawvideo", "-"});
    std::vector<media::PixelBufferRef> frames;
    const size_t frameBytes = size_t(width) * height * 4;
    for (size_t offset = 0; offset + frameBytes <= raw.standardOutput.size(); offset += frameBytes) {
        auto buffer = media::PixelBuffer::create(width, height, media::kPixelFormat_32BGRA);
        buffer->lockBaseAddress();
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer->baseAddress() + y * buffer->bytesPerRow(),
                        raw.standardOutput.data() + offset + size_t(y) * width * 4, size_t(width) * 4);
        }
        buffer->unlockBaseAddress();
        buffer->setAttachment(media::kAttachmentAlphaChannelIsOpaqueKey, true, media::AttachmentMode::ShouldPropagate);
        frames.push_back(std::move(buffer));
    }
    return frames;
}

// The program preview: takes every frame and lets it go.
class BenchView : public EngineFrameView {
public:
    void enqueueSampleBuffer(const media::SampleBufferRef&) override { ++frames; }
    std::atomic<int> frames{0};
};

// The engine at 720p30 with the audio engine and a program view, in a
// temporary settings folder. Set `controller` first to have the engine call it.
class BenchStudio {
public:
    BenchStudio() : mFolder(std::filesystem::temp_directory_path() / ("hv-studio-bench-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(mFolder);
        defaults = std::make_unique<UserDefaults>(mFolder / "defaults.json");
        defaults->setInteger("FPS", 30);
        defaults->setInteger("STREAM_HEIGHT", 720);
    }
    ~BenchStudio() {
        if (audio) audio->stopAudio();
        audio.reset();
        engine.reset();
        forwarder.reset();
        if (EngineAudio::shared().get() == engineAudio.get()) EngineAudio::setShared(nullptr);
        engineAudio.reset();
        DispatchQueue::drainMainQueue();
        std::filesystem::remove_all(mFolder);
    }

    // Engine, audio engine and view, the engine's clock not yet started.
    void build(double videoBitsPerSecond) {
        engineAudio = std::make_unique<AudioControllerEngineAudio>(nullptr, defaults.get());
        EngineAudio::setShared(engineAudio.get());
        RTMPEngine::setStartTime(0);
        engine = std::make_unique<RTMPEngine>(defaults.get());
        engine->setMaxEncoderWidth(3840);
        engine->setMaxEncoderHeight(3840);
        engine->setupScreenView(view);
        engine->setAspect(16.0f / 9.0f);
        engine->setSourceMode(0);
        // 1280 x 720 x 30 x 0.12 bits is the preset; the destination's factor scales it.
        engine->setQualityFactor(float(videoBitsPerSecond / 3317760.0));
        forwarder = std::make_unique<EngineAudioForwarder>(engine.get());
        audio = std::make_unique<AudioController>(forwarder.get(), defaults.get());
        audio->startAudio();
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AudioControllerEngineAudio> engineAudio;
    std::unique_ptr<RTMPEngine> engine;
    std::unique_ptr<EngineAudioForwarder> forwarder;
    std::unique_ptr<AudioController> audio;
    std::shared_ptr<BenchView> view = std::make_shared<BenchView>();

private:
    std::filesystem::path mFolder;
};

}  // namespace hv::bench
