// Every reader of outside JSON, CBOR, GIF and PTP bytes refuses what no peer
// sends: a 100,000-deep array or object (the JSON library copies and writes
// values recursively, so a deep value overflowed the stack once read), a GIF
// whose frames decoded would take 2 GiB, a PTP header announcing 2 GiB. Each is
// refused with the reader's own answer, the process keeps running, and the
// peak memory of the call stays under 200 MB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "helpers/dslr/PtpLiveView.h"
#include "helpers/exchange/TokenEndpoint.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/ipc/LoopbackAccess.h"
#include "platform/ipc/XPCConnection.h"
#include "plugins/streamdeck/StreamDeckConnection.h"
#include "scenes/model/HVAnimatedImage.h"
#include "tests/fuzz/FuzzSupport.h"

namespace hv {
namespace {

constexpr int kDepth = 100000;
constexpr long kMemoryLimitKiB = 200 * 1024;

std::string deepArray() { return std::string(kDepth, '[') + std::string(kDepth, ']'); }

std::string deepObject() {
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += "{\"a\":";
    return text + "1" + std::string(kDepth, '}');
}

// The CBOR of a 100,000-deep array: one byte a level.
std::string deepCbor() { return std::string(kDepth, char(0x81)) + std::string(1, char(0x01)); }

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// How much the process's resident memory peaked above where it stood before `call`.
long peakGrowthKiB(const std::function<void()>& call) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = statusKiB("VmRSS:");
    call();
    return statusKiB("VmHWM:") - before;
}

std::string writeOwnFile(const std::string& name, const std::string& text) {
    const auto path = fuzz::scratchFolder() / name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
    return path;
}

// A GIF whose logical screen is 16384 × 16384 (1 GiB a frame decoded) with two
// one-pixel frames: 2 GiB of frames from 60 bytes.
std::string twoGiBGif() {
    std::string gif = "GIF89a";
    gif += std::string("\x00\x40\x00\x40\x80\x00\x00", 7);  // screen, a colour table of two
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
    for (int frame = 0; frame < 2; ++frame) {
        gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // a 1 × 1 frame
        gif += std::string("\x02\x02\x44\x01\x00", 5);                       // clear, index 0, end
    }
    return gif + "\x3b";
}

// The deep text inside the fields a reader copies, where it reaches it.
std::string inside(const std::string& before, const std::string& deep) { return before + deep + "}"; }

struct Case {
    const char* reader;
    std::function<bool(const std::string& deep)> refuses;  // given the deep JSON
};

const std::vector<Case>& jsonReaders() {
    static const std::vector<Case> cases = {
        {"a platform's answer",
         [](const std::string& deep) {
             return parseBoundedJson(deep, kServiceAnswerLimits, "A platform's answer").is_discarded();
         }},
        {"a socket's message",
         [](const std::string& deep) {
             return parseBoundedJson(deep, kSocketMessageLimits, "A socket's message").is_discarded();
         }},
        {"a local peer's message",
         [](const std::string& deep) {
             return parseBoundedJson(deep, kLocalMessageLimits, "A local message").is_discarded();
         }},
        {"a Stream Deck message",
         [](const std::string& deep) {
             return !streamdeck::StreamDeckConnection::eventFromMessage(
                 inside(R"({"event":"keyDown","payload":)", deep));
         }},
        {"a token endpoint's answer",
         [](const std::string& deep) {
             const exchange::TokenAnswer answer = exchange::TokenEndpoint::answerFor(
                 "twitch", exchange::Grant::AuthorizationCode, "code", 200, inside(R"({"access_token":)", deep));
             return answer.status == 502 && answer.body.contains("error");
         }},
        {"a loopback access record",
         [](const std::string& deep) {
             return !ipc::readLoopbackAccess(writeOwnFile("access.json", inside(R"({"port":1,"token":)", deep)));
         }},
    };
    return cases;
}

TEST(OutsideLimits, DeepJsonIsRefusedByEveryReader) {
    for (const auto& [shape, deep] : {std::pair{"array", deepArray()}, std::pair{"object", deepObject()}}) {
        for (const Case& reader : jsonReaders()) {
            SCOPED_TRACE(std::string(reader.reader) + ", a deep " + shape);
            bool refused = false;
            EXPECT_LT(peakGrowthKiB([&] { refused = reader.refuses(deep); }), kMemoryLimitKiB);
            EXPECT_TRUE(refused);
        }
    }
}

TEST(OutsideLimits, DeepCborIsRefusedByTheLocalSockets) {
    const std::string body = deepCbor();
    std::string buffer;
    for (int shift = 24; shift >= 0; shift -= 8) buffer.push_back(char((body.size() >> shift) & 0xff));
    buffer += body;
    bool broken = false;
    EXPECT_LT(peakGrowthKiB([&] { EXPECT_FALSE(ipc::takeMessage(buffer, broken)); }), kMemoryLimitKiB);
    EXPECT_TRUE(broken);
}

TEST(OutsideLimits, ShallowValuesStillRead) {
    EXPECT_EQ(parseBoundedJson(R"({"a":[1,{"b":"[{"}]})", kSocketMessageLimits, "A test")["a"][1]["b"], "[{");
    const std::string nested = std::string(32, '[') + std::string(32, ']');
    EXPECT_FALSE(parseBoundedJson(nested, kSocketMessageLimits, "A test").is_discarded());
    EXPECT_TRUE(parseBoundedJson("[" + nested + "]", kSocketMessageLimits, "A test").is_discarded());
    EXPECT_TRUE(parseBoundedJson(std::string((1 << 20) + 1, ' '), kSocketMessageLimits, "A test").is_discarded());
    ASSERT_TRUE(streamdeck::StreamDeckConnection::eventFromMessage(R"({"event":"keyDown","payload":{"device":"d"}})"));
}

TEST(OutsideLimits, AGifOfTwoGiBOfFramesIsNotOpened) {
    std::shared_ptr<HVAnimatedImage> animation;
    EXPECT_LT(peakGrowthKiB([&] { animation = HVAnimatedImage::animationWithData(twoGiBGif()); }), kMemoryLimitKiB);
    EXPECT_FALSE(animation);
}

TEST(OutsideLimits, APtpHeaderAnnouncingTwoGiBIsRefused) {
    EXPECT_LT(peakGrowthKiB([] { EXPECT_FALSE(dslr::ptp::dataInRemaining(0x80000000u, 512)); }), kMemoryLimitKiB);
    EXPECT_EQ(dslr::ptp::dataInRemaining(512 + 300000, 512), 300000u);  // a live-view picture
    EXPECT_FALSE(dslr::ptp::dataInRemaining(12, 512));
}

}  // namespace
}  // namespace hv
