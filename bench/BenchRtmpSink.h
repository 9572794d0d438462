/*
 * Binds a loopback listener and serves it from a background thread, so a benchmark can publish to
 * url() and poll bytesReceived() meanwhile. Each connection goes through the handshake, then
 * command parsing, then a counting loop that no longer looks at the data. Connections are served
 * in turn on that one thread, and the byte count runs on across them. The publisher has to
 * disconnect before the sink is destroyed, as the destructor waits for the thread.
 */
#pragma once
// A small RTMP sink on 127.0.0.1 for benchmarks: it accepts one publisher at a
// time, answers the publish dialogue and then reads and discards everything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtmp/Amf0.h"
#include "platform/rtmp/RtmpChunk.h"

namespace hv::bench {

namespace amf0 = rtmp::amf0;

// recv may return less than asked for, so it loops until `n` bytes are in. False on an error or
// when the peer closes first.
inline bool readExact(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Loops over partial sends. MSG_NOSIGNAL turns a write to a closed peer into a false result
// instead of a SIGPIPE that would end the process.
inline bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

class SinkServer {
public:
    SinkServer() {
        mListen = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back for
        // url().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(mListen, 4);
        socklen_t len = sizeof a;
        ::getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        // Started last: the socket already listens and every member is initialised when run()
        // first uses them.
        mThread = std::thread([this] { run(); });
    }
    ~SinkServer() {
        ::shutdown(mListen, SHUT_RDWR);
        ::close(mListen);
        // The shutdown above wakes a blocked accept, which ends run(); a connection still being
        // served holds this up until its peer closes.
        mThread.join();
    }
    std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(mPort) + "/live"; }
    // Bytes read after the publish answer (the stream itself).
    std::uint64_t bytesReceived() const { return mBytesReceived; }

private:
    void run() {
        for (;;) {
            int fd = ::accept(mListen, nullptr, nullptr);
            if (fd < 0) return;
            serve(fd);
            ::close(fd);
        }
    }

    void reply(int fd, uint32_t streamId, const std::vector<amf0::Value>& values) {
        rtmp::Bytes body;
        for (const auto& v : values) amf0::write(body, v);
        rtmp::OutgoingMessage m;
        // 20 is RTMP's AMF0 command message.
        m.type = 20;
        m.chunkStreamId = rtmp::kCommandChunkStream;
        m.streamId = streamId;
        m.body = body;
        rtmp::Bytes out;
        mWriter.write(m, out);
        sendAll(fd, out);
    }

    void serve(int fd) {
        // C0 (one version byte) and C1 (1536 bytes) together.
        std::vector<uint8_t> c1(1537);
        if (!readExact(fd, c1.data(), c1.size())) return;
        // S0, S1 and S2 in one send: version 3, a zeroed S1, then S2 echoing C1 without its
        // version byte.
        std::vector<uint8_t> s(1 + 1536 + 1536, 0);
        s[0] = 3;
        std::memcpy(s.data() + 1 + 1536, c1.data() + 1, 1536);
        if (!sendAll(fd, s)) return;
        std::vector<uint8_t> c2(1536);
        if (!readExact(fd, c2.data(), c2.size())) return;

        rtmp::ChunkReader reader;
        mWriter = rtmp::ChunkWriter();
        std::vector<uint8_t> buffer(1 << 20);
        bool publishing = false;
        for (;;) {
            ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (r <= 0) return;
            if (publishing) {  // media: counted and dropped
                mBytesReceived += std::uint64_t(r);
                continue;
            }
            reader.append(buffer.data(), size_t(r));
            rtmp::Message m;
            // `publishing` is tested first, so parsing stops at the publish command; whatever came
            // in the same read after it is not counted.
            while (!publishing && reader.next(m) == rtmp::ChunkReader::Result::Message) {
                // Set Chunk Size, big-endian: bytes 0, 0, 16, 0 give 4096. It must reach the
                // reader before the next message is taken, since later chunks are cut to that
                // size.
                if (m.type == 1 && m.body.size() >= 4)
                    reader.setChunkSize(uint32_t(m.body[0]) << 24 | m.body[1] << 16 | m.body[2] << 8 | m.body[3]);
                if (m.type != 20) continue;
                auto values = amf0::readAll(m.body);
                // A command needs its name and transaction number; the answers to connect and
                // createStream return that number so the client can match them.
                if (!values || values->size() < 2) continue;
                const std::string name = (*values)[0].string;
                const double transaction = (*values)[1].number;
                auto null = amf0::Value::makeNull();
                if (name == "connect") {
                    reply(fd, 0,
                          {amf0::Value::makeString("_result"), amf0::Value::makeNumber(transaction),
                           amf0::Value::makeObject({{"fmsVer", amf0::Value::makeString("sink/1")}}),
                           amf0::Value::makeObject(
                               {{"level", amf0::Value::makeString("status")},
                                {"code", amf0::Value::makeString("NetConnection.Connect.Success")}})});
                } else if (name == "createStream") {
                    // Hands out stream 1, the stream id the publish answer is then sent on.
                    reply(fd, 0,
                          {amf0::Value::makeString("_result"), amf0::Value::makeNumber(transaction), null,
                           amf0::Value::makeNumber(1)});
                } else if (name == "publish") {
                    reply(fd, 1,
                          {amf0::Value::makeString("onStatus"), amf0::Value::makeNumber(0), null,
                           amf0::Value::makeObject({{"level", amf0::Value::makeString("status")},
                                                    {"code", amf0::Value::makeString("NetStream.Publish.Start")}})});
                    publishing = true;
                }
            }
        }
    }

    // Written by the serving thread while the benchmark reads it, hence atomic.
    std::atomic<std::uint64_t> mBytesReceived{0};
    int mListen = -1;
    int mPort = 0;
    std::thread mThread;
    rtmp::ChunkWriter mWriter;
};

}  // namespace hv::bench
