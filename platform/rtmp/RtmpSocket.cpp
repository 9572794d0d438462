/*
 * Opens a TCP stream, directly or through a process-wide connector, wraps it in TLS if asked, and
 * moves bytes under time limits. The calls go in the order open, startTls where wanted, reads and
 * writes, then close, after which the object can be opened again. An open descriptor is blocking
 * with send and receive time-outs, so a would-block error from a waiting call means that the time
 * has run out. OpenSSL reaches the descriptor through a custom BIO that shares mBioState with the
 * socket, and mTlsLock keeps TLS reads and writes from overlapping.
 */
#include "platform/rtmp/RtmpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>

namespace hv::rtmp {
namespace {

using Clock = std::chrono::steady_clock;

// Never goes below 0, because poll() takes a negative time-out as waiting for ever.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Splits milliseconds into the two fields of timeval: 2500 becomes 2 seconds and 500000
// microseconds.
void setTimeouts(int fd, int timeoutMs) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool isIpLiteral(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

bool retryable(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// A socket BIO of our own: OpenSSL's writes with write(), which raises SIGPIPE
// on a closed connection; ours sends with MSG_NOSIGNAL and can read without waiting.
int bioWrite(BIO* bio, const char* data, int size) {
    auto* state = static_cast<SocketBioState*>(BIO_get_data(bio));
    // Flags left from an earlier call would make OpenSSL take a real failure for a retry. They are
    // set again below only for errors that may pass, which is how SSL_get_error() comes to report
    // "want write".
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(state->fd, data, size_t(size), MSG_NOSIGNAL);
    if (n < 0 && retryable(errno)) BIO_set_retry_write(bio);
    return int(n);
}

int bioRead(BIO* bio, char* buffer, int size) {
    auto* state = static_cast<SocketBioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    // dontWait is switched by the caller for each read: readSome() waits up to the receive
    // time-out, readAvailable() takes only what is there.
    ssize_t n = ::recv(state->fd, buffer, size_t(size), state->dontWait ? MSG_DONTWAIT : 0);
    if (n < 0 && retryable(errno)) BIO_set_retry_read(bio);
    return int(n);
}

// OpenSSL flushes the BIO during the handshake and needs a success for it. Nothing is buffered
// here, so there is nothing to do.
long bioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// The method table is built once, on first use, and kept for the life of the process, since BIOs
// point to it.
BIO_METHOD* bioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hv rtmp socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

// Guards the function and its parameter together, so that nobody sees a new function with an old
// parameter.
std::mutex gConnectorLock;
SocketConnector gConnector = nullptr;
void* gConnectorParam = nullptr;

// An IPv6 address gets brackets to set its colons apart from the port: "::1" and 1935 give
// "[::1]:1935".
std::string describeAddress(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

// Empties the calling thread's OpenSSL error queue, oldest entry first, so a second call in a row
// finds nothing more to tell.
std::string tlsErrorText() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? "no further detail" : text;
}

RtmpSocket::~RtmpSocket() { close(); }

void RtmpSocket::setConnector(SocketConnector connector, void* param) {
    std::lock_guard lock(gConnectorLock);
    gConnector = connector;
    gConnectorParam = param;
}

bool RtmpSocket::hasConnector() {
    std::lock_guard lock(gConnectorLock);
    return gConnector != nullptr;
}

bool RtmpSocket::open(const std::string& host, int port, int timeoutMs, bool noDelay, SocketError& error) {
    close();
    bool timedOut = false;
    mTimeoutMs = timeoutMs > 0 ? timeoutMs : 30000;
    // One deadline for all addresses together. Resolving the name uses up part of it too.
    const auto deadline = Clock::now() + std::chrono::milliseconds(mTimeoutMs);
    const std::string where = describeAddress(host, port);
    {
        std::lock_guard lock(gConnectorLock);
        if (gConnector) {
            // The lock is held during the call, so setConnector() cannot return while the old
            // connector is still running and its parameter may be destroyed afterwards. The
            // connector itself must not call setConnector() or hasConnector(), which would wait
            // for the same lock.
            const int fd = gConnector(host, port, gConnectorParam);
            if (fd < 0) {
                error = {ErrorCode::ConnectionFailed, "connection to " + where + " failed: no stream for it"};
                return false;
            }
            setTimeouts(fd, mTimeoutMs);
            // From here the connector's descriptor is owned by this object, and close() closes it.
            mFd = fd;
            mShutDown = false;
            return true;
        }
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        // AI_ADDRCONFIG hides loopback-only families on hosts without a public address.
        hints.ai_flags = AI_NUMERICSERV;
        rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    }
    if (rc != 0) {
        error = {ErrorCode::HostNotFound, "cannot resolve " + host + ": " + gai_strerror(rc)};
        return false;
    }

    std::string lastError = "no address to connect to";
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        // Non-blocking for the connect only, so that poll() can limit the wait.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            lastError = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int waited;
            do {
                waited = ::poll(&p, 1, remainingMs(deadline));
            } while (waited < 0 && errno == EINTR);
            if (waited == 0) {
                ::close(fd);
                timedOut = true;
                lastError = "timed out";
                break;  // the whole time-out is spent
            }
            // poll() also reports a failed connect as writable, so the outcome has to be fetched
            // from the socket. It is put into errno to let the code below treat late and immediate
            // failures alike.
            int soError = 0;
            socklen_t len = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            r = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (r < 0) {
            // Read before the descriptor is closed, since close() may change errno.
            lastError = std::strerror(errno);
            ::close(fd);
            continue;
        }
        // Back to blocking, because the send and receive time-outs have no effect on a
        // non-blocking socket.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        setTimeouts(fd, mTimeoutMs);
        if (noDelay) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        mFd = fd;
        mShutDown = false;
        break;
    }
    freeaddrinfo(found);
    if (mFd < 0) {
        error = {timedOut ? ErrorCode::TimedOut : ErrorCode::ConnectionFailed,
                 "connection to " + where + (timedOut ? " timed out" : " failed: " + lastError)};
        return false;
    }
    return true;
}

// Needs a successful open() first. After a failure the TLS objects stay in place until close()
// frees them.
bool RtmpSocket::startTls(const std::string& host, const std::string& extraCaFile, SocketError& error) {
    ERR_clear_error();
    mContext = SSL_CTX_new(TLS_client_method());
    if (!mContext) {
        error = {ErrorCode::TlsFailed, "TLS set-up failed: " + tlsErrorText()};
        return false;
    }
    SSL_CTX_set_min_proto_version(mContext, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(mContext);
    // These authorities are added to the system's own and do not replace them.
    if (!extraCaFile.empty() && SSL_CTX_load_verify_locations(mContext, extraCaFile.c_str(), nullptr) != 1) {
        error = {ErrorCode::TlsFailed,
                 "cannot load the certificate authorities in " + extraCaFile + ": " + tlsErrorText()};
        return false;
    }
    SSL_CTX_set_verify(mContext, SSL_VERIFY_PEER, nullptr);
    // Partial writes let SSL_write() return after some of the data. The second mode allows a retry
    // from a buffer at another address, which OpenSSL would otherwise reject.
    SSL_CTX_set_mode(mContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    mTls = SSL_new(mContext);
    if (!mTls) {
        error = {ErrorCode::TlsFailed, "TLS set-up failed: " + tlsErrorText()};
        return false;
    }
    // An address is checked against the certificate's IP entries and gets no server name, because
    // that TLS extension carries only host names.
    if (isIpLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(mTls), host.c_str());
    } else {
        SSL_set_tlsext_host_name(mTls, host.c_str());
        SSL_set_hostflags(mTls, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(mTls, host.c_str());
    }
    mBioState.fd = mFd;
    mBioState.dontWait = false;
    BIO* bio = BIO_new(bioMethod());
    BIO_set_data(bio, &mBioState);
    // The TLS object takes over the BIO, but the BIO only points at mBioState, which has to
    // outlive it.
    SSL_set_bio(mTls, bio, bio);

    int r = SSL_connect(mTls);
    if (r == 1) return true;
    int sslError = SSL_get_error(mTls, r);
    long verify = SSL_get_verify_result(mTls);
    // Looked at first, since a refused certificate also ends the handshake with a general TLS
    // error that would hide the reason.
    if (verify != X509_V_OK) {
        error = {ErrorCode::CertificateRefused,
                 std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verify)};
    } else if ((sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE || sslError == SSL_ERROR_SYSCALL) &&
               (errno == EAGAIN || errno == EWOULDBLOCK)) {
        error = {ErrorCode::TimedOut, "TLS handshake timed out"};
    } else {
        error = {ErrorCode::TlsFailed, "TLS handshake failed: " + tlsErrorText()};
    }
    return false;
}

WriteOutcome RtmpSocket::writeOnce(const uint8_t* data, size_t size) {
    WriteOutcome out;
    if (mFd < 0) {
        out.written = -1;
        out.sysErrno = EBADF;
        return out;
    }
    if (mTls) {
        // A TLS object must not be used by two threads at once, and one thread may write while
        // another reads.
        std::lock_guard lock(mTlsLock);
        ERR_clear_error();
        // Cleared so that a value left by an earlier call is not taken for the cause of this
        // failure.
        errno = 0;
        // The length is an int, so at most 1 GiB is offered at a time; callers have to go on from
        // the written count.
        int n = SSL_write(mTls, data, int(std::min<size_t>(size, 1 << 30)));
        if (n > 0) {
            out.written = n;
        } else {
            out.sysErrno = errno;
            out.tlsError = SSL_get_error(mTls, n);
            out.written = -1;
        }
        return out;
    }
    ssize_t n = ::send(mFd, data, size, MSG_NOSIGNAL);
    out.written = n;
    if (n < 0) out.sysErrno = errno;
    return out;
}

// Returns true only when everything is written. After a failure part of the data may already have
// gone out, so sending the same message again would corrupt the stream.
bool RtmpSocket::writeAll(const uint8_t* data, size_t size, SocketError& error) {
    size_t done = 0;
    while (done < size) {
        WriteOutcome w = writeOnce(data + done, size - done);
        if (w.written > 0) {
            done += size_t(w.written);
            continue;
        }
        if (w.written < 0 && w.sysErrno == EINTR) continue;
        // The socket's send time-out has run out (a blocking socket reports it as would-block).
        if (w.wouldBlock())
            error = {ErrorCode::TimedOut, "sending timed out"};
        else
            error = {ErrorCode::ConnectionLost,
                     std::string("sending failed: ") + (w.sysErrno ? std::strerror(w.sysErrno) : "connection closed")};
        return false;
    }
    return true;
}

// Waits for data and returns the number of bytes, 0 when the server has ended the stream, or -1
// with error filled in.
long RtmpSocket::readSome(uint8_t* buffer, size_t size, SocketError& error) {
    if (mFd < 0 || mShutDown) {
        error = {ErrorCode::ConnectionLost, "the connection is closed"};
        return -1;
    }
    for (;;) {
        long n;
        int err;
        if (mTls) {
            // Held through the wait, so a writer in another thread pauses until this read returns.
            std::lock_guard lock(mTlsLock);
            ERR_clear_error();
            errno = 0;
            mBioState.dontWait = false;
            int r = SSL_read(mTls, buffer, int(std::min<size_t>(size, 1 << 30)));
            if (r > 0) return r;
            int tlsError = SSL_get_error(mTls, r);
            if (tlsError == SSL_ERROR_ZERO_RETURN) return 0;
            err = errno;
            if (tlsError == SSL_ERROR_SYSCALL && err == 0) return 0;  // closed without a TLS goodbye
            if (tlsError != SSL_ERROR_WANT_READ && tlsError != SSL_ERROR_WANT_WRITE && tlsError != SSL_ERROR_SYSCALL) {
                error = {ErrorCode::ConnectionLost, "TLS read failed: " + tlsErrorText()};
                return -1;
            }
            n = -1;
        } else {
            n = ::recv(mFd, buffer, size, 0);
            if (n >= 0) return n;
            err = errno;
        }
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            error = {ErrorCode::TimedOut, "the server did not answer in time"};
        } else {
            error = {ErrorCode::ConnectionLost, std::string("receiving failed: ") + std::strerror(err)};
        }
        return -1;
    }
}

// Never waits. It returns the bytes read, 0 when there is nothing at the moment, and -1 when the
// connection has ended or failed; unlike in readSome(), 0 does not mean the end.
long RtmpSocket::readAvailable(uint8_t* buffer, size_t size) {
    if (mFd < 0 || mShutDown) return -1;
    if (mTls) {
        // A writer may be inside SSL_write right now; then the bytes wait for the next look.
        std::unique_lock lock(mTlsLock, std::try_to_lock);
        if (!lock.owns_lock()) return 0;
        // Bytes already decrypted sit inside OpenSSL, where poll() cannot see them, so they are
        // asked for first.
        if (SSL_pending(mTls) == 0) {
            pollfd p{mFd.load(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return 0;
        }
        ERR_clear_error();
        // Readable may mean only part of a TLS record, and waiting for the rest would block the
        // caller.
        mBioState.dontWait = true;
        int r = SSL_read(mTls, buffer, int(std::min<size_t>(size, 1 << 30)));
        mBioState.dontWait = false;
        if (r > 0) return r;
        int tlsError = SSL_get_error(mTls, r);
        if (tlsError == SSL_ERROR_WANT_READ || tlsError == SSL_ERROR_WANT_WRITE) return 0;
        return -1;
    }
    ssize_t n = ::recv(mFd, buffer, size, MSG_DONTWAIT);
    if (n > 0) return n;
    if (n < 0 && retryable(errno)) return 0;
    return -1;
}

// A value of 0 means no time limit to the kernel, not an immediate return.
void RtmpSocket::setSendTimeout(int timeoutMs) {
    if (mFd < 0) return;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Wakes a thread that is waiting in a read or write. The descriptor stays open, so its number
// cannot be given to another file while that thread still uses it; close() releases it later.
void RtmpSocket::shutdownNow() {
    if (mFd >= 0 && !mShutDown.exchange(true)) ::shutdown(mFd, SHUT_RDWR);
}

// Can be called at any stage and more than once, because each member is reset after it is freed.
// open() and the destructor both rely on that.
void RtmpSocket::close() {
    if (mTls) {
        SSL_free(mTls);  // frees the BIO too
        mTls = nullptr;
    }
    if (mContext) {
        SSL_CTX_free(mContext);
        mContext = nullptr;
    }
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
    mShutDown = false;
}

}  // namespace hv::rtmp
