// Our H.264 session alone against ffmpeg's libx264 on the same raw frames:
// ffmpeg's moving test source written once as raw 4:2:0 (NV12), then encoded
// by `ffmpeg -f rawvideo ... -c:v libx264 -preset veryfast -tune zerolatency`
// (as it is, and with the engine's rate settings: average rate and the 1.4x
// data-rate limit as VBV) and by our session set up as the engine sets it up
// for a stream, fed with the same frames without a copy.
//
// Counters: CPU milliseconds per frame of each (every thread; ffmpeg's as a
// child process), the ratios, and the load average when the run started (the
// machine is shared: compare figures of one run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/codec/H264CompressionSession.h"
#include "platform/foundation/Process.h"
#include "platform/media/PixelBuffer.h"

using namespace hv;

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The stream's video rate as the engine presets it (bits per second).
int64_t engineBitRate(int width, int height) { return int64_t(double(width) * height * 30 * 0.12); }

struct RawFrames {
    std::filesystem::path file;
    int width = 0, height = 0, count = 0;
    size_t frameBytes = 0;
    uint8_t* bytes = nullptr;
    size_t size = 0;

    RawFrames(int w, int h, int frames) : width(w), height(h), count(frames) {
        file = std::filesystem::temp_directory_path() /
               ("hv-encoder-bench-" + std::to_string(getpid()) + "-" + std::to_string(h) + ".nv12");
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=" + size + ":rate=30", "-frames:v", std::to_string(frames), "-pix_fmt", "nv12", "-f",
                    "rawvideo", file.string()});
        frameBytes = size_t(w) * h * 3 / 2;
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) return;
        this->size = size_t(std::filesystem::file_size(file));
        if (this->size < frameBytes * size_t(frames)) {
            ::close(fd);
            return;
        }
        void* m = ::mmap(nullptr, this->size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        if (m != MAP_FAILED) bytes = static_cast<uint8_t*>(m);
    }
    ~RawFrames() {
        if (bytes) ::munmap(bytes, size);
        std::filesystem::remove(file);
    }
    bool ok() const { return bytes != nullptr; }

    // Frame i as a pixel buffer over the mapped file (no copy).
    media::PixelBufferRef frame(int i) const {
        uint8_t* luma = bytes + frameBytes * size_t(i);
        std::vector<media::PixelBuffer::ExternalPlane> planes{{luma, size_t(width)},
                                                              {luma + size_t(width) * height, size_t(width)}};
        return media::PixelBuffer::createWithPlanes(width, height, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange,
                                                    planes, [] {});
    }
};

// CPU ms per frame of ffmpeg encoding the raw frames; `extra` are more encoder options.
double ffmpegMsPerFrame(const RawFrames& raw, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"ffmpeg",   "-nostdin",
                                  "-v",       "error",
                                  "-f",       "rawvideo",
                                  "-pix_fmt", "nv12",
                                  "-s",       std::to_string(raw.width) + "x" + std::to_string(raw.height),
                                  "-r",       "30",
                                  "-i",       raw.file.string(),
                                  "-c:v",     "libx264",
                                  "-preset",  "veryfast",
                                  "-tune",    "zerolatency"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "null", "-"});
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const ProcessResult result = runProcess(args);
    if (result.exitStatus != 0) return NAN;
    return (cpuSeconds(RUSAGE_CHILDREN) - before) * 1000.0 / raw.count;
}

// CPU ms per frame of our session encoding the raw frames at the engine's settings.
double sessionMsPerFrame(const RawFrames& raw, int& encoded) {
    std::mutex lock;
    std::condition_variable done;
    int out = 0;
    std::unique_ptr<codec::H264CompressionSession> session;
    codec::H264CompressionSession::create(
        raw.width, raw.height, {},
        [&](int32_t, media::SampleBufferRef sample, std::shared_ptr<void>) {
            std::lock_guard<std::mutex> guard(lock);
            if (sample) ++out;
            done.notify_all();
        },
        session);
    if (!session) return NAN;
    const int64_t rate = engineBitRate(raw.width, raw.height);
    session->setAllowTemporalCompression(true);
    session->setAllowFrameReordering(false);
    session->setMaxKeyFrameInterval(60);
    session->setMaxKeyFrameIntervalDuration(2.0);
    session->setExpectedFrameRate(30);
    session->setAverageBitRate(rate);
    session->setDataRateLimits(double(rate) * 1.4 * 0.125 * 5.0, 5.0);

    const double before = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < raw.count; ++i) {
        // Paced as the render clock would: never more than two frames waiting.
        while (session->queuedFrameCount() > 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        session->encodeFrame(raw.frame(i), media::MediaTime::make(i * 1000000LL / 30, 1000000),
                             media::MediaTime::make(33333, 1000000), false);
    }
    session->completeFrames();
    const double ms = (cpuSeconds(RUSAGE_SELF) - before) * 1000.0 / raw.count;
    std::lock_guard<std::mutex> guard(lock);
    encoded = out;
    return ms;
}

void BM_EncoderSessionAgainstFfmpeg(benchmark::State& state) {
    const int height = int(state.range(0));
    const int width = height * 16 / 9;
    const double load = loadAverage();
    RawFrames raw(width, height, 150);
    if (!raw.ok()) {
        state.SkipWithError("ffmpeg made no raw frames");
        return;
    }
    const int64_t rate = engineBitRate(width, height);
    for (auto _ : state) {
        int encoded = 0;
        const double ours = sessionMsPerFrame(raw, encoded);
        const double plain = ffmpegMsPerFrame(raw, {});
        const double sameRate =
            ffmpegMsPerFrame(raw, {"-b:v", std::to_string(rate), "-maxrate", std::to_string(int64_t(rate * 1.4)),
                                   "-bufsize", std::to_string(int64_t(rate * 1.4 * 5))});
        state.counters["session_cpu_ms_per_frame"] = ours;
        state.counters["ffmpeg_cpu_ms_per_frame"] = plain;
        state.counters["ffmpeg_same_rate_cpu_ms_per_frame"] = sameRate;
        state.counters["ratio_to_ffmpeg"] = ours / plain;
        state.counters["ratio_to_ffmpeg_same_rate"] = ours / sameRate;
        state.counters["frames_encoded"] = encoded;
    }
    state.counters["load_average"] = load;
}

}  // namespace

BENCHMARK(BM_EncoderSessionAgainstFfmpeg)->Arg(720)->Arg(1080)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
