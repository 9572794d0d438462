/*
 * These tests run short signals through a real AudioGraph and compare the mixed samples with
 * values worked out by hand. Source plays the part of the bus input: the graph calls its pull
 * function during render, and its frame counter carries on from one block to the next. The graph
 * tests cover the channel matrix, sample and rate conversion, the delay, the volumes and the
 * meter. The last test leaves the graph aside and calls the monitor's output callback directly on
 * a ring it fills itself.
 */
#include "engine/audio/AudioGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio/HVDirectAudioOut.h"

namespace hv {
namespace {

// A source that hands out a fixed interleaved signal, frame after frame.
struct Source {
    audio::AudioStreamBasicDescription format;
    std::vector<float> interleaved;   // float sources
    std::vector<std::int16_t> pcm16;  // 16-bit sources
    std::size_t frame = 0;

    // Writes only to the first buffer, so the format given to a Source must be interleaved. The
    // counter outlives the call, which lets a test render block after block without a seam and
    // read from it how many input frames were consumed.
    static std::int32_t pull(void* context, int, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                             std::uint32_t frames, AudioBufferList* io) {
        auto* self = static_cast<Source*>(context);
        const std::uint32_t channels = self->format.mChannelsPerFrame;
        for (std::uint32_t f = 0; f < frames; ++f, ++self->frame) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                // The index wraps at the end of the signal, so a single stored frame acts as a
                // constant signal: with two channels and two samples, frame 7 channel 1 gives 15 %
                // 2 = 1. The lower bound of 1 keeps the modulo from dividing by zero.
                const std::size_t i = (self->frame * channels + c) % std::max<std::size_t>(1, self->size());
                if (self->format.isFloat())
                    static_cast<float*>(io->mBuffers[0].mData)[f * channels + c] = self->interleaved[i];
                else
                    static_cast<std::int16_t*>(io->mBuffers[0].mData)[f * channels + c] = self->pcm16[i];
            }
        }
        return 0;
    }
    std::size_t size() const { return format.isFloat() ? interleaved.size() : pcm16.size(); }
};

// Builds a fresh graph for one block, so no converter position or delay content carries over
// between cases. The result is interleaved stereo: frame f sits at 2f (left) and 2f + 1 (right).
std::vector<float> renderBus(Source& source, const AudioGraph::BusSetup& setup, std::uint32_t frames, int bus = 4) {
    AudioGraph graph(&Source::pull, &source);
    EXPECT_EQ(graph.addBus(bus, setup), 0);
    std::vector<float> out(2 * frames);
    AudioTimeStamp ts;
    EXPECT_EQ(graph.render(frames, ts, out.data()), 0);
    return out;
}

TEST(AudioGraph, ChannelMatrixFeedsBothSidesFromMonoAndSumsInMonoMicMode) {
    struct Case {
        const char* what;
        std::uint32_t channels;
        std::vector<float> frame;  // one interleaved input frame, repeated
        bool sumAll;
        float left, right;
    };
    const Case cases[] = {
        {"mono feeds both sides", 1, {0.25f}, false, 0.25f, 0.25f},
        {"stereo passes straight through", 2, {0.1f, 0.2f}, false, 0.1f, 0.2f},
        {"mono-mode microphone sums its channels", 2, {0.1f, 0.2f}, true, 0.3f, 0.3f},
        {"extra channels are dropped", 4, {0.1f, 0.2f, 0.4f, 0.8f}, false, 0.1f, 0.2f},
    };
    for (const auto& c : cases) {
        Source source{audio::floatFormat(44100, c.channels, true), c.frame, {}};
        AudioGraph::BusSetup setup;
        setup.converterInput = source.format;
        setup.sumAllChannels = c.sumAll;
        const auto out = renderBus(source, setup, 1024);
        // Indices 100 and 101 are the two sides of output frame 50. The input is constant, so any
        // frame would serve.
        EXPECT_FLOAT_EQ(out[100], c.left) << c.what;
        EXPECT_FLOAT_EQ(out[101], c.right) << c.what;
    }
}

TEST(AudioGraph, ConvertsIntegerSamplesAndOtherRates) {
    Source pcm{{}, {}, {16384, -16384}};
    pcm.format.mSampleRate = 44100;
    pcm.format.mFormatID = audio::kAudioFormatLinearPCM;
    pcm.format.mFormatFlags = audio::kAudioFormatFlagIsSignedInteger | audio::kAudioFormatFlagIsPacked;
    // Two channels of 16 bits make 4 bytes a frame, and linear PCM has one frame per packet.
    pcm.format.mBytesPerFrame = pcm.format.mBytesPerPacket = 4;
    pcm.format.mFramesPerPacket = 1;
    pcm.format.mChannelsPerFrame = 2;
    pcm.format.mBitsPerChannel = 16;
    AudioGraph::BusSetup setup;
    setup.converterInput = pcm.format;
    auto out = renderBus(pcm, setup, 256);
    // Full scale is 32768, so 16384 becomes 0.5 and -16384 becomes -0.5.
    EXPECT_FLOAT_EQ(out[10], 0.5f);
    EXPECT_FLOAT_EQ(out[11], -0.5f);

    // A 1 kHz tone at 48 kHz comes out as a 1 kHz tone at 44.1 kHz, and the
    // converter reads 48/44.1 input frames per output frame.
    Source tone{audio::floatFormat(48000, 1, true), {}, {}};
    for (int i = 0; i < 48000; ++i) tone.interleaved.push_back(float(std::sin(2 * M_PI * 1000 * i / 48000.0)));
    setup.converterInput = tone.format;
    AudioGraph graph(&Source::pull, &tone);
    ASSERT_EQ(graph.addBus(2, setup), 0);
    std::vector<float> block(2 * 1024);
    AudioTimeStamp ts;
    for (int b = 0; b < 43; ++b) ASSERT_EQ(graph.render(1024, ts, block.data()), 0);
    // 43 blocks are 44032 output frames, which need about 47926 input frames. That stays below the
    // 48000 stored, so the tone never wraps; the tolerance leaves room for the frames
    // interpolation reads ahead.
    EXPECT_NEAR(double(tone.frame), 43 * 1024 * 48000.0 / 44100.0, 3);
    for (std::uint32_t f = 0; f < 1024; ++f) {
        // The block holds only the last render, whose first frame is output frame 43008. A
        // position lost at any block boundary would shift the phase and show up here.
        const double t = (43 * 1024 - 1024 + f) / 44100.0;
        ASSERT_NEAR(block[2 * f], std::sin(2 * M_PI * 1000 * t), 0.02) << f;
    }
}

TEST(AudioGraph, DelayHoldsTheBusBackByItsTime) {
    // An impulse on the first frame of a mono source comes out 0.09 s (3969
    // frames) later on a delayed bus.
    Source impulse{audio::floatFormat(44100, 1, true), std::vector<float>(44100, 0.0f), {}};
    impulse.interleaved[0] = 1.0f;
    AudioGraph::BusSetup setup;
    setup.converterInput = impulse.format;
    setup.hasDelay = true;
    setup.delaySeconds = 0.09;
    AudioGraph graph(&Source::pull, &impulse);
    ASSERT_EQ(graph.addBus(1, setup), 0);
    std::vector<float> out;
    std::vector<float> block(2 * 1024);
    AudioTimeStamp ts;
    // Five blocks give 5120 frames, enough to reach frame 3969, which falls in the fourth block.
    // The delay line therefore has to keep its content between renders. The source repeats its
    // impulse only after 44100 frames, so just one can appear.
    for (int b = 0; b < 5; ++b) {
        ASSERT_EQ(graph.render(1024, ts, block.data()), 0);
        out.insert(out.end(), block.begin(), block.end());
    }
    std::size_t at = 0;
    for (std::size_t f = 0; f < out.size() / 2; ++f)
        if (out[2 * f] != 0.0f) {
            at = f;
            break;
        }
    EXPECT_EQ(at, 3969u);
}

TEST(AudioGraph, BusAndOutputVolumesScaleTheMixAndTheMeterFollowsTheBusVolume) {
    Source source{audio::floatFormat(44100, 2, true), {0.5f, 0.5f}, {}};
    AudioGraph::BusSetup setup;
    setup.converterInput = source.format;
    AudioGraph graph(&Source::pull, &source);
    ASSERT_EQ(graph.addBus(6, setup), 0);
    AudioGraph::BusSetup empty;
    ASSERT_EQ(graph.addBus(7, empty), 0);  // no source: silence
    std::vector<float> out(2 * 512);
    AudioTimeStamp ts;
    graph.setBusInputVolume(6, 0.5f);
    graph.setOutputVolume(0.5f);
    ASSERT_EQ(graph.render(512, ts, out.data()), 0);
    // The input 0.5 times bus volume 0.5 times output volume 0.5 is 0.125. This is the very first
    // sample, so both volumes must apply at once, without a ramp.
    EXPECT_FLOAT_EQ(out[0], 0.125f);
    EXPECT_NEAR(graph.inputPowerDB(6, 0), 20 * std::log10(0.25), 1e-3);  // before the output volume
    EXPECT_TRUE(std::isinf(graph.inputPowerDB(7, 0)));
    // 8192 is above kGraphMaxFrames. The buffer has room for only 512 frames, so the graph must
    // refuse before it writes anything.
    EXPECT_EQ(graph.render(8192, ts, out.data()), kAudioUnitErr_TooManyFramesToProcess);
}

// The program monitor's pull: silence without consuming on an under-run, and a
// backlog above 4096 frames dropped after a pull.
TEST(HVDirectAudioOut, UnderRunsPlaySilenceAndBacklogIsBounded) {
    audio::AudioRing ring(1 << 20);
    const auto format = audio::floatFormat(44100, 2, true);
    HVDirectAudioOut out(&ring, format, 0);  // no device: the callback alone
    EXPECT_FALSE(out.isPlaying());
    auto push = [&](std::uint32_t frames, float value) {
        // A stereo float frame takes 8 bytes. The block is filled between prepare and produce, so
        // the ring counts it only once its samples are in place.
        AudioBufferList* list = ring.prepareEmptyAudioBufferList(1, frames * 8, nullptr);
        ASSERT_NE(list, nullptr);
        std::fill_n(static_cast<float*>(list->mBuffers[0].mData), 2 * frames, value);
        ring.produceAudioBufferList();
    };
    // Prefilled with 9 so that the zero checked below must have been written by the callback.
    std::vector<float> played(2 * 1024, 9.0f);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, 1024 * 8, played.data()};
    push(512, 0.5f);
    out.outputProc(&list, 1024);
    EXPECT_EQ(played[0], 0.0f);
    EXPECT_EQ(ring.framesAvailable(format), 512u);  // kept

    push(1024, 0.25f);
    out.outputProc(&list, 1024);
    EXPECT_EQ(played[0], 0.5f);
    // The 512 frames kept earlier play first, then 512 of the new 1024, so frame 600 already
    // carries the second value and 512 frames remain.
    EXPECT_EQ(played[2 * 600], 0.25f);
    EXPECT_EQ(ring.framesAvailable(format), 512u);

    // The 512 frames left over plus six pushes make 6656. Playing 1024 leaves 5632, above the 4096
    // limit, so the ring is emptied.
    for (int i = 0; i < 6; ++i) push(1024, 0.1f);
    out.outputProc(&list, 1024);
    EXPECT_EQ(ring.framesAvailable(format), 0u);  // 6144 left: dropped
}

}  // namespace
}  // namespace hv
