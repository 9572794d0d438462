/*
 * Checks the RTMP transport from its static message builders up to whole sessions against a local
 * test server. The early tests need no server: they compare built bodies byte for byte and feed in
 * bad records, frames and addresses. The later ones mostly go through Connected, which connects
 * one transport; a message sent then waits in the ring until either a pass() called by the test or
 * the writer thread puts it on the socket. What the server logged is read after finish(), when the
 * ring is empty and the connection has ended. The bandwidth monitor reports to its window through
 * the main queue, so the window's counts hold only after that queue is drained.
 */
#include "engine/rtmp/libRTMPUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/rtmp/RtmpConnection.h"
#include "platform/rtmp/RtmpError.h"
#include "tests/support/BandwidthFakes.h"
#include "tests/support/RtmpTestServer.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::RtmpTestServer;
using test::RtmpTestServerOptions;

// Bytes 1 to 3 are the ones avcC() copies into the record's profile, compatibility and level
// fields, so the expected bodies below show 0x64, 0x00, 0x1F twice: once in the record's head and
// once inside the SPS.
const Bytes kSps = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40};
const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB};

// An H.264 decoder configuration record with these parameter sets and `tail`
// (an extension) after them.
Bytes avcC(const std::vector<Bytes>& spss, const std::vector<Bytes>& ppss, const Bytes& tail = {}) {
    // There must be at least one SPS, since front() of an empty list is undefined. The refusal
    // case without an SPS therefore patches the count of a finished record instead of passing an
    // empty list.
    const Bytes& sps = spss.front();
    // Profile, compatibility and level come from the SPS; a record made for a
    // refused SPS too short to hold them gets zeros.
    auto spsByte = [&](size_t i) -> uint8_t { return i < sps.size() ? sps[i] : 0; };
    // The low two bits of 0xFF hold the NAL length size minus one: 3, for the 4-byte lengths
    // frame() writes. The SPS count shares its byte with three set bits, so one SPS gives 0xE1 and
    // a count above 31 would not fit.
    Bytes r = {0x01, spsByte(1), spsByte(2), spsByte(3), 0xFF, uint8_t(0xE0 | spss.size())};
    for (const Bytes& set : spss) {
        // Lengths are 16 bits, high byte first: an SPS of 300 bytes gives 0x01, 0x2C. With one SPS
        // its bytes start at offset 8 and the PPS count follows at 8 plus its size, offsets the
        // refusal cases rely on.
        r.insert(r.end(), {uint8_t(set.size() >> 8), uint8_t(set.size())});
        r.insert(r.end(), set.begin(), set.end());
    }
    r.push_back(uint8_t(ppss.size()));
    for (const Bytes& set : ppss) {
        r.insert(r.end(), {uint8_t(set.size() >> 8), uint8_t(set.size())});
        r.insert(r.end(), set.begin(), set.end());
    }
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}
// The vector types are spelled out to pick the list overload; bare braces around one Bytes could
// also be read as a copy of it, and so as a call of this same function.
Bytes avcC(const Bytes& sps, const Bytes& pps) { return avcC(std::vector<Bytes>{sps}, std::vector<Bytes>{pps}); }

// NAL units with 4-byte big-endian lengths.
Bytes frame(const std::vector<Bytes>& nals) {
    Bytes f;
    for (const Bytes& n : nals) {
        // The length counts the NAL unit alone, without its own four bytes: 5 bytes of data give
        // 00 00 00 05 and take 9 bytes in the frame.
        const uint32_t l = uint32_t(n.size());
        f.insert(f.end(), {uint8_t(l >> 24), uint8_t(l >> 16), uint8_t(l >> 8), uint8_t(l)});
        f.insert(f.end(), n.begin(), n.end());
    }
    return f;
}

// ---------------------------------------------------------------- without a server

TEST(RTMPTransportSetup, UserAgentOnlyForThePlatformsIngestServers) {
    // `custom` is true for an address that is not one of the known platforms. Such a server is
    // connected to without our user agent, as the tests with a server show.
    struct Row {
        const char* url;
        bool custom;
    } rows[] = {
        {"rtmp://a.rtmp.youtube.com/live2", false},
        {"rtmps://live-api-s.facebook.com:443/rtmp/", false},
        {"rtmp://live.twitch.tv/app", false},
        {"rtmp://va.pscp.tv:80/x", false},
        {"rtmp://live.restream.io/live", false},
        {"rtmp://ingest.switchboard.live/live", false},
        {"rtmps://edgetee-upload-fra3-1.xx.fbcdn.net:443/rtmp/", true},  // Instagram
        {"rtmp://a.rtmp.YouTube.com/live2", true},                       // the test is case-sensitive
        {"rtmp://my.server.example/live", true},
    };
    for (const Row& r : rows) EXPECT_EQ(libRTMPUtil::customURL(r.url), r.custom) << r.url;
    // rfind with start position 0 can match only at the very beginning, so this is a prefix check
    // that leaves the version after the slash open.
    EXPECT_EQ(libRTMPUtil::userAgent().rfind("HalvoVida/", 0), 0u);
    EXPECT_NE(libRTMPUtil::userAgent().find(" (compatible; FMSc/1.0)"), std::string::npos);
}

// The record goes out as the encoder made it: an SPS longer than 255 bytes,
// two PPS and the extension after them.
TEST(RTMPTransportSetup, TheDecoderConfigurationIsKeptAsTheEncoderMadeIt) {
    libRTMPUtil util;
    Bytes longSps = kSps;
    // 300 bytes need both bytes of the length field, so code that kept only the low one would read
    // 44. The filler runs from 0x40 to 0x46 and holds no zeros that could look like a start code.
    for (int i = 0; longSps.size() < 300; ++i) longSps.push_back(uint8_t(0x40 + i % 7));
    const Bytes secondPps = {0x68, 0x53, 0xE3, 0xCB, 0x20};
    const Bytes record = avcC({longSps}, {kPps, secondPps}, {0xFD, 0xF8, 0xF8, 0x00});
    ASSERT_TRUE(util.setupMetadata(record.data(), record.size()));
    const _RTMPMetadata& m = util.keptMetadata();
    EXPECT_EQ(m.avcC, record);
    // Accepting a record fills in only the record here; the picture size and frame rate stay zero,
    // as setupMetadata() does not work them out from the SPS.
    EXPECT_EQ(m.nWidth + m.nHeight + m.nFrameRate, 0);
    Bytes header = {0x17, 0x00, 0x00, 0x00, 0x00};
    header.insert(header.end(), record.begin(), record.end());
    EXPECT_EQ(libRTMPUtil::makeAVCSequenceHeader(m.avcC), header);

    // Copies the good record and changes one byte, so that a refusal can come only from that byte.
    auto changed = [&](size_t at, uint8_t value) {
        Bytes r = record;
        r[at] = value;
        return r;
    };
    // 308 with the 300-byte SPS: six fixed bytes, two of SPS length, then the SPS. A record cut to
    // this many bytes ends just before the PPS count.
    const size_t ppsCount = 8 + longSps.size();
    struct Row {
        const char* name;
        Bytes bytes;
    } refused[] = {
        {"empty", {}},
        {"version 0", changed(0, 0)},
        {"no SPS", changed(5, 0xE0)},
        {"an SPS of 3 bytes", avcC({Bytes{0x67, 0x64, 0x00}}, {kPps})},
        {"SPS cut short", Bytes(record.begin(), record.begin() + long(8 + longSps.size() - 1))},
        {"no PPS count", Bytes(record.begin(), record.begin() + long(ppsCount))},
        {"second PPS cut short", Bytes(record.begin(), record.begin() + long(ppsCount + 3 + kPps.size() + 4))},
    };
    // The cuts end inside a field or set: one byte short of the SPS, right before the PPS count,
    // and at 308 + 3 + 4 + 4 = 319 bytes, where the second PPS has its length and two of its five
    // bytes.
    for (const Row& r : refused) {
        EXPECT_FALSE(util.setupMetadata(r.bytes.data(), r.bytes.size())) << r.name;
        // A refusal also drops what was kept before. The first row proves it, since the good
        // record was still in place then; a failed setup thus cannot leave an old configuration to
        // be sent.
        EXPECT_TRUE(util.keptMetadata().avcC.empty()) << r.name;
    }
}

TEST(RTMPMessageBodies, AVCSequenceHeader) {
    const Bytes expected = {0x17, 0x00, 0x00, 0x00, 0x00,                          // key, header, time 0
                            0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1,                    // version, profile, level
                            0x00, 0x07, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40,  // SPS
                            0x01, 0x00, 0x04, 0x68, 0xEB, 0xE3, 0xCB};             // PPS
    const Bytes body = libRTMPUtil::makeAVCSequenceHeader(kSps.data(), kSps.size(), kPps.data(), kPps.size());
    EXPECT_EQ(body, expected);
    // The 16 bytes around the sets are 5 of message header, 6 of fixed record fields, 2 of SPS
    // length, 1 of PPS count and 2 of PPS length.
    EXPECT_EQ(body.size(), kSps.size() + kPps.size() + 16);
}

// Each expected body is a byte for key frame (0x17) or inter frame (0x27), 0x01 for NAL data, a
// signed 24-bit composition time, then the NAL units with their lengths. The time is in two's
// complement, so -33 becomes 0x1000000 - 33 = 0xFFFFDF.
TEST(RTMPMessageBodies, AVCFrames) {
    const Bytes sei = {0x06, 0x05, 0x01, 0x02};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33};
    const Bytes slice = {0x41, 0x9A, 0x02};
    struct Row {
        const char* name;
        Bytes input;
        bool key;
        int32_t cts;
        Bytes expected;
    } rows[] = {
        {"key frame, SEI left out, composition 66 ms",
         frame({sei, idr}),
         true,
         66,
         {0x17, 0x01, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x05, 0x65, 0x88, 0x84, 0x00, 0x33}},
        {"inter frame, two slices",
         frame({slice, slice}),
         false,
         0,
         {0x27, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 3, 0x41, 0x9A, 0x02, 0, 0, 0, 3, 0x41, 0x9A, 0x02}},
        {"composition time over 16 bits",
         frame({slice}),
         false,
         0x012345,
         {0x27, 0x01, 0x01, 0x23, 0x45, 0, 0, 0, 3, 0x41, 0x9A, 0x02}},
        {"negative composition time",
         frame({slice}),
         false,
         -33,
         {0x27, 0x01, 0xFF, 0xFF, 0xDF, 0, 0, 0, 3, 0x41, 0x9A, 0x02}},
    };
    for (const Row& r : rows) {
        Bytes body;
        ASSERT_TRUE(libRTMPUtil::makeAVCVideoBody(r.input.data(), r.input.size(), r.key, r.cts, body)) << r.name;
        EXPECT_EQ(body, r.expected) << r.name;
    }
}

// Three ways the lengths can fail to match the data: a length of zero, a length of 9 with 2 bytes
// left, and a good unit followed by 2 bytes, too few for another length.
TEST(RTMPMessageBodies, BrokenFramesAreRefused) {
    const Bytes zero = {0, 0, 0, 0, 0x65, 0x11};
    Bytes body;
    std::string problem;
    EXPECT_FALSE(libRTMPUtil::makeAVCVideoBody(zero.data(), zero.size(), true, 0, body, &problem));
    // The text shows the two bytes after the zero length, filled up with zeros to four.
    EXPECT_EQ(problem, "SendVideoPacket err data 0x65110000");
    const Bytes overrun = {0, 0, 0, 9, 0x65, 0x11};
    EXPECT_FALSE(libRTMPUtil::makeAVCVideoBody(overrun.data(), overrun.size(), true, 0, body, &problem));
    const Bytes stray = {0, 0, 0, 1, 0x65, 0x00, 0x00};
    EXPECT_FALSE(libRTMPUtil::makeAVCVideoBody(stray.data(), stray.size(), true, 0, body, &problem));
}

// The second byte tells the decoder configuration (0) from raw audio (1); the payload follows
// unchanged in both cases.
TEST(RTMPMessageBodies, AAC) {
    const Bytes config = {0x12, 0x10};
    const Bytes raw = {0x21, 0x10, 0x04, 0x60, 0x8C};
    EXPECT_EQ(libRTMPUtil::makeAACBody(config.data(), config.size(), true), (Bytes{0xAF, 0x00, 0x12, 0x10}));
    EXPECT_EQ(libRTMPUtil::makeAACBody(raw.data(), raw.size(), false),
              (Bytes{0xAF, 0x01, 0x21, 0x10, 0x04, 0x60, 0x8C}));
}

TEST(RTMPTransportSetup, PacketTraceKeepsTheLatestHundred) {
    libRTMPUtil util;
    const Bytes body(30, 0xAB);
    // Times run from 0 to 100, one entry more than the trace holds, so the entry of time 0 is
    // pushed out and the oldest line left is that of time 1.
    for (uint32_t i = 0; i < 101; ++i) util.PacketTrace(9, body.data(), body.size(), i);
    auto lines = util.packetTraceLines();
    ASSERT_EQ(lines.size(), 100u);
    std::string first20;
    for (int i = 0; i < 20; ++i) first20 += "ab";
    // A line gives type, size, time and the first bytes in hex. The size is the full 30, but the
    // closing bracket right after 20 bytes shows that the dump stops there.
    EXPECT_NE(lines.front().find(", 9, 30, 1, <" + first20 + ">)"), std::string::npos) << lines.front();
    util.DumpPacketTrace();
    EXPECT_TRUE(util.packetTraceLines().empty());
}

TEST(RTMPTransportSetup, SendingWithoutAConnectionFails) {
    libRTMPUtil util;
    const Bytes f = frame({{0x65, 1, 2}});
    EXPECT_FALSE(util.sendPacket(9, f.data(), f.size(), 0));
    EXPECT_FALSE(util.sendMetadata());
    EXPECT_FALSE(util.RTMPSendFLVMetadata(30, 2500000, 1280, 720, 128000, 44100, 16, 2, true));
    EXPECT_EQ(util.sendLoop(), -1);
    // The refused messages left nothing in the ring, so a caller waiting for the end of sending
    // does not hang on a transport that never connected.
    EXPECT_TRUE(util.doneSending());
}

TEST(RTMPTransportSetup, ConnectFailuresSayWhy) {
    libRTMPUtil util;
    // The result tells the stage that failed: 1 for an address that is not usable, 2 for a server
    // that cannot be reached. lastError() carries the matching code.
    EXPECT_EQ(util.RTMPConnectToURL("http://127.0.0.1/live", "k", std::nullopt), 1);
    EXPECT_TRUE(util.lastError().is(rtmp::kErrorDomain, rtmp::ErrorCode::BadAddress)) << util.lastError().toValue();
    // A port where nothing listens: bind one and close it.
    int port;
    {
        // The inner scope ends the server before the connect below, while its port number is kept;
        // a fixed number could belong to some other program.
        RtmpTestServer server;
        port = server.port();
    }
    EXPECT_EQ(util.RTMPConnectToURL("rtmp://127.0.0.1:" + std::to_string(port) + "/live", "k", std::nullopt), 2);
    EXPECT_TRUE(util.lastError().is(rtmp::kErrorDomain, rtmp::ErrorCode::ConnectionFailed))
        << util.lastError().toValue();
    EXPECT_FALSE(util.streamConnected());
}

// ---------------------------------------------------------------- against the local test server

// A transport connected to a fresh test server; the writer thread runs only when asked.
struct Connected {
    // Members are destroyed in reverse order, so the transport goes before the monitor and window
    // it reports to, and before the server it is connected to.
    RtmpTestServer server;
    std::shared_ptr<BandwidthController> monitor = std::make_shared<BandwidthController>();
    std::shared_ptr<test::FakeBandwidthWindow> window = std::make_shared<test::FakeBandwidthWindow>();
    libRTMPUtil util;

    explicit Connected(RtmpTestServerOptions options = {}, std::optional<std::string> login = std::nullopt,
                       const std::string& app = "live")
        : server(options) {
        // The window has to be in place before the connect, because the connect starts the monitor
        // and the tests count that start.
        monitor->setWindowController(window);
        util.setBwidth(monitor);
        result = util.RTMPConnectToURL(server.url(app), "stream_key_1", login);
    }
    // Runs what is still queued while the members exist, so that nothing from this connection is
    // left for the next test's drain.
    ~Connected() { DispatchQueue::drainMainQueue(); }
    // One writer pass as the writer thread runs it.
    int64_t pass() {
        // sendLoop() runs under the send lock, which also lets a test call this beside the writer
        // thread. It answers the bytes still waiting, 0 once the ring is empty, or -1 on a broken
        // connection.
        std::lock_guard lock(util.sendLock());
        return util.sendLoop();
    }
    // Finishes as the engine does: wait for the ring, shut down, wait for the server.
    void finish() {
        // The order matters: shutting down before the ring is empty could cut off messages the
        // tests then look for. Tests without the writer thread have drained the ring with pass(),
        // or put nothing in it, before they come here.
        util.finishUp();
        EXPECT_TRUE(test::waitUntil([&] { return util.doneSending(); }));
        util.RTMPShutdownConnection();
        EXPECT_TRUE(server.waitForFinishedConnections(1));
    }
    // 0 after a successful connect. The constructor only stores it, so a test checks it before
    // relying on the connection.
    int result = -1;
};

TEST(RTMPTransport, ConnectsAndPublishesTheKey) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    EXPECT_TRUE(c.util.streamConnected());
    EXPECT_TRUE(c.util.doneSending()) << "connect traffic goes out synchronously";
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(c.window->starts, 1) << "the monitor starts with the connection";
    c.finish();
    const auto log = c.server.log();
    EXPECT_EQ(log.publishName, "stream_key_1");
    // The chunk size sets the framing of larger messages: a body over 32768 bytes is split and
    // gets a continuation header for each further chunk.
    EXPECT_EQ(log.clientChunkSize, 32768u);
    EXPECT_EQ(log.connectFlashVers.at(0), rtmp::kDefaultUserAgent) << "our own server gets no user agent";
    EXPECT_EQ(log.commands.back(), "deleteStream") << "the goodbye reaches the server before the socket closes";
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(c.window->stops, 1);
}

TEST(RTMPTransport, PlatformServersGetOurUserAgent) {
    // The platform's name stands in the application part of the local address, which is enough
    // because customURL() looks at the whole URL and not only at the host.
    Connected c({}, std::nullopt, "youtube.com");
    ASSERT_EQ(c.result, 0);
    c.finish();
    EXPECT_EQ(c.server.log().connectFlashVers.at(0), libRTMPUtil::userAgent());
}

TEST(RTMPTransport, LoginTexts) {
    RtmpTestServerOptions auth;
    // The single colon in the password shows that only a double colon separates user and password.
    // A login with no double colon, with two of them, or with nothing around it counts as no login
    // at all, hence LoginRequired; LoginRefused needs a well-formed one.
    auth.user = "user1";
    auth.password = "pa:ss";
    struct Row {
        const char* login;
        rtmp::ErrorCode error;  // None: connects
    } rows[] = {{"user1::pa:ss", rtmp::ErrorCode::None},
                {"user1:pa:ss", rtmp::ErrorCode::LoginRequired},
                {"user1::pa::ss", rtmp::ErrorCode::LoginRequired},
                {"::", rtmp::ErrorCode::LoginRequired},
                {"user1::wrong", rtmp::ErrorCode::LoginRefused}};
    for (const Row& r : rows) {
        Connected c(auth, std::string(r.login));
        EXPECT_EQ(c.result == 0, r.error == rtmp::ErrorCode::None) << r.login << " result " << c.result;
        EXPECT_EQ(c.util.lastError().code, int(r.error)) << r.login << ": " << c.util.lastError().message;
    }
}

TEST(RTMPTransport, MessagesGoIntoTheRingByteExact) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    const Bytes record = avcC(kSps, kPps);
    ASSERT_TRUE(c.util.setupMetadata(record.data(), record.size()));
    const uint32_t streamId = 1;

    // The next message's chunk: a full header on chunk stream 4, then the body.
    auto expectQueued = [&](uint8_t type, uint32_t ts, const Bytes& body) {
        auto span = c.util.ring().readable(1 << 20);
        // Only bodies within one chunk fit this sum, as a longer one would have continuation
        // headers in between. A failed assertion leaves just this lambda: the test goes on and the
        // message stays in the ring ahead of the next one.
        ASSERT_EQ(span.size(), 12 + body.size());
        const Bytes header(span.begin(), span.begin() + 12);
        // 0x04 is a full header on chunk stream 4. Time and length are 24 bits with the high byte
        // first, while the stream id is 32 bits with the low byte first.
        const Bytes expected = {0x04,
                                uint8_t(ts >> 16),
                                uint8_t(ts >> 8),
                                uint8_t(ts),
                                uint8_t(body.size() >> 16),
                                uint8_t(body.size() >> 8),
                                uint8_t(body.size()),
                                type,
                                uint8_t(streamId),
                                0,
                                0,
                                0};
        EXPECT_EQ(header, expected);
        EXPECT_EQ(Bytes(span.begin() + 12, span.end()), body);
        // Empties the ring, so that the next call sees its own message alone.
        EXPECT_EQ(c.pass(), 0);
    };

    const Bytes config = {0x12, 0x10};
    ASSERT_TRUE(c.util.sendAACPacket(config.data(), config.size(), true, 0));
    expectQueued(8, 0, {0xAF, 0x00, 0x12, 0x10});
    EXPECT_EQ(c.util.lastTimeStamp(), -1) << "audio waits for the first key frame";

    ASSERT_TRUE(c.util.sendMetadata());
    expectQueued(9, 0, libRTMPUtil::makeAVCSequenceHeader(kSps.data(), kSps.size(), kPps.data(), kPps.size()));

    const Bytes key = frame({{0x06, 0x05, 0x00}, {0x65, 0x88, 0x84}});
    // Presentation 1066 less decoding 1000 gives the composition time 66, or 0x42. As the first
    // key frame it also makes 1000 the zero point: it goes out with time 0, and the audio of 1023
    // below with 23.
    ASSERT_TRUE(c.util.sendVideoPacket(key.data(), key.size(), true, 1066, 1000));
    expectQueued(9, 0, {0x17, 0x01, 0x00, 0x00, 0x42, 0, 0, 0, 3, 0x65, 0x88, 0x84});

    const Bytes raw = {0x21, 0x10, 0x04};
    ASSERT_TRUE(c.util.sendAACPacket(raw.data(), raw.size(), false, 1023));
    expectQueued(8, 23, {0xAF, 0x01, 0x21, 0x10, 0x04});
    c.finish();
}

TEST(RTMPTransport, TimeStampRules) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    c.util.startWriterThread();
    const Bytes config = {0x12, 0x10};
    const Bytes raw = {0x21, 0x10, 0x04};
    const Bytes key = frame({{0x65, 0x88, 0x84}});
    const Bytes inter = frame({{0x41, 0x9A}});

    ASSERT_TRUE(c.util.sendAACPacket(config.data(), config.size(), true, 0));
    // Media before the first key frame is skipped with a true result, so the caller carries on; a
    // false result is kept for messages refused because of their time.
    EXPECT_TRUE(c.util.sendVideoPacket(inter.data(), inter.size(), false, 980, 980)) << "dropped, not failed";
    EXPECT_TRUE(c.util.sendAACPacket(raw.data(), raw.size(), false, 990)) << "dropped, not failed";
    ASSERT_TRUE(c.util.sendVideoPacket(key.data(), key.size(), true, 1000, 1000));
    EXPECT_FALSE(c.util.sendAACPacket(raw.data(), raw.size(), false, 999)) << "before the key frame: far ahead";
    ASSERT_TRUE(c.util.sendVideoPacket(inter.data(), inter.size(), false, 1033, 1033));
    ASSERT_TRUE(c.util.sendAACPacket(raw.data(), raw.size(), false, 1040));
    EXPECT_FALSE(c.util.sendVideoPacket(inter.data(), inter.size(), false, 1020, 1020)) << "out of order";
    // The step is measured from the last message sent, at 40 after the key frame: 10000041 would
    // be 10,000,001 further and is refused, 10000040 is exactly 10,000,000 and passes.
    EXPECT_FALSE(c.util.sendAACPacket(raw.data(), raw.size(), false, 1000 + 10000041)) << "too far ahead";
    ASSERT_TRUE(c.util.sendAACPacket(raw.data(), raw.size(), false, 1000 + 10000040));
    c.finish();

    const auto log = c.server.log();
    // The configuration and the key frame both have time 0, and the refused messages left no gap.
    // With those five, the three refused ones make the eight trace lines below; the two dropped
    // before the key frame are not traced.
    EXPECT_EQ(log.mediaTimestamps, (std::vector<uint32_t>{0, 0, 33, 40, 10000040}));
    EXPECT_EQ(log.mediaSizes, (std::vector<size_t>{4, 12, 11, 5, 5}));
    // Every message handed over is traced, also the refused ones.
    EXPECT_EQ(c.util.packetTraceLines().size(), 8u);
}

TEST(RTMPTransport, APassWritesAtMost64KiB) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    // 99991 bytes, 4 of NAL length and 5 of message header make the body of 100,000. At 32768
    // bytes a chunk it takes four chunks, so three one-byte continuation headers.
    Bytes big(99991, 0x55);
    big[0] = 0x65;
    const Bytes f = frame({big});  // a body of 100,000 bytes
    ASSERT_TRUE(c.util.sendVideoPacket(f.data(), f.size(), true, 0, 0));
    const uint64_t pending = c.util.ring().pending();
    EXPECT_EQ(pending, 100000u + 12 + 3);  // three continuation chunk headers
    // 100,015 bytes wait, so the first pass leaves 34,479 and the second sends them. The limit
    // keeps one pass, and with it the hold on the send lock, short.
    EXPECT_EQ(c.pass(), int64_t(pending - 65536));
    EXPECT_EQ(c.pass(), 0);
    c.finish();
    EXPECT_EQ(c.server.log().mediaSizes, (std::vector<size_t>{100000}));
}

TEST(RTMPTransport, APassStopsAtTheEndOfTheRingAndWraps) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    // Moves the empty ring's offsets to 1000 bytes before its end. The message of 4009 + 12 = 4021
    // bytes then lies in two pieces, and a pass sends only the connected one: 1000 bytes first,
    // the other 3021 from offset 0.
    c.util.ring().reset(RTMPSendRing::kRingSize - 1000);
    Bytes nal(4000, 0x11);
    nal[0] = 0x65;
    const Bytes f = frame({nal});
    ASSERT_TRUE(c.util.sendVideoPacket(f.data(), f.size(), true, 0, 0));
    const uint64_t pending = c.util.ring().pending();
    EXPECT_EQ(c.pass(), int64_t(pending - 1000));
    EXPECT_EQ(c.util.ring().takeHead(), 0u);
    EXPECT_EQ(c.pass(), 0);
    c.finish();
    EXPECT_EQ(c.server.log().mediaSizes, (std::vector<size_t>{4009}));
}

// Every page the offsets pass stays resident: a ring that is rewound once
// drained holds no more memory than its largest backlog.
TEST(RTMPTransport, ADrainedRingStartsAgainAtItsBeginning) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    Bytes big(99991, 0x55);
    big[0] = 0x65;
    const Bytes f = frame({big});
    uint64_t highest = 0;
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_TRUE(c.util.sendVideoPacket(f.data(), f.size(), true, i * 33, i * 33));
        // Read before the passes, since draining the ring sets the offset back. Without that
        // rewind 40 messages of 100,015 bytes would carry it to about 4 million, far over the
        // limit checked below.
        highest = std::max(highest, c.util.ring().putHead());
        while (c.pass() > 0) {
        }
    }
    EXPECT_LT(highest, 2 * f.size()) << "40 frames of 100 kB walked the ring";
    EXPECT_EQ(c.util.ring().takeHead(), 0u);
    c.finish();
    EXPECT_EQ(c.server.log().mediaSizes.size(), 40u);
}

TEST(RTMPTransport, AFullRingFailsTheMessageAndIsEmptied) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    // Leaves at most 100 bytes free, too few for the message below with its 209-byte body and
    // 12-byte header. The filler is no valid RTMP, so the server could not go on if it were sent.
    const Bytes filler(RTMPSendRing::kRingSize - 100, 0);
    size_t size = filler.size();
    ASSERT_TRUE(c.util.writeBytesToFifo(filler.data(), &size));
    const Bytes f = frame({Bytes(200, 0x65)});
    EXPECT_FALSE(c.util.sendVideoPacket(f.data(), f.size(), true, 0, 0));
    // The failed send does not clear the ring itself; that is left to the next writer pass, so the
    // bytes still count as waiting until then.
    EXPECT_FALSE(c.util.doneSending());
    EXPECT_EQ(c.pass(), 0) << "the writer empties the ring instead of sending the rest";
    EXPECT_TRUE(c.util.doneSending());
    // The connection itself is still usable, and nothing of the filler went out.
    ASSERT_TRUE(c.util.sendVideoPacket(f.data(), f.size(), true, 0, 0));
    EXPECT_EQ(c.pass(), 0);
    c.finish();
    EXPECT_EQ(c.server.log().mediaSizes, (std::vector<size_t>{209}));
}

TEST(RTMPTransport, AfterShutdownNothingIsSent) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    c.util.RTMPShutdownConnection();
    const Bytes f = frame({{0x65, 1}});
    EXPECT_FALSE(c.util.sendVideoPacket(f.data(), f.size(), true, 0, 0));
    size_t size = f.size();
    // The ring takes raw bytes without a connection, unlike sendVideoPacket(). That gives the
    // writer thread something to discard; otherwise doneSending() would stay false for good.
    ASSERT_TRUE(c.util.writeBytesToFifo(f.data(), &size));
    c.util.startWriterThread();
    EXPECT_TRUE(test::waitUntil([&] { return c.util.doneSending(); })) << "the writer empties the ring";
    // The same transport connects again.
    EXPECT_EQ(c.util.RTMPConnectToURL(c.server.url(), "again", std::nullopt), 0);
    EXPECT_TRUE(c.util.sendVideoPacket(f.data(), f.size(), true, 0, 0));
    c.finish();
}

TEST(RTMPTransport, CloseUpShopBreaksTheConnection) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    c.util.startWriterThread();
    c.util.RTMPCloseUpShop();
    const Bytes f = frame({{0x65, 1}});
    EXPECT_FALSE(c.util.sendVideoPacket(f.data(), f.size(), true, 0, 0));
    // The same answer as from a transport that never connected, which a caller can tell from the 0
    // of an empty ring.
    EXPECT_EQ(c.pass(), -1);
    c.util.RTMPShutdownConnection();
}

TEST(RTMPTransport, AWriteFailureClosesTheConnectionAndTheNextSendFails) {
    // Built by hand instead of with Connected, because the server has to go away in the middle of
    // the test.
    auto server = std::make_unique<RtmpTestServer>();
    auto monitor = std::make_shared<BandwidthController>();
    auto window = std::make_shared<test::FakeBandwidthWindow>();
    monitor->setWindowController(window);
    libRTMPUtil util;
    util.setBwidth(monitor);
    ASSERT_EQ(util.RTMPConnectToURL(server->url(), "k", std::nullopt), 0);
    util.startWriterThread();
    // Lets the start of the monitor through first, so that the stops counted from here on belong
    // to the lost connection.
    DispatchQueue::drainMainQueue();
    const int stopsBefore = window->stops;
    server.reset();  // the peer goes away; writes fail once the kernel notices
    const Bytes f = frame({Bytes(20000, 0x41)});
    bool failed = false;
    // The first sends may still succeed, as they only fill the ring and the writer meets the error
    // later. The pause gives it time for that, and the bound ends the test if no error comes.
    for (uint32_t i = 0; i < 2000 && !failed; ++i) {
        failed = !util.sendVideoPacket(f.data(), f.size(), true, i, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(test::waitUntil([&] { return util.doneSending(); })) << "the ring is emptied";
    EXPECT_FALSE(util.sendVideoPacket(f.data(), f.size(), true, 5000, 5000));
    // The refused send tells what the writer met.
    const Error error = util.lastError();
    EXPECT_TRUE(error.is(rtmp::kErrorDomain, rtmp::ErrorCode::ConnectionLost)) << error.toValue();
    EXPECT_NE(error.message.find("the connection to the server was lost: "), std::string::npos) << error.message;
    // The stop is queued by the failure on the main queue and reaches the window only here.
    DispatchQueue::drainMainQueue();
    EXPECT_GT(window->stops, stopsBefore) << "the monitor stops";
    util.RTMPShutdownConnection();
}

TEST(RTMPTransport, TheMonitorSeesEveryByteQueuedAndSent) {
    Connected c;
    ASSERT_EQ(c.result, 0);
    c.util.startWriterThread();
    const Bytes config = {0x12, 0x10};
    ASSERT_TRUE(c.util.sendAACPacket(config.data(), config.size(), true, 0));
    // Small and large messages as fast as they come: the writer runs passes while
    // the hook appends, and nothing may be lost or counted twice.
    constexpr uint32_t kFrames = 600;
    for (uint32_t i = 0; i < kFrames; ++i) {
        // Every third frame is large, growing from 5000 to 588,269 bytes, with small ones of at
        // most 619 between them. The sizes thus fall on both sides of the chunk size and of the
        // limit of one pass.
        const Bytes f = frame({Bytes(i % 3 ? 20 + i : 5000 + i * 977, 0x41)});
        ASSERT_TRUE(c.util.sendVideoPacket(f.data(), f.size(), i == 0, i * 33, i * 33));
    }
    ASSERT_TRUE(test::waitUntil([&] { return c.util.doneSending(); }));
    // A lower bound from the 200 large frames alone, so that the equality below cannot hold merely
    // because both totals are zero.
    EXPECT_GT(c.monitor->totalBytesQueued(), 200 * 5000);
    EXPECT_EQ(c.monitor->totalBytesSent(), c.monitor->totalBytesQueued());
    c.finish();
    // The audio configuration is the one message beyond the frames.
    EXPECT_EQ(c.server.log().mediaSizes.size(), kFrames + 1);
}

}  // namespace
}  // namespace hv
