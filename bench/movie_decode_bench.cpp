// Cost of one 720p movie frame on its way to the program: decoding, the one
// conversion into a surface-backed pixel buffer (BGRA or 4:2:0 bi-planar),
// and the hand-off a frame pull makes; and the preview layer's enqueue.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/foundation/Process.h"
#include "video/player/HVPlayerItem.h"
#include "video/preview/PreviewFrameSink.h"

namespace {

// A 10 s 720p, 30 fps H.264 movie, made once.
const std::string& movie720p() {
    static const std::string path = [] {
        const auto file =
            std::filesystem::temp_directory_path() / ("hv_movie_decode_bench_" + std::to_string(::getpid()) + ".mp4");
        hv::ProcessOptions options;
        options.timeoutSeconds = 120;
        hv::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=1280x720:rate=30:duration=10", "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", file.string()},
                       options);
        std::atexit([] { std::filesystem::remove(movie720p()); });
        return file.string();
    }();
    return path;
}

void decodeAndHandOff(benchmark::State& state, uint32_t pixelFormat) {
    auto item = hv::HVPlayerItem::itemWithPath(movie720p());
    auto output = std::make_shared<hv::HVPlayerItemVideoOutput>(pixelFormat);
    item->addOutput(output);
    if (item->status() != hv::PlayerItemStatus::ReadyToPlay) {
        state.SkipWithError("movie could not be made or read");
        return;
    }
    const double step = item->frameDuration();
    const double length = item->duration();
    double t = 0;
    hv::media::PixelBufferRef held;  // the receiver keeps the latest frame, as the compositor does
    for (auto _ : state) {
        if (t + step >= length) {
            state.PauseTiming();
            t = 0;
            item->seekToTime(0);
            state.ResumeTiming();
        }
        auto frame = output->copyPixelBufferForItemTime(t);
        benchmark::DoNotOptimize(frame.get());
        held = std::move(frame);
        t += step;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MovieFrame720p_BGRA(benchmark::State& state) { decodeAndHandOff(state, hv::media::kPixelFormat_32BGRA); }
BENCHMARK(BM_MovieFrame720p_BGRA)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MovieFrame720p_NV12(benchmark::State& state) {
    decodeAndHandOff(state, hv::media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
}
BENCHMARK(BM_MovieFrame720p_NV12)->Unit(benchmark::kMillisecond)->UseRealTime();

// Handing a program frame to a preview layer: a sample over the same buffer.
void BM_PreviewEnqueue720p(benchmark::State& state) {
    auto frame = hv::media::PixelBuffer::create(1280, 720, hv::media::kPixelFormat_32BGRA);
    auto format = hv::media::FormatDescription::createForPixelBuffer(*frame);
    struct Sink : hv::PreviewFrameSink {
        hv::media::SampleBufferRef last;
        void enqueueSampleBuffer(const hv::media::SampleBufferRef& s) override { last = s; }
        void flush() override { last.reset(); }
    } sink;
    hv::media::SampleTiming timing;
    timing.duration = hv::media::MediaTime::make(0, 30);
    timing.presentationTimeStamp = hv::media::MediaTime::make(0, 30);
    for (auto _ : state) {
        auto sample = hv::media::SampleBuffer::createForPixelBuffer(frame, format, timing);
        sample->setSampleAttachment(0, hv::media::kSampleAttachmentDisplayImmediately, true);
        sink.enqueueSampleBuffer(sample);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreviewEnqueue720p)->Unit(benchmark::kMicrosecond);

}  // namespace
