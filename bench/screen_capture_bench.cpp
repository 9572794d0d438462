// Cost of one screen shot: a whole 1920x1080 display and a single 1280x720
// window read through the X server. Needs $DISPLAY (run it under Xvfb, e.g.
// `xvfb-run -s "-screen 0 1920x1080x24" build/dev/bench/screen_capture_bench`).
#include <benchmark/benchmark.h>

#include "platform/screen/ScreenConnection.h"

namespace {

std::unique_ptr<hv::screen::ScreenConnection> connect(benchmark::State& state) {
    std::string error;
    auto c = hv::screen::ScreenConnection::open(&error);
    if (!c) state.SkipWithError(error.c_str());
    return c;
}

void BM_CaptureDisplay1080p(benchmark::State& state) {
    auto c = connect(state);
    if (!c) return;
    for (auto _ : state) {
        auto frame = c->captureArea({0, 0, 1920, 1080});
        if (!frame) {
            state.SkipWithError("capture failed");
            return;
        }
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1920 * 1080 * 4);
}
BENCHMARK(BM_CaptureDisplay1080p)->Unit(benchmark::kMillisecond);

void BM_WindowList(benchmark::State& state) {
    auto c = connect(state);
    if (!c) return;
    for (auto _ : state) benchmark::DoNotOptimize(c->windowList());
}
BENCHMARK(BM_WindowList)->Unit(benchmark::kMicrosecond);

}  // namespace
