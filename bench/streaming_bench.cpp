// The CPU cost of a live stream end to end: the engine's render clock composes
// a moving camera picture (ffmpeg's test source with moving grain) at 720p30, renders, gamma
// adjusts and H.264 encodes it at 4 Mbit/s; the audio engine mixes on its
// paced clock (silence when no microphone is found) and the AAC encoder codes
// it; the engine's threads package, interleave and send both over RTMP through
// the send ring to a loopback sink that reads and drops them.
//
// The figure is the process's CPU seconds (every thread: render, encoders,
// engine threads, writer, audio engine and the sink's reader) per second of
// stream, measured over 10 s after 3 s of warm-up.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "bench/BenchRtmpSink.h"
#include "engine/audio/AudioController.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "engine/encoding/RTMPEngine.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "tests/support/CompositorFakeInput.h"

using namespace hv;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A second of ffmpeg's moving test source at 1280x720 with moving grain, so that
// the encoder has detail to spend the 4 Mbit/s on.
std::vector<media::PixelBufferRef> testSourceSecond() {
    const ProcessResult raw = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                          "testsrc2=size=1280x720:rate=30,noise=alls=16:allf=t+u", "-frames:v", "30",
                                          "-pix_fmt", "bgra", "-f", "rawvideo", "-"});
    std::vector<media::PixelBufferRef> frames;
    const size_t frameBytes = size_t(1280) * 720 * 4;
    for (size_t offset = 0; offset + frameBytes <= raw.standardOutput.size(); offset += frameBytes) {
        auto buffer = media::PixelBuffer::create(1280, 720, media::kPixelFormat_32BGRA);
        buffer->lockBaseAddress();
        for (int y = 0; y < 720; ++y) {
            std::memcpy(buffer->baseAddress() + y * buffer->bytesPerRow(),
                        raw.standardOutput.data() + offset + size_t(y) * 1280 * 4, size_t(1280) * 4);
        }
        buffer->unlockBaseAddress();
        frames.push_back(std::move(buffer));
    }
    return frames;
}

void BM_Stream720p30At4Mbps(benchmark::State& state) {
    const auto frames = testSourceSecond();
    if (frames.empty()) {
        state.SkipWithError("ffmpeg made no test pictures");
        return;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("hv-streaming-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        UserDefaults defaults(folder / "defaults.json");
        defaults.setInteger("FPS", 30);
        defaults.setInteger("STREAM_HEIGHT", 720);
        bench::SinkServer sink;
        AudioControllerEngineAudio engineAudio(nullptr, &defaults);
        EngineAudio::setShared(&engineAudio);
        RTMPEngine::setStartTime(0);
        RTMPEngine engine(&defaults);
        engine.setMaxEncoderWidth(3840);
        engine.setMaxEncoderHeight(3840);
        engine.setupContexts();
        engine.setAspect(16.0f / 9.0f);
        engine.setSourceMode(0);
        // 1280 × 720 × 30 × 0.12 bits is 3.32 Mbit/s; the destination factor makes it 4.
        engine.setQualityFactor(float(4000000.0 / 3317760.0));

        EngineAudioForwarder forwarder(&engine);
        AudioController audio(&forwarder, &defaults);
        audio.startAudio();

        auto input = std::make_shared<test::CompositorFakeInput>(frames[0]);
        engine.videoPixelBuffer({input}, true);
        std::atomic<bool> moving{true};
        std::thread mover([&] {
            for (size_t i = 1; moving; ++i) {
                {
                    std::lock_guard<std::recursive_mutex> lock(input->lock);
                    input->buffer = frames[i % frames.size()];
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
        engine.start();

        if (engine.startStream(sink.url(), "bench", std::nullopt, false, false) != 0) {
            state.SkipWithError("could not connect to the loopback sink");
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            for (auto _ : state) {
                const auto wallBefore = std::chrono::steady_clock::now();
                const double cpuBefore = cpuSeconds();
                const std::uint64_t bytesBefore = sink.bytesReceived();
                std::this_thread::sleep_for(std::chrono::seconds(10));
                const double wall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
                state.counters["cpu_s_per_stream_s"] = (cpuSeconds() - cpuBefore) / wall;
                state.counters["received_mbit_per_s"] = double(sink.bytesReceived() - bytesBefore) * 8 / wall / 1e6;
                state.counters["stream_video_kbit_per_s"] = engine.currentVideoDataRate() * 8 / 1000.0;
            }
            engine.stop(true);
            engine.waitForFinish();
        }
        moving = false;
        mover.join();
        audio.stopAudio();
        EngineAudio::setShared(nullptr);
    }
    DispatchQueue::drainMainQueue();
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_Stream720p30At4Mbps)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
