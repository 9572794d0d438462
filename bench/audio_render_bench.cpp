// The audio render thread's work for one 1024-frame block with all eight buses
// active: per bus conversion (one bus resampled from 48 kHz), channel matrix,
// delay on the microphone and movie buses, the recording tap, and the main mix.
// The budget is one block's duration, 1024 / 44100 s = 23.2 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/audio/AUv3RecordingUnit.h"
#include "engine/audio/AudioGraph.h"

namespace {

using namespace hv;

// Endless sources: each bus reads from a second of a tone in its own format.
struct Sources {
    std::vector<audio::AudioStreamBasicDescription> formats;
    std::vector<std::vector<float>> data;
    std::vector<std::size_t> position;

    Sources() {
        const std::pair<double, std::uint32_t> shapes[8] = {{44100, 1}, {44100, 2}, {48000, 2}, {44100, 1},
                                                            {44100, 2}, {44100, 2}, {44100, 2}, {44100, 2}};
        for (auto [rate, channels] : shapes) {
            formats.push_back(audio::floatFormat(rate, channels, true));
            std::vector<float> samples(std::size_t(rate) * channels);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i / channels) / rate));
            data.push_back(std::move(samples));
            position.push_back(0);
        }
    }

    static std::int32_t pull(void* context, int bus, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                             std::uint32_t frames, AudioBufferList* io) {
        auto* self = static_cast<Sources*>(context);
        const auto& samples = self->data[bus];
        const std::size_t count = std::size_t(frames) * self->formats[bus].mChannelsPerFrame;
        auto* out = static_cast<float*>(io->mBuffers[0].mData);
        std::size_t& pos = self->position[bus];
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = samples[pos];
            pos = (pos + 1) % samples.size();
        }
        return 0;
    }
};

void BM_AudioRenderBlockEightBuses(benchmark::State& state) {
    AUv3RecordingUnit::registerRecordingUnit();
    Sources sources;
    AudioGraph graph(&Sources::pull, &sources);
    for (int bus = 0; bus < 8; ++bus) {
        AudioGraph::BusSetup setup;
        setup.converterInput = sources.formats[bus];
        setup.hasDelay = bus == 0 || bus == 1 || bus == 5;
        setup.delaySeconds = bus == 1 ? 0.09 : 0.033;
        if (graph.addBus(bus, setup) != 0) {
            state.SkipWithError("graph build failed");
            return;
        }
    }
    std::vector<float> block(2 * 1024);
    AudioTimeStamp ts;
    ts.mFlags = audio::kAudioTimeStampSampleTimeValid | audio::kAudioTimeStampHostTimeValid;
    for (auto _ : state) {
        graph.render(1024, ts, block.data());
        benchmark::DoNotOptimize(block.data());
        ts.mSampleTime += 1024;
        ts.mHostTime += 23219955;
    }
    state.SetLabel("budget 23220 us per block");
}
BENCHMARK(BM_AudioRenderBlockEightBuses)->Unit(benchmark::kMicrosecond);

}  // namespace
