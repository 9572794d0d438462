// A live stream on two cores: the process pins itself to CPUs 0 and 1 (as
// `taskset -c 0,1` does) before it makes any thread, then the engine streams
// 720p30 at 4 Mbit/s for 60 s to tools/peers' nginx: a moving camera picture
// (ffmpeg's test source with moving grain, opaque BGRA, handed in 30 times a
// second as a camera does) shown in a program view, composed, encoded and
// sent by the engine's own render clock and threads, with the audio engine
// mixing on its paced clock.
//
// Prints: frames rendered, render ticks that started late (half a period or
// more) and frame times that passed without a tick, frames the encoder
// dropped, CPU seconds per stream second (every thread), the threads of the
// software rasteriser, and the load average when the run started.
//
// Needs the test peers: eval "$(tools/peers start)"; build/dev/bench/stream_pinned_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/BenchStudio.h"
#include "tests/support/CompositorFakeInput.h"

using namespace hv;

namespace {

constexpr double kSeconds = 60;

void BM_Stream720p30PinnedToTwoCores(benchmark::State& state) {
    const double load = bench::loadAverage();
    const std::string url = bench::peer("HV_TEST_RTMP_URL");
    if (url.empty()) {
        state.SkipWithError("no RTMP server: start the test peers first (eval \"$(tools/peers start)\")");
        return;
    }
    if (!bench::pinToCpus({0, 1})) {
        state.SkipWithError("the process cannot be pinned to CPUs 0 and 1");
        return;
    }
    const auto frames = bench::testSourceFrames(1280, 720, 30, "noise=alls=16:allf=t+u");
    if (frames.empty()) {
        state.SkipWithError("ffmpeg made no test pictures");
        return;
    }
    bench::BenchStudio studio;
    studio.build(4000000);
    RTMPEngine& engine = *studio.engine;

    // The camera: a new frame every 33 ms, handed in as an input hands its frames.
    auto input = std::make_shared<test::CompositorFakeInput>(frames[0]);
    std::atomic<bool> moving{true};
    std::thread camera([&] {
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 1; moving; ++i) {
            {
                std::lock_guard<std::recursive_mutex> lock(input->lock);
                input->buffer = frames[i % frames.size()];
            }
            engine.videoPixelBuffer({input}, true);
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    });
    engine.start();
    const std::string key = "pinned" + std::to_string(getpid());
    if (engine.startStream(url, key, std::nullopt, false, false) != 0) {
        state.SkipWithError("could not connect to the RTMP server");
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the stream settles: first key frame, queues filled
        for (auto _ : state) {
            const auto before = engine.renderQueueStatistics();
            const double cpuBefore = bench::cpuSeconds();
            const auto wallBefore = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
            const auto after = engine.renderQueueStatistics();
            state.counters["seconds"] = wall;
            state.counters["frames_rendered"] = double(after.ticks - before.ticks);
            state.counters["ticks_late"] = double(after.late - before.late);
            state.counters["ticks_skipped"] = double(after.skipped - before.skipped);
            state.counters["encoder_dropped"] = double(after.encoderDropped - before.encoderDropped);
            state.counters["cpu_s_per_stream_s"] = (bench::cpuSeconds() - cpuBefore) / wall;
        }
        engine.stop(true);
        engine.waitForFinish();
    }
    moving = false;
    camera.join();
    state.counters["rasteriser_threads"] = bench::threadsNamed("llvmpipe-");
    state.counters["load_average"] = load;
}

}  // namespace

BENCHMARK(BM_Stream720p30PinnedToTwoCores)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
