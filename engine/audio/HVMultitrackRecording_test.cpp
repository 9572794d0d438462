#include "engine/audio/HVMultitrackRecording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/audio/AUv3RecordingUnit.h"
#include "platform/foundation/Process.h"
#include "tests/support/AudioCodecProbe.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {
namespace fs = std::filesystem;

constexpr double kTrackRate = 44100;
constexpr std::uint32_t kTrackBlock = 1024;

// Upstream of a tap: a sine on both channels (or silence) into the pull's buffers.
struct SineSource {
    double frequency = 440;
    bool silent = false;
    long position = 0;

    static std::int32_t pull(void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                             std::uint32_t frames, std::int32_t, AudioBufferList* io) {
        auto* self = static_cast<SineSource*>(context);
        for (std::uint32_t b = 0; b < io->mNumberBuffers; ++b) {
            auto* out = static_cast<float*>(io->mBuffers[b].mData);
            for (std::uint32_t i = 0; i < frames; ++i) {
                out[i] = self->silent ? 0.0f
                                      : float(0.5 * std::sin(2 * M_PI * self->frequency *
                                                             double(self->position + long(i)) / kTrackRate));
            }
            io->mBuffers[b].mDataByteSize = frames * 4;
        }
        self->position += long(frames);
        if (self->silent) *flags = AudioUnitRenderActionFlags(*flags | audio::kAudioUnitRenderAction_OutputIsSilence);
        return 0;
    }
};

AudioTimeStamp blockTime(long block) {
    AudioTimeStamp t;
    t.mSampleTime = double(block * long(kTrackBlock));
    t.mHostTime = std::uint64_t(std::llround(double(block * long(kTrackBlock)) / kTrackRate * 1e9));
    t.mFlags = audio::kAudioTimeStampSampleTimeValid | audio::kAudioTimeStampHostTimeValid;
    return t;
}

std::unique_ptr<AudioNode> makeTap(int bus) {
    setAudioGraphBusBeingBuilt(bus);
    auto node = instantiateAudioNode(kRecordingTapDescription);
    setAudioGraphBusBeingBuilt(-1);
    return node;
}

// Renders one block through a tap into an output list of its own; answers the status.
std::int32_t renderBlock(AudioNode& tap, SineSource& source, long block, std::vector<std::vector<float>>& out,
                         AudioUnitRenderActionFlags* flags) {
    AudioBufferList list;
    list.mNumberBuffers = 2;
    out.assign(2, std::vector<float>(kTrackBlock));
    for (int c = 0; c < 2; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mData = out[std::size_t(c)].data();
        list.mBuffers[c].mDataByteSize = kTrackBlock * 4;
    }
    const AudioTimeStamp time = blockTime(block);
    return tap.render(flags, &time, kTrackBlock, &list, AudioPullBlock{&SineSource::pull, &source});
}

// The text track as SubRip, without font markup.
std::string srtOfTextTrack(const fs::path& movie) {
    auto result = runProcess({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:s:0", "-f", "srt", "-"});
    std::string text;
    bool inTag = false;
    for (char c : result.standardOutput) {
        if (c == '<') inTag = true;
        if (!inTag) text += c;
        if (c == '>') inTag = false;
    }
    return text;
}

class MultitrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        AUv3RecordingUnit::registerRecordingUnit();
        bundle = dir / "take.voxtape";
        fs::create_directories(bundle);
        HVMultitrackRecording::setMainRecorder(&recorder);
    }
    void TearDown() override { HVMultitrackRecording::setMainRecorder(nullptr); }

    test::TempDir dir;
    fs::path bundle;
    HVMultitrackRecording recorder;
};

// The tap passes audio through unchanged and reports the upstream's silence; a
// channel-count mismatch fails its set-up.
TEST_F(MultitrackTest, TapPassesAudioThroughAndRefusesMismatchedChannels) {
    auto tap = makeTap(3);
    ASSERT_TRUE(tap);
    const auto stereo = audio::floatFormat(kTrackRate, 2, false);
    EXPECT_EQ(tap->allocateRenderResources(audio::floatFormat(kTrackRate, 1, false), stereo, 4096),
              kAudioUnitErr_FailedInitialization);
    ASSERT_EQ(tap->allocateRenderResources(stereo, stereo, 4096), 0);

    SineSource tone{440, false, 0};
    std::vector<std::vector<float>> out;
    AudioUnitRenderActionFlags flags = audio::kAudioUnitRenderAction_None;
    ASSERT_EQ(renderBlock(*tap, tone, 0, out, &flags), 0);
    for (std::uint32_t i = 0; i < kTrackBlock; i += 97) {
        const float expected = float(0.5 * std::sin(2 * M_PI * 440.0 * i / kTrackRate));
        EXPECT_FLOAT_EQ(out[0][i], expected);
        EXPECT_FLOAT_EQ(out[1][i], expected);
    }
    EXPECT_EQ(flags, audio::kAudioUnitRenderAction_None);

    SineSource quiet{440, true, 0};
    flags = audio::kAudioUnitRenderAction_None;
    ASSERT_EQ(renderBlock(*tap, quiet, 1, out, &flags), 0);
    EXPECT_TRUE(flags & audio::kAudioUnitRenderAction_OutputIsSilence);

    AudioBufferList list{};
    EXPECT_EQ(tap->render(&flags, nullptr, kTrackBlock, &list, AudioPullBlock{}), kAudioUnitErr_NoConnection);
}

// Three seconds through the taps of buses 0 and 1 (rendered faster than real time):
// one movie per bus, each AAC 44.1 kHz stereo of 3 s holding its own bus's tone,
// named, with its volume at time 0; buses that got nothing are hidden.
TEST_F(MultitrackTest, RecordsEachBusIntoItsOwnMovie) {
    auto tap0 = makeTap(0);
    auto tap1 = makeTap(1);
    const auto stereo = audio::floatFormat(kTrackRate, 2, false);
    ASSERT_EQ(tap0->allocateRenderResources(stereo, stereo, 4096), 0);
    ASSERT_EQ(tap1->allocateRenderResources(stereo, stereo, 4096), 0);

    recorder.startWithBasePath(bundle.string());
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.basePath(), bundle.string());

    SineSource mic{440, false, 0};
    SineSource movie{660, false, 0};
    const long blocks = 129;  // 2.995 s
    std::vector<std::vector<float>> out;
    for (long b = 0; b < blocks; ++b) {
        AudioUnitRenderActionFlags flags = audio::kAudioUnitRenderAction_None;
        ASSERT_EQ(renderBlock(*tap0, mic, b, out, &flags), 0);
        flags = audio::kAudioUnitRenderAction_None;
        ASSERT_EQ(renderBlock(*tap1, movie, b, out, &flags), 0);
    }
    recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.droppedBlocks(), 0u);

    const char* names[8] = {"Main Mic",     "Movie Audio",   "Device Mic", "Skype Caller",
                            "System Audio", "Secondary mic", "Unknown",    "Unknown"};
    const double tones[2] = {440, 660};
    for (int t = 0; t < 8; ++t) {
        char file[32];
        std::snprintf(file, sizeof file, "audiotrack%02d.mov", t + 1);
        const fs::path movie = bundle / file;
        ASSERT_TRUE(fs::exists(movie)) << movie;
        const Value probe = test::probeMedia(movie);
        ASSERT_TRUE(probe.is_object()) << movie;
        SCOPED_TRACE(probe.dump());
        const Value& tags = probe["format"]["tags"];
        EXPECT_EQ(tags.value("HVTrackName", ""), names[t]);
        EXPECT_EQ(tags.value("HVTrackHidden", ""), t < 2 ? "0" : "1");
        if (t >= 2) {
            // No block reached these buses: the movie has no audio track (the muxer
            // leaves out a track without samples) but carries the name and the flag.
            for (const auto& stream : probe["streams"]) EXPECT_NE(stream.value("codec_type", ""), "audio");
            continue;
        }
        const Value& audioStream = probe["streams"][0];
        EXPECT_EQ(audioStream.value("codec_name", ""), "aac");
        EXPECT_EQ(audioStream.value("sample_rate", ""), "44100");
        EXPECT_EQ(audioStream.value("channels", 0), 2);
        EXPECT_EQ(audioStream.value("channel_layout", ""), "stereo");
        ASSERT_EQ(probe["streams"].size(), 2u);
        EXPECT_EQ(probe["streams"][1]["tags"].value("handler_name", ""), "HVVolume");

        test::keepArtifact(movie);
        EXPECT_NEAR(std::stod(audioStream.value("duration", "0")), 3.0, 0.1) << file;
        auto decoded = test::decodeToFloat(movie, 2);
        ASSERT_TRUE(decoded);
        const std::size_t frames = decoded->size() / 2;
        EXPECT_NEAR(double(frames), blocks * double(kTrackBlock), 1024.0);
        EXPECT_NEAR(test::measureFrequency(*decoded, 2, 0, 2048, frames - 2048, kTrackRate), tones[t], 1.5);
        EXPECT_NEAR(test::measureFrequency(*decoded, 2, 1, 2048, frames - 2048, kTrackRate), tones[t], 1.5);
        // The tone starts at the movie's start: the encoder's priming is trimmed.
        EXPECT_LT(test::firstFrameAbove(*decoded, 2, 0, 0.1f), 64);
        EXPECT_NE(srtOfTextTrack(movie).find("00:00:00,000 -->"), std::string::npos);
    }
}

// Volume entries: the first at time 0, a change at the block that carries it; a
// track whose last volume change came after its last non-silent block is hidden.
TEST_F(MultitrackTest, VolumeChangesAndHiddenFlag) {
    recorder.startWithBasePath(bundle.string());
    const auto format = audio::floatFormat(kTrackRate, 2, false);
    std::vector<float> tone(kTrackBlock), silence(kTrackBlock, 0.0f);

    // Track 1: audible throughout, volume 1.0 then 0.5 from block 43 on (0.998 s).
    // Track 4: audible, then turned down at block 20 and silent from then on.
    for (long b = 0; b < 86; ++b) {
        const std::uint64_t host = std::uint64_t(std::llround(double(b * long(kTrackBlock)) / kTrackRate * 1e9));
        for (std::uint32_t i = 0; i < kTrackBlock; ++i) {
            tone[i] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(b * long(kTrackBlock) + long(i)) / kTrackRate));
        }
        ASSERT_TRUE(recorder.beginTapBlock());
        auto block1 =
            recorder.sampleBufferFromData(tone.data(), tone.data(), kTrackBlock, format, host, 1, b < 43 ? 1.0f : 0.5f);
        ASSERT_TRUE(block1);
        EXPECT_TRUE(recorder.captureAudio(*block1, 1, false));
        const bool loud = b < 20;
        auto block4 = recorder.sampleBufferFromData(loud ? tone.data() : silence.data(), nullptr, kTrackBlock, format,
                                                    host, 4, loud ? 1.0f : 0.0f);
        ASSERT_TRUE(block4);
        EXPECT_TRUE(recorder.captureAudio(*block4, 4, !loud));
        recorder.endTapBlock();
    }
    recorder.stop();
    EXPECT_FALSE(recorder.beginTapBlock()) << "a stopped recorder takes no blocks";

    const std::string volumes1 = srtOfTextTrack(bundle / "audiotrack02.mov");
    EXPECT_NE(volumes1.find("00:00:00,000 --> 00:00:00,998\n1\n"), std::string::npos) << volumes1;
    EXPECT_NE(volumes1.find("00:00:00,998 --> 00:00:00,999\n0.5\n"), std::string::npos) << volumes1;
    EXPECT_EQ(test::probeMedia(bundle / "audiotrack02.mov")["format"]["tags"].value("HVTrackHidden", ""), "0");

    const fs::path movie4 = bundle / "audiotrack05.mov";
    EXPECT_EQ(test::probeMedia(movie4)["format"]["tags"].value("HVTrackHidden", ""), "1");
    const std::string volumes4 = srtOfTextTrack(movie4);
    EXPECT_NE(volumes4.find("\n0\n"), std::string::npos) << volumes4;
    // A mono track is written on both channels.
    auto decoded = test::decodeToFloat(movie4, 2);
    ASSERT_TRUE(decoded);
    EXPECT_NEAR(test::measureFrequency(*decoded, 2, 1, 2048, 18 * kTrackBlock, kTrackRate), 440.0, 2.0);
}

// A hole in a track's time line (lost blocks) becomes silence, so the track stays
// in step; a clock set back by the engine does not drop what follows.
TEST_F(MultitrackTest, HolesBecomeSilenceAndClockStepsBackAreBridged) {
    recorder.startWithBasePath(bundle.string());
    const auto format = audio::floatFormat(kTrackRate, 2, false);
    std::vector<float> tone(kTrackBlock);
    auto send = [&](int track, long firstFrame, std::int64_t hostFrame) {
        for (std::uint32_t i = 0; i < kTrackBlock; ++i)
            tone[i] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(firstFrame + long(i)) / kTrackRate));
        ASSERT_TRUE(recorder.beginTapBlock());
        auto block = recorder.sampleBufferFromData(tone.data(), tone.data(), kTrackBlock, format,
                                                   std::uint64_t(double(hostFrame) / kTrackRate * 1e9), track, 1.0f);
        ASSERT_TRUE(block);
        EXPECT_TRUE(recorder.captureAudio(*block, track, false));
        recorder.endTapBlock();
    };
    const std::int64_t later = 10 * 44100;  // both tracks start 10 s into the clock
    for (long b = 0; b < 43; ++b) {
        send(0, b * long(kTrackBlock), later + b * long(kTrackBlock));
        send(1, b * long(kTrackBlock), later + b * long(kTrackBlock));
    }
    for (long b = 43; b < 86; ++b) {
        send(0, b * long(kTrackBlock), later + b * long(kTrackBlock) + 22050);             // 0.5 s later
        send(1, b * long(kTrackBlock), later + (b - 43) * long(kTrackBlock) - 5 * 44100);  // clock set back 5 s
    }
    recorder.stop();

    const double blockSeconds = kTrackBlock / kTrackRate;
    auto duration = [&](const char* file) {
        return std::stod(test::probeMedia(bundle / file)["streams"][0].value("duration", "0"));
    };
    EXPECT_NEAR(duration("audiotrack01.mov"), 86 * blockSeconds + 0.5, 0.03);
    EXPECT_NEAR(duration("audiotrack02.mov"), 86 * blockSeconds, 0.03);
}

// A bundle folder that cannot take files: the recording does not start, and
// stopping it is harmless.
TEST_F(MultitrackTest, FailedStartLeavesRecorderIdle) {
    recorder.startWithBasePath((dir / "no-such-folder.voxtape").string());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.basePath().empty());
    EXPECT_FALSE(recorder.beginTapBlock());
    recorder.stop();
    EXPECT_FALSE(fs::exists(dir / "no-such-folder.voxtape"));
}

// The main window looks up bus 5's playthrough output while the render thread
// rebuilds the graph: what it gets stays usable after the unit is gone.
TEST_F(MultitrackTest, APlaythroughOutputLookedUpWhileItsUnitGoesStaysValid) {
    struct CountingOutput : TrackPlaythroughOutput {
        void addAudioBufferList(const AudioBufferList&, std::uint32_t) override {}
        void enablePlaythroughFor(int) override { ++enabled; }
        std::atomic<int> enabled{0};
    };
    AUv3RecordingUnit::setPlaythroughOutputFactory([] { return std::make_unique<CountingOutput>(); });
    const auto stereo = audio::floatFormat(kTrackRate, 2, false);

    // The graph is rebuilt until the lookups caught the output a few dozen
    // times (at least 300 rebuilds).
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread render([&] {
        for (int rebuilds = 0; rebuilds < 300 || (found < 30 && rebuilds < 1'000'000); ++rebuilds) {
            auto tap = makeTap(5);
            tap->allocateRenderResources(stereo, stereo, 4096);
            std::this_thread::yield();
            tap->deallocateRenderResources();
            tap.reset();
        }
        done = true;
    });
    while (!done) {
        if (auto output = AUv3RecordingUnit::outputQueueForTrack(5)) {
            std::this_thread::yield();  // the unit may go meanwhile
            output->enablePlaythroughFor(5);
            ++found;
        }
    }
    render.join();
    AUv3RecordingUnit::setPlaythroughOutputFactory(nullptr);
    EXPECT_EQ(AUv3RecordingUnit::outputQueueForTrack(5), nullptr);
    EXPECT_GE(found, 30);
}

}  // namespace
}  // namespace hv
