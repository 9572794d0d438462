/*
 * Runs the real libavcodec encoder through its push side, its pull side and its refusal of bad
 * settings. The push test checks time stamps and coverage of the input, the pull test counts how
 * often the callback is asked. Both feed it a sine from tone, so no audio files are needed.
 */
#include "platform/codec/AacAudioEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace hv::codec {
namespace {

// The same sample goes to each channel, and the peak of 0.3 stays well below full scale.
std::vector<float> tone(std::size_t frames, int channels) {
    std::vector<float> out(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * std::size_t(channels) + std::size_t(c)] = float(0.3 * std::sin(0.06 * double(i)));
    return out;
}

// Pushed audio in odd-sized pieces comes out as consecutive packets on the encoder's
// time line: the first starts at -priming, each follows the previous, and after a
// flush they cover every input frame.
TEST(AacAudioEncoderTest, PacketsCoverAllInputOnAContinuousTimeLine) {
    for (int channels : {1, 2}) {
        std::string error;
        auto encoder = AacAudioEncoder::create({44100, channels, 128000}, &error);
        ASSERT_TRUE(encoder) << error;
        EXPECT_EQ(encoder->framesPerPacket(), 1024);
        EXPECT_GT(encoder->primingFrames(), 0);
        ASSERT_GE(encoder->audioSpecificConfig().size(), 2u);
        // The second byte holds the last bit of the rate index, four bits of channel configuration
        // and three more bits. The index for 44100 is 4, whose last bit is 0, so the shift leaves
        // just the channel count: 0x10 gives 2.
        EXPECT_EQ(encoder->audioSpecificConfig()[1] >> 3, channels);  // channel configuration

        const std::size_t total = 10000;
        const auto input = tone(total, channels);
        std::vector<AacPacket> packets;
        AacPacket packet;
        for (std::size_t at = 0; at < total;) {
            // 777 does not divide 1024, so packet borders fall inside pieces. Twelve full pieces
            // make 9324 frames and the last brings 676.
            const std::size_t piece = std::min<std::size_t>(777, total - at);
            ASSERT_EQ(encoder->appendInterleaved(input.data() + at * std::size_t(channels), piece),
                      AacAudioEncoder::Status::ok);
            at += piece;
            while (encoder->receivePacket(packet) == AacAudioEncoder::Status::ok) packets.push_back(packet);
        }
        encoder->flush();
        AacAudioEncoder::Status status;
        while ((status = encoder->receivePacket(packet)) == AacAudioEncoder::Status::ok) packets.push_back(packet);
        EXPECT_EQ(status, AacAudioEncoder::Status::endOfStream);

        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets.front().pts, -encoder->primingFrames());
        for (std::size_t k = 1; k < packets.size(); ++k) {
            EXPECT_EQ(packets[k].pts, packets[k - 1].pts + packets[k - 1].duration) << k;
            EXPECT_LE(int(packets[k].data.size()), encoder->maximumPacketSize());
        }
        // 10000 frames are nine packets of 1024 and 784 left over, so the flush has a short frame
        // to send. The last packet may reach past the input, hence not an exact match.
        EXPECT_GE(packets.back().pts + packets.back().duration, std::int64_t(total));
        EXPECT_EQ(encoder->appendInterleaved(input.data(), 1), AacAudioEncoder::Status::failed)
            << "no input after the end";
    }
}

TEST(AacAudioEncoderTest, PullAsksForInputOnlyWhenItNeedsIt) {
    // Default settings, and a null error pointer, which create accepts.
    auto encoder = AacAudioEncoder::create({}, nullptr);
    ASSERT_TRUE(encoder);
    const auto block = tone(1024, 2);
    int calls = 0;
    int supply = 3;  // blocks the callback can give
    auto input = [&](const float** data) -> std::size_t {
        ++calls;
        if (supply == 0) return 0;
        --supply;
        *data = block.data();
        return 1024;
    };
    AacPacket packet;
    // The encoder looks one packet ahead: the first packet needs two blocks.
    EXPECT_EQ(encoder->produceOnePacket(input, packet), AacAudioEncoder::Status::ok);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(encoder->produceOnePacket(input, packet), AacAudioEncoder::Status::ok);
    EXPECT_EQ(calls, 3);
    // The three blocks are used up, so the callback answers 0 and the call ends without a packet.
    EXPECT_EQ(encoder->produceOnePacket(input, packet), AacAudioEncoder::Status::needMoreInput);
}

TEST(AacAudioEncoderTest, RefusesLayoutsItCannotEncode) {
    std::string error;
    EXPECT_FALSE(AacAudioEncoder::create({44100, 6, 128000}, &error));
    EXPECT_FALSE(error.empty());
    // Two channels are fine here; the zero sample rate alone causes the refusal.
    EXPECT_FALSE(AacAudioEncoder::create({0, 2, 128000}, &error));
}

}  // namespace
}  // namespace hv::codec
