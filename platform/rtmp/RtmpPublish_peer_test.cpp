// Publishing to the real nginx-rtmp of tools/peers, plain, through the send
// hook and through a TLS front, and checking what nginx recorded with ffprobe.
#include "platform/rtmp/RtmpConnection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/foundation/Process.h"
#include "tests/support/RtmpFlvFile.h"
#include "tests/support/RtmpTestTls.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::rtmp {
namespace {

namespace fs = std::filesystem;

using test::uniqueKey;

// What one probe found. `found` turns true only after ffprobe succeeded and its output parsed;
// until then `problem` holds the reason.
struct Recording {
    bool found = false;
    double duration = 0;
    std::string videoCodec;
    std::string audioCodec;
    int videoFrames = 0;
    std::string problem;
};

// What ffprobe sees in the file nginx recorded for `key`.
Recording probeRecording(const std::string& key) {
    Recording r;
    const fs::path file = fs::path(*test::peerVariable("HV_TEST_RTMP_RECORD_DIR")) / (key + ".flv");
    // nginx finishes the file when it notices the publisher left.
    test::waitUntil([&] { return fs::exists(file); });
    // The wait above may end without the file, so its existence is checked again here to report a
    // missing recording by its path.
    if (!fs::exists(file)) {
        r.problem = "no recording at " + file.string();
        return r;
    }
    // A file can be readable before nginx has written all of it. A good probe with fewer than 60
    // frames is therefore kept but tried again, up to 20 times with 50 ms pauses; the last good
    // result stands.
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto p =
            test::runTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_type,codec_name,nb_read_frames:format=duration", "-of", "json", file.string()},
                          30);
        // With exceptions off, unreadable output gives a discarded value, which counts as a failed
        // attempt instead of ending the test.
        auto json = nlohmann::json::parse(p.standardOutput, nullptr, false);
        if (p.exitStatus == 0 && !json.is_discarded()) {
            r.found = true;
            // ffprobe writes the duration and the frame count as JSON strings, so they are read as
            // text and converted.
            r.duration = std::stod(json["format"].value("duration", "0"));
            for (const auto& s : json["streams"]) {
                if (s.value("codec_type", "") == "video") {
                    r.videoCodec = s.value("codec_name", "");
                    r.videoFrames = std::stoi(s.value("nb_read_frames", "0"));
                } else if (s.value("codec_type", "") == "audio") {
                    r.audioCodec = s.value("codec_name", "");
                }
            }
            if (r.videoFrames >= 60) break;
        } else {
            r.problem = p.standardError;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    test::keepArtifact(file);
    return r;
}

// The source FLV is made once for the suite and its tags are shared by the tests, which only read
// them. Each test publishes under its own key, so recordings do not mix.
class RtmpPublish : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sDir = new test::TempDir();
        sFlv = (sDir->path() / "source.flv");
        std::string error;
        // A failure is kept as text here and asserted in SetUp, so every test that runs reports
        // why there is no source.
        if (!test::makeTestFlv(sFlv, 2.0, &error))
            sFlvError = error;
        else
            sTags = test::readFlvTags(sFlv, &sFlvError);
    }
    static void TearDownTestSuite() {
        delete sDir;
        sDir = nullptr;
    }

    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
        HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
        ASSERT_TRUE(sFlvError.empty()) << sFlvError;
        ASSERT_GT(sTags.size(), 100u);
        mUrl = *test::peerVariable("HV_TEST_RTMP_URL");
        mPort = parseRtmpUrl(mUrl)->port;
    }

    // Sends every tag of the test file, each as its own write.
    static void sendAllTags(RtmpConnection& c) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next step.
        for (const auto& tag : sTags) ASSERT_TRUE(c.writeFlvTags(tag.bytes.data(), tag.bytes.size())) << c.lastError();
    }

    // The frame count must match exactly, so a single frame lost at the start or the end shows.
    // The duration may lie between 1.85 and 2.15 seconds.
    static void expectTwoSecondsOfH264AndAac(const std::string& key) {
        Recording r = probeRecording(key);
        ASSERT_TRUE(r.found) << r.problem;
        EXPECT_EQ(r.videoCodec, "h264");
        EXPECT_EQ(r.audioCodec, "aac");
        EXPECT_EQ(r.videoFrames, 60);
        EXPECT_NEAR(r.duration, 2.0, 0.15);
    }

    static inline test::TempDir* sDir = nullptr;
    static inline fs::path sFlv;
    static inline std::string sFlvError;
    static inline std::vector<test::RtmpFlvTag> sTags;
    std::string mUrl;
    int mPort = 0;
};

TEST_F(RtmpPublish, NginxRecordsTheTagsWeSend) {
    const std::string key = uniqueKey("plain");
    RtmpConnection c;
    ASSERT_TRUE(c.setupUrl(mUrl));
    c.addStream(key);
    c.setUserAgent("HalvoVida-test/1.0");
    c.setTimeout(10);
    ASSERT_TRUE(c.connect()) << c.lastError();
    ASSERT_TRUE(c.connectStream()) << c.lastError();
    // Stream 0 carries the connection's own commands, so a published stream must have got another
    // number from the server.
    EXPECT_GT(c.streamId(), 0u);
    EXPECT_EQ(c.outgoingChunkSize(), kPublishChunkSize);
    sendAllTags(c);
    // Closing has to come before the probe, because nginx finishes the recording once the
    // publisher has left.
    c.close();
    EXPECT_FALSE(c.isConnected());
    expectTwoSecondsOfH264AndAac(key);
}

// The connection itself succeeds, and the refusal comes only when the stream is published. The
// error must name the refusal without repeating the key, and an answer from the server must not
// count as a time-out.
TEST_F(RtmpPublish, RefusedKeyFailsWithAClearError) {
    RtmpConnection c;
    ASSERT_TRUE(c.setupUrl(mUrl));
    c.addStream("rejectme");
    c.setTimeout(10);
    ASSERT_TRUE(c.connect()) << c.lastError();
    EXPECT_FALSE(c.connectStream());
    EXPECT_NE(c.lastError().find("publishing was refused"), std::string::npos) << c.lastError();
    EXPECT_EQ(c.lastErrorCode(), ErrorCode::StreamRefused);
    EXPECT_EQ(c.lastError().find("rejectme"), std::string::npos) << c.lastError();
    EXPECT_FALSE(c.isTimedOut());
}

// Both connections are up before either publishes, so the second can fail only over the name that
// the first one still holds.
TEST_F(RtmpPublish, SecondPublisherOnTheSameKeyGetsBadName) {
    const std::string key = uniqueKey("twice");
    RtmpConnection first, second;
    for (auto* c : {&first, &second}) {
        ASSERT_TRUE(c->setupUrl(mUrl));
        c->addStream(key);
        c->setTimeout(10);
        ASSERT_TRUE(c->connect()) << c->lastError();
    }
    ASSERT_TRUE(first.connectStream()) << first.lastError();
    EXPECT_FALSE(second.connectStream());
    EXPECT_NE(second.lastError().find("NetStream.Publish.BadName"), std::string::npos) << second.lastError();
}

// The hook owner writes the bytes itself. Once publishing runs, it holds them
// back and writes them later: the recording only comes out right when every
// byte went through the hook and nothing was written behind its back.
struct HookSink {
    RtmpConnection* connection = nullptr;
    bool holdBack = false;
    std::vector<uint8_t> held;
    size_t bytesSeen = 0;
    bool writeFailed = false;

    // One write may take only part of the bytes, so this loops: if 600 of 1000 are taken, the next
    // attempt offers the remaining 400. A result of zero or less ends it and sets `writeFailed`.
    void writeOut(const uint8_t* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            WriteOutcome w = connection->writeToSocket(data + done, size - done);
            if (w.written <= 0) {
                writeFailed = true;
                return;
            }
            done += size_t(w.written);
        }
    }
    // Static because SendHook is a plain function pointer; `param` brings the object back. It
    // always reports the full size, since any other count would fail the connection's write, so
    // socket trouble shows in `writeFailed` instead.
    static long hook(const uint8_t* data, size_t size, void* param) {
        auto* self = static_cast<HookSink*>(param);
        self->bytesSeen += size;
        if (self->holdBack)
            self->held.insert(self->held.end(), data, data + size);
        else
            self->writeOut(data, size);
        return long(size);
    }
};

TEST_F(RtmpPublish, EveryByteGoesThroughTheSendHook) {
    const std::string key = uniqueKey("hook");
    RtmpConnection c;
    HookSink sink;
    sink.connection = &c;
    ASSERT_TRUE(c.setupUrl(mUrl));
    c.addStream(key);
    c.setTimeout(10);
    c.setSendHook(&HookSink::hook, &sink);
    ASSERT_TRUE(c.connect()) << c.lastError();
    ASSERT_TRUE(c.connectStream()) << c.lastError();
    // The client's handshake is 1 + 1536 bytes, then another 1536, together 3073. Anything above
    // that must be commands.
    EXPECT_GT(sink.bytesSeen, 1537u + 1536u) << "handshake and commands go through the hook too";

    // Holding back can start only now: connect() and connectStream() wait for server replies,
    // which would not come if their bytes stayed here.
    sink.holdBack = true;
    size_t tagBytes = 0;
    for (const auto& tag : sTags) tagBytes += tag.bodySize();
    sendAllTags(c);
    // The tag bodies are a lower bound, because chunk headers come on top of them.
    EXPECT_GE(sink.held.size(), tagBytes);
    // The media must go out before close() shuts the socket. `holdBack` stays on, so whatever
    // close() hands over is only collected, and nginx learns of the end from the closed socket.
    sink.writeOut(sink.held.data(), sink.held.size());
    EXPECT_FALSE(sink.writeFailed);
    sink.held.clear();
    c.close();
    expectTwoSecondsOfH264AndAac(key);
}

// Puts a TLS front with a certificate from a test authority before the same nginx, so the
// recording checks work unchanged.
class RtmpPublishTls : public RtmpPublish {
protected:
    void SetUp() override {
        RtmpPublish::SetUp();
        // A failed assertion or a skip in the base SetUp returns only from that function, so it
        // has to be checked here before going on.
        if (HasFatalFailure() || IsSkipped()) return;
        mCa = std::make_unique<test::RtmpTestCa>(mDir.path());
        ASSERT_TRUE(mCa->ok()) << mCa->error();
    }
    std::unique_ptr<test::RtmpTlsFront> front(const std::string& subjectAltName) {
        // The counter gives each certificate its own name, as one test may run two fronts.
        auto cert = mCa->makeServerCert("server" + std::to_string(mCerts++), subjectAltName);
        EXPECT_FALSE(cert.cert.empty()) << mCa->error();
        auto f = std::make_unique<test::RtmpTlsFront>(cert, mPort);
        EXPECT_TRUE(f->ok()) << "socat did not start";
        return f;
    }
    static std::string app() { return parseRtmpUrl(*test::peerVariable("HV_TEST_RTMP_URL"))->app; }

    test::TempDir mDir;
    std::unique_ptr<test::RtmpTestCa> mCa;
    int mCerts = 0;
};

TEST_F(RtmpPublishTls, TrustedCertificatePublishes) {
    auto tls = front("IP:127.0.0.1,DNS:localhost");
    ASSERT_TRUE(tls->ok());
    const std::string key = uniqueKey("tls");
    RtmpConnection c;
    ASSERT_TRUE(c.setupUrl("rtmps://127.0.0.1:" + std::to_string(tls->port()) + "/" + app()));
    c.addStream(key);
    c.setTimeout(10);
    c.setExtraCaFile(mCa->caFile().string());
    ASSERT_TRUE(c.connect()) << c.lastError();
    EXPECT_TRUE(c.usesTls());
    ASSERT_TRUE(c.connectStream()) << c.lastError();
    // This time the whole file in one call, FLV file header included.
    std::ifstream in(sFlv, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(c.writeFlvTags(file.data(), file.size())) << c.lastError();
    c.close();
    expectTwoSecondsOfH264AndAac(key);
}

// Each case breaks one thing only. The first has a matching name but an authority the client does
// not know; the other two trust the authority but reach a certificate issued for another name,
// once by IP address and once by host name.
TEST_F(RtmpPublishTls, RefusesWhatItCannotVerify) {
    auto tls = front("IP:127.0.0.1,DNS:localhost");
    auto wrongName = front("DNS:elsewhere.example");
    ASSERT_TRUE(tls->ok() && wrongName->ok());
    struct Case {
        const char* name;
        std::string url;
        bool trustTestCa;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"unknown authority", "rtmps://127.0.0.1:" + std::to_string(tls->port()) + "/" + app(), false,
         "unable to get local issuer certificate"},
        {"certificate for another name (IP)", "rtmps://127.0.0.1:" + std::to_string(wrongName->port()) + "/" + app(),
         true, "IP address mismatch"},
        {"certificate for another name (DNS)", "rtmps://localhost:" + std::to_string(wrongName->port()) + "/" + app(),
         true, "hostname mismatch"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RtmpConnection c;
        ASSERT_TRUE(c.setupUrl(k.url));
        c.addStream(uniqueKey("refused"));
        c.setTimeout(10);
        if (k.trustTestCa) c.setExtraCaFile(mCa->caFile().string());
        EXPECT_FALSE(c.connect());
        EXPECT_NE(c.lastError().find("certificate was refused"), std::string::npos) << c.lastError();
        // The verifier's own reason must be in the message, which shows that the connection failed
        // for the cause under test and not for another.
        EXPECT_NE(c.lastError().find(k.expected), std::string::npos) << c.lastError();
        EXPECT_EQ(c.lastErrorCode(), ErrorCode::CertificateRefused);
        EXPECT_FALSE(c.isConnected());
    }
}

}  // namespace
}  // namespace hv::rtmp
