// The output engine's steady-state cost per frame while streaming: the program
// composed from a moving camera picture (ffmpeg's test source, opaque BGRA as
// a camera hands it), rendered, gamma adjusted, scaled to the stream size and
// H.264 encoded (the encoder's fast real-time preset), at 720p30 and 1080p30;
// with no program view (only the encoder takes the picture) and with one (the
// BGRA program frame as well). The figure is the process's CPU time per frame
// (every thread, the encoder's included), set beside the CPU time of ffmpeg
// encoding its test source alone with libx264 "veryfast" / "zerolatency", run
// from the same process. The load average at the start of each benchmark is
// printed with it: the machine may be shared, so compare figures of one run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/encoding/RTMPEngine.h"
#include "platform/foundation/FreedMemory.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "tests/support/CompositorFakeInput.h"
#include "bench/BenchStudio.h"

using namespace hv;
using hv::bench::BenchView;
using hv::bench::loadAverage;

namespace {

// The studio's own allocation policy, set before any thread starts.
const bool gStudioMemoryPolicy = (keepLargeBlocksOutOfArenas(), true);

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU milliseconds per frame of ffmpeg encoding its moving test source alone.
double ffmpegCpuMsPerFrame(int height) {
    static std::mutex lock;
    static std::map<int, double> cache;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = cache.find(height); it != cache.end()) return it->second;
    const int frames = 300;
    const std::string size = height == 1080 ? "1920x1080" : "1280x720";
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const ProcessResult result =
        runProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30",
                    "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-frames:v",
                    std::to_string(frames), "-f", "null", "-"});
    const double ms = result.exitStatus == 0 ? (cpuSeconds(RUSAGE_CHILDREN) - before) * 1000.0 / frames : NAN;
    cache[height] = ms;
    return ms;
}

class BenchAudio : public EngineAudio {
public:
    class Encoder : public EngineAACEncoder {
    public:
        bool receivedAudio() const override { return true; }
        double dataRate() const override { return 16000; }
        // Makes no packets, so holds none back at the end.
        void finishInput() override {}
        bool finished() const override { return true; }
    };
    double audioTime() override { return time; }
    bool resettingClock() override { return false; }
    void setOutputVolume(float) override {}
    std::shared_ptr<EngineAACEncoder> makeAACEncoder() override { return std::make_shared<Encoder>(); }
    std::atomic<double> time{0};
};

class BenchViewController : public EngineViewController {
public:
    void rendereredFrame() override {}
    void completeTransition() override {}
    int transitionForScene() override { return 0; }
    bool virtualCamOutputSetting() override { return false; }
    bool sharingWindowSetting() override { return false; }
    void sendVirtualFrame(media::PixelBufferRef) override {}
    void sendFrameToSharing(const media::PixelBufferRef&) override {}
    bool demonstrateHalvoVidaConfirmed() override { return false; }
    bool takeJustAgreed() override { return false; }
};

// The app-wide doubles for the length of one benchmark.
struct Neighbours {
    BenchAudio audio;
    BenchViewController controller;
    Neighbours() {
        EngineAudio::setShared(&audio);
        EngineViewController::setSharedController(&controller);
    }
    ~Neighbours() {
        EngineViewController::setSharedController(nullptr);
        EngineAudio::setShared(nullptr);
    }
};

// Ticks of the engine at `height` lines, 30 fps: streaming (compose, render,
// gamma, encode) or only showing the program (compose, render, preview).
void runEngine(benchmark::State& state, bool streaming, bool withView) {
    const double load = loadAverage();
    const int height = int(state.range(0));
    const auto folder = std::filesystem::temp_directory_path() / ("hv-engine-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    Neighbours neighbours;
    UserDefaults defaults(folder / "defaults.json");
    defaults.setInteger("FPS", 30);
    defaults.setInteger("STREAM_HEIGHT", height);
    RTMPEngine engine(&defaults);
    engine.setRunsOwnThreads(false);  // the loop below runs the video pass itself
    engine.setMaxEncoderWidth(3840);
    engine.setMaxEncoderHeight(3840);
    auto view = std::make_shared<BenchView>();
    if (withView) engine.setupScreenView(view);
    engine.setupContexts();
    engine.setAspect(16.0f / 9.0f);
    engine.setSourceMode(0);
    RTMPEngine::setStartTime(0);
    if (streaming) engine.startStreaming();

    const auto frames = bench::testSourceFrames(engine.destWidth(), engine.destHeight(), 30);
    if (frames.empty()) {
        state.SkipWithError("ffmpeg made no test pictures");
        return;
    }
    auto input = std::make_shared<test::CompositorFakeInput>();
    int tick = 0;
    auto oneFrame = [&] {
        neighbours.audio.time = tick / 30.0;
        input->buffer = frames[size_t(tick) % frames.size()];
        engine.videoPixelBuffer({input}, true);
        engine.render();
        // Keep pace with the encoder as the render clock would: no frame is dropped.
        while (engine.framesWaitingForEncoder() > 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        engine.writeVideoFrames();
        engine.takeVideoSamples();
        ++tick;
    };
    for (int i = 0; i < 30; ++i) oneFrame();  // warm up: session open, pools filled

    const double before = cpuSeconds(RUSAGE_SELF);
    int measured = 0;
    for (auto _ : state) {
        oneFrame();
        ++measured;
    }
    const double engineMs = (cpuSeconds(RUSAGE_SELF) - before) * 1000.0 / std::max(1, measured);
    if (streaming) {
        engine.flushCompressionSession();
        engine.stopStream();
    }

    const double ffmpeg720 = ffmpegCpuMsPerFrame(720);
    state.counters["load_average"] = load;
    state.counters["cpu_ms_per_frame"] = engineMs;
    state.counters["ffmpeg720_cpu_ms_per_frame"] = ffmpeg720;
    state.counters["ratio_to_ffmpeg720"] = engineMs / ffmpeg720;
    if (height != 720) {
        const double ffmpegSame = ffmpegCpuMsPerFrame(height);
        state.counters["ffmpeg_same_size_cpu_ms_per_frame"] = ffmpegSame;
        state.counters["ratio_to_ffmpeg_same_size"] = engineMs / ffmpegSame;
    }
    std::filesystem::remove_all(folder);
}

void BM_EngineStreamingFrame(benchmark::State& state) { runEngine(state, true, false); }
// As the studio runs: the program view shows every frame while streaming.
void BM_EngineStreamingFrameWithPreview(benchmark::State& state) { runEngine(state, true, true); }
// The share of the picture engine: the same ticks without a stream, shown.
void BM_EngineShowingFrame(benchmark::State& state) { runEngine(state, false, true); }

}  // namespace

BENCHMARK(BM_EngineStreamingFrame)->Arg(720)->Arg(1080)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineStreamingFrameWithPreview)
    ->Arg(720)
    ->Arg(1080)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineShowingFrame)->Arg(720)->Arg(1080)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
