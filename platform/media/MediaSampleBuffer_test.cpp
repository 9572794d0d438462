/*
 * Checks the rational time type and the sample buffers that carry such times. The time tests cover
 * comparison, arithmetic, rescaling and overflow, and the sample tests lean on that comparison
 * when they check timestamps. A sample is built from a format description plus either a pixel
 * buffer or raw bytes, so each sample test makes the description first and also tries input that
 * must be refused.
 */
#include <gtest/gtest.h>

#include "platform/media/SampleBuffer.h"

using namespace hv::media;

// Equality and order follow the value in seconds, not the stored fields, and an invalid time ranks
// below each valid one.
TEST(MediaTime, ComparesExactlyAcrossTimescales) {
    EXPECT_EQ(MediaTime::make(1, 2), MediaTime::make(500000, 1000000));
    // Cross-multiplied: 1001 * 29 = 29029 is less than 1 * 30000.
    EXPECT_LT(MediaTime::make(1001, 30000), MediaTime::make(1, 29));
    EXPECT_GT(MediaTime::make(-1, 3), MediaTime::make(-1, 2));
    // Values whose cross products overflow 64 bits still compare right.
    EXPECT_LT(MediaTime::make(INT64_MAX - 1, 1000000), MediaTime::make(INT64_MAX, 1000000));
    EXPECT_LT(MediaTime::invalid(), MediaTime::make(INT64_MIN, 1));
    // A timescale of zero makes the time invalid, and two invalid times are equal whatever value
    // they hold.
    EXPECT_EQ(MediaTime::invalid(), MediaTime::make(5, 0));
    EXPECT_FALSE(MediaTime::make(5, 0).isValid());
    EXPECT_FALSE(MediaTime::make(5, -1).isValid());
}

TEST(MediaTime, ArithmeticAndConversion) {
    // Two operands with their expected sum and difference. Results are compared by value, so an
    // expectation may use a smaller timescale than the one computed: 1 s + 1/44100 s is worked out
    // in the common scale 441000000 as 441010000, which equals 44101/44100. In the last row the
    // sum passes INT64_MAX and must be invalid, while the difference still fits.
    struct Case {
        MediaTime a, b, sum, difference;
    } cases[] = {
        {MediaTime::make(1, 30), MediaTime::make(1, 30), MediaTime::make(2, 30), MediaTime::make(0, 30)},
        {MediaTime::make(1, 2), MediaTime::make(1, 3), MediaTime::make(5, 6), MediaTime::make(1, 6)},
        {MediaTime::make(1000000, 1000000), MediaTime::make(1, 44100), MediaTime::make(44101, 44100),
         MediaTime::make(44099, 44100)},
        {MediaTime::make(1, 30), MediaTime::invalid(), MediaTime::invalid(), MediaTime::invalid()},
        {MediaTime::make(INT64_MAX, 1), MediaTime::make(1, 1), MediaTime::invalid(), MediaTime::make(INT64_MAX - 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.description() + " and " + c.b.description());
        const MediaTime sum = c.a + c.b;
        const MediaTime difference = c.a - c.b;
        EXPECT_EQ(sum.isValid(), c.sum.isValid());
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(difference, c.difference);
    }
    // 1,000,000-scale microseconds to a 1000 scale, rounded half away from zero.
    EXPECT_EQ(MediaTime::make(1500, 1000000).convertScale(1000).value, 2);
    EXPECT_EQ(MediaTime::make(-1500, 1000000).convertScale(1000).value, -2);
    EXPECT_EQ(MediaTime::make(1499, 1000000).convertScale(1000).value, 1);
    // The value times 1000 no longer fits 64 bits, so the result is invalid, not wrapped.
    EXPECT_FALSE(MediaTime::make(INT64_MAX, 1).convertScale(1000).isValid());
    EXPECT_DOUBLE_EQ(MediaTime::make(3, 4).seconds(), 0.75);
    // 600 / 30 = 20 ticks; rounding absorbs the error of 1.0 / 30 as a double.
    EXPECT_EQ(MediaTime::fromSeconds(1.0 / 30, 600), MediaTime::make(20, 600));
    EXPECT_EQ(MediaTime::make(0, 30).description(), "0/30 = 0.000");
    EXPECT_EQ(MediaTime::invalid().description(), "INVALID");
}

TEST(MediaSampleBuffer, FrameSampleCarriesItsBufferTimingAndAttachments) {
    auto buffer = PixelBuffer::create(178, 100, kPixelFormat_32BGRA);
    ASSERT_TRUE(buffer);
    auto format = FormatDescription::createForPixelBuffer(*buffer);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codecType(), kPixelFormat_32BGRA);
    EXPECT_EQ(format->mediaType(), MediaType::Video);

    // The last field is the decode time. Left invalid, it must read back as invalid and not be
    // filled from the presentation time.
    SampleTiming timing{MediaTime::make(0, 30), MediaTime::make(0, 30), MediaTime::invalid()};
    auto sample = SampleBuffer::createForPixelBuffer(buffer, format, timing);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->imageBuffer(), buffer) << "the frame is referenced, not copied";
    EXPECT_FALSE(sample->decodeTimeStamp().isValid());
    // 0/30 equals 0/1, since the comparison ignores the timescale.
    EXPECT_EQ(sample->presentationTimeStamp(), MediaTime::zero());

    // Null until the first attachment is set; after that it is an array with one dictionary per
    // sample.
    EXPECT_TRUE(sample->sampleAttachments().is_null());
    sample->setSampleAttachment(0, kSampleAttachmentDisplayImmediately, true);
    EXPECT_EQ(sample->sampleAttachments(), (hv::Value{{{kSampleAttachmentDisplayImmediately, true}}}));
    sample->setAttachment("k", 1);
    EXPECT_EQ(sample->attachment("k"), hv::Value(1));

    // A description of another size does not fit the frame.
    auto other = FormatDescription::createVideo(kPixelFormat_32BGRA, 100, 100);
    EXPECT_FALSE(SampleBuffer::createForPixelBuffer(buffer, other, timing));
    EXPECT_FALSE(SampleBuffer::createForPixelBuffer(nullptr, format, timing));
}

TEST(MediaSampleBuffer, CompressedSampleWithDecoderConfiguration) {
    // The decoder configuration sits two levels deep: the atoms dictionary, then the atom's name.
    // extensionAtom() finds it by that name and returns nothing for a name that is absent.
    hv::Value extensions = {
        {kFormatExtensionSampleDescriptionAtoms, {{"avcC", hv::Value::binary({1, 0x64, 0, 0x1f})}}}};
    auto format = FormatDescription::createVideo(kCodecType_H264, 1280, 720, extensions);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->extensionAtom("avcC"), (std::vector<uint8_t>{1, 0x64, 0, 0x1f}));
    EXPECT_FALSE(format->extensionAtom("hvcC"));
    EXPECT_FALSE(FormatDescription::createVideo(kCodecType_H264, 0, 720));

    auto sample = SampleBuffer::createWithBytes(
        {0, 0, 0, 1, 0x65}, format,
        {MediaTime::make(33333, 1000000), MediaTime::make(0, 1000000), MediaTime::make(0, 1000000)});
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->dataBytes().size(), 5u);
    EXPECT_FALSE(sample->imageBuffer());
    sample->setSampleAttachment(0, kSampleAttachmentNotSync, true);
    sample->setSampleAttachment(3, kSampleAttachmentNotSync, true);  // no such sample: ignored
    // The sample count defaults to one, so index 3 must not make the array grow.
    EXPECT_EQ(sample->sampleAttachments().size(), 1u);
    EXPECT_EQ(sample->sampleAttachments()[0][kSampleAttachmentNotSync], true);

    auto audio = FormatDescription::createAudio(kCodecType_AAC, 48000, 2);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->mediaType(), MediaType::Audio);
    // Sixteen bytes declared as four samples, with default timing.
    auto audioSample = SampleBuffer::createWithBytes(std::vector<uint8_t>(16), audio, {}, 4);
    ASSERT_TRUE(audioSample);
    // With `true` the array is made on demand, one entry for each of the four samples, although
    // nothing was attached.
    EXPECT_EQ(audioSample->sampleAttachments(true).size(), 4u);
}
