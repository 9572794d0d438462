#pragma once
// A small RTMP server for tests, on 127.0.0.1 with a free port, written
// independently of platform/rtmp so the two check each other. It answers one
// connection at a time: handshake, connect (optionally behind "adobe" publish
// authentication), createStream and publish, and records what the client did.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

namespace hv::test {

struct RtmpTestServerOptions {
    std::string user;  // non-empty: publishing needs this login ("adobe" authentication)
    std::string password;
    uint32_t chunkSize = 128;    // announced to the client after connect
    uint32_t windowAckSize = 0;  // announced after connect when not 0
    uint32_t peerBandwidth = 2500000;
    size_t paddingBytes = 0;           // a data message of about this size before the connect answer
    bool pingAfterConnect = false;     // ping request 0x01020304 before the connect answer
    bool pingAfterFirstMedia = false;  // ping request 0x0A0B0C0D after the first media message
    bool silent = false;               // accept TCP connections and never answer
    bool ipv6 = false;                 // listen on ::1 instead of 127.0.0.1
    std::string publishLevel = "status";
    std::string publishCode = "NetStream.Publish.Start";
    std::string publishDescription = "Start publishing";
};

struct RtmpTestServerLog {
    int connections = 0;
    int finishedConnections = 0;
    bool handshakeOk = false;  // C0 was 3 and C2 echoed S1
    std::vector<std::string> connectApps, connectTcUrls, connectFlashVers, connectTypes;
    std::vector<std::string> commands;  // names in the order received
    std::string publishName, publishType;
    uint32_t clientChunkSize = 128;
    uint32_t clientWindowAckSize = 0;
    std::vector<uint32_t> acknowledgements;
    std::vector<uint32_t> pongs;
    bool pingAfterMediaSent = false;
    std::vector<size_t> mediaSizes;
    std::vector<uint32_t> mediaTimestamps;
    std::vector<std::string> dataFirstStrings;  // first AMF string of each data message
    bool authAccepted = false;
};

class RtmpTestServer {
public:
    explicit RtmpTestServer(RtmpTestServerOptions options = {});
    ~RtmpTestServer();
    RtmpTestServer(const RtmpTestServer&) = delete;
    RtmpTestServer& operator=(const RtmpTestServer&) = delete;

    int port() const { return mPort; }
    std::string url(const std::string& app = "live") const;
    RtmpTestServerLog log() const;
    // Waits until `count` connections have ended (at most `seconds`).
    bool waitForFinishedConnections(int count, double seconds = kGenerousSeconds) const;
    // Waits until the ping after the first media message went out.
    bool waitForMediaPing(double seconds = kGenerousSeconds) const;

private:
    void run();
    void serve(int fd);

    RtmpTestServerOptions mOptions;
    int mListenFd = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    mutable std::mutex mLock;
    RtmpTestServerLog mLog;
    std::thread mThread;
};

}  // namespace hv::test
