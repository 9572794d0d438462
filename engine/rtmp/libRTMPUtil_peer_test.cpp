// Streaming real H.264 + AAC through the transport (ring and writer thread) to
// the nginx of the test peers, then checking the recording nginx made.
#include "engine/rtmp/libRTMPUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "tests/support/RtmpFlvFile.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

bool isSequenceHeader(const test::RtmpFlvTag& tag) { return tag.bodySize() >= 2 && tag.body()[1] == 0; }

struct Probe {
    std::string videoCodec, audioCodec;
    double duration = 0;
    int videoPackets = 0, audioPackets = 0;
    bool monotonic = true;
    std::string problem;
};

Probe probe(const fs::path& file) {
    Probe r;
    auto p = test::runTool(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name:format=duration:packet=codec_type,dts_time", "-of", "json", file.string()},
        30);
    auto json = nlohmann::json::parse(p.standardOutput, nullptr, false);
    if (p.exitStatus != 0 || json.is_discarded()) {
        r.problem = "ffprobe: " + p.standardError;
        return r;
    }
    r.duration = std::stod(json["format"].value("duration", "0"));
    for (const auto& s : json["streams"]) {
        if (s.value("codec_type", "") == "video") r.videoCodec = s.value("codec_name", "");
        if (s.value("codec_type", "") == "audio") r.audioCodec = s.value("codec_name", "");
    }
    std::map<std::string, double> last;
    for (const auto& packet : json["packets"]) {
        const std::string type = packet.value("codec_type", "");
        const double dts = std::stod(packet.value("dts_time", "0"));
        if (last.count(type) && dts < last[type]) r.monotonic = false;
        last[type] = dts;
        (type == "video" ? r.videoPackets : r.audioPackets)++;
    }
    return r;
}

using Bytes = std::vector<uint8_t>;

const test::RtmpFlvTag* firstSequenceHeader(const std::vector<test::RtmpFlvTag>& tags, uint8_t type) {
    for (const auto& tag : tags)
        if (tag.type == type && isSequenceHeader(tag)) return &tag;
    return nullptr;
}

// Sends the tags of an ffmpeg FLV through the transport as the engine does,
// the AVC sequence header made from `avcC`, and answers the file nginx
// recorded (empty after a failure).
fs::path streamThroughTheRing(const std::vector<test::RtmpFlvTag>& tags, const Bytes& avcC, const std::string& key) {
    const test::RtmpFlvTag* aacHeader = firstSequenceHeader(tags, 8);
    EXPECT_TRUE(aacHeader);
    if (!aacHeader) return {};
    auto monitor = std::make_shared<BandwidthController>();
    libRTMPUtil util;
    util.setBwidth(monitor);
    util.startWriterThread();
    util.ClearPacketTrace();
    EXPECT_EQ(util.RTMPConnectToURL(*test::peerVariable("HV_TEST_RTMP_URL"), key, std::nullopt), 0);
    EXPECT_TRUE(util.setupMetadata(avcC.data(), avcC.size()));

    // The engine's first pass: metadata, AAC header, AVC header, then media in decode order.
    EXPECT_TRUE(util.RTMPSendFLVMetadata(30, 500000, 320, 240, 128000, 44100, 16, 1, false));
    EXPECT_TRUE(util.sendAACPacket(aacHeader->body() + 2, aacHeader->bodySize() - 2, true, 0));
    EXPECT_TRUE(util.sendMetadata());
    int videoSent = 0;
    for (const auto& tag : tags) {
        if (tag.bodySize() < 2 || tag.body()[1] != 1) continue;  // headers, end of sequence
        const uint8_t* body = tag.body();
        if (tag.type == 9) {
            const bool keyFrame = (body[0] >> 4) == 1;
            int32_t cts = int32_t(uint32_t(body[2]) << 16 | uint32_t(body[3]) << 8 | body[4]);
            if (cts & 0x800000) cts -= 0x1000000;
            if (!util.sendVideoPacket(body + 5, tag.bodySize() - 5, keyFrame, tag.timestamp + cts, tag.timestamp)) {
                ADD_FAILURE() << "video at " << tag.timestamp << ": " << util.lastError().message;
                return {};
            }
            ++videoSent;
        } else if (tag.type == 8) {
            if (!util.sendAACPacket(body + 2, tag.bodySize() - 2, false, tag.timestamp)) {
                ADD_FAILURE() << "audio at " << tag.timestamp << ": " << util.lastError().message;
                return {};
            }
        }
    }
    EXPECT_EQ(videoSent, 60);

    util.finishUp();
    for (int i = 0; i < 30000 && !util.doneSending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(util.doneSending());
    util.RTMPShutdownConnection();
    EXPECT_EQ(monitor->totalBytesSent(), monitor->totalBytesQueued());
    return fs::path(*test::peerVariable("HV_TEST_RTMP_RECORD_DIR")) / (key + ".flv");
}

// What nginx recorded, once it has all 60 frames.
Probe probeRecording(const fs::path& file) {
    Probe r;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (fs::exists(file)) {
            r = probe(file);
            if (r.problem.empty() && r.videoPackets >= 60) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fs::exists(file)) test::keepArtifact(file);
    return r;
}

TEST(RTMPTransportPeer, NginxRecordsTwoSecondsOfH264AndAacSentThroughTheRing) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(test::makeTestFlv(dir / "source.flv", 2.0, &error)) << error;
    const auto tags = test::readFlvTags(dir / "source.flv", &error);
    ASSERT_GT(tags.size(), 100u) << error;
    const test::RtmpFlvTag* avcHeader = firstSequenceHeader(tags, 9);
    ASSERT_TRUE(avcHeader);

    const fs::path file =
        streamThroughTheRing(tags, Bytes(avcHeader->body() + 5, avcHeader->body() + avcHeader->bodySize()),
                             "hv_transport_" + std::to_string(getpid()));
    ASSERT_FALSE(file.empty());
    const Probe r = probeRecording(file);
    ASSERT_TRUE(fs::exists(file)) << file;
    ASSERT_TRUE(r.problem.empty()) << r.problem;
    EXPECT_EQ(r.videoCodec, "h264");
    EXPECT_EQ(r.audioCodec, "aac");
    EXPECT_EQ(r.videoPackets, 60);
    EXPECT_GT(r.audioPackets, 80);
    EXPECT_NEAR(r.duration, 2.0, 0.15);
    EXPECT_TRUE(r.monotonic);
    DispatchQueue::drainMainQueue();
}

// ---- Parameter sets of sizes an encoder may make

// H.264 NAL units at the bit level: emulation prevention and Exp-Golomb codes.
Bytes unescape(const Bytes& nal) {
    Bytes rbsp;
    int zeros = 0;
    for (size_t i = 1; i < nal.size(); ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(nal[i]);
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

// The bits of an RBSP up to its stop bit.
std::string payloadBits(const Bytes& rbsp) {
    std::string bits;
    for (uint8_t b : rbsp)
        for (int i = 7; i >= 0; --i) bits += char('0' + ((b >> i) & 1));
    return bits.substr(0, bits.rfind('1'));
}

// A NAL unit of header byte `header` whose payload bits are `bits`.
Bytes nalFromBits(uint8_t header, std::string bits) {
    bits += '1';
    while (bits.size() % 8) bits += '0';
    Bytes nal{header};
    int zeros = 0;
    for (size_t i = 0; i < bits.size(); i += 8) {
        const uint8_t b = uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2));
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

size_t skipUe(const std::string& bits, size_t at) {
    size_t zeros = 0;
    while (bits.at(at + zeros) == '0') ++zeros;
    return at + 2 * zeros + 1;
}

std::string ue(unsigned value) {
    std::string code;
    for (unsigned v = value + 1; v; v >>= 1) code.insert(code.begin(), char('0' + (v & 1)));
    return std::string(code.size() - 1, '0') + code;
}

std::string se(int value) { return ue(value > 0 ? unsigned(2 * value - 1) : unsigned(-2 * value)); }

// The SPS of a High-profile 4:2:0 stream with all eight scaling lists written
// into it: about 450 bytes. Its picture does not change, since the encoder's
// PPS brings lists of its own (x264's cqm=jvt) that replace them.
Bytes withScalingLists(const Bytes& sps) {
    const std::string bits = payloadBits(unescape(sps));
    // profile, constraints, level (24 bits); seq_parameter_set_id, chroma_format_idc,
    // bit_depth_luma_minus8, bit_depth_chroma_minus8; qpprime_y_zero_transform_bypass_flag.
    size_t at = 24;
    for (int i = 0; i < 4; ++i) at = skipUe(bits, at);
    at += 1;
    EXPECT_EQ(bits.at(at), '0') << "the encoder's SPS has no scaling lists yet";
    std::string lists = "1";
    for (int list = 0; list < 8; ++list) {
        lists += '1';
        // From 8 up to 128, down to 8 and so on: every step a long code.
        for (int j = 0; j < (list < 6 ? 16 : 64); ++j) lists += se(j % 2 == 0 ? 120 : -120);
    }
    return nalFromBits(sps[0], bits.substr(0, at) + lists + bits.substr(at + 1));
}

// The PPS as pic_parameter_set_id 1.
Bytes asSecondPps(const Bytes& pps) {
    const std::string bits = payloadBits(unescape(pps));
    EXPECT_EQ(bits.substr(0, 1), "1") << "the encoder's PPS has id 0";
    return nalFromBits(pps[0], ue(1) + bits.substr(1));
}

TEST(RTMPTransportPeer, AnSpsLongerThan255BytesAndTwoPpsArriveAsTheEncoderMadeThem) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(test::makeTestFlv(dir / "source.flv", 2.0, &error, {"-pix_fmt", "yuv420p", "-x264-params", "cqm=jvt"}))
        << error;
    const auto tags = test::readFlvTags(dir / "source.flv", &error);
    ASSERT_GT(tags.size(), 100u) << error;
    const test::RtmpFlvTag* avcHeader = firstSequenceHeader(tags, 9);
    ASSERT_TRUE(avcHeader);

    // The encoder's record: one SPS and one PPS, then the High-profile extension.
    const Bytes original(avcHeader->body() + 5, avcHeader->body() + avcHeader->bodySize());
    ASSERT_EQ(original[5] & 0x1F, 1);
    const size_t spsLength = size_t(original[6]) << 8 | original[7];
    const Bytes sps(original.begin() + 8, original.begin() + long(8 + spsLength));
    const size_t ppsAt = 8 + spsLength;
    ASSERT_EQ(original.at(ppsAt), 1);
    const size_t ppsLength = size_t(original[ppsAt + 1]) << 8 | original[ppsAt + 2];
    const Bytes pps(original.begin() + long(ppsAt + 3), original.begin() + long(ppsAt + 3 + ppsLength));
    const Bytes extension(original.begin() + long(ppsAt + 3 + ppsLength), original.end());

    const Bytes longSps = withScalingLists(sps);
    ASSERT_GT(longSps.size(), 255u);
    Bytes avcC = {1, longSps[1], longSps[2], longSps[3], 0xFF, 0xE1};
    avcC.insert(avcC.end(), {uint8_t(longSps.size() >> 8), uint8_t(longSps.size())});
    avcC.insert(avcC.end(), longSps.begin(), longSps.end());
    avcC.push_back(2);
    for (const Bytes& set : {pps, asSecondPps(pps)}) {
        avcC.insert(avcC.end(), {uint8_t(set.size() >> 8), uint8_t(set.size())});
        avcC.insert(avcC.end(), set.begin(), set.end());
    }
    avcC.insert(avcC.end(), extension.begin(), extension.end());

    const fs::path file = streamThroughTheRing(tags, avcC, "hv_avcc_" + std::to_string(getpid()));
    ASSERT_FALSE(file.empty());
    const Probe r = probeRecording(file);
    ASSERT_TRUE(r.problem.empty()) << r.problem;
    EXPECT_EQ(r.videoCodec, "h264");
    EXPECT_EQ(r.videoPackets, 60);

    // nginx keeps the sequence header as it came: the record, byte for byte.
    const auto recorded = test::readFlvTags(file, &error);
    const test::RtmpFlvTag* header = firstSequenceHeader(recorded, 9);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(Bytes(header->body() + 5, header->body() + header->bodySize()), avcC);
    // And a decoder takes the stream without a complaint.
    const auto decoded =
        test::runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}, 60);
    EXPECT_EQ(decoded.exitStatus, 0);
    EXPECT_EQ(decoded.standardError, "");
    DispatchQueue::drainMainQueue();
}

}  // namespace
}  // namespace hv
