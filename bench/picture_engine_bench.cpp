// The picture engine on a program-like recipe: four 4:2:0 camera frames laid
// out 2 x 2, each colour-corrected and looked up in a colour cube, over a
// blurred backdrop, three overlays on top, the whole dissolved into a fifth
// picture; rendered and read back into pooled BGRA buffers.
//
// Counters: fps, milliseconds per stage (upload, draw, readback) and
// memcpy_floor_ms, the time to merely copy the same bytes (the camera frames
// in, the result out) — no renderer can go below it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "platform/image/Filter.h"
#include "platform/image/Image.h"
#include "platform/image/RenderContext.h"
#include "platform/media/PixelBufferPool.h"

namespace {

using namespace hv;
using namespace hv::image;

// CPU time of the whole process (the renderer's threads included), in ms.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec) +
            double(usage.ru_stime.tv_usec)) /
           1e3;
}

media::PixelBufferRef cameraFrame(int w, int h, int seed) {
    auto buffer = media::PixelBuffer::create(w, h, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = buffer->baseAddressOfPlane(0) + size_t(y) * buffer->bytesPerRowOfPlane(0);
        for (int x = 0; x < w; ++x) row[x] = uint8_t(16 + (x + y * 2 + seed * 40) % 220);
    }
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* row = buffer->baseAddressOfPlane(1) + size_t(y) * buffer->bytesPerRowOfPlane(1);
        for (int x = 0; x < w / 2; ++x) {
            row[2 * x] = uint8_t(64 + (x + seed * 30) % 128);
            row[2 * x + 1] = uint8_t(64 + (y + seed * 50) % 128);
        }
    }
    return buffer;
}

// An opaque BGRA frame as a camera hands it: a gradient over the whole frame.
media::PixelBufferRef bgraCameraFrame(int w, int h) {
    auto frame = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    frame->lockBaseAddress();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->baseAddress() + size_t(y) * frame->bytesPerRow();
        for (int x = 0; x < w; ++x) {
            row[4 * x] = uint8_t(x), row[4 * x + 1] = uint8_t(y), row[4 * x + 2] = uint8_t(x + y), row[4 * x + 3] = 255;
        }
    }
    frame->unlockBaseAddress();
    return frame;
}

Image overlay(int w, int h, uint8_t shade) {
    std::vector<uint8_t> bytes(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bytes[(size_t(y) * w + x) * 4];
            const uint8_t a = uint8_t(128 + (x * 127) / w);
            p[0] = uint8_t(shade * a / 255), p[1] = uint8_t(200 * a / 255), p[2] = uint8_t(60 * a / 255), p[3] = a;
        }
    }
    return Image::imageWithBitmap(w, h, bytes.data(), size_t(w) * 4);
}

std::shared_ptr<const CubeData> warmCube(int n) {
    auto cube = std::make_shared<CubeData>();
    cube->dimension = n;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float fr = float(r) / float(n - 1), fg = float(g) / float(n - 1), fb = float(b) / float(n - 1);
                cube->values.insert(cube->values.end(), {std::min(1.0f, fr * 1.1f), fg, fb * 0.9f, 1.0f});
            }
    return cube;
}

// One tile as the compositor places it: corrected, moved and scaled into its
// box, clamped and cropped to the box.
Image tile(const Image& frame, const Rect& box, const std::shared_ptr<const CubeData>& cube) {
    Image p = frame.imageByApplyingFilter("CIColorCube",
                                          {{"inputCubeDimension", double(cube->dimension)}, {"inputCubeData", cube}});
    p = p.imageByApplyingFilter("CIColorControls", {{kCIInputSaturationKey, 1.3}, {kCIInputBrightnessKey, 0.02}});
    const Rect e = frame.extent();
    AffineTransform t = AffineTransform::scale(box.width / e.width, box.height / e.height)
                            .concat(AffineTransform::translation(box.x, box.y));
    return p.imageByApplyingTransform(t).imageByClampingToExtent().imageByCroppingToRect(box);
}

struct Scene {
    std::vector<media::PixelBufferRef> cameras;
    Image backdrop;
    std::vector<Image> overlays;
    std::shared_ptr<const CubeData> cube;
    size_t cameraBytes = 0;
};

Scene makeScene(int w, int h) {
    Scene s;
    for (int i = 0; i < 5; ++i) s.cameras.push_back(cameraFrame(w, h, i));
    for (int i = 0; i < 4; ++i) s.cameraBytes += s.cameras[i]->dataSize();
    s.backdrop = overlay(w, h, 90);
    s.overlays = {overlay(w * 5 / 16, h / 7, 200), overlay(h / 4, h / 4, 30), overlay(w, h / 12, 120)};
    s.cube = warmCube(33);
    return s;
}

Image program(const Scene& s, int w, int h) {
    const double bw = w / 2.0, bh = h / 2.0, m = w / 64.0;
    Image canvas = s.backdrop.imageByApplyingFilter("CIGaussianBlur", {{kCIInputRadiusKey, 20.0}})
                       .imageByCroppingToRect({0, 0, double(w), double(h)})
                       .imageByCompositingOverImage(Image::imageWithColor({0, 0, 0, 1}));
    for (int i = 0; i < 4; ++i) {
        const Rect box{(i % 2) * bw + m, (i / 2) * bh + m, bw - 2 * m, bh - 2 * m};
        canvas = tile(Image::imageWithPixelBuffer(s.cameras[i]), box, s.cube).imageByCompositingOverImage(canvas);
    }
    const Point places[3] = {{m, m}, {w - h / 4.0 - m, h - h / 4.0 - m}, {0, h / 2.0}};
    for (int i = 0; i < 3; ++i) {
        canvas = s.overlays[i]
                     .imageByApplyingTransform(AffineTransform::translation(places[i].x, places[i].y))
                     .imageByCompositingOverImage(canvas);
    }
    Image target = Image::imageWithPixelBuffer(s.cameras[4]);
    return canvas.imageByApplyingFilter("CIDissolveTransition",
                                        {{kCIInputTargetImageKey, target}, {kCIInputTimeKey, 0.4}});
}

void BM_PictureEngine(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    std::string error;
    auto context = RenderContext::create(&error);
    if (!context) {
        state.SkipWithError(("no render context: " + error).c_str());
        return;
    }
    media::PixelBufferAttributes attributes;
    attributes.width = w;
    attributes.height = h;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    auto pool = media::PixelBufferPool::create({}, attributes);
    Scene scene = makeScene(w, h);
    // The first frame builds the shader programs; time the steady state.
    context->renderToPool(program(scene, w, h), *pool);
    double upload = 0, draw = 0, readback = 0;
    int64_t frames = 0;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        auto buffer = context->renderToPool(program(scene, w, h), *pool);
        if (!buffer) {
            state.SkipWithError("render failed");
            return;
        }
        const auto stats = context->lastStatistics();
        upload += stats.uploadMs, draw += stats.drawMs, readback += stats.readbackMs;
        ++frames;
        benchmark::DoNotOptimize(buffer->baseAddress());
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["upload_ms"] = upload / double(frames);
    state.counters["draw_ms"] = draw / double(frames);
    state.counters["readback_ms"] = readback / double(frames);
    // Less bent by a busy machine than the times above: the work itself.
    state.counters["cpu_ms"] = (processCpuMs() - cpuBefore) / double(frames);
    state.SetLabel(context->rendererName());
}
BENCHMARK(BM_PictureEngine)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The program with one full-frame camera, as the compositor builds it: a
// black base, the frame placed, clamped and cropped over it, the whole
// cropped to the frame. Argument: 0 for a BGRA camera, 1 for 4:2:0.
void BM_OneCameraOverBlack720p(benchmark::State& state) {
    const int w = 1280, h = 720;
    std::string error;
    auto context = RenderContext::create(&error);
    if (!context) {
        state.SkipWithError(("no render context: " + error).c_str());
        return;
    }
    media::PixelBufferRef frame = cameraFrame(w, h, 1);
    if (state.range(0) == 0) {
        frame = bgraCameraFrame(w, h);
    }
    auto output = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    const Rect box{0, 0, double(w), double(h)};
    auto recipe = [&] {
        Image placed = Image::imageWithPixelBuffer(frame).imageByClampingToExtent().imageByCroppingToRect(box);
        return placed.imageByCompositingOverImage(Image::imageWithColor({0, 0, 0, 1})).imageByCroppingToRect(box);
    };
    context->render(recipe(), *output);
    double draw = 0, upload = 0;
    for (auto _ : state) {
        context->render(recipe(), *output);
        const auto stats = context->lastStatistics();
        draw += stats.drawMs, upload += stats.uploadMs;
    }
    state.counters["draw_ms"] = draw / double(state.iterations());
    state.counters["upload_ms"] = upload / double(state.iterations());
    state.counters["draws"] = context->lastStatistics().draws;
    state.SetLabel(context->rendererName());
}
BENCHMARK(BM_OneCameraOverBlack720p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoder's picture of a 720p program: one opaque camera frame (BGRA as
// a camera hands it, or 4:2:0) over black, gamma 1.05, BT.709 4:2:0 at the
// same size, with or without the BGRA program frame from the same render.
// Arguments: camera format (0 BGRA, 1 4:2:0), BGRA frame wanted (0, 1).
void BM_EncoderPicture720p(benchmark::State& state) {
    const int w = 1280, h = 720;
    std::string error;
    auto context = RenderContext::create(&error);
    if (!context) {
        state.SkipWithError(("no render context: " + error).c_str());
        return;
    }
    media::PixelBufferRef frame = cameraFrame(w, h, 1);
    if (state.range(0) == 0) {
        frame = bgraCameraFrame(w, h);
        frame->setAttachment(media::kAttachmentAlphaChannelIsOpaqueKey, true, media::AttachmentMode::ShouldPropagate);
    }
    auto bgra = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    auto nv12 = media::PixelBuffer::create(w, h, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    const RenderContext::EncoderPicture encoder{nv12.get(), 1.05};
    const Rect box{0, 0, double(w), double(h)};
    auto recipe = [&] {
        Image placed = Image::imageWithPixelBuffer(frame).imageByClampingToExtent().imageByCroppingToRect(box);
        return placed.imageByCompositingOverImage(Image::imageWithColor({0, 0, 0, 1})).imageByCroppingToRect(box);
    };
    media::PixelBuffer* rgba = state.range(1) ? bgra.get() : nullptr;
    context->render(recipe(), w, h, rgba, &encoder);
    double draw = 0, upload = 0, readback = 0;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        context->render(recipe(), w, h, rgba, &encoder);
        const auto stats = context->lastStatistics();
        draw += stats.drawMs, upload += stats.uploadMs, readback += stats.readbackMs;
    }
    state.counters["cpu_ms"] = (processCpuMs() - cpuBefore) / double(state.iterations());
    state.counters["draw_ms"] = draw / double(state.iterations());
    state.counters["upload_ms"] = upload / double(state.iterations());
    state.counters["readback_ms"] = readback / double(state.iterations());
    state.SetLabel(context->rendererName());
}
BENCHMARK(BM_EncoderPicture720p)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: copying the four camera frames in and the BGRA result out.
void BM_MemcpyFloor(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const size_t in = size_t(w) * h * 3 / 2 * 4, out = size_t(w) * h * 4;
    std::vector<uint8_t> src(in + out, 1), dst(in + out, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), in);
        std::memcpy(dst.data() + in, src.data() + in, out);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in + out));
}
BENCHMARK(BM_MemcpyFloor)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
