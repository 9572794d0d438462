// The compositor's render pass at 720p with four camera inputs side by side
// and a round picture-in-picture: building the picture recipe alone, and the
// recipe rendered into a BGRA frame as the engine does on every tick. Then a
// chroma-keyed 720p camera over a blurred backdrop picture with three
// overlays on top, rendered into a frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "platform/image/RenderContext.h"
#include "platform/media/PixelFormat.h"
#include "video/compositor/HVChromaKeyOverlay.h"
#include "video/compositor/HVRenderer.h"
#include "tests/support/CompositorFakeInput.h"

#include <QImage>
#include <QPainter>

using namespace hv;

namespace {

// Makes one opaque 1920 x 1080 BGRA camera picture. The shade sets the red level and changes both
// gradients, so inputs with different shades have different pixels.
media::PixelBufferRef frame(uint8_t shade) {
    auto buffer = media::PixelBuffer::create(1920, 1080, media::kPixelFormat_32BGRA);
    buffer->lockBaseAddress();
    for (int y = 0; y < 1080; ++y) {
        // Rows are stepped by the buffer's own stride, since a row may be longer than the 7680
        // bytes its pixels take.
        uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
        for (int x = 0; x < 1920; ++x) {
            // The cast keeps the low eight bits, so blue repeats as stripes: with shade 40, x = 6
            // gives 240 and x = 7 gives 280 - 256 = 24.
            row[4 * x + 0] = uint8_t(x * shade);
            row[4 * x + 1] = uint8_t(y + shade);
            row[4 * x + 2] = shade;
            row[4 * x + 3] = 255;
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

// Holds the renderer and the five inputs for a whole run. Pictures are filled once in the
// constructor, outside the timed loop, and every tick hands over the same buffers again.
struct Scene {
    std::shared_ptr<HVRenderer> renderer = std::make_shared<HVRenderer>();
    std::vector<CompositorInputRef> cams;
    std::vector<CompositorInputRef> pip;

    Scene() {
        renderer->setRenderWidth(1280, 720);
        auto settings = std::make_shared<HVPIPSettings>();
        settings->setVisible(true);
        settings->setRound(true);
        settings->setSize({180, 180});
        settings->setLocation({0.78, 0.06});
        renderer->setPipSettings(settings);
        renderer->setSource(0);
        for (uint8_t s : {40, 90, 140, 190}) cams.push_back(std::make_shared<test::CompositorFakeInput>(frame(s)));
        pip.push_back(std::make_shared<test::CompositorFakeInput>(frame(230)));
    }
    // New frames arrive from every input, as on a live tick.
    void deliver() {
        renderer->videoPixelBuffer(cams, true, false);
        renderer->videoPIPPixelBuffer(pip, true, false);
    }
};

// No render context takes part: only the node count of the output image is read, and DoNotOptimize
// keeps that read from being dropped as unused.
void BM_RenderPassRecipe(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.deliver();
        scene.renderer->render();
        benchmark::DoNotOptimize(scene.renderer->outputImage().nodeCount());
    }
}
BENCHMARK(BM_RenderPassRecipe)->Unit(benchmark::kMicrosecond);

// Delivers the scene's frames, renders and reads the program back into a 720p
// BGRA buffer once per iteration; reports the last frame's stage times.
template <typename SceneType>
void renderFramesInto720p(benchmark::State& state, SceneType& scene, image::RenderContext& context) {
    // One output buffer serves every iteration, so its allocation stays out of the figures.
    auto output = media::PixelBuffer::create(1280, 720, media::kPixelFormat_32BGRA);
    for (auto _ : state) {
        scene.deliver();
        scene.renderer->render();
        context.render(scene.renderer->outputImage(), *output);
    }
    // These counters come from a single render and are no average over the run, so they need not
    // add up to the reported time per iteration.
    const auto stats = context.lastStatistics();
    state.counters["upload_ms"] = stats.uploadMs;
    state.counters["draw_ms"] = stats.drawMs;
    state.counters["readback_ms"] = stats.readbackMs;
    state.counters["draws"] = stats.draws;
    // kIsRate divides the count by the elapsed time, wall-clock here because both callers register
    // with UseRealTime: 500 iterations in 2 s show as 250.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(context.rendererName());
}

void BM_RenderPassIntoFrame720p(benchmark::State& state) {
    Scene scene;
    std::string error;
    auto context = image::RenderContext::create(&error);
    // SkipWithError only marks the run as failed and does not leave the function, so the return is
    // needed before the context is dereferenced.
    if (!context) {
        state.SkipWithError(("no OpenGL ES context: " + error).c_str());
        return;
    }
    renderFramesInto720p(state, scene, *context);
}
// Wall time is measured because time spent waiting for the drawing to finish would not show in
// this thread's CPU time.
BENCHMARK(BM_RenderPassIntoFrame720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Paints a greyish ellipse on green, centred at (640, 400) with radii 200 and 300, so it spans x
// 440 to 840 and y 100 to 700. At (640, 250) dy is -0.5 and the sum 0.25, inside; at (900, 400) dx
// is 1.3 and the sum 1.69, green.
media::PixelBufferRef greenScreen720p() {
    auto buffer = media::PixelBuffer::create(1280, 720, media::kPixelFormat_32BGRA);
    buffer->lockBaseAddress();
    for (int y = 0; y < 720; ++y) {
        uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
        for (int x = 0; x < 1280; ++x) {
            const double dx = (x - 640) / 200.0, dy = (y - 400) / 300.0;
            const bool subject = dx * dx + dy * dy < 1;
            row[4 * x + 0] = subject ? 150 : 30;
            row[4 * x + 1] = subject ? 160 : 220;
            row[4 * x + 2] = subject ? 170 : 40;
            row[4 * x + 3] = 255;
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

QImage overlayPicture(int w, int h, QColor fill, bool withHole) {
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(fill);
    if (withHole) {
        QPainter painter(&picture);
        // Source mode overwrites the pixels, alpha included. With the default mode, painting a
        // transparent colour would change nothing and leave no hole. For 1280 x 720 the hole is
        // 960 x 540 at (160, 90).
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(w / 8, h / 8, w * 3 / 4, h * 3 / 4, Qt::transparent);
    }
    return picture;
}

// One keyed camera, its backdrop and a tree of three overlay layers, all prepared in the
// constructor. The constructor also renders the backdrop, so the shared render context should be
// set before one is built.
struct KeyedScene {
    std::shared_ptr<HVRenderer> renderer = std::make_shared<HVRenderer>();
    std::vector<CompositorInputRef> cams;

    KeyedScene() {
        renderer->setRenderWidth(1280, 720);
        renderer->setSource(0);
        auto backdrop = std::make_shared<HVChromaKeyOverlay>();
        QImage scene(1600, 1200, QImage::Format_ARGB32);
        // The divisors keep each channel within a byte: the largest values are 1599 / 7 = 228,
        // 1199 / 5 = 239 and 2798 / 12 = 233.
        for (int y = 0; y < 1200; ++y)
            for (int x = 0; x < 1600; ++x) scene.setPixel(x, y, qRgb(x / 7, y / 5, (x + y) / 12));
        backdrop->setCachedImage(scene);
        backdrop->setTitle("bench backdrop");
        backdrop->setBlur(true);
        backdrop->setBlurLevel(4);
        backdrop->renderPixelBufferForSize(1280, 720, false, nullptr);  // blurred once, as on a size change
        auto keyed = std::make_shared<test::CompositorFakeInput>(greenScreen720p());
        keyed->chroma = true;  // a green-screen camera keyed over the backdrop
        keyed->realBackdrop = backdrop;
        cams.push_back(keyed);

        auto root = std::make_shared<HVBufferCALayer>();
        root->setBounds({0, 0, 1280, 720});
        struct Node {
            QImage picture;
            image::Rect bounds;
            float alpha;
        } nodes[] = {
            {overlayPicture(1280, 720, QColor(255, 255, 255, 200), true), {0, 0, 1280, 720}, 1.0f},    // frame
            {overlayPicture(1280, 160, QColor(20, 40, 120, 220), false), {0, 40, 1280, 160}, 0.9f},    // lower third
            {overlayPicture(200, 200, QColor(250, 200, 0, 255), false), {1040, 480, 200, 200}, 1.0f},  // logo
        };
        // Opacity goes on the overlay, while picture and position go on the layer that refers to
        // it. Layers are added in array order, beginning with the full-size frame.
        for (const Node& n : nodes) {
            auto overlay = std::make_shared<HVOverlay>();
            overlay->setAlpha(n.alpha);
            auto layer = std::make_shared<OverlayLayer>();
            layer->setOverlay(overlay);
            layer->setContents(n.picture);
            layer->setBounds(n.bounds);
            root->addSublayer(layer);
        }
        renderer->overlayLayerTree(root);
    }
    // Only the camera frame is delivered again; the overlay tree handed over in the constructor
    // stays as it is between ticks.
    void deliver() { renderer->videoPixelBuffer(cams, true, false); }
};

void BM_KeyedFrameWithBackdropAndOverlaysInto720p(benchmark::State& state) {
    std::string error;
    // The created context is moved into a shared pointer because the backdrop class is given it
    // too. If creation fails, the shared pointer is empty and the check below catches it.
    std::shared_ptr<image::RenderContext> context(image::RenderContext::create(&error).release());
    if (!context) {
        state.SkipWithError(("no OpenGL ES context: " + error).c_str());
        return;
    }
    HVChromaKeyOverlay::setRenderContext(context);
    KeyedScene scene;
    renderFramesInto720p(state, scene, *context);
    // The context was set for the whole class, so it is cleared here to keep it from carrying over
    // into whatever runs next.
    HVChromaKeyOverlay::setRenderContext(nullptr);
}
BENCHMARK(BM_KeyedFrameWithBackdropAndOverlaysInto720p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
