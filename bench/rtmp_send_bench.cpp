// The streaming send path: H.264 frames handed to the RTMP transport, wrapped
// as messages, chunked into the 128 MiB ring and drained by the writer thread
// into a loopback socket. A small RTMP sink on 127.0.0.1 answers the publish
// dialogue and then reads and discards everything.
//
// BM_SendPathToLoopback: frames of the given size until 64 MiB went out, each
// round waiting until the ring is empty (bytes per second = end-to-end rate).
// BM_RingAppendAndTake: the ring's copies alone, one append and one take per
// iteration.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchRtmpSink.h"
#include "engine/rtmp/libRTMPUtil.h"

namespace {

using namespace hv;
using bench::SinkServer;

void BM_SendPathToLoopback(benchmark::State& state) {
    SinkServer sink;
    libRTMPUtil util;
    util.startWriterThread();
    if (util.RTMPConnectToURL(sink.url(), "bench", std::nullopt) != 0) {
        state.SkipWithError("could not connect to the loopback sink");
        return;
    }
    const size_t frameSize = size_t(state.range(0));
    std::vector<uint8_t> frame(frameSize, 0x5A);
    const uint32_t nal = uint32_t(frameSize - 4);
    frame[0] = uint8_t(nal >> 24), frame[1] = uint8_t(nal >> 16), frame[2] = uint8_t(nal >> 8), frame[3] = uint8_t(nal);
    frame[4] = 0x65;
    const size_t framesPerRound = std::max<size_t>(1, (64u << 20) / frameSize);
    uint32_t time = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < framesPerRound; ++i) {
            if (!util.sendVideoPacket(frame.data(), frame.size(), true, time, time)) {
                state.SkipWithError("a send failed");
                return;
            }
            ++time;
        }
        while (!util.doneSending()) std::this_thread::sleep_for(std::chrono::microseconds(50));
        bytes += int64_t(framesPerRound * frameSize);
    }
    state.SetBytesProcessed(bytes);
    util.RTMPShutdownConnection();
}
BENCHMARK(BM_SendPathToLoopback)
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(512 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RingAppendAndTake(benchmark::State& state) {
    static RTMPSendRing ring;
    ring.reset();
    std::vector<uint8_t> block(size_t(state.range(0)), 0x33);
    for (auto _ : state) {
        size_t size = block.size();
        ring.append(block.data(), &size);
        uint64_t left = size;
        while (left) {
            auto span = ring.readable(left);
            benchmark::DoNotOptimize(span.data());
            ring.advanceTake(span.size());
            left -= span.size();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RingAppendAndTake)->Arg(4 << 10)->Arg(64 << 10);

}  // namespace
