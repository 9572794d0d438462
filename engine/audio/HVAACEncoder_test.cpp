#include "engine/audio/HVAACEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/AudioCodecProbe.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 1024;

// Program audio as the engine mixes it: interleaved float stereo blocks; a 440 Hz
// sine of amplitude 0.5 from `toneStart` (frames) on, silence before.
class ProgramAudio {
public:
    explicit ProgramAudio(long toneStart = 0) : mToneStart(toneStart) {}

    // The block of frames [first, first + 1024) stamped at `pts` seconds.
    media::SampleBufferRef block(long first, double pts) const {
        std::vector<float> samples(kBlock * 2);
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const long n = first + long(i);
            const float v = n < mToneStart ? 0.0f : float(0.5 * std::sin(2 * M_PI * 440.0 * double(n) / kRate));
            samples[2 * i] = samples[2 * i + 1] = v;
        }
        return makePCMSampleBuffer(samples.data(), kBlock, audio::floatFormat(kRate, 2, true),
                                   media::MediaTime::fromSeconds(pts, 1000000));
    }

private:
    long mToneStart;
};

struct Encoded {
    std::vector<media::SampleBufferRef> packets;
    std::vector<std::vector<std::uint8_t>> bytes() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& p : packets) out.push_back(p->dataBytes());
        return out;
    }
};

// Hands blocks to the encoder the way the output engine does and takes the
// packets after each block.
void feed(HVAACEncoder& encoder, const ProgramAudio& audio, long firstBlock, long blocks, double ptsOffset,
          Encoded& out) {
    for (long b = firstBlock; b < firstBlock + blocks; ++b) {
        const long first = b * long(kBlock);
        encoder.addSampleBuffer(audio.block(first, double(first) / kRate + ptsOffset));
        while (auto packet = encoder.getNextAACSample()) out.packets.push_back(packet);
    }
}

class HVAACEncoderTest : public ::testing::Test {
protected:
    HVAACEncoderTest() : defaults(dir / "defaults.json") {}
    test::TempDir dir;
    UserDefaults defaults;
};

// The end of the input (a stream stops): the packets the encoder held back
// come out, the sound runs to its last frame, and later blocks are dropped.
TEST_F(HVAACEncoderTest, FinishingTheInputGivesOutEveryFrameHandedOver) {
    HVAACEncoder encoder({}, &defaults);
    ProgramAudio audio;
    Encoded out;
    const long blocks = 20;
    feed(encoder, audio, 0, blocks, 0.0, out);
    ASSERT_LT(out.packets.size(), std::size_t(blocks)) << "the encoder holds some back while the input goes on";
    encoder.finishInput();
    for (int i = 0; i < 50 && !encoder.finished(); ++i)
        if (auto packet = encoder.getNextAACSample()) out.packets.push_back(packet);
    ASSERT_TRUE(encoder.finished());
    ASSERT_FALSE(out.packets.empty());
    const media::SampleBufferRef& last = out.packets.back();
    EXPECT_NEAR((last->presentationTimeStamp() + last->duration()).seconds(), double(blocks * kBlock) / kRate,
                1.0 / kRate);
    encoder.addSampleBuffer(audio.block(blocks * long(kBlock), double(blocks * kBlock) / kRate));
    EXPECT_EQ(encoder.getNextAACSample(), nullptr);
}

// A known tone goes in, AAC packets come out: they decode to the same tone, the
// right length, starting at the right moment, with time stamps 1024 frames apart.
TEST_F(HVAACEncoderTest, EncodesToneThatDecodesBackInSyncWithContinuousTimes) {
    HVAACEncoder encoder({}, &defaults);
    const long toneStart = 11025;  // 0.25 s of silence, then the tone
    ProgramAudio audio(toneStart);
    Encoded out;
    const long blocks = 130;  // about 3 s
    feed(encoder, audio, 0, blocks, 0.0, out);

    ASSERT_TRUE(encoder.receivedAudio());
    // libavcodec's encoder holds one packet back; its priming packet is dropped.
    ASSERT_EQ(out.packets.size(), std::size_t(blocks - 2));
    for (std::size_t k = 0; k < out.packets.size(); ++k) {
        const auto& p = out.packets[k];
        EXPECT_EQ(p->presentationTimeStamp(), media::MediaTime::make(std::int64_t(k) * kBlock, 44100)) << k;
        EXPECT_EQ(p->duration(), media::MediaTime::make(kBlock, 44100));
        EXPECT_GT(p->dataBytes().size(), 0u);
    }
    const auto& format = *out.packets.front()->formatDescription();
    EXPECT_EQ(format.codecType(), media::kCodecType_AAC);
    EXPECT_EQ(format.sampleRate(), 44100);
    EXPECT_EQ(format.channels(), 2);
    EXPECT_EQ(primingFramesOf(format), 0);

    const auto adts = dir / "tone.aac";
    test::writeAdts(adts, out.bytes(), 2);
    test::keepArtifact(adts);
    auto decoded = test::decodeToFloat(adts, 2);
    ASSERT_TRUE(decoded);
    const std::size_t frames = decoded->size() / 2;
    EXPECT_EQ(frames, out.packets.size() * kBlock);
    EXPECT_NEAR(test::measureFrequency(*decoded, 2, 0, 20000, frames - 2048, kRate), 440.0, 1.0);
    EXPECT_NEAR(test::measureFrequency(*decoded, 2, 1, 20000, frames - 2048, kRate), 440.0, 1.0);
    // The tone starts where it started in the input: no priming left in front, no
    // real audio cut.
    const long onset = test::firstFrameAbove(*decoded, 2, 0, 0.25f);
    EXPECT_NEAR(double(onset), double(toneStart), 64.0);
}

// The magic cookie is an MPEG-4 elementary-stream descriptor; the AudioSpecificConfig
// inside it (what RTMP sends as the AAC sequence header) is AAC-LC, 44.1 kHz, stereo.
TEST_F(HVAACEncoderTest, MagicCookieCarriesTheAudioSpecificConfig) {
    HVAACEncoder encoder({}, &defaults);
    Encoded out;
    feed(encoder, ProgramAudio(), 0, 4, 0.0, out);
    ASSERT_FALSE(out.packets.empty());
    const auto cookie = magicCookieOf(*out.packets.front()->formatDescription());
    EXPECT_EQ(cookie, encoder.magicCookie());

    // Walk it as the output engine does: tag 3, size, 2 + 1 bytes; tag 4, size, 13 bytes; tag 5, size.
    std::size_t at = 0;
    auto descriptor = [&](std::uint8_t tag) -> std::size_t {
        if (at >= cookie.size() || cookie[at] != tag) return SIZE_MAX;
        ++at;
        std::size_t size = 0;
        for (int i = 0; i < 4 && at < cookie.size(); ++i) {
            const std::uint8_t b = cookie[at++];
            size = (size << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return size;
    };
    ASSERT_NE(descriptor(3), SIZE_MAX);
    at += 3;
    ASSERT_NE(descriptor(4), SIZE_MAX);
    EXPECT_EQ(cookie[at], 0x40);  // MPEG-4 audio
    at += 13;
    const std::size_t ascSize = descriptor(5);
    ASSERT_GE(ascSize, 2u);
    ASSERT_LE(at + ascSize, cookie.size());
    const std::vector<std::uint8_t> asc(cookie.begin() + std::ptrdiff_t(at),
                                        cookie.begin() + std::ptrdiff_t(at + ascSize));
    EXPECT_EQ(asc[0], 0x12);  // AAC LC, 44.1 kHz …
    EXPECT_EQ(asc[1], 0x10);  // … 2 channels
    EXPECT_EQ(audioSpecificConfigOf(*out.packets.front()->formatDescription()), asc);
}

// A block that starts 0.5 s after the end of the previous one is preceded by 0.5 s
// of silence in the encoded stream.
// The time line starts at 0 with the first block; where that block lay on the
// clock that stamped it is kept, whatever follows.
TEST_F(HVAACEncoderTest, StartTimeIsTheFirstBlocksTime) {
    HVAACEncoder encoder({}, &defaults);
    EXPECT_FALSE(encoder.startTime()) << "no block yet";
    Encoded out;
    feed(encoder, ProgramAudio(), 0, 4, 7.5, out);
    feed(encoder, ProgramAudio(), 4, 4, 9.0, out);  // a later hole changes nothing
    ASSERT_TRUE(encoder.startTime());
    EXPECT_DOUBLE_EQ(*encoder.startTime(), 7.5);
}

TEST_F(HVAACEncoderTest, HoleInInputTimeLineIsFilledWithSilence) {
    HVAACEncoder encoder({}, &defaults);
    ProgramAudio audio;
    Encoded out;
    feed(encoder, audio, 0, 43, 0.0, out);   // 1 s of tone
    feed(encoder, audio, 43, 43, 0.5, out);  // continues 0.5 s later
    // 86 blocks plus 22,050 frames of silence, less the two packets held back.
    const long expectedPackets = (86 * long(kBlock) + 22050) / long(kBlock) - 2;
    EXPECT_NEAR(double(out.packets.size()), double(expectedPackets), 1.0);

    const auto adts = dir / "hole.aac";
    test::writeAdts(adts, out.bytes(), 2);
    auto decoded = test::decodeToFloat(adts, 2);
    ASSERT_TRUE(decoded);
    // The longest run of silence lies where the hole was and is about 0.5 s long.
    long bestStart = 0, bestLength = 0, runStart = -1;
    const long frames = long(decoded->size() / 2);
    for (long i = 0; i <= frames; ++i) {
        const bool quiet = i < frames && std::fabs((*decoded)[std::size_t(2 * i)]) < 0.02f;
        if (quiet && runStart < 0) runStart = i;
        if (!quiet && runStart >= 0) {
            if (i - runStart > bestLength) bestLength = i - runStart, bestStart = runStart;
            runStart = -1;
        }
    }
    EXPECT_NEAR(double(bestLength), 22050.0, 1200.0);
    EXPECT_NEAR(double(bestStart), 43.0 * kBlock, 1200.0);
}

// Overlapping input: up to 10 ms overlap is taken, more is dropped.
TEST_F(HVAACEncoderTest, OverlappingBlocksBeyondTenMillisecondsAreDropped) {
    struct Case {
        double overlap;  // seconds the second block starts before the end of the first
        bool accepted;
    };
    for (const Case c : {Case{0.005, true}, Case{0.02, false}, Case{0.0, true}}) {
        HVAACEncoder encoder({}, &defaults);
        ProgramAudio audio;
        const double blockSeconds = kBlock / kRate;
        encoder.addSampleBuffer(audio.block(0, 0.0));
        encoder.addSampleBuffer(audio.block(kBlock, blockSeconds - c.overlap));
        const double expected = (c.accepted ? 2 : 1) * blockSeconds;
        EXPECT_NEAR(encoder.durationInBuffer(), expected, 1e-9) << "overlap " << c.overlap;
    }
}

TEST_F(HVAACEncoderTest, BitRateFollowsHighQualitySettingAndDestination) {
    struct Case {
        bool highQualityDefault;
        bool destinationWantsHQ;
        double dataRate;
    };
    for (const Case c : {Case{false, false, 16000}, Case{true, false, 40000}, Case{false, true, 40000}}) {
        defaults.setBool("HIGH_QUALITY_AUDIO", c.highQualityDefault);
        HVAACEncoder encoder([&] { return c.destinationWantsHQ; }, &defaults);
        Encoded out;
        feed(encoder, ProgramAudio(), 0, 3, 0.0, out);
        EXPECT_EQ(encoder.dataRate(), c.dataRate) << c.highQualityDefault << c.destinationWantsHQ;
        EXPECT_EQ(out.packets.size(), 1u);
    }
}

// More than 10 s queued (nobody takes packets): "AACBufferFull" once, queue emptied.
TEST_F(HVAACEncoderTest, MoreThanTenSecondsQueuedPostsBufferFullAndEmptiesQueue) {
    int posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver("AACBufferFull", nullptr,
                                                                 [&](const Notification&) { ++posted; });
    NotificationObservation observation(NotificationCenter::defaultCenter(), token);
    HVAACEncoder encoder({}, &defaults);
    ProgramAudio audio;
    const double blockSeconds = kBlock / kRate;
    for (long b = 0; b < 440; ++b) encoder.addSampleBuffer(audio.block(b * long(kBlock), double(b) * blockSeconds));
    EXPECT_EQ(posted, 1);
    // Block 431 finds 431 blocks (10.008 s) queued: the queue is emptied and that
    // block dropped; blocks 432 to 439 are queued afresh.
    EXPECT_NEAR(encoder.durationInBuffer(), 8 * blockSeconds, 1e-6);
}

// After a resumed pause the time line restarts at the next block: no silence for the pause.
TEST_F(HVAACEncoderTest, ResumeAfterPauseInsertsNoSilence) {
    for (bool resetBeforeResume : {true, false}) {
        HVAACEncoder encoder({}, &defaults);
        ProgramAudio audio;
        Encoded out;
        feed(encoder, audio, 0, 20, 0.0, out);
        if (resetBeforeResume) {
            encoder.resetNextExpectedPTS();
            encoder.emptyBuffer();
        }
        feed(encoder, audio, 20, 20, 2.0, out);  // two seconds later
        const std::size_t withoutSilence = 40 - 2;
        if (resetBeforeResume) {
            EXPECT_EQ(out.packets.size(), withoutSilence);
        } else {
            EXPECT_GT(out.packets.size(), withoutSilence + 40);  // a second or more of silence went in
        }
    }
}

}  // namespace
}  // namespace hv
