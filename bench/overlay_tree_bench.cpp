// What the overlay layer tree costs: one rebuild of a tree of ten overlays
// (four pictures, two texts, a ticker, a running countdown, a GIF and a 720p
// movie) as the animation timer makes it on "com.halvo.gifqueue", with that
// queue's CPU share at the tree's own tick rate; and the engine's cost of a
// 720p frame composed and rendered with that tree animating (a rebuild every
// frame at 30 frames a second) against no overlays.
#include <benchmark/benchmark.h>

#include <time.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/foundation/Process.h"
#include "platform/image/RenderContext.h"
#include "bench/BenchOverlaysViewController.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "tests/support/TwoColourGif.h"
#include "tests/support/CompositorFakeInput.h"
#include "video/compositor/HVRenderer.h"

namespace {

using namespace hv;

constexpr int kW = 1280, kH = 720;

class BenchViewController : public bench::QuietOverlaysViewController {
public:
    BenchViewController() : QuietOverlaysViewController({double(kW), double(kH)}, 1.0f) {}
};

double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The studio of the benchmark: the program overlay controller on a 720p
// renderer with a camera picture, its clock driven here.
struct Studio {
    Studio() {
        bench::startGuiApplication();
        // One data folder for the run (the overlay folder's path is read once), removed at exit.
        static const std::filesystem::path data = [] {
            const auto path = std::filesystem::temp_directory_path() / ("hv-overlay-bench-" + std::to_string(getpid()));
            std::filesystem::create_directories(path);
            setenv("XDG_DATA_HOME", path.c_str(), 1);
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(
                    std::filesystem::temp_directory_path() / ("hv-overlay-bench-" + std::to_string(getpid())), ec);
            });
            return path;
        }();
        folder = data;
        HVOverlay::setClock([this] { return now; });
        program = std::make_shared<OverlayController>();
        renderer->setRenderWidth(kW, kH);
        renderer->setPipSettings(std::make_shared<HVPIPSettings>());
        renderer->setSource(0);
        renderer->setOverlayController(program.get());
        program->setRenderer(renderer);
        auto camera = media::PixelBuffer::create(kW, kH, media::kPixelFormat_32BGRA);
        camera->lockBaseAddress();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                reinterpret_cast<std::uint32_t*>(camera->baseAddress() + y * camera->bytesPerRow())[x] = 0xff406080u;
        camera->unlockBaseAddress();
        cameras.push_back(std::make_shared<test::CompositorFakeInput>(camera));
    }
    ~Studio() {
        program->setOverlays({});
        HVOverlay::setClock(nullptr);
    }

    void makeTree() {
        HVOutlineItemList items;
        for (QColor c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue), QColor(Qt::white)}) {
            QImage picture(320, 180, QImage::Format_ARGB32);
            picture.fill(c);
            items.push_back(HVOverlay::initWithImage(picture));
        }
        TextAttributes a;
        a.fontName = "DejaVu Sans";
        a.fontSize = 36;
        a.color = {1, 1, 1, 1};
        items.push_back(
            HVOverlay::initWithText(AttributedText::fromUtf8("Lower third", a), image::Color{0, 0, 0, 0.6}, 0));
        items.push_back(HVOverlay::initWithText(AttributedText::fromUtf8("Live from the studio", a), std::nullopt, 2));
        HVOverlayRef ticker = HVOverlay::initWithText(AttributedText::fromUtf8("Breaking: the ticker runs along", a),
                                                      image::Color{1, 0, 0, 1}, 0);
        ticker->setIsTicker(true);
        items.push_back(ticker);
        HVOverlayRef countdown = HVOverlay::initWithText(AttributedText::fromUtf8("5:00", a), std::nullopt, 0);
        countdown->setIsCountdown(true);
        countdown->setCountdownType("up");
        countdown->setStartTime(now);
        countdown->setMovieIsPlaying(true);
        items.push_back(countdown);
        items.push_back(HVOverlay::initWithFile(test::writeTwoColourGIF(
            folder / "bench.gif", {.side = 200, .delayHundredths = 5, .colours = {{{0, 255, 0}, {255, 0, 255}}}})));
        const std::string movie = (folder / "bench.mp4").string();
        runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=1280x720:r=30:d=20",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", movie});
        HVOverlayRef film = HVOverlay::initWithMovieFile(movie);
        if (film) {
            film->setMovieLoops(true);
            items.push_back(film);
        }
        HVOutlineItemList made;
        for (const HVOutlineItemRef& item : items) {
            if (!item) {
                std::fprintf(stderr, "an overlay of the tree could not be made\n");
                continue;
            }
            std::dynamic_pointer_cast<HVOverlay>(item)->clearCache();
            made.push_back(item);
        }
        program->setOverlays(made);
    }
    void rebuild() {
        now += 1.0 / 30;
        OverlayRebuilds::newOverlay(false, *renderer);
    }

    double now = 800000000;
    std::filesystem::path folder;
    BenchViewController main;
    std::shared_ptr<OverlayController> program;
    std::shared_ptr<HVRenderer> renderer = std::make_shared<HVRenderer>();
    std::vector<CompositorInputRef> cameras;
};

void BM_OverlayTreeRebuild(benchmark::State& state) {
    Studio studio;
    studio.makeTree();
    studio.rebuild();
    const double cpu0 = threadCPUSeconds();
    for (auto _ : state) studio.rebuild();
    const double cpu = (threadCPUSeconds() - cpu0) / double(state.iterations());
    const float period = studio.program->currentLayer()->minTime();
    state.counters["nodes"] = double(studio.program->currentLayer()->sublayers().size());
    state.counters["ticks_per_s"] = 1.0 / double(period);
    // The animation queue's share of one core: a rebuild per tick.
    state.counters["gifqueue_cpu_pct"] = 100.0 * cpu / double(period);
}
BENCHMARK(BM_OverlayTreeRebuild)->Unit(benchmark::kMicrosecond);

// Arg 0: no overlays; 1: the tree, rebuilt for every frame as at 30 ticks a second.
void BM_EngineFrame720p(benchmark::State& state) {
    Studio studio;
    std::string error;
    std::unique_ptr<image::RenderContext> context = image::RenderContext::create(&error);
    if (!context) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (state.range(0) == 1) studio.makeTree();
    studio.rebuild();
    auto output = media::PixelBuffer::create(kW, kH, media::kPixelFormat_32BGRA);
    for (auto _ : state) {
        if (state.range(0) == 1) studio.rebuild();
        studio.renderer->videoPixelBuffer(studio.cameras, true, false);
        studio.renderer->render();
        context->render(studio.renderer->outputImage(), *output);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 1 ? "10 overlays animating" : "no overlays");
}
BENCHMARK(BM_EngineFrame720p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
