// Glass to glass, as far as a machine can see it: each render tick composes a
// camera picture with the tick's number painted into it (16 blocks: a 12-bit
// number and a 4-bit check), the engine streams 720p30 with its real-time
// settings to tools/peers' nginx, and ffmpeg plays the stream back from nginx
// (no input buffering, low-delay decoding on one thread), cropped to the
// blocks as grey levels.
// Each decoded picture's number is read and matched with the time of the
// tick that composed it.
//
// Prints the median and 95th percentile of render tick -> decoded picture,
// the pictures matched, and the seconds of audio the engine keeps queued for
// interleaving (the sender sends a video frame once the audio queued after it
// holds more than a second: that queue is part of every frame's way).
//
// Needs the test peers: eval "$(tools/peers start)"; build/dev/bench/stream_latency_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "bench/BenchStudio.h"
#include "engine/encoding/EngineViewController.h"
#include "tests/support/CompositorFakeInput.h"

extern char** environ;

using namespace hv;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320, kHeight = 180;  // the camera's; the stream is 4 times as large
constexpr int kBlock = 20;                  // 16 blocks across the top of the camera picture
constexpr int kBits = 16;
constexpr double kSeconds = 20;

int checkOf(int number) { return (number ^ (number >> 4) ^ (number >> 8)) & 0xF; }

// The camera picture of tick `number`: grey, a bar moving below, the code on top.
media::PixelBufferRef numberedFrame(int number) {
    auto frame = media::PixelBuffer::create(kWidth, kHeight, media::kPixelFormat_32BGRA);
    const int code = (number & 0xFFF) | (checkOf(number & 0xFFF) << 12);
    const int bar = (number * 4) % kWidth;
    for (int y = 0; y < kHeight; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(frame->baseAddress() + y * frame->bytesPerRow());
        for (int x = 0; x < kWidth; ++x) {
            uint32_t grey = 0xFF808080u;
            if (y < kBlock)
                grey = (code >> (x / kBlock)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
            else if (x >= bar && x < bar + 8)
                grey = 0xFFFFFFFFu;
            row[x] = grey;
        }
    }
    frame->setAttachment(media::kAttachmentAlphaChannelIsOpaqueKey, true, media::AttachmentMode::ShouldPropagate);
    return frame;
}

// The number in a decoded strip (1280 x 80 grey levels), or -1.
int readNumber(const uint8_t* strip) {
    const int block = kBlock * 4, width = kWidth * 4;
    int code = 0;
    for (int bit = 0; bit < kBits; ++bit)
        if (strip[(block / 2) * width + bit * block + block / 2] > 128) code |= 1 << bit;
    const int number = code & 0xFFF;
    return (code >> 12) == checkOf(number) ? number : -1;
}

// The studio's side of every tick: notes when each number was composed and
// hands the camera the next one, as the input controller promotes frames.
class NumberingController : public EngineViewController {
public:
    void rendereredFrame() override {
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            composedAt[size_t(current & 0xFFF)] = now;
        }
        ++current;
        {
            std::lock_guard<std::recursive_mutex> lock(input->lock);
            input->buffer = numberedFrame(current);
        }
        if (engine) engine->videoPixelBuffer({input}, true);
    }
    void completeTransition() override {}
    int transitionForScene() override { return 0; }
    bool virtualCamOutputSetting() override { return false; }
    bool sharingWindowSetting() override { return false; }
    void sendVirtualFrame(media::PixelBufferRef) override {}
    void sendFrameToSharing(const media::PixelBufferRef&) override {}
    bool demonstrateHalvoVidaConfirmed() override { return false; }
    bool takeJustAgreed() override { return false; }

    Clock::time_point composed(int number) {
        std::lock_guard<std::mutex> lock(mutex);
        return composedAt[size_t(number)];
    }

    RTMPEngine* engine = nullptr;
    std::shared_ptr<test::CompositorFakeInput> input = std::make_shared<test::CompositorFakeInput>(numberedFrame(0));
    int current = 0;  // render queue
    std::mutex mutex;
    std::array<Clock::time_point, 4096> composedAt{};
};

// ffmpeg playing the stream, its pictures' top strip on a pipe.
class Player {
public:
    explicit Player(const std::string& url) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::vector<std::string> args{"ffmpeg", "-nostdin",         "-v",       "error", "-fflags", "nobuffer",
                                            "-flags", "low_delay",        "-threads", "1",     "-i",      url,
                                            "-vf",    "crop=1280:80:0:0", "-pix_fmt", "gray",  "-f",      "rawvideo",
                                            "-"};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&mPid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        mFd = fds[0];
    }
    ~Player() {
        // The pipe goes first: ffmpeg blocked writing to it would never see the signal.
        if (mFd >= 0) ::close(mFd);
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            int status = 0;
            waitpid(mPid, &status, 0);
        }
    }
    bool started() const { return mPid > 0; }
    // The next decoded strip, false at the end of the stream.
    bool next(std::vector<uint8_t>& strip) {
        strip.resize(1280 * 80);
        size_t have = 0;
        while (have < strip.size()) {
            const ssize_t r = ::read(mFd, strip.data() + have, strip.size() - have);
            if (r <= 0) return false;
            have += size_t(r);
        }
        return true;
    }

private:
    pid_t mPid = -1;
    int mFd = -1;
};

void BM_RenderTickToDecodedPicture(benchmark::State& state) {
    const double load = bench::loadAverage();
    const std::string url = bench::peer("HV_TEST_RTMP_URL");
    if (url.empty()) {
        state.SkipWithError("no RTMP server: start the test peers first (eval \"$(tools/peers start)\")");
        return;
    }
    NumberingController controller;
    EngineViewController::setSharedController(&controller);
    {
        bench::BenchStudio studio;
        studio.build(4000000);
        controller.engine = studio.engine.get();
        studio.engine->videoPixelBuffer({controller.input}, true);
        studio.engine->start();
        const std::string key = "latency" + std::to_string(getpid());
        if (studio.engine->startStream(url, key, std::nullopt, false, false) != 0) {
            state.SkipWithError("could not connect to the RTMP server");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            std::vector<double> latencies;
            int decoded = 0;
            double queued = 0;
            int queuedSamples = 0;
            for (auto _ : state) {
                Player player(url + "/" + key);
                if (!player.started()) {
                    state.SkipWithError("ffmpeg could not be started");
                    break;
                }
                std::atomic<bool> reading{true};
                std::thread sampler([&] {
                    while (reading) {
                        queued += studio.engine->totalDur();
                        ++queuedSamples;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                });
                std::vector<uint8_t> strip;
                const auto end = Clock::now() + std::chrono::duration<double>(kSeconds);
                while (Clock::now() < end && player.next(strip)) {
                    const auto seen = Clock::now();
                    ++decoded;
                    const int number = readNumber(strip.data());
                    if (number < 0) continue;
                    const auto composed = controller.composed(number);
                    const double seconds = std::chrono::duration<double>(seen - composed).count();
                    // A number seen again 136 s later would match an old tick: none lasts that long here.
                    if (seconds > 0 && seconds < 30) latencies.push_back(seconds);
                }
                reading = false;
                sampler.join();
            }
            studio.engine->stop(false);
            studio.engine->waitForFinish();
            std::sort(latencies.begin(), latencies.end());
            auto at = [&](double q) { return latencies.empty() ? NAN : latencies[size_t(q * (latencies.size() - 1))]; };
            state.counters["median_s"] = at(0.5);
            state.counters["p95_s"] = at(0.95);
            state.counters["min_s"] = at(0);
            state.counters["pictures_decoded"] = decoded;
            state.counters["pictures_matched"] = double(latencies.size());
            state.counters["audio_queued_for_interleaving_s"] = queuedSamples ? queued / queuedSamples : NAN;
        }
        controller.engine = nullptr;
    }
    EngineViewController::setSharedController(nullptr);
    state.counters["load_average"] = load;
}

}  // namespace

BENCHMARK(BM_RenderTickToDecodedPicture)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
