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

TEST(RTMPTransportPeer, NginxRecordsTwoSecondsOfH264AndAacSentThroughTheRing) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(test::makeTestFlv(dir / "source.flv", 2.0, &error)) << error;
    const auto tags = test::readFlvTags(dir / "source.flv", &error);
    ASSERT_GT(tags.size(), 100u) << error;

    const test::RtmpFlvTag* avcHeader = nullptr;
    const test::RtmpFlvTag* aacHeader = nullptr;
    for (const auto& tag : tags) {
        if (tag.type == 9 && isSequenceHeader(tag) && !avcHeader) avcHeader = &tag;
        if (tag.type == 8 && isSequenceHeader(tag) && !aacHeader) aacHeader = &tag;
    }
    ASSERT_TRUE(avcHeader && aacHeader);

    const std::string key = "hv_transport_" + std::to_string(getpid());
    auto monitor = std::make_shared<BandwidthController>();
    libRTMPUtil util;
    util.setBwidth(monitor);
    util.startWriterThread();
    util.ClearPacketTrace();
    ASSERT_EQ(util.RTMPConnectToURL(*test::peerVariable("HV_TEST_RTMP_URL"), key, std::nullopt), 0);
    ASSERT_TRUE(util.setupMetadata(avcHeader->body() + 5, avcHeader->bodySize() - 5));

    // The engine's first pass: metadata, AAC header, AVC header, then media in decode order.
    ASSERT_TRUE(util.RTMPSendFLVMetadata(30, 500000, 320, 240, 128000, 44100, 16, 1, false));
    ASSERT_TRUE(util.sendAACPacket(aacHeader->body() + 2, aacHeader->bodySize() - 2, true, 0));
    ASSERT_TRUE(util.sendMetadata());
    int videoSent = 0;
    for (const auto& tag : tags) {
        if (tag.bodySize() < 2 || tag.body()[1] != 1) continue;  // headers, end of sequence
        const uint8_t* body = tag.body();
        if (tag.type == 9) {
            const bool keyFrame = (body[0] >> 4) == 1;
            int32_t cts = int32_t(uint32_t(body[2]) << 16 | uint32_t(body[3]) << 8 | body[4]);
            if (cts & 0x800000) cts -= 0x1000000;
            ASSERT_TRUE(
                util.sendVideoPacket(body + 5, tag.bodySize() - 5, keyFrame, tag.timestamp + cts, tag.timestamp))
                << "video at " << tag.timestamp;
            ++videoSent;
        } else if (tag.type == 8) {
            ASSERT_TRUE(util.sendAACPacket(body + 2, tag.bodySize() - 2, false, tag.timestamp))
                << "audio at " << tag.timestamp;
        }
    }
    EXPECT_EQ(videoSent, 60);

    util.finishUp();
    for (int i = 0; i < 30000 && !util.doneSending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(util.doneSending());
    util.RTMPShutdownConnection();
    EXPECT_EQ(monitor->totalBytesSent(), monitor->totalBytesQueued());

    const fs::path file = fs::path(*test::peerVariable("HV_TEST_RTMP_RECORD_DIR")) / (key + ".flv");
    Probe r;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (fs::exists(file)) {
            r = probe(file);
            if (r.problem.empty() && r.videoPackets >= 60) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(file)) << file;
    test::keepArtifact(file);
    ASSERT_TRUE(r.problem.empty()) << r.problem;
    EXPECT_EQ(r.videoCodec, "h264");
    EXPECT_EQ(r.audioCodec, "aac");
    EXPECT_EQ(r.videoPackets, 60);
    EXPECT_GT(r.audioPackets, 80);
    EXPECT_NEAR(r.duration, 2.0, 0.15);
    EXPECT_TRUE(r.monotonic);
    DispatchQueue::drainMainQueue();
}

}  // namespace
}  // namespace hv
