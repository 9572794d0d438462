/*
 * Checks that a packet made from a sample buffer reads the bytes in place. The main test cuts a
 * window out of a ten-byte buffer, compares address, size, content and times with what went in,
 * then takes the whole buffer through the shorter overload. A table of ranges that do not fit must
 * each give null.
 */
#include "engine/encoding/EncodedSample.h"

#include <gtest/gtest.h>

#include <vector>

namespace hv {
namespace {

media::SampleBufferRef bufferOf(std::vector<std::uint8_t> bytes) {
    auto format = media::FormatDescription::createVideo(media::kCodecType_H264, 64, 36, Value::object());
    return media::SampleBuffer::createWithBytes(std::move(bytes), format, {});
}

// A packet is a view of the encoder's bytes: no copy, and a size that always
// matches what lies inside the buffer.
TEST(EncodedSample, ReadsThePacketWhereTheEncodersBufferHoldsIt) {
    auto buffer = bufferOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_TRUE(buffer);
    const auto packet = EncodedSample::make(buffer, 2, 5, {100, 166, 0.02}, true);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->sampleData(), buffer->dataBytes().data() + 2);
    EXPECT_EQ(packet->sampleSize(), 5);
    const auto bytes = packet->bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (std::vector<std::uint8_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(packet->sampleDecodeTimestamp(), 100);
    EXPECT_EQ(packet->samplePresentationTimestamp(), 166);
    EXPECT_EQ(packet->sampleTimestamp(), 166);
    EXPECT_EQ(packet->sampleDuration(), 0.02);
    EXPECT_TRUE(packet->sampleIsSync());
    EXPECT_EQ(packet->origSample(), buffer);

    const auto whole = EncodedSample::make(buffer, {}, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->sampleSize(), 10);

    struct Case {
        const char* name;
        media::SampleBufferRef source;
        // With ten bytes, offset 11 lies outside, and at offset 2 only 8 bytes remain, so 9 are
        // too many. In the last row 2 plus the largest size wraps to 1, which a check by addition
        // would accept; comparing the size with 10 - 2 refuses it.
        std::size_t offset, size;
    } refused[] = {{"no buffer", nullptr, 0, 0},
                   {"past the end", buffer, 11, 0},
                   {"running past the end", buffer, 2, 9},
                   {"a size that wraps around", buffer, 2, std::size_t(-1)}};
    for (const Case& c : refused) EXPECT_FALSE(EncodedSample::make(c.source, c.offset, c.size, {}, false)) << c.name;
}

}  // namespace
}  // namespace hv
