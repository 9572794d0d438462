// A whole publishing session against the small test server of tests/support:
// what the client says, how it answers the server's control messages, and the
// login exchange.
#include "platform/rtmp/RtmpConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/rtmp/RtmpLog.h"
#include "tests/support/RtmpTestServer.h"
#include "tests/support/RtmpTestTls.h"
#include "tests/support/TestEnv.h"

namespace hv::rtmp {
namespace {

using test::RtmpTestServer;
using test::RtmpTestServerOptions;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Keeps every library log line so tests can check that secrets stay out of it.
class LogCapture {
public:
    // Listens at Debug2, so that detailed lines are searched too and not just warnings. The
    // callback holds a pointer to this object, which therefore has to stay where it is while it
    // captures.
    LogCapture() {
        setLogLevel(LogLevel::Debug2);
        setLogCallback([this](LogLevel, const std::string& line) { mText += line + "\n"; });
    }
    // The callback goes first, since it writes into mText, which is destroyed right after this
    // body.
    ~LogCapture() {
        setLogCallback(nullptr);
        setLogLevel(LogLevel::Warning);
    }
    const std::string& text() const { return mText; }

private:
    std::string mText;
};

// Builds one FLV script data tag: an 11-byte header, the body, and the 4-byte size of the tag that
// FLV puts behind each one. The body size has to fit in 24 bits.
Bytes scriptTag(const Bytes& body, uint32_t timestamp) {
    const uint32_t size = uint32_t(body.size());
    // The trailing size counts header and body but not its own four bytes, so a 50-byte body gives
    // 61 in a tag of 65 bytes.
    const uint32_t previous = 11 + size;
    Bytes tag;
    tag.reserve(previous + 4);
    // Numbers are big-endian, but the time stamp is split: its low 24 bits come first and its top
    // 8 bits follow in a byte of their own. 0x01020304 is written as 02 03 04 01. The last three
    // bytes are the stream id, which is zero in FLV.
    for (uint8_t b :
         {uint8_t(18), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), uint8_t(timestamp >> 16),
          uint8_t(timestamp >> 8), uint8_t(timestamp), uint8_t(timestamp >> 24), uint8_t(0), uint8_t(0), uint8_t(0)})
        tag.push_back(b);
    for (uint8_t b : body) tag.push_back(b);
    for (int shift = 24; shift >= 0; shift -= 8) tag.push_back(uint8_t(previous >> shift));
    return tag;
}

// Runs one session from connect to close and then compares what the server recorded with what was
// sent. The options make the server cut its answers small, pad them and ping twice, so the client
// has to handle control messages in between its own commands.
TEST(RtmpSession, SpeaksThePublishDialogueAndAnswersTheServer) {
    RtmpTestServerOptions options;
    options.chunkSize = 60;        // the connect answer arrives in many small chunks
    options.windowAckSize = 4000;  // and with 10 kB of padding the client owes acknowledgements
    options.paddingBytes = 10000;
    options.pingAfterConnect = true;
    options.pingAfterFirstMedia = true;
    RtmpTestServer server(options);
    ASSERT_GT(server.port(), 0);

    LogCapture log;
    // The key has a query part, and both halves hold a word that the log is searched for at the
    // end, so a key that was only partly hidden is noticed too.
    const std::string key = "secret-key-123?token=hush";
    RtmpConnection c;
    ASSERT_TRUE(c.setupUrl(server.url("live")));
    c.addStream(key);
    c.setUserAgent("HalvoVida/2.0 (compatible; FMSc/1.0)");
    c.setTimeout(5);
    ASSERT_TRUE(c.connect()) << c.lastError();
    ASSERT_TRUE(c.connectStream()) << c.lastError();
    EXPECT_EQ(c.streamId(), 1u);

    // A message above the old 128-byte chunk size, a script tag, then media after the server's ping.
    Bytes big(40000, 0x17);
    OutgoingMessage video;
    video.type = 9;
    // The plain field has 24 bits and ends at 0xFFFFFF; this value is one above that.
    video.timestamp = 0x1000000;  // needs the extended time stamp
    video.streamId = c.streamId();
    video.body = big;
    ASSERT_TRUE(c.sendMessage(video)) << c.lastError();
    Bytes meta;
    amf0::writeString(meta, "onMetaData");
    amf0::write(meta, amf0::Value::makeEcmaArray({{"width", amf0::Value::makeNumber(1280)}}));
    Bytes tag = scriptTag(meta, 0);
    // The tag holds only onMetaData. The server is expected to see "@setDataFrame" as the first
    // string, so the client has to put that in front by itself.
    ASSERT_TRUE(c.writeFlvTags(tag.data(), tag.size())) << c.lastError();
    // Without this wait the second video message could go out before the ping is there, and the
    // client might close without having had the chance to answer it.
    ASSERT_TRUE(server.waitForMediaPing());
    // 33 is 0x21, so the second message is expected at 0x1000021, again beyond 24 bits.
    video.timestamp += 33;
    ASSERT_TRUE(c.sendMessage(video)) << c.lastError();
    c.close();
    // FCUnpublish and deleteStream belong to the closing of the session, so the log is complete
    // only when the server has finished with the connection.
    ASSERT_TRUE(server.waitForFinishedConnections(1));

    auto seen = server.log();
    EXPECT_TRUE(seen.handshakeOk);
    ASSERT_EQ(seen.connectApps.size(), 1u);
    EXPECT_EQ(seen.connectApps[0], "live");
    EXPECT_EQ(seen.connectTcUrls[0], server.url("live"));
    EXPECT_EQ(seen.connectFlashVers[0], "HalvoVida/2.0 (compatible; FMSc/1.0)");
    EXPECT_EQ(seen.connectTypes[0], "nonprivate");
    EXPECT_EQ(seen.commands, (std::vector<std::string>{"connect", "releaseStream", "FCPublish", "createStream",
                                                       "publish", "FCUnpublish", "deleteStream"}));
    EXPECT_EQ(seen.publishName, key);
    EXPECT_EQ(seen.publishType, "live");
    EXPECT_EQ(seen.clientChunkSize, kPublishChunkSize);
    // The client answers the server's peer bandwidth by announcing a window of the same size.
    EXPECT_EQ(seen.clientWindowAckSize, options.peerBandwidth);
    // However the reads fall, every acknowledgement covers at least a window and together they cover the padding.
    ASSERT_FALSE(seen.acknowledgements.empty());
    // Each acknowledgement carries the number of bytes received so far, not the bytes since the
    // last one. That is why the last value alone is compared with the padding, and why the loop
    // looks at differences between neighbours, which have to be 4000 or more.
    EXPECT_GE(seen.acknowledgements.front(), options.windowAckSize);
    EXPECT_GE(seen.acknowledgements.back(), options.paddingBytes);
    for (size_t i = 1; i < seen.acknowledgements.size(); ++i)
        EXPECT_GE(seen.acknowledgements[i] - seen.acknowledgements[i - 1], options.windowAckSize);
    // One answer for the ping after connect and one for the ping after the first media, each
    // returning the server's number unchanged and in order.
    EXPECT_EQ(seen.pongs, (std::vector<uint32_t>{0x01020304, 0x0A0B0C0D}));
    // Just the two video messages count as media; the script tag between them shows up among the
    // data strings.
    EXPECT_EQ(seen.mediaSizes, (std::vector<size_t>{40000, 40000}));
    EXPECT_EQ(seen.mediaTimestamps, (std::vector<uint32_t>{0x1000000, 0x1000021}));
    EXPECT_EQ(seen.dataFirstStrings, (std::vector<std::string>{"@setDataFrame"}));

    EXPECT_FALSE(contains(log.text(), "secret")) << log.text();
    EXPECT_FALSE(contains(log.text(), "hush")) << log.text();
}

// The way a caller with its own writer thread uses the hook: while connecting
// the bytes go out at once; once publishing, a writer thread drains a queue
// through writeToSocket while the sending thread keeps reading the server's pings.
class QueuedWriter {
public:
    explicit QueuedWriter(RtmpConnection& c) : mConnection(c) {}
    ~QueuedWriter() { stop(); }

    // Is static because the hook is a plain function pointer, with the object passed as param.
    // Before startThread() the bytes are written in the caller's thread and 0 reports a failure.
    // Afterwards they are copied, since the caller may reuse its buffer, and the full size is
    // returned at once, so a later write error shows only in failed().
    static long hook(const uint8_t* data, size_t size, void* param) {
        auto* self = static_cast<QueuedWriter*>(param);
        if (!self->mThread.joinable()) return self->writeOut(data, size) ? long(size) : 0;
        std::lock_guard lock(self->mLock);
        self->mQueue.emplace_back(data, data + size);
        self->mWake.notify_one();
        return long(size);
    }
    // Has to be called from the thread that sends, because hook() looks at mThread without the
    // lock.
    void startThread() {
        mThread = std::thread([this] {
            std::unique_lock lock(mLock);
            for (;;) {
                mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
                // The stop flag ends the loop only when the queue is empty, so blocks queued
                // before stop() are still written.
                if (mQueue.empty()) return;
                Bytes next = std::move(mQueue.front());
                mQueue.pop_front();
                // The lock is given up during the write, so that hook() can go on queueing while
                // the socket is slow.
                lock.unlock();
                // A failure is only noted and the loop goes on taking blocks, so waitUntilEmpty()
                // does not hang on a broken connection.
                if (!writeOut(next.data(), next.size())) mFailed = true;
                lock.lock();
                mDone += next.size();
                mWake.notify_all();
            }
        });
    }
    // Returns when the queue is empty or after ten seconds. A block is taken out before it is
    // written, so the last one may still be on its way; stop() joins the thread and thereby waits
    // for it.
    void waitUntilEmpty() {
        std::unique_lock lock(mLock);
        mWake.wait_for(lock, std::chrono::seconds(10), [this] { return mQueue.empty(); });
    }
    // May be called twice, as the test and then the destructor do: the second time the thread is
    // no longer joinable. The flag is set under the lock, otherwise the thread could check it,
    // miss the wake-up and sleep on.
    void stop() {
        {
            std::lock_guard lock(mLock);
            mStopping = true;
            mWake.notify_all();
        }
        if (mThread.joinable()) mThread.join();
    }
    bool failed() const { return mFailed; }

private:
    // The socket may take only part of the data, so the rest is offered again from where it
    // stopped. A would-block outcome is tried again straight away; any other outcome without
    // progress ends the write with false.
    bool writeOut(const uint8_t* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            WriteOutcome w = mConnection.writeToSocket(data + done, size - done);
            if (w.written > 0)
                done += size_t(w.written);
            else if (!w.wouldBlock())
                return false;
        }
        return true;
    }

    RtmpConnection& mConnection;
    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<Bytes> mQueue;
    std::thread mThread;
    bool mStopping = false;
    // Atomic because the writer thread sets it outside the lock and failed() reads it without one.
    std::atomic<bool> mFailed{false};
    size_t mDone = 0;
};

TEST(RtmpSession, HookWithAWriterThreadOverTls) {
    RtmpTestServerOptions options;
    options.pingAfterFirstMedia = true;
    options.windowAckSize = 1000;
    RtmpTestServer server(options);
    test::TempDir dir;
    test::RtmpTestCa ca(dir.path());
    ASSERT_TRUE(ca.ok()) << ca.error();
    // The certificate names the IP address because the client connects by address, and the socket
    // then checks the certificate's address entries instead of its host names.
    test::RtmpTlsFront front(ca.makeServerCert("server", "IP:127.0.0.1"), server.port());
    ASSERT_TRUE(front.ok()) << "socat did not start";

    RtmpConnection c;
    // Declared after the connection it refers to, so it is destroyed first and its thread has
    // ended before the connection goes away.
    QueuedWriter writer(c);
    ASSERT_TRUE(c.setupUrl("rtmps://127.0.0.1:" + std::to_string(front.port()) + "/live"));
    c.addStream("threaded");
    c.setTimeout(5);
    c.setExtraCaFile(ca.caFile().string());
    c.setSendHook(&QueuedWriter::hook, &writer);
    ASSERT_TRUE(c.connect()) << c.lastError();
    ASSERT_TRUE(c.connectStream()) << c.lastError();
    // Started only now, so that handshake and publish dialogue went out directly and in order,
    // with errors returned to the caller.
    writer.startThread();

    Bytes body(20000, 0x27);
    OutgoingMessage m;
    m.type = 9;
    m.streamId = c.streamId();
    m.body = body;
    for (uint32_t i = 0; i < 300; ++i) {
        m.timestamp = i * 33;
        ASSERT_TRUE(c.sendMessage(m)) << c.lastError();
        // The ping follows the first media message, which the writer thread sends some time after
        // it was queued. Waiting at message 10 leaves 289 more sends during which the client can
        // read and answer it.
        if (i == 10) {
            ASSERT_TRUE(server.waitForMediaPing());
        }
    }
    writer.waitUntilEmpty();
    // The thread has to be gone before close(), or it could still be writing through a connection
    // that is being taken down.
    writer.stop();
    EXPECT_FALSE(writer.failed());
    c.close();
    ASSERT_TRUE(server.waitForFinishedConnections(1));

    auto seen = server.log();
    EXPECT_EQ(seen.mediaSizes.size(), 300u);
    EXPECT_EQ(seen.mediaTimestamps.back(), 299u * 33);
    // Only one answer, since the ping after connect is left off here.
    EXPECT_EQ(seen.pongs, (std::vector<uint32_t>{0x0A0B0C0D}));
}

TEST(RtmpSession, ReportsRefusedPublishingWithTheServersCode) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Already publishing", "publishing was refused: NetStream.Publish.BadName (Already publishing)"},
        // The key quoted back by the server stays out of the error text.
        {"Stream taken-key-42 is busy", "publishing was refused: NetStream.Publish.BadName (Stream *** is busy)"},
    };
    for (const auto& [description, expected] : cases) {
        SCOPED_TRACE(description);
        RtmpTestServerOptions options;
        options.publishLevel = "error";
        options.publishCode = "NetStream.Publish.BadName";
        options.publishDescription = description;
        RtmpTestServer server(options);
        // The log is captured for each case anew, because the refusal has to be written there too
        // and must hide the key in the same way as lastError().
        LogCapture log;
        RtmpConnection c;
        ASSERT_TRUE(c.setupUrl(server.url()));
        c.addStream("taken-key-42");
        c.setTimeout(5);
        ASSERT_TRUE(c.connect()) << c.lastError();
        EXPECT_FALSE(c.connectStream());
        EXPECT_EQ(c.lastError(), expected);
        EXPECT_EQ(c.lastErrorCode(), ErrorCode::StreamRefused);
        EXPECT_TRUE(contains(log.text(), expected)) << log.text();
        EXPECT_FALSE(contains(log.text(), "taken-key-42")) << log.text();
    }
}

TEST(RtmpSession, NeedsAStreamToPublish) {
    RtmpTestServer server;
    RtmpConnection c;
    ASSERT_TRUE(c.setupUrl(server.url()));
    c.setTimeout(5);
    ASSERT_TRUE(c.connect()) << c.lastError();
    // connect() works without a stream; the missing key matters first when publishing starts.
    EXPECT_FALSE(c.connectStream());
    EXPECT_TRUE(contains(c.lastError(), "no stream to publish")) << c.lastError();
    EXPECT_EQ(c.lastErrorCode(), ErrorCode::BadAddress);
}

TEST(RtmpSession, PublishesOverIpv6) {
    RtmpTestServerOptions options;
    options.ipv6 = true;
    RtmpTestServer server(options);
    ASSERT_GT(server.port(), 0) << "no IPv6 loopback here";
    RtmpConnection c;
    ASSERT_TRUE(c.setupUrl(server.url()));
    c.addStream("v6");
    c.setTimeout(5);
    ASSERT_TRUE(c.connect()) << c.lastError();
    ASSERT_TRUE(c.connectStream()) << c.lastError();
    EXPECT_EQ(server.log().publishName, "v6");
}

TEST(RtmpSession, SendingIntoAClosedConnectionFailsInsteadOfKillingTheProcess) {
    auto server = std::make_unique<RtmpTestServer>();
    RtmpConnection c;
    ASSERT_TRUE(c.setupUrl(server->url()));
    c.addStream("k");
    c.setTimeout(5);
    ASSERT_TRUE(c.connect()) << c.lastError();
    ASSERT_TRUE(c.connectStream()) << c.lastError();
    server.reset();  // the server hangs up

    Bytes body(40000, 1);
    OutgoingMessage m;
    m.type = 9;
    m.streamId = c.streamId();
    m.body = body;
    bool failed = false;
    // The first writes after the server has gone may still succeed, because the kernel accepts
    // them before it learns of the closed peer. Up to 200 messages of 40000 bytes, 8 MB in all,
    // are tried until one fails.
    for (int i = 0; i < 200 && !failed; ++i) {
        m.timestamp = uint32_t(i * 33);
        failed = !c.sendMessage(m);
    }
    ASSERT_TRUE(failed) << "a write into a closed connection must fail (and raise no SIGPIPE)";
    EXPECT_TRUE(contains(c.lastError(), "sending failed")) << c.lastError();
    EXPECT_EQ(c.lastErrorCode(), ErrorCode::ConnectionLost);
    // The failed send has also dropped the connection, so the next one is turned away as "not
    // connected" without reaching the socket.
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(c.sendMessage(m));
    EXPECT_EQ(c.lastError(), "not connected");
    EXPECT_EQ(c.lastErrorCode(), ErrorCode::ConnectionLost);
}

TEST(RtmpSession, TellsTimeOutsFromRefusals) {
    RtmpTestServerOptions silent;
    silent.silent = true;
    RtmpTestServer quiet(silent);
    const int closedPort = test::freeLoopbackPort();
    struct Case {
        const char* name;
        std::string url;
        bool timedOut;
        const char* error;
        ErrorCode code;
    };
    // The silent server does accept the connection, so its time-out comes from waiting for an
    // answer and not from connecting. The IPv6 case looks for the bracketed address instead of
    // "refused", since a host without IPv6 fails with a different reason.
    const std::vector<Case> cases = {
        {"server accepts but never answers", quiet.url(), true, "did not answer in time", ErrorCode::TimedOut},
        {"nothing listens", "rtmp://127.0.0.1:" + std::to_string(closedPort) + "/live", false, "refused",
         ErrorCode::ConnectionFailed},
        {"IPv6 loopback, nothing listens", "rtmp://[::1]:" + std::to_string(closedPort) + "/live", false, "[::1]",
         ErrorCode::ConnectionFailed},
        // A loopback name, as the loopback guard of test builds requires; none resolves it.
        {"a name that does not resolve", "rtmp://no-such-host.localhost/live", false, "cannot resolve",
         ErrorCode::HostNotFound},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RtmpConnection c;
        ASSERT_TRUE(c.setupUrl(k.url));
        c.addStream("k");
        c.setTimeout(1);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.connect());
        // The time-out is one second; the limit of four leaves room for a slow machine but still
        // catches a wait without end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "stops by itself";
        EXPECT_EQ(c.isTimedOut(), k.timedOut);
        EXPECT_TRUE(contains(c.lastError(), k.error)) << c.lastError();
        EXPECT_EQ(c.lastErrorCode(), k.code);
        EXPECT_EQ(c.error().domain, "RTMP");
        EXPECT_FALSE(c.isConnected());
    }
}

TEST(RtmpLogin, AnswersTheServersChallenge) {
    RtmpTestServerOptions options;
    options.user = "alice";
    options.password = "pa ss&word";
    RtmpTestServer server(options);
    LogCapture log;
    RtmpConnection c;
    ASSERT_TRUE(c.setupUrl(server.url("live")));
    c.addStream("key");
    c.addAuth("alice", "pa ss&word");
    c.setTimeout(5);
    ASSERT_TRUE(c.connect()) << c.lastError();
    ASSERT_TRUE(c.connectStream()) << c.lastError();
    c.close();

    auto seen = server.log();
    EXPECT_TRUE(seen.authAccepted);
    // The login takes three connects: a plain one, one that names the user and gets the challenge,
    // and one that carries the response.
    ASSERT_EQ(seen.connectApps.size(), 3u);
    EXPECT_EQ(seen.connectApps[0], "live");
    EXPECT_EQ(seen.connectApps[1], "live?authmod=adobe&user=alice");
    EXPECT_TRUE(contains(seen.connectApps[2], "live?authmod=adobe&user=alice&challenge=")) << seen.connectApps[2];
    EXPECT_TRUE(contains(seen.connectApps[2], "&response=")) << seen.connectApps[2];
    EXPECT_TRUE(contains(seen.connectApps[2], "&opaque=")) << seen.connectApps[2];
    // The login parameters have to appear in tcUrl as well as in the app name.
    EXPECT_EQ(seen.connectTcUrls[2], server.url(seen.connectApps[2]));
    EXPECT_FALSE(contains(log.text(), "response=")) << log.text();
    EXPECT_FALSE(contains(log.text(), "pa ss")) << log.text();
}

TEST(RtmpLogin, RefusedLoginsSayWhy) {
    RtmpTestServerOptions options;
    options.user = "alice";
    options.password = "right";
    RtmpTestServer server(options);
    struct Case {
        const char* name;
        const char* login;
        const char* password;
        const char* error;
        ErrorCode code;
    };
    const std::vector<Case> cases = {
        {"wrong password", "alice", "wrong-secret", "authentication failed", ErrorCode::LoginRefused},
        {"unknown user", "bob", "right", "authentication failed", ErrorCode::LoginRefused},
        {"no login given", "", "", "requires a login (authmod=adobe)", ErrorCode::LoginRequired},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RtmpConnection c;
        ASSERT_TRUE(c.setupUrl(server.url()));
        c.addStream("key");
        if (*k.login) c.addAuth(k.login, k.password);
        c.setTimeout(5);
        EXPECT_FALSE(c.connect());
        EXPECT_TRUE(contains(c.lastError(), k.error)) << c.lastError();
        EXPECT_EQ(c.lastErrorCode(), k.code);
        // An empty string is found in every text, so these checks make sense only when a login was
        // given.
        if (*k.login) {
            EXPECT_FALSE(contains(c.lastError(), k.login)) << c.lastError();
            EXPECT_FALSE(contains(c.lastError(), k.password)) << c.lastError();
        }
        EXPECT_FALSE(c.isConnected());
    }
    // All cases share one server, so this covers every attempt above.
    EXPECT_FALSE(server.log().authAccepted);
}

}  // namespace
}  // namespace hv::rtmp
