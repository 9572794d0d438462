// What a pointer move over the stage costs with 30 overlays on a 1080p
// program: the hit test of the overlay tree under its lock, the stage's
// conversions and hot zones, and the repaint of the outline and buttons over
// a 1920 × 1080 stage; and how long the render thread, taking the same lock
// once a frame at 30 frames a second, waits for it meanwhile.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/stage/StageGeometry.h"
#include "video/compositor/HVBufferCALayer.h"

namespace {

using namespace hv;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080, kOverlays = 30;

struct Tree {
    Tree() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "stage_hover_bench";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
        root = std::make_shared<HVBufferCALayer>();
        root->setBounds({0, 0, double(kW), double(kH)});
        QImage picture(240, 135, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(255, 0, 255));
        for (int i = 0; i < kOverlays; ++i) {
            auto layer = std::make_shared<OverlayLayer>();
            layer->setBounds({double(40 + (i % 6) * 300), double(40 + (i / 6) * 200), 240, 135});
            layer->setContents(picture);
            layer->setOverlay(HVOverlay::initWithImage(picture));
            root->addSublayer(layer);
        }
    }
    HVBufferCALayerRef root;
    std::recursive_mutex lock;  // the tree's lock, as the stage and the rebuild take it
};

// One hover step at a stage point: hit test under the lock, zones, repaint.
void hoverStep(Tree& tree, QImage& stageImage, image::Point p) {
    const stage::StageSpace s{double(kW), double(kH), double(kW), double(kH), double(kW), double(kH)};
    const image::Point inLayer = stage::convertPointToOverlayLayer(s, p);
    OverlayLayerRef hit;
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        hit = tree.root->hitTest(inLayer);
    }
    stageImage.fill(Qt::transparent);
    if (!hit) return;
    const image::Rect r = stage::convertOverlayRectToWindow(s, hit->bounds());
    const bool corner = stage::cornerZone(p, r, false);
    benchmark::DoNotOptimize(corner);
    const image::Point button = stage::hideButtonOrigin(r, {27, 27}, {});
    const auto outline = stage::overlayOutlineFrame(r, {}, stage::horizontalMargin(s));
    QPainter painter(&stageImage);
    painter.setRenderHint(QPainter::Antialiasing);
    if (outline) {
        painter.setPen(QPen(QColor(255, 255, 255, 128), 2));
        painter.drawRoundedRect(QRectF(outline->x, kH - outline->maxY(), outline->width, outline->height), 2, 2);
    }
    painter.setBrush(QColor(40, 40, 40, 230));
    painter.drawEllipse(QRectF(button.x, kH - button.y - 27, 27, 27));
}

void BM_StageHover(benchmark::State& state) {
    Tree tree;
    QImage stageImage(kW, kH, QImage::Format_ARGB32_Premultiplied);
    // The render thread: a frame every 1/30 s, each taking the tree's lock.
    std::atomic<bool> stop{false};
    std::vector<double> waits;
    std::thread render([&] {
        while (!stop) {
            const auto before = Clock::now();
            {
                std::lock_guard<std::recursive_mutex> guard(tree.lock);
                waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
                benchmark::DoNotOptimize(tree.root->sublayers().size());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(33333));
        }
    });
    int i = 0;
    for (auto _ : state) {
        // Across the grid of overlays and the gaps between them.
        const image::Point p{double((i * 37) % kW), double((i * 53) % kH)};
        hoverStep(tree, stageImage, p);
        ++i;
    }
    stop = true;
    render.join();
    if (!waits.empty()) {
        double sum = 0;
        for (double w : waits) sum += w;
        state.counters["render_wait_mean_us"] = sum / double(waits.size());
        state.counters["render_wait_max_us"] = *std::max_element(waits.begin(), waits.end());
        state.counters["render_frames"] = double(waits.size());
    }
}
BENCHMARK(BM_StageHover)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
