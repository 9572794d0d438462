// Cost of drawing a frame buffer from a pool and giving it back, against
// making a new buffer each time, for a 1080p BGRA frame.
#include <benchmark/benchmark.h>

#include "platform/media/PixelBufferPool.h"

using namespace hv::media;

namespace {

PixelBufferAttributes frameAttributes(bool global) {
    PixelBufferAttributes a;
    a.width = 1920;
    a.height = 1080;
    a.pixelFormat = kPixelFormat_32BGRA;
    a.globalSurface = global;
    return a;
}

void BM_PoolDrawAndRelease(benchmark::State& state) {
    auto pool = PixelBufferPool::create({}, frameAttributes(state.range(0) != 0));
    for (auto _ : state) {
        auto buffer = pool->createPixelBuffer();
        benchmark::DoNotOptimize(buffer->baseAddress());
    }
}
BENCHMARK(BM_PoolDrawAndRelease)->Arg(0)->Arg(1)->ArgName("global");

void BM_NewSurfaceBufferEachFrame(benchmark::State& state) {
    const auto attributes = frameAttributes(state.range(0) != 0);
    for (auto _ : state) {
        auto buffer = PixelBuffer::create(attributes);
        // Touch every page once, as a renderer writing the frame would.
        for (size_t offset = 0; offset < buffer->dataSize(); offset += 4096) buffer->baseAddress()[offset] = 1;
        benchmark::DoNotOptimize(buffer->baseAddress());
    }
}
BENCHMARK(BM_NewSurfaceBufferEachFrame)->Arg(0)->Arg(1)->ArgName("global");

void BM_PoolBufferWithAttachments(benchmark::State& state) {
    auto pool = PixelBufferPool::create({}, frameAttributes(false));
    for (auto _ : state) {
        auto buffer = pool->createPixelBuffer();
        buffer->setAttachment(kAttachmentYCbCrMatrixKey, kAttachmentValueITU_R_709_2, AttachmentMode::ShouldPropagate);
        buffer->setAttachment("PANX", 0.5, AttachmentMode::ShouldPropagate);
        benchmark::DoNotOptimize(buffer->attachment("PANX"));
    }
}
BENCHMARK(BM_PoolBufferWithAttachments);

}  // namespace
