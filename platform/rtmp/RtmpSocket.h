#pragma once
// One TCP connection, optionally wrapped in TLS, with time-outs on every
// blocking step. Certificates and host names are always verified for TLS.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/rtmp/RtmpError.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace hv::rtmp {

// The outcome of one write attempt, as the raw calls report it.
struct WriteOutcome {
    long written = 0;  // bytes written, or -1
    int sysErrno = 0;  // errno after a failed write
    int tlsError = 0;  // SSL_get_error after a failed TLS write, else 0
    bool wouldBlock() const {
        return written < 0 && (sysErrno == EAGAIN || sysErrno == EWOULDBLOCK || tlsError == 2 || tlsError == 3);
    }
};

// Why a step of the socket failed: the code and a readable text.
struct SocketError {
    ErrorCode code = ErrorCode::None;
    std::string text;
    bool timedOut() const { return code == ErrorCode::TimedOut; }
};

// What our OpenSSL socket adapter needs to know of the socket.
struct SocketBioState {
    int fd = -1;
    bool dontWait = false;  // reads return at once when nothing is there
};

// Opens the byte stream of a connection instead of the network: returns a
// connected stream socket (the socket takes it over) or -1. For tests and
// fuzzing, which play the server's side over a socket pair.
using SocketConnector = int (*)(const std::string& host, int port, void* param);

class RtmpSocket {
public:
    // Every socket opened from now on comes from `connector` (nullptr: the network again).
    static void setConnector(SocketConnector connector, void* param);
    // True while a connector stands in for the network.
    static bool hasConnector();

    RtmpSocket() = default;
    ~RtmpSocket();
    RtmpSocket(const RtmpSocket&) = delete;
    RtmpSocket& operator=(const RtmpSocket&) = delete;

    // Resolves the host (IPv4 and IPv6) and connects to the first address that
    // answers within the time-out. On failure `error` says why.
    bool open(const std::string& host, int port, int timeoutMs, bool noDelay, SocketError& error);
    // TLS 1.2 or later over the open socket: SNI for host names, the certificate
    // checked against the system store (plus `extraCaFile` when not empty) and
    // against the host name or IP address.
    bool startTls(const std::string& host, const std::string& extraCaFile, SocketError& error);

    // One write attempt (TLS when started), never raising SIGPIPE.
    WriteOutcome writeOnce(const uint8_t* data, size_t size);
    // Writes everything, waiting out a full socket up to the time-out.
    bool writeAll(const uint8_t* data, size_t size, SocketError& error);
    // Reads at least one byte, waiting up to the time-out. 0: the peer closed; -1: error or time-out.
    long readSome(uint8_t* buffer, size_t size, SocketError& error);
    // Reads what is already there without waiting. 0: nothing; -1: closed or failed.
    long readAvailable(uint8_t* buffer, size_t size);
    // Sets the socket's send time-out (a short one before a goodbye on a dead link).
    void setSendTimeout(int timeoutMs);

    // Breaks the connection at once, also for a thread blocked in a write; the
    // descriptor stays allocated until close() so no other socket can take its number.
    void shutdownNow();
    void close();

    bool isOpen() const { return mFd >= 0 && !mShutDown; }
    int fd() const { return mFd; }
    SSL* tls() const { return mTls; }

private:
    std::atomic<int> mFd{-1};
    std::atomic<bool> mShutDown{false};
    int mTimeoutMs = 30000;
    SSL_CTX* mContext = nullptr;
    SSL* mTls = nullptr;
    SocketBioState mBioState;
    // OpenSSL objects must not be read and written from two threads at once.
    std::mutex mTlsLock;
};

// A readable text for the last OpenSSL errors of this thread (clears them).
std::string tlsErrorText();

}  // namespace hv::rtmp
