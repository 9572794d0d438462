// The client against a server whose every byte is written beforehand: answers
// no well-behaved server gives, handed over a socket pair through the socket's
// connector.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtmp/RtmpConnection.h"
#include "platform/rtmp/RtmpLog.h"

namespace hv::rtmp {
namespace {

// What the server sends on the one connection the client opens.
class ScriptedServer {
public:
    // The handshake answer goes in first, 1 + 2 * 1536 = 3073 bytes, and command() appends behind
    // it. The connector is one setting for the whole process and points at this object, so only
    // one ScriptedServer can be in effect at a time.
    ScriptedServer() {
        mBytes.assign(1 + 2 * 1536, 0);
        mBytes[0] = 3;  // S0, then S1 and S2
        RtmpSocket::setConnector(&ScriptedServer::open, this);
    }
    ~ScriptedServer() { RtmpSocket::setConnector(nullptr, nullptr); }

    // Adds one AMF0 command message to the script. The script is sent as it stands when the client
    // opens its connection, so a command added after connect() would not reach the client.
    void command(uint32_t chunkStream, uint32_t streamId, const std::vector<amf0::Value>& values) {
        Bytes body;
        for (const auto& v : values) amf0::write(body, v);
        OutgoingMessage m;
        m.type = uint8_t(MessageType::CommandAmf0);
        m.chunkStreamId = chunkStream;
        m.streamId = streamId;
        m.body = body;
        mWriter.write(m, mBytes);
    }

private:
    // Takes the place of a TCP connect. The whole script goes into the pair before the client
    // reads a byte, so it has to fit the socket's buffer. Closing the server's end at once lets
    // the client read the script and then meet the end of the stream. The descriptor handed back
    // belongs to the RtmpSocket, which closes it.
    static int open(const std::string&, int, void* param) {
        const Bytes& bytes = static_cast<ScriptedServer*>(param)->mBytes;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
        const bool sent = ::send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
        ::close(ends[1]);
        // A result of -1 hands over nothing, so the client's end has to be closed here.
        if (!sent) ::close(ends[0]);
        return sent ? ends[0] : -1;
    }

    Bytes mBytes;
    ChunkWriter mWriter;
};

// Reports every byte as sent without sending it: the server's end is already closed, so a real
// write would fail before the script was read.
long dropBytes(const uint8_t*, size_t size, void*) { return long(size); }

amf0::Value status(const char* level, const char* code) {
    return amf0::Value::makeObject(
        {{"level", amf0::Value::makeString(level)}, {"code", amf0::Value::makeString(code)}});
}

TEST(RtmpScriptedServer, AStreamIdOutsideThirtyTwoBitsIsRefused) {
    using amf0::Value;
    // 4294967295 is the largest value a uint32_t holds and 4294967296 is one more, so the two
    // probe the limit from both sides.
    const double cases[] = {1.4615e48, 4294967296.0, -1, std::numeric_limits<double>::quiet_NaN(), 4294967295.0, 1};
    for (double id : cases) {
        SCOPED_TRACE(id);
        ScriptedServer server;
        server.command(3, 0,
                       {Value::makeString("_result"), Value::makeNumber(1), Value::makeNull(),
                        status("status", "NetConnection.Connect.Success")});
        // Answers createStream, the client's fourth command after connect, releaseStream and
        // FCPublish; the answer to connect above carries number 1.
        server.command(3, 0,
                       {Value::makeString("_result"), Value::makeNumber(4), Value::makeNull(), Value::makeNumber(id)});
        server.command(5, 1,
                       {Value::makeString("onStatus"), Value::makeNumber(0), Value::makeNull(),
                        status("status", "NetStream.Publish.Start")});
        RtmpConnection c;
        ASSERT_TRUE(c.setupUrl("rtmp://scripted.invalid/live"));
        c.addStream("key");
        c.setTimeout(2);
        c.setSendHook(dropBytes, nullptr);
        ASSERT_TRUE(c.connect()) << c.lastError();
        // NaN fails both comparisons and so counts as unusable. The cast below is reached only for
        // usable ids, because converting a double outside the target's range is undefined.
        const bool usable = id >= 0 && id <= 4294967295.0;
        EXPECT_EQ(c.connectStream(), usable) << c.lastError();
        if (usable) {
            EXPECT_EQ(c.streamId(), uint32_t(id));
        } else {
            EXPECT_NE(c.lastError().find("no stream id"), std::string::npos) << c.lastError();
        }
    }
}

TEST(RtmpScriptedServer, AServerQuotingTheKeyNeverGetsItIntoTheLog) {
    using amf0::Value;
    const std::string key = "live_8e3f0a9b77";
    std::string log;
    setLogLevel(LogLevel::Debug2);
    setLogCallback([&](LogLevel, const std::string& line) { log += line + "\n"; });
    {
        ScriptedServer server;
        server.command(3, 0,
                       {Value::makeString("_result"), Value::makeNumber(1), Value::makeNull(),
                        status("status", "NetConnection.Connect.Success")});
        // Commands named after the key, and a status describing it, before the answer.
        server.command(3, 0, {Value::makeString(key), Value::makeNumber(0), Value::makeNull()});
        server.command(3, 0,
                       {Value::makeString("onStatus"), Value::makeNumber(0), Value::makeNull(),
                        Value::makeObject({{"level", Value::makeString("status")},
                                           {"code", Value::makeString("NetStream.Info")},
                                           {"description", Value::makeString("stream " + key)}})});
        server.command(3, 0,
                       {Value::makeString("_result"), Value::makeNumber(4), Value::makeNull(), Value::makeNumber(1)});
        server.command(5, 1,
                       {Value::makeString("onStatus"), Value::makeNumber(0), Value::makeNull(),
                        status("status", "NetStream.Publish.Start")});
        RtmpConnection c;
        ASSERT_TRUE(c.setupUrl("rtmp://scripted.invalid/live"));
        c.addStream(key);
        c.setTimeout(2);
        c.setSendHook(dropBytes, nullptr);
        ASSERT_TRUE(c.connect()) << c.lastError();
        EXPECT_TRUE(c.connectStream()) << c.lastError();
    }
    setLogCallback(nullptr);
    setLogLevel(LogLevel::Warning);
    // Shows that the server's commands were logged at all; without it the check for the key would
    // also pass on an empty log.
    EXPECT_NE(log.find("the server sent"), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos) << log;
}

}  // namespace
}  // namespace hv::rtmp
